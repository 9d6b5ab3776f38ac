// The central bank's (BCU) exchange rate: an unsigned SOAP call that needs
// no crypto context.
#pragma once

#include <string>
#include <string_view>

#include "../xcrypto_export.h"

namespace xc {

// kExchangeRateSoapAction is the SOAP action of BCU's exchange-rate service.
inline constexpr std::string_view kExchangeRateSoapAction = "Cotizaaction/AWSBCUCOTIZACIONES.Execute";

// exchangeRateEnvelope gives the request envelope for the currency "2225" on
// the date text (inserted unchanged in both "cot:FechaDesde" and
// "cot:FechaHasta"): no XML declaration, one line feed after the envelope's
// start tag and no other. Thread-safe.
XCRYPTO_EXPORT std::string exchangeRateEnvelope(std::string_view date);

// xgetCot asks the exchange-rate endpoint (exchangeRateEndpoint()) through
// the edition's web-service bridge for the rate on `date`; `taxNumber` is
// handed to the bridge unchanged. It gives the number that begins the first
// "TCC" element of the answer ("." as the decimal point), 0 when the answer
// holds no rate, and -1, sending nothing, when the bridge cannot be created
// (the bridge message on the message line) or the endpoint is not a valid
// URL (the message line says so).
// Warning: a transport failure of the bridge (BridgeError) reaches the caller.
// Thread-safe as the bridge the application registered is (the libcurl bridge
// is).
[[nodiscard]] XCRYPTO_EXPORT double xgetCot(std::string_view date, std::string_view taxNumber);

}  // namespace xc
