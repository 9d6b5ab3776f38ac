// Delivery to an outside provider's CFE inbox (UCFE): an unsigned SOAP call
// of the xcrypto5 edition that needs no crypto context.
#pragma once

#include <string_view>

#include "../xcrypto_export.h"

namespace xc {

// xEnvioUCFE posts the application's inbox `envelope` unchanged, through the
// bridge "wirra.dgiws" (in both editions), to the consolidated inbox endpoint
// when the working directory's path holds "consolid" in any letter case,
// else to the default inbox endpoint, with the inbox SOAP action and the
// inbox issuer tax number of the settings (passed to the bridge as it is, an
// empty one too: the libcurl bridge does not send it). It gives the
// provider's response code: the content of the first element of local name
// "CodRta", with or without a namespace prefix ("<a:CodRta>11</a:CodRta>"),
// read as a number ("," read as "."). It gives -1 for an empty answer, one
// without "CodRta", and a "CodRta" that is empty, nil (i:nil="true") or not a
// number ("abc", "1x"): a code that cannot be read is never taken for 0.
// lastCallDetail (services/bridge.h) gives the HTTP status and any SOAP fault
// of the answer. Every call in the xcrypto5 edition, whatever its result,
// sets the number format to "." and four decimals (platform/number_format.h).
//
// It gives -1, sending nothing: when the bridge cannot be created (the bridge
// message on the message line); when the chosen endpoint or the SOAP action
// is not set, or the endpoint is not a valid URL (the message line says
// which); and in the xcrypto edition, which has no inbox call (the message
// line says so; the number format is left alone).
// Warning: a transport failure of the bridge (BridgeError) reaches the caller.
// Thread-safe as the bridge the application registered is (the libcurl bridge
// is). The number format is set under the environment's lock: a call that reads
// it meanwhile on another thread gets the format before or after it.
[[nodiscard]] XCRYPTO_EXPORT double xEnvioUCFE(std::string_view envelope);

}  // namespace xc
