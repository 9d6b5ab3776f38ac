// Signing commands: sign, soap, triple.
#include <cstdlib>
#include <iostream>

#include "cli/cli.h"
#include "documents/encryption.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"

namespace xc::cli {
namespace {

// inputArgument gives the one optional FILE argument ("" for standard input).
std::string inputArgument(Invocation& inv, const std::vector<std::string>& args, size_t from) {
  if (args.size() > from + 1) inv.setUsageError("too many arguments");
  return args.size() > from ? args[from] : std::string();
}

}  // namespace

int runSign(Invocation& inv) {
  std::string tag = toLatin1(inv.option("--tag").value_or("CFE"));
  std::string modeText = inv.option("--mode").value_or("1");
  bool includeCert = inv.flag("--include-cert");
  const auto& args = inv.positional();
  std::string file = inputArgument(inv, args, 0);
  if (modeText != "1" && modeText != "2") inv.setUsageError("--mode is 1 or 2");
  if (inv.usageError()) return kUsage;
  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  auto input = readInput(file);
  if (!input) return kFailure;
  std::string signedText = xCryptoSign(std::atoi(modeText.c_str()), std::move(*input), tag, includeCert ? 1 : 0);
  if (signedText.empty()) return kFailure;
  writeOutput(signedText);
  return kSuccess;
}

int runSoap(Invocation& inv) {
  const auto& args = inv.positional();
  if (args.empty()) inv.setUsageError("soap needs an ACTION");
  std::string file = inputArgument(inv, args, 1);
  if (inv.usageError()) return kUsage;
  std::string action = toLatin1(args[0]);
  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  if (certificateExpired()) return kFailure;
  auto input = readInput(file);
  if (!input) return kFailure;
  std::string envelope = _xCryptoPub->SignSoap(*input, action);
  if (envelope.empty()) {
    std::cerr << "xcrypto: no DGI action is named " << args[0] << "\n";
    return kFailure;
  }
  writeOutput(envelope);
  return kSuccess;
}

int runTriple(Invocation& inv) {
  const auto& args = inv.positional();
  std::string file = inputArgument(inv, args, 0);
  if (inv.usageError()) return kUsage;
  auto input = readInput(file);
  if (!input) return kFailure;
  std::string out = xtriple(*input);
  writeOutput(out);
  return out != *input ? kSuccess : kFailure;
}

}  // namespace xc::cli
