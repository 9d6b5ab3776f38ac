// Signing SOAP messages to DGI under WS-Security (see xCryptoUtils::SignSoap).
#pragma once

#include <optional>
#include <string_view>

namespace xc {

// One row of the SOAP action table: how a request payload is wrapped.
struct SoapOperation {
  std::string_view action;     // lower-case action name
  std::string_view operation;  // operation element
  std::string_view prefix;     // written between the operation's start tag and the payload
  std::string_view suffix;     // written between the payload and the operation's end tag
  bool escaped;                // payload escaped ("<" "&lt;", ">" "&gt;"), body sent in Latin-1
};

// findSoapOperation gives the first row whose action name the lower-cased
// `action` begins with, or no value.
std::optional<SoapOperation> findSoapOperation(std::string_view action);

}  // namespace xc
