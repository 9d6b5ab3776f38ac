#include "services/dgi_call.h"

#include "pki/convert.h"
#include "pki/elements.h"
#include "base/no_throw.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/message.h"
#include "platform/settings.h"
#include "services/bridge.h"
#include "services/transport.h"
#include "services/url.h"
#include "signing/context.h"
#include "platform/edition.h"

namespace xc {

inline namespace v1 {
std::string dgiSoapAction(const DgiAction& row) {
  return dgiSoapActionWith(*platform::defaultEnvironment(), row);
}

std::string dgiSoapActionWith(const platform::Environment& environment, const DgiAction& row) {
  return environment.settings().serviceNamespace + "action/" + std::string(row.soapAction);
}
}  // inline namespace v1

namespace {

// callDgi is xcall on a context found open and valid.
std::string callDgi(xCryptoUtils& context, std::string_view action, std::string_view body) {
  // An envelope that could not be made (an action name of no row, a failed
  // signature) is never posted.
  const DgiAction* row = findDgiAction(action);
  if (row == nullptr) {
    setSigningError(kNoDgiAction);
    return "";
  }
  const std::string envelope = context.SignSoap(body, *row);
  if (envelope.empty()) return "";
  const std::string taxNumber = context._rut();
  const EditionTraits& traits = context.editionTraits();

  const platform::EnvironmentPtr environment = context.environment();
  std::unique_ptr<WebServiceBridge> bridge = createBridgeWith(*environment, traits.bridgeProgId);
  if (!bridge) {
    platform::messageLineWith(*environment, kBridgeMessage);
    return "";
  }
  std::string_view what = "bridge's own address (XCRYPTO_BRIDGE_URL)";
  if (row->endpoint == DgiEndpoint::kConsultation) {
    bridge->wsurl = platform::consultationEndpoint(environment->settings());
    what = "consultation endpoint (XCRYPTO_CONSULTATION_URL)";
  } else if (platform::fileExists(kCertificationMarker)) {
    bridge->wsurl = platform::certificationEndpoint(environment->settings());
    what = "certification reception endpoint (XCRYPTO_CERTIFICATION_URL)";
  } else if (!platform::fileExists(kTestMarker)) {
    bridge->wsurl = platform::productionEndpoint(environment->settings());
    what = "production reception endpoint (XCRYPTO_PRODUCTION_URL)";
  }

  // A refused endpoint is said on the context's message line.
  if (!endpointUsableWith(*environment, bridge->wsurl, what)) return "";
  std::optional<std::string> response = postChecked(*bridge, what, dgiSoapActionWith(*environment, *row), taxNumber,
                                                                   envelope);
  if (!response) return "";
  if (row->group == kReceptionGroup)
    return ConvertUTF8(gettoken(replaceAll(*response, "&lt;", "<"), "xmlData", 1));
  return gettoken(*response, row->answerOf(traits.edition), 1);
}

}  // namespace

std::string xcall(std::string_view action, std::string_view body) {
  clearCallDetail();
  return passTransport(
      [&]() -> std::string {
        std::shared_ptr<xCryptoUtils> context = processContext();
        if (!context) return "";
        if (warnAndCloseProcessContextIfExpired(context)) return "";
        return callDgi(*context, action, body);
      },
      std::string());
}

std::string xcall(xCryptoUtils& context, std::string_view action, std::string_view body) {
  clearCallDetail();
  return passTransport(
      [&]() -> std::string {
        if (refusedAsExpired(context)) return "";
        return callDgi(context, action, body);
      },
      std::string());
}

int xHayWS() {
  return noThrow(
      [&]() -> int {
        if (!createBridge(edition().bridgeProgId)) {
          platform::messageLine(kBridgeMessage);
          return 0;
        }
        return 1;
      },
      0);
}

}  // namespace xc
