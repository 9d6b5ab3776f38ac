// Document commands: adenda, digest, hash, qr.
#include <charconv>
#include <iostream>

#include "cli/cli.h"
#include "documents/adenda.h"
#include "documents/qr.h"
#include "platform/files.h"

namespace xc::cli {
namespace {

// parseInteger reads a whole argument as a decimal integer.
template <typename Int>
std::optional<Int> parseInteger(const std::string& text) {
  Int value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

int runAdenda(Invocation& inv) {
  std::string observations = toLatin1(inv.option("--obs").value_or(""));
  std::string notes = toLatin1(inv.option("--notes").value_or(""));
  const auto& args = inv.positional();
  if (args.empty()) inv.setUsageError("adenda needs a FILE");
  if (args.size() > 1) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  const std::string& file = args[0];
  if (!platform::fileExists(file)) {
    std::cerr << "xcrypto: no file " << file << "\n";
    return kFailure;
  }
  xAdenda(file, observations, notes);
  const std::string written = xAdendaPath(file);
  if (!platform::fileExists(written)) {
    std::cerr << "xcrypto: cannot write " << written << "\n";
    return kFailure;
  }
  std::cout << written << "\n";
  return kSuccess;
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
  const auto& args = inv.positional();
  if (args.size() < 3) inv.setUsageError("hash needs TYPE SERIE NRO");
  if (args.size() > 4) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  auto type = parseInteger<int>(args[0]);
  auto number = parseInteger<long long>(args[2]);
  if (!type) inv.setUsageError("TYPE is a whole number");
  if (!number) inv.setUsageError("NRO is a whole number");
  if (inv.usageError()) return kUsage;
  auto input = readInput(args.size() > 3 ? args[3] : std::string());
  if (!input) return kFailure;
  std::string digest = xGetHash(*input, *type, toLatin1(args[1]), *number);
  if (digest.empty()) return kFailure;
  std::cout << digest << "\n";
  return kSuccess;
}

int runQr(Invocation& inv) {
  auto textFile = inv.option("--text-file");
  const auto& args = inv.positional();
  const size_t wanted = textFile ? 1 : 2;
  if (args.size() < wanted) inv.setUsageError(textFile ? "qr --text-file FILE needs a DEST" : "qr needs TEXT and DEST");
  if (args.size() > wanted) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  std::string text;
  if (textFile) {
    // The file's bytes are the text, as they are.
    auto content = readInput(*textFile);
    if (!content) return kFailure;
    text = std::move(*content);
  } else {
    text = toLatin1(args[0]);
  }
  int written = xQRBitMap(text, args.back());
  std::cout << written << "\n";
  return written == 1 ? kSuccess : kFailure;
}

}  // namespace xc::cli
