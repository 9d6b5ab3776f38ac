// Stand-in for documents/verify.h until that lands: the same declarations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xc {

struct CfeCheck {
  std::string tipo, serie, nro, rucEmisor;
  bool ok = false;
  std::string reason;
};

struct VerifyOptions {
  std::vector<std::string> signerCertificates;
  std::string caFile;
};

std::vector<CfeCheck> verifyCfes(std::string_view document, const VerifyOptions& options,
                                 std::string* errorText = nullptr);

}  // namespace xc
