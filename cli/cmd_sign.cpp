// Signing commands: sign, soap, triple.
#include <cstdlib>

#include "cli/cli.h"
#include "documents/encryption.h"
#include "pki/elements.h"
#include "platform/files.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "signing/soap_signature.h"

namespace xc::cli {
namespace {

// inputArgument gives the one optional FILE argument ("" for standard input).
std::string inputArgument(Invocation& inv, const std::vector<std::string>& args, size_t from) {
  if (args.size() > from + 1) inv.setUsageError("too many arguments");
  return args.size() > from ? args[from] : std::string();
}

constexpr std::string_view kTestCertificate = "dgiprueba.pem";

}  // namespace

int runSign(Invocation& inv) {
  const std::string tagArgument = inv.option("--tag").value_or("CFE");
  const std::string modeText = inv.option("--mode").value_or("1");
  const bool includeCert = inv.flag("--include-cert");
  const auto& args = inv.positional();
  const std::string file = inputArgument(inv, args, 0);
  if (modeText != "1" && modeText != "2") inv.setUsageError("--mode is 1 or 2");
  if (inv.usageError()) return kUsage;
  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  if (certificateExpired()) return kFailure;  // after the library's message
  auto input = readInput(file);
  if (!input) return kFailure;
  const std::string signedText =
      xCryptoSign(std::atoi(modeText.c_str()), std::move(*input), toLatin1(tagArgument), includeCert ? 1 : 0);
  if (signedText.empty()) {
    std::string why = signingFailureReason();
    if (why.empty()) why = ": no " + shown(tagArgument) + " element signed";
    return fail("sign: " + inputName(file) + " not signed" + why);
  }
  return writeOutput(signedText) ? kSuccess : kFailure;
}

int runSoap(Invocation& inv) {
  const auto& args = inv.positional();
  if (args.empty()) inv.setUsageError("soap needs an ACTION");
  const std::string file = inputArgument(inv, args, 1);
  if (inv.usageError()) return kUsage;
  const std::string action = toLatin1(args[0]);
  if (!findSoapOperation(action)) return fail("soap: no DGI action is named " + shown(args[0]));
  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  if (certificateExpired()) return kFailure;  // after the library's message
  auto input = readInput(file);
  if (!input) return kFailure;
  const std::string envelope = _xCryptoPub->SignSoap(*input, action);
  if (envelope.empty()) return fail("soap: the envelope of " + inputName(file) + " could not be signed" + signingFailureReason());
  return writeOutput(envelope) ? kSuccess : kFailure;
}

int runTriple(Invocation& inv) {
  const auto& args = inv.positional();
  const std::string file = inputArgument(inv, args, 0);
  if (inv.usageError()) return kUsage;
  if (!platform::fileExists(std::string(kTestCertificate)))
    return fail("triple: no dgiprueba.pem (DGI's test certificate) in the working directory");
  auto input = readInput(file);
  if (!input) return kFailure;
  const std::string out = xtriple(*input);
  if (out == *input) {
    if (gettoken(*input, "Compl_Fiscal_Data", 1).empty())
      return fail("triple: no Compl_Fiscal_Data element in " + inputName(file));
    return fail("triple: the Compl_Fiscal_Data element of " + inputName(file) +
                " could not be encrypted for dgiprueba.pem" + signingFailureReason());
  }
  return writeOutput(out) ? kSuccess : kFailure;
}

}  // namespace xc::cli
