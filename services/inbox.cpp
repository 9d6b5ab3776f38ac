#include "services/inbox.h"

#include <optional>

#include "pki/elements.h"
#include "pki/no_throw.h"
#include "pki/text.h"
#include "platform/files.h"
#include "platform/message.h"
#include "platform/number_format.h"
#include "platform/settings.h"
#include "services/bridge.h"
#include "signing/edition.h"

namespace xc {
namespace {

// The inbox bridge's ProgID, the same in both editions.
constexpr std::string_view kInboxProgId = "wirra.dgiws";

// withoutDrive gives a path without a leading drive ("C:").
std::string_view withoutDrive(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  return path;
}

// responseCode posts the envelope and gives the "CodRta" text of the answer,
// or no value.
std::optional<std::string> responseCode(std::string_view envelope) {
  std::unique_ptr<WebServiceBridge> bridge = createBridge(kInboxProgId);
  if (!bridge) {
    platform::messageLine(kBridgeMessage);
    return std::nullopt;
  }
  const bool consolidated =
      findNoCase(withoutDrive(platform::workingDirectory()), "consolid") != std::string_view::npos;
  std::string_view what = consolidated ? "consolidated inbox endpoint (XCRYPTO_INBOX_CONSOLIDATED_URL)"
                                       : "default inbox endpoint (XCRYPTO_INBOX_URL)";
  bridge->wsurl = consolidated ? platform::inboxConsolidatedEndpoint() : platform::inboxEndpoint();
  const std::string action = platform::inboxSoapActionInForce();
  const std::string taxNumber = platform::snapshotSettings().inboxRuc;
  auto notSet = [](std::string_view setting) {
    platform::messageLine("xcrypto: the inbox call needs " + std::string(setting) + "; nothing was sent");
  };
  if (bridge->wsurl.empty()) {
    notSet("the " + std::string(what));
    return std::nullopt;
  }
  if (action.empty()) {
    notSet("the inbox SOAP action (XCRYPTO_INBOX_SOAP_ACTION, or XCRYPTO_INBOX_URL to build it from)");
    return std::nullopt;
  }
  if (taxNumber.empty()) {
    notSet("the inbox issuer tax number (XCRYPTO_INBOX_RUC)");
    return std::nullopt;
  }
  std::optional<std::string> response = postChecked(*bridge, what, action, taxNumber, envelope);
  if (!response || trimSpace(*response).empty() || response->find("CodRta") == std::string::npos)
    return std::nullopt;
  return getvalue(gettoken(*response, "CodRta", 1));
}

}  // namespace

double xEnvioUCFE(std::string_view envelope) {
  return pki::passTransport(
      [&]() -> double {
        if (!edition().hasEnvioUCFE) {
          platform::messageLine("xcrypto: the xcrypto edition has no inbox call (xEnvioUCFE); nothing was sent");
          return -1;
        }
        std::string code = responseCode(envelope).value_or("-1");
        platform::setNumberFormat({'.', 4});
        return platform::leadingNumber(replaceAll(code, ",", "."));
      },
      -1.0);
}

}  // namespace xc
