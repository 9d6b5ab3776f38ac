// Verifying received CFEs, per CFE: the library's verifyCfes in process, and
// the local DGI service's "sobre" check (an envelope of signed CFEs posted
// with xcall to xcrypto-dgi, run as a child process that verifies each CFE
// and its chain), against the command `xmlsec1 --verify` on the same CFEs, one
// file a CFE, in the same run. Prints the per-CFE times and their ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_documents.h"
#include "capture.h"
#include "checkers.h"
#include "documents/verify.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/message.h"
#include "platform/settings.h"
#include "services/dgi_call.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "simulator/dgi_process.h"
#include "test_pki.h"
#include "least_time.h"

namespace {

constexpr int kCfes = 50;  // CFEs in the envelope

struct Setup {
  const xctest::TestPki& pki = xctest::TestPki::get();
  std::string dir = std::filesystem::temp_directory_path() / ("sobre_bench." + std::to_string(::getpid()));
  std::string signedEnvelope;         // UTF-8, as xCryptoSign gives it
  std::vector<std::string> cfeFiles;  // each signed CFE as a document of its own
  std::unique_ptr<xctest::DgiProcess> service;

  Setup() {
    std::filesystem::create_directories(dir);
    xc::decpki();
    if (xc::xCrypCreate(pki.company.pem, pki.company.password).empty()) quit("cannot open the crypto context");
    // CFEs with their signing time, which the service's chain check reads,
    // and the Caratula's certificate, which it compares with each CFE's.
    std::string document = "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula><RutReceptor>219999830019"
                           "</RutReceptor><RUCEmisor>214563210012</RUCEmisor><CantCFE>" +
                           std::to_string(kCfes) + "</CantCFE><X509Certificate>" +
                           xc::_xCryptoPub->x509certificate() + "</X509Certificate></Caratula>";
    for (int i = 1; i <= kCfes; ++i) {
      std::string cfe = xcbench::cfe(i);
      cfe.insert(cfe.rfind("</eFact>"), "<TmstFirma>" + xc::iso_datestring() + "</TmstFirma>");
      document += cfe;
    }
    signedEnvelope = xc::xCryptoSign(1, document + "</EnvioCFE>", "CFE", 1);
    auto cfes = xctest::elementsOf(signedEnvelope, "CFE");
    if (cfes.size() != kCfes) quit("the envelope was not signed");
    for (size_t i = 0; i < cfes.size(); ++i) {
      cfeFiles.push_back(dir + "/cfe" + std::to_string(i) + ".xml");
      xctest::writeText(cfeFiles.back(), cfes[i]);
    }

    const std::string ca = dir + "/dgi-ca.pem";
    {
      // The service's request log goes to a file of its own, not among the results.
      const int saved = ::dup(STDERR_FILENO);
      const int log = ::open((dir + "/dgi.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (log >= 0) ::dup2(log, STDERR_FILENO), ::close(log);
      service = std::make_unique<xctest::DgiProcess>(std::vector<std::string>{"--write-ca", ca, "--trust-ca", pki.caPem});
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
    }
    if (service->base.empty()) quit("xcrypto-dgi did not start");
    auto& s = xc::platform::settings();
    s.caBundle = ca;
    s.productionUrl = service->base + "/efactura/ws_efactura";
  }
  ~Setup() {
    if (service) service->stop();
    std::filesystem::remove_all(dir);
  }
  [[noreturn]] static void quit(const char* why) {
    std::fprintf(stderr, "sobre_bench: %s\n", why);
    std::exit(1);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// verifyCfes on the whole envelope, the chain checked against the test CA.
void BM_VerifyCfes(benchmark::State& state) {
  Setup& s = setup();
  xc::VerifyOptions options;
  options.caFile = s.pki.caPem;
  for (auto _ : state) {
    auto checks = xc::verifyCfes(s.signedEnvelope, options);
    if (checks.size() != kCfes || !checks.back().ok) state.SkipWithError("verifyCfes did not pass every CFE");
  }
  state.SetItemsProcessed(state.iterations() * kCfes);
}
BENCHMARK(BM_VerifyCfes)->UseRealTime()->Unit(benchmark::kMillisecond);

// The service's "sobre" check: xcall signs the envelope under WS-Security and
// posts it; the service checks the request and verifies every CFE.
void BM_ServiceSobre(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    std::string ack = xc::xcall("sobre", s.signedEnvelope);
    if (xc::getvalue(xc::gettoken(ack, "Estado", 1)) != "AS") state.SkipWithError("the service did not accept the envelope");
  }
  state.SetItemsProcessed(state.iterations() * kCfes);
}
BENCHMARK(BM_ServiceSobre)->UseRealTime()->Unit(benchmark::kMillisecond);

// The command, one process a CFE file.
void BM_Xmlsec1Command(benchmark::State& state) {
  Setup& s = setup();
  size_t next = 0;
  for (auto _ : state) {
    const std::string& file = s.cfeFiles[next++ % s.cfeFiles.size()];
    if (xctest::run("xmlsec1 --verify --trusted-pem " + s.pki.caPem + " " + file + " >/dev/null 2>&1") != 0)
      state.SkipWithError("xmlsec1 --verify failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Xmlsec1Command)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  xc::platform::setMessageBoxSink([](std::string_view t) { std::fprintf(stderr, "%.*s\n", int(t.size()), t.data()); });
  xc::platform::setMessageLineSink([](std::string_view t) { std::fprintf(stderr, "%.*s\n", int(t.size()), t.data()); });
  benchmark::Initialize(&argc, argv);
  setup();
  xcbench::LeastTimeCollector collector(xcbench::LeastTimeCollector::Key::kFunctionName);
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& t = collector.perItemSeconds;
  auto us = [&](const char* name) { return t.count(name) ? t[name] * 1e6 : 0.0; };
  const double verify = us("BM_VerifyCfes"), sobre = us("BM_ServiceSobre"), command = us("BM_Xmlsec1Command");
  std::printf("\nper CFE (%d in the envelope): verifyCfes %.1f us, the service's sobre check %.1f us, "
              "xmlsec1 --verify %.1f us\n",
              kCfes, verify, sobre, command);
  if (verify > 0 && sobre > 0 && command > 0)
    std::printf("verifyCfes / xmlsec1 --verify: %.3f; sobre check / xmlsec1 --verify: %.3f\n", verify / command,
                sobre / command);
  benchmark::Shutdown();
  return 0;
}
