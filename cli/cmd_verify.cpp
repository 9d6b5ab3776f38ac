// The verify command: the enveloped signature of every CFE of a document.
#include <iostream>

#include "cli/cli.h"
#include "documents/verify.h"
#include "platform/files.h"

namespace xc::cli {
namespace {

// A value of the CFE on the verdict line: "-" when empty, control characters as blanks.
std::string field(std::string value) {
  if (value.empty()) return "-";
  for (char& c : value)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return value;
}

}  // namespace

int runVerify(Invocation& inv) {
  VerifyOptions options;
  options.caFile = inv.option("--ca").value_or("");
  while (auto signer = inv.option("--signer-cert")) options.signerCertificates.push_back(*signer);
  const auto& args = inv.positional();
  if (args.size() > 1) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  if (!options.caFile.empty() && !platform::fileExists(options.caFile)) {
    return fail("verify: cannot read " + shown(options.caFile));
  }

  auto input = readInput(args.empty() ? std::string() : args[0]);
  if (!input) return kFailure;  // after readInput's message
  std::string error;
  const auto checks = verifyCfes(*input, options, &error);
  if (!error.empty()) fail("verify: " + shown(error));
  if (checks.empty()) return kFailure;

  bool allPass = true;
  std::string lines;
  for (const auto& c : checks) {
    lines += field(c.tipo) + ' ' + field(c.serie) + ' ' + field(c.nro) + ' ' + (c.ok ? "ok" : c.reason) + '\n';
    allPass = allPass && c.ok;
  }
  if (!writeOutput(lines)) return kFailure;
  return allPass ? kSuccess : kFailure;
}

}  // namespace xc::cli
