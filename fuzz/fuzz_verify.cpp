// xcrypto verify's reader (verifyCfes): any document gives a verdict per
// signed CFE or an empty result with a reason, never a crash; a verdict is
// ok exactly when it gives no reason. The input is the document.
#include <string>

#include "documents/verify.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using xcfuzz::check;
  static const xc::VerifyOptions options = [] {
    xc::VerifyOptions o;
    o.signerCertificates = {xcfuzz::fixture().pki.company.pem};
    return o;
  }();
  std::string error;
  const std::vector<xc::CfeCheck> checks = xc::verifyCfes(xcfuzz::bytes(data, size), options, &error);
  if (checks.empty()) check(!error.empty(), "an empty result says why");
  for (const xc::CfeCheck& c : checks) check(c.ok == c.reason.empty(), "a reason exactly for a failed verdict");
  return 0;
}
