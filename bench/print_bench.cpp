// The printed copy of a 20-line e-Factura in process: pages a second on A4
// and on the roll, and what of that time is the copy's own work outside
// Cairo and Pango (reading the CFE, its QR address and security code, the
// gloss table) against the whole. Prints that share at the end (goal: at
// most 20 %).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "documents/qr.h"
#include "pki/convert.h"
#include "print/print.h"
#include "print/print_cfe.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

void quit(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::exit(1);
}

// The signed 20-line e-Factura, made once.
const std::string& invoice() {
  static const std::string cfe = [] {
    xc::decpki();
    const xctest::TestPki& pki = xctest::TestPki::get();
    std::unique_ptr<xc::xCryptoUtils> utils = xc::xCrypOpen(pki.company.pem, pki.company.password);
    if (!utils) quit("cannot open the crypto context");
    xctest::CfeShape shape;
    shape.type = 111;
    shape.lines = 20;
    std::string out = xc::xCryptoSign(*utils, 1, xctest::cfeXml(shape), "CFE", 0);
    if (out.empty()) quit("cannot sign the e-Factura");
    return out;
  }();
  return cfe;
}

void printOn(benchmark::State& state, xc::print::Paper paper) {
  const std::string& cfe = invoice();
  xc::print::PrintOptions options;
  options.paper = paper;
  for (auto _ : state) {
    std::string why;
    const std::string pdf = xc::print::printPdf(cfe, 0, options, &why);
    if (pdf.empty()) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PrintA4(benchmark::State& state) {
  printOn(state, xc::print::Paper::kA4);
}
BENCHMARK(BM_PrintA4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrintRoll80(benchmark::State& state) { printOn(state, xc::print::Paper::kRoll80); }
BENCHMARK(BM_PrintRoll80)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a copy reads besides drawing: the document read as outside input
// (cfeCount reads it as printPdf does), the QR address and the security code.
void BM_ReadingOnly(benchmark::State& state) {
  const std::string& cfe = invoice();
  for (auto _ : state) {
    benchmark::DoNotOptimize(xc::print::cfeCount(cfe));
    benchmark::DoNotOptimize(xc::cfeQrUrl(cfe));
    benchmark::DoNotOptimize(xc::cfeSecurityCode(cfe));
  }
}
BENCHMARK(BM_ReadingOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The share is reported by a reporter that sees both results.
class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.benchmark_name() == "BM_PrintA4/real_time") whole_ = run.GetAdjustedRealTime();
      if (run.benchmark_name() == "BM_ReadingOnly/real_time") own_ = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (whole_ > 0 && own_ > 0)
      std::printf("outside Cairo and Pango: %.1f %% of an A4 copy (goal: at most 20 %%)\n", 100.0 * own_ / whole_);
  }

 private:
  double whole_ = 0, own_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
