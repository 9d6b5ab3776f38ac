#include "platform/settings.h"

#include "platform/environment.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "platform/files.h"
#include "platform/message.h"

namespace xc::platform {
namespace {

std::string fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// positiveFromEnvironment reads a whole positive number from the variable
// `name` into `out`. A value that does not read whole is refused: the message
// line names the variable and `out` keeps its default.
template <typename Number>
void positiveFromEnvironment(const char* name, Number& out, std::vector<std::string>& refusals) {
  std::string text = fromEnvironment(name, "");
  if (text.empty()) return;
  Number value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !(value > 0)) {
    refusals.push_back("xcrypto: " + std::string(name) + " ignored: not a positive number");
    return;
  }
  out = value;
}

// The text settings: the name an application or the C API uses, the
// environment variable, the field, the built-in default and, for a setting
// that takes only some values, those values (any text otherwise).
struct TextSetting {
  std::string_view name;
  const char* variable;
  std::string Settings::*field;
  const char* fallback;
  std::span<const std::string_view> values = {};
};
constexpr TextSetting kTextSettings[] = {
    {"cfeNamespace", "XCRYPTO_CFE_NAMESPACE", &Settings::cfeNamespace, "http://cfe.dgi.gub.uy"},
    {"serviceNamespace", "XCRYPTO_DGI_NAMESPACE", &Settings::serviceNamespace, "http://dgi.gub.uy"},
    {"intermediateFile", "XCRYPTO_INTERMEDIATE_FILE", &Settings::intermediateFile, ""},
    {"dgiHost", "XCRYPTO_DGI_HOST", &Settings::dgiHost, "efactura.dgi.gub.uy"},
    {"certificationUrl", "XCRYPTO_CERTIFICATION_URL", &Settings::certificationUrl, ""},
    {"productionUrl", "XCRYPTO_PRODUCTION_URL", &Settings::productionUrl, ""},
    {"consultationUrl", "XCRYPTO_CONSULTATION_URL", &Settings::consultationUrl, ""},
    {"bridgeUrl", "XCRYPTO_BRIDGE_URL", &Settings::bridgeUrl, "https://efactura.dgi.gub.uy:6443/ePrueba/ws_eprueba"},
    {"bcuHost", "XCRYPTO_BCU_HOST", &Settings::bcuHost, "cotizaciones.bcu.gub.uy"},
    {"exchangeRateUrl", "XCRYPTO_EXCHANGE_RATE_URL", &Settings::exchangeRateUrl, ""},
    {"inboxUrl", "XCRYPTO_INBOX_URL", &Settings::inboxUrl, ""},
    {"inboxConsolidatedUrl", "XCRYPTO_INBOX_CONSOLIDATED_URL", &Settings::inboxConsolidatedUrl, ""},
    {"inboxSoapAction", "XCRYPTO_INBOX_SOAP_ACTION", &Settings::inboxSoapAction, ""},
    {"inboxRuc", "XCRYPTO_INBOX_RUC", &Settings::inboxRuc, ""},
    {"caBundle", "XCRYPTO_CA_BUNDLE", &Settings::caBundle, ""},
    {"schemaDir", "XCRYPTO_SCHEMA_DIR", &Settings::schemaDir, ""},
    {"dgiRut", "XCRYPTO_DGI_RUT", &Settings::dgiRut, "214844360018"},
    {"dgiCertificate", "XCRYPTO_DGI_CERT", &Settings::dgiCertificate, ""},
    {"caFile", "XCRYPTO_CA_FILE", &Settings::caFile, ""},
    {"signatureAlgorithm", "XCRYPTO_SIGNATURE_ALGORITHM", &Settings::signatureAlgorithm,
     kSignatureAlgorithmNames[0].data(), kSignatureAlgorithmNames},
    {"uiThreshold", "XCRYPTO_UI_THRESHOLD", &Settings::uiThreshold, "5000"},
    {"uiValue", "XCRYPTO_UI_VALUE", &Settings::uiValue, "6.6"},
    {"smtpUrl", "XCRYPTO_SMTP_URL", &Settings::smtpUrl, ""},
    {"mailFrom", "XCRYPTO_MAIL_FROM", &Settings::mailFrom, ""},
    {"smtpUser", "XCRYPTO_SMTP_USER", &Settings::smtpUser, ""},
    {"smtpPasswordFile", "XCRYPTO_SMTP_PASSWORD_FILE", &Settings::smtpPasswordFile, ""},
    {"smtpTls", "XCRYPTO_SMTP_TLS", &Settings::smtpTls, kSmtpTlsNames[0].data(), kSmtpTlsNames},
    {"caeWarnUsedPercent", "XCRYPTO_CAE_WARN_USED_PERCENT", &Settings::caeWarnUsedPercent, "90"},
    {"caeWarnDays", "XCRYPTO_CAE_WARN_DAYS", &Settings::caeWarnDays, "30"},
    {"rulesTolerance", "XCRYPTO_RULES_TOLERANCE", &Settings::rulesTolerance, "0.00"},
};

// takes tells whether the setting takes the value.
bool takes(const TextSetting& t, std::string_view value) {
  if (t.values.empty()) return true;
  for (std::string_view v : t.values)
    if (v == value) return true;
  return false;
}

// valuesText gives the values a setting takes, as "a or b".
std::string valuesText(const TextSetting& t) {
  std::string out;
  for (size_t i = 0; i < t.values.size(); ++i)
    out.append(i == 0 ? "" : i + 1 == t.values.size() ? " or " : ", ").append(t.values[i]);
  return out;
}

// textFromEnvironment reads the variable of a text setting; a value the
// setting does not take is refused: the message line names the variable and
// the default stays.
std::string textFromEnvironment(const TextSetting& t, std::vector<std::string>& refusals) {
  std::string value = fromEnvironment(t.variable, t.fallback);
  if (takes(t, value)) return value;
  refusals.push_back("xcrypto: " + std::string(t.variable) + " ignored: not " + valuesText(t));
  return t.fallback;
}

}  // namespace

