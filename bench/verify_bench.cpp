// Verifying CFEs, per CFE: verifyCfes in process (chain checked against the
// test CA) against the xmlsec1 command run once for each CFE on the same CFEs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_documents.h"
#include "checkers.h"
#include "capture.h"
#include "documents/verify.h"
#include "formats/verify_document.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/files.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// leastOf runs `pass` three times and gives the least time, the one least
// disturbed by the rest of the machine.
template <typename Pass>
double leastOf(Pass pass) {
  double best = 1e30;
  for (int r = 0; r < 3; ++r) {
    const auto start = Clock::now();
    pass();
    best = std::min(best, secondsSince(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int commandRuns = std::min(count, 20);
  const auto& pki = xctest::TestPki::get();
  xc::decpki();
  if (xc::xCrypCreate(pki.company.pem, pki.company.password).empty()) return 1;

  // The bench's envelope, each CFE with its signing time, signed by us.
  const std::string tmst = "<eFact><TmstFirma>" + xc::isoTimestamp(std::time(nullptr)) + "</TmstFirma>";
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE version=\"1.0\">\n";
  for (int n = 1; n <= count; ++n) {
    std::string cfe = xcbench::cfe(n);
    cfe.replace(cfe.find("<eFact>"), 7, tmst);
    doc += cfe + "\n";
  }
  const std::string signedDoc = xc::xCryptoSign(1, doc + "</EnvioCFE>", "CFE", 0);
  const auto cfes = xctest::elementsOf(signedDoc, "CFE");

  xc::VerifyOptions options;
  options.caFile = pki.caPem;
  const auto checks = xc::verifyCfes(signedDoc, options);
  const bool allPass = checks.size() == static_cast<size_t>(count) &&
                       std::all_of(checks.begin(), checks.end(), [](const xc::CfeCheck& c) { return c.ok; });
  if (!allPass) {
    std::fprintf(stderr, "verify_bench: the signed CFEs do not verify\n");
    return 1;
  }

  const double whole = leastOf([&] { (void)xc::verifyCfes(signedDoc, options); }) / count;
  xc::formats::DocumentVerifyOptions documentOptions;
  documentOptions.caFile = pki.caPem;
  const double document = leastOf([&] { (void)xc::formats::verifyDocument(signedDoc, documentOptions); }) / count;
  const double single = leastOf([&] {
                          for (int i = 0; i < commandRuns; ++i) (void)xc::verifyCfes(cfes[i], options);
                        }) /
                        commandRuns;

  xc::platform::TempDir dir("xcverify");
  std::vector<std::string> commands;
  for (int i = 0; i < commandRuns; ++i) {
    const std::string file = dir.path() + "/cfe" + std::to_string(i) + ".xml";
    xctest::writeText(file, cfes[i]);
    commands.push_back("xmlsec1 --verify --trusted-pem " + pki.caPem + " " + file + " >/dev/null 2>&1");
  }
  if (std::system(commands[0].c_str()) != 0) {
    std::fprintf(stderr, "verify_bench: xmlsec1 --verify does not accept the CFEs\n");
    return 1;
  }
  const double command = leastOf([&] {
                           for (const auto& c : commands) (void)std::system(c.c_str());
                         }) /
                         commandRuns;

  std::printf("verifying CFEs of %zu bytes, chain checked, per CFE:\n", cfes[0].size());
  std::printf("  verifyCfes, a document of %d CFEs:       %9.1f us\n", count, whole * 1e6);
  std::printf("  verifyDocument, the same document:       %9.1f us (%.2f times verifyCfes)\n", document * 1e6,
              document / whole);
  std::printf("  verifyCfes, one CFE a call:              %9.1f us\n", single * 1e6);
  std::printf("  xmlsec1 --verify, one process a CFE:     %9.1f us\n", command * 1e6);
  std::printf("  xmlsec1 command / verifyCfes (document): %9.1f (above 1: in process is faster)\n", command / whole);
  return 0;
}
