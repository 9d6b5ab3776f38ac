// Signing commands: sign (one document, or many in parallel), soap, triple.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/library_internals.h"
#include "signing/encryption.h"
#include "pki/elements.h"
#include "platform/cpus.h"
#include "platform/files.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "signing/dgi_actions.h"

namespace xc::cli {
namespace {

// inputArgument gives the one optional FILE argument ("" for standard input).
std::string inputArgument(Invocation& inv, const std::vector<std::string>& args, size_t from) {
  if (args.size() > from + 1) inv.setUsageError("too many arguments");
  return args.size() > from ? args[from] : std::string();
}

constexpr std::string_view kTestCertificate = "dgiprueba.pem";

// A batch this large shows a progress line on a terminal.
constexpr size_t kProgressFrom = 20;

// parseJobs reads --jobs: a whole number from 1 to 1024; 0 when it is not.
unsigned parseJobs(std::string_view text) {
  unsigned jobs = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (ec != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > 1024) return 0;
  return jobs;
}

struct SignRequest {
  int mode;
  std::string tag;  // Latin-1
  std::string shownTag;
  int includeCert;
};

struct Outcome {
  bool ok;
  std::string text;  // "signed", or why not
};

// signOne signs one file into `out` with `context`; `out` is written whole or
// not at all.
Outcome signOne(xCryptoUtils& context, const SignRequest& request, const std::string& in, const std::string& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(out, ec) && fs::equivalent(in, out, ec)) return {false, "not signed: the output would replace the input"};
  std::string why;
  auto input = platform::readDocumentFile(in, &why);
  if (!input) return {false, "cannot read: " + why};
  if (request.mode != 2) {
    // Read in the encoding it declares and converted once to the signer's Latin-1.
    input = xmlTextToLatin1(*input, pki::TextEncoding::kDeclared, &why);
    if (!input) return {false, "not signed: it " + shown(why)};
  }
  const std::string signedText =
      xCryptoSignCanonical(context, request.mode, std::move(*input), request.tag, request.includeCert);
  if (signedText.empty()) {
    std::string reason = signingFailureReason();
    return {false, "not signed" + (reason.empty() ? ": no " + request.shownTag + " element signed" : reason)};
  }
  if (!platform::writeFileAtomic(out, signedText, &why)) return {false, "cannot write " + shown(out) + ": " + why};
  return {true, "signed"};
}

// signBatch signs every file into `dir` under its own name, on `jobs`
// threads with the process-wide context, and prints one line a file in the
// order given: the file's name, then "signed" or why not.
int signBatch(const std::string& dir, unsigned jobs, const SignRequest& request, const std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  std::shared_ptr<xCryptoUtils> context = processContext();
  if (!context) return kFailure;
  if (!platform::createDirectories(dir)) return fail("sign: cannot make the folder " + shown(dir));

  const size_t total = files.size();
  std::vector<std::optional<Outcome>> results(total);
  std::mutex mutex;  // guards results, printed, done and the output
  size_t printed = 0, done = 0, failed = 0;
  bool outputFailed = false;
  const bool progress = total >= kProgressFrom && ::isatty(STDERR_FILENO) == 1;
  // The largest files first, so that the last ones to start are small and
  // the threads end together (the lines still follow the order given).
  std::vector<std::pair<std::uintmax_t, size_t>> bySize;
  bySize.reserve(total);
  for (size_t i = 0; i < total; ++i) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(files[i], ec);
    bySize.emplace_back(ec ? 0 : size, i);
  }
  std::stable_sort(bySize.begin(), bySize.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::atomic<size_t> next = 0;

  auto worker = [&] {
    for (size_t n; (n = next.fetch_add(1)) < total;) {
      const size_t i = bySize[n].second;
      Outcome result;
      try {
        const std::string out = (fs::path(dir) / fs::path(files[i]).filename()).string();
        result = signOne(*context, request, files[i], out);
      } catch (const std::exception& e) {  // a thread must not end in one
        result = {false, std::string("not signed: ") + e.what()};
      }
      std::lock_guard lock(mutex);
      results[i] = std::move(result);
      ++done;
      // Lines go out in the order of the files, as soon as their turn comes.
      for (; printed < total && results[printed]; ++printed) {
        if (!results[printed]->ok) ++failed;
        if (progress) std::fputs("\r\033[K", stderr);
        if (!writeOutput(shown(files[printed]) + ": " + results[printed]->text + "\n")) outputFailed = true;
      }
      if (progress) std::fprintf(stderr, "\rsigning: %zu of %zu", done, total);
    }
  };
  std::vector<std::thread> pool;
  const unsigned threads = static_cast<unsigned>(std::min<size_t>(jobs, total));
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& th : pool) th.join();
  if (progress) std::fputs("\r\033[K", stderr);
  if (failed > 0) return fail("sign: " + std::to_string(failed) + " of " + std::to_string(total) + " files not signed");
  return outputFailed ? kFailure : kSuccess;
}

}  // namespace