Settings settingsFromProcess(std::vector<std::string>& refusals) {
  Settings s;
  for (const TextSetting& t : kTextSettings) s.*t.field = textFromEnvironment(t, refusals);
  double ppi = 0;
  positiveFromEnvironment("XCRYPTO_PIXELS_PER_INCH", ppi, refusals);
  if (ppi > 0) s.pixelsPerInchX = s.pixelsPerInchY = ppi;
  positiveFromEnvironment("XCRYPTO_CONNECT_TIMEOUT", s.connectTimeoutSeconds, refusals);
  positiveFromEnvironment("XCRYPTO_TIMEOUT", s.timeoutSeconds, refusals);
  positiveFromEnvironment("XCRYPTO_MAX_RESPONSE_BYTES", s.maxResponseBytes, refusals);
  positiveFromEnvironment("XCRYPTO_MAX_DOCUMENT_BYTES", s.maxDocumentBytes, refusals);
  positiveFromEnvironment("XCRYPTO_MAX_CONTAINER_CELLS", s.maxContainerCells, refusals);
  return s;
}

namespace {

// builtOrSet gives `set` when it is not empty, else "https://" host and path.
std::string builtOrSet(const std::string& set, const std::string& host, std::string_view portAndPath) {
  if (!set.empty()) return set;
  return "https://" + host + std::string(portAndPath);
}

}  // namespace

inline namespace v1 {
Settings& settings() {
  // The set-up form: the default environment's own settings, in place. Only
  // while no other thread uses the layer, as the header says.
  return const_cast<Settings&>(defaultEnvironment()->settings());
}

Settings snapshotSettings() { return defaultEnvironment()->settings(); }

void updateSettings(const std::function<void(Settings&)>& change) {
  changeDefault([&](const Environment& current) {
    Settings next = current.settings();
    change(next);
    return current.withSettings(std::move(next));
  });
}

bool applyTextSetting(Settings& settings, std::string_view name, std::string value, std::string& why) {
  for (const TextSetting& t : kTextSettings) {
    if (t.name != name) continue;
    if (!takes(t, value)) {
      why = std::string(name) + " takes " + valuesText(t);
      return false;
    }
    settings.*t.field = std::move(value);
    return true;
  }
  why = "no text setting of that name";
  return false;
}
}  // inline namespace v1

bool setTextSetting(std::string_view name, std::string value, std::string& why) {
  bool taken = false;
  changeDefault([&](const Environment& current) -> EnvironmentPtr {
    Settings next = current.settings();
    taken = applyTextSetting(next, name, std::move(value), why);
    return taken ? current.withSettings(std::move(next)) : nullptr;
  });
  return taken;
}

bool setTextSetting(std::string_view name, std::string value) {
  std::string why;
  return setTextSetting(name, std::move(value), why);
}

void resetSettings() {
  std::vector<std::string> refusals;
  Settings fresh = settingsFromProcess(refusals);
  for (const std::string& line : refusals) messageLine(line);
  changeDefault([&](const Environment& current) { return current.withSettings(std::move(fresh)); });
}

std::string intermediateFilePath() {
  const EnvironmentPtr environment = defaultEnvironment();
  const std::string& set = environment->settings().intermediateFile;
  if (!set.empty()) return set;
#ifdef _WIN32
  return "c:\\interfaz\\intermedio.xml";
#else
  return workingDirectory() + "/interfaz/intermedio.xml";
#endif
}

std::string certificationEndpoint() { return certificationEndpoint(defaultEnvironment()->settings()); }

inline namespace v1 {
std::string certificationEndpoint(const Settings& s) {
  return builtOrSet(s.certificationUrl, s.dgiHost, ":6443/efactura/ws_certificacion");
}
}  // inline namespace v1

std::string productionEndpoint() { return productionEndpoint(defaultEnvironment()->settings()); }

inline namespace v1 {
std::string productionEndpoint(const Settings& s) {
  return builtOrSet(s.productionUrl, s.dgiHost, "/efactura/ws_efactura");
}
}  // inline namespace v1

std::string consultationEndpoint() { return consultationEndpoint(defaultEnvironment()->settings()); }

inline namespace v1 {
std::string consultationEndpoint(const Settings& s) {
  return builtOrSet(s.consultationUrl, s.dgiHost, ":6440/efactura/ws_consultas");
}
}  // inline namespace v1

std::string bridgeEndpoint() { return defaultEnvironment()->settings().bridgeUrl; }

std::string exchangeRateEndpoint() {
  const EnvironmentPtr environment = defaultEnvironment();
  const Settings& s = environment->settings();
  return builtOrSet(s.exchangeRateUrl, s.bcuHost, "/wscotizaciones/servlet/awsbcucotizaciones");
}

std::string inboxEndpoint() { return defaultEnvironment()->settings().inboxUrl; }

std::string inboxConsolidatedEndpoint() { return defaultEnvironment()->settings().inboxConsolidatedUrl; }

std::string inboxSoapActionInForce() {
  const EnvironmentPtr environment = defaultEnvironment();
  const Settings& s = environment->settings();
  if (!s.inboxSoapAction.empty()) return s.inboxSoapAction;
  std::string host = urlHost(s.inboxUrl);
  if (host.empty()) return "";
  return "http://" + host + "/ucfe/inbox/webservice/ICfeService/Invoke";
}

}  // namespace xc::platform
