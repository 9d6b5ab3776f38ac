#include "platform/settings.h"

#include <cstdlib>

#include "platform/files.h"

namespace xc::platform {
namespace {

std::string fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

Settings defaults() {
  Settings s;
  s.cfeNamespace = fromEnvironment("XCRYPTO_CFE_NAMESPACE", "http://cfe.dgi.gub.uy");
  s.serviceNamespace = fromEnvironment("XCRYPTO_DGI_NAMESPACE", "http://dgi.gub.uy");
  s.intermediateFile = fromEnvironment("XCRYPTO_INTERMEDIATE_FILE", "");
  std::string ppi = fromEnvironment("XCRYPTO_PIXELS_PER_INCH", "");
  if (!ppi.empty()) {
    double value = std::strtod(ppi.c_str(), nullptr);
    if (value > 0) s.pixelsPerInchX = s.pixelsPerInchY = value;
  }
  return s;
}

}  // namespace

Settings& settings() {
  static Settings s = defaults();
  return s;
}

void resetSettings() { settings() = defaults(); }

std::string intermediateFilePath() {
  const std::string& set = settings().intermediateFile;
  if (!set.empty()) return set;
#ifdef _WIN32
  return "c:\\interfaz\\intermedio.xml";
#else
  return workingDirectory() + "/interfaz/intermedio.xml";
#endif
}

}  // namespace xc::platform