int runSign(Invocation& inv) {
  const std::string tagArgument = inv.option("--tag").value_or("CFE");
  const std::string modeText = inv.option("--mode").value_or("1");
  const bool includeCert = inv.flag("--include-cert");
  const std::optional<std::string> outputDir = inv.option("--output-dir");
  const std::optional<std::string> jobsText = inv.option("--jobs");
  const auto& args = inv.positional();
  if (modeText != "1" && modeText != "2") inv.setUsageError("--mode is 1 or 2");
  unsigned jobs = std::min(1024u, xc::platform::usableCpus());
  if (jobsText && !outputDir) inv.setUsageError("--jobs goes with --output-dir");
  if (jobsText && (jobs = parseJobs(*jobsText)) == 0) inv.setUsageError("--jobs is a number from 1 to 1024");

  if (outputDir) {
    if (outputDir->empty()) inv.setUsageError("--output-dir needs a folder");
    if (args.empty()) inv.setUsageError("sign --output-dir needs at least one FILE");
    std::set<std::string> names;
    for (const auto& f : args) {
      if (f == "-") inv.setUsageError("sign --output-dir reads files, not standard input");
      else if (!names.insert(std::filesystem::path(f).filename().string()).second)
        inv.setUsageError("two files named " + shown(std::filesystem::path(f).filename().string()));
    }
    if (inv.usageError()) return kUsage;
    if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
    if (warnAndCloseProcessContextIfExpired()) return kFailure;  // after the library's message
    return signBatch(*outputDir, jobs, {std::atoi(modeText.c_str()), toLatin1(tagArgument), shown(tagArgument), includeCert ? 1 : 0},
                     args);
  }

  const std::string file = inputArgument(inv, args, 0);
  if (inv.usageError()) return kUsage;
  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  if (warnAndCloseProcessContextIfExpired()) return kFailure;  // after the library's message
  auto input = readInput(file);
  if (!input) return kFailure;
  const int mode = std::atoi(modeText.c_str());
  // Mode 2 signs the element's bytes as they are; any other reads the
  // document in the encoding it declares and converts it once to the
  // signer's Latin-1.
  if (mode != 2 && !(input = signerText(*input, file, "sign"))) return kFailure;
  const std::string signedText = xCryptoSignCanonical(mode, std::move(*input), toLatin1(tagArgument), includeCert ? 1 : 0);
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
  if (findDgiAction(action) == nullptr) return fail("soap: no DGI action is named " + shown(args[0]));
  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  if (warnAndCloseProcessContextIfExpired()) return kFailure;  // after the library's message
  auto input = readSoapPayload(file, action, "soap");
  if (!input) return kFailure;
  const std::string envelope = _xCryptoPub->SignSoap(*input, action);
  if (envelope.empty()) return fail("soap: the envelope of " + inputName(file) + " could not be signed" + signingFailureReason());
  // Written as the bridge sends it: in UTF-8, as its declaration says.
  return writeOutput(toUtf8(envelope)) ? kSuccess : kFailure;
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
