// Runtime settings of an installation.
//
// The layer has no configuration file. Each setting has a built-in default,
// may be given in the environment when the process starts, and may be changed
// by the application through settings() at any time.
//
//   setting               environment variable          default
//   cfeNamespace          XCRYPTO_CFE_NAMESPACE         http://cfe.dgi.gub.uy
//   serviceNamespace      XCRYPTO_DGI_NAMESPACE         http://dgi.gub.uy
//   intermediateFile      XCRYPTO_INTERMEDIATE_FILE     interfaz/intermedio.xml under the
//                                                       working directory (on Windows
//                                                       c:\interfaz\intermedio.xml)
//   pixelsPerInchX/Y      XCRYPTO_PIXELS_PER_INCH       96
#pragma once

#include <string>

namespace xc::platform {

struct Settings {
  std::string cfeNamespace;      // DGI's CFE namespace, fixed by DGI's schema
  std::string serviceNamespace;  // DGI's web-service namespace (prefix dgi)
  std::string intermediateFile;  // copy of a CFE before its test encryption; empty: default
  double pixelsPerInchX = 96;    // the display's resolution, horizontal
  double pixelsPerInchY = 96;    // and vertical
};

// settings gives the settings in force, read from the environment on first use.
Settings& settings();

// resetSettings goes back to the defaults and the environment's values.
void resetSettings();

// intermediateFilePath gives the path of the intermediate file: the setting
// when it is not empty, else the platform default.
std::string intermediateFilePath();

}  // namespace xc::platform
