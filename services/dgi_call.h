// The call to DGI's e-invoice web services: xcall and xHayWS, by the action
// table (signing/dgi_actions.h).
#pragma once

#include <string>
#include <string_view>

#include "../signing/dgi_actions.h"
#include "../xcrypto_export.h"
#include "../platform/environment_fwd.h"

namespace xc {

class xCryptoUtils;

// Marker files of the working directory that choose the reception endpoint.
inline constexpr const char* kCertificationMarker = "_dgihomologacion.txt";
inline constexpr const char* kTestMarker = "_dgiprueba.txt";

inline namespace v1 XCRYPTO_GENERATION(v1) {
// dgiSoapAction gives the SOAP action of a row: DGI's service namespace,
// "action/" and the row's text. Thread-safe.
XCRYPTO_EXPORT std::string dgiSoapAction(const DgiAction& row);
// dgiSoapActionWith gives the same by the service namespace of `environment`.
// Thread-safe; the environment is only read.
XCRYPTO_EXPORT std::string dgiSoapActionWith(const platform::Environment& environment, const DgiAction& row);
}  // inline namespace v1

// xcall signs `body` for the action (SignSoap of the crypto context), posts
// it to the action's endpoint through the edition's web-service bridge with
// the context's tax number, and gives the answer: for the reception actions
// ("sobre", "reporte", "estado") the first "xmlData" element of the response,
// "&lt;" turned back into "<", converted to UTF-8; for the consultation
// actions the first element of the row's answer name, in Latin-1. The marker
// files are tested at every call: "_dgihomologacion.txt" sends the reception
// actions to the certification endpoint; else, without "_dgiprueba.txt", to
// the production endpoint; else to the bridge's own address.
//
// It gives an empty text, sending nothing, when no crypto context is open;
// when the certificate has expired (the message box says so and the context
// is closed); when SignSoap gives no envelope (an unknown action name); when
// the bridge cannot be created (the bridge message on the message line); or
// when the endpoint is not a valid URL (the message line says which). It
// gives an empty text too when the response lacks the element (a SOAP fault,
// an empty body); lastCallDetail (services/bridge.h) then gives the HTTP
// status, the SOAP fault string and the whole response, and tells an answer
// from nothing sent (when SignSoap refused the body, lastSigningError says
// why).
// Warning: a transport failure of the bridge (BridgeError) is not caught; it
// reaches the caller.
// Thread-safe as the bridge the application registered is (the libcurl bridge
// is). The process-wide context it takes stays alive to its end.
[[nodiscard]] XCRYPTO_EXPORT std::string xcall(std::string_view action, std::string_view body);

// xcall with a context signs with `context` and posts as the form above does,
// by the context's edition (its bridge ProgID and its "diacfe" answer
// element). It gives the answer, or an empty text for the same causes, except
// that an expired context is not closed: after the message "Este Certificado
// caducó en " and the end of validity nothing is sent and the result is
// empty; the context stays as it is for its owner to end. A transport failure
// of the bridge reaches the caller, as above.
// Thread-safe as the bridge is; the context is only read.
[[nodiscard]] XCRYPTO_EXPORT std::string xcall(xCryptoUtils& context, std::string_view action, std::string_view body);

// xHayWS gives 1 when the edition's web-service bridge can be created, or 0
// after the bridge message on the message line. Nothing is posted.
// Thread-safe as the creation of the registered bridge is.
[[nodiscard]] XCRYPTO_EXPORT int xHayWS();

}  // namespace xc
