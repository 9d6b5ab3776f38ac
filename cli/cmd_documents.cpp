// Document commands: adenda, digest, hash, qr.
#include <iostream>

#include "cli/cli.h"
#include "documents/adenda.h"

namespace xc::cli {

int runAdenda(Invocation& inv) {
  inv.setUsageError("adenda is not available yet");
  return kUsage;
}

int runDigest(Invocation& inv) {
  const auto& args = inv.positional();
  if (args.size() > 1) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  auto input = readInput(args.empty() ? std::string() : args[0]);
  if (!input) return kFailure;
  std::string digest = xGetDigest(*input);
  if (digest.empty()) return kFailure;
  std::cout << digest << "\n";
  return kSuccess;
}

int runHash(Invocation& inv) {
  inv.setUsageError("hash is not available yet");
  return kUsage;
}

int runQr(Invocation& inv) {
  inv.setUsageError("qr is not available yet");
  return kUsage;
}

}  // namespace xc::cli
