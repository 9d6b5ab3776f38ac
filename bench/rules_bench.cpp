// DGI's content rules against DGI's schema on the same document: checkRules
// and validate (schemas parsed once, then shared) on DGI's example envelope
// (8 CFEs of 8 types) and on an envelope of 250 signed e-Tickets, per
// document. The rules should cost at most a fifth of the schema's check; the
// ratio is printed at the end, from each benchmark's least time per item.
//
//   rules_bench [--benchmark_... options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "dgi_material.h"
#include "formats/element_spans.h"
#include "formats/envelope.h"
#include "formats/validation.h"
#include "formats/xml_support.h"
#include "least_time.h"
#include "pki/convert.h"
#include "platform/files.h"
#include "rules/rules.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

std::string& example() {
  static std::string text = xctest::dgiSample("Sob_219999830019_Ej_Mod_19072016.xml");
  return text;
}

// envelopeOf250 signs 250 e-Tickets with the test company's context and
// builds their envelope; empty when any step fails.
std::string& envelopeOf250() {
  static std::string text = [] {
    xc::platform::TempDir dir("xcrulesbench");
    const auto& pki = xctest::TestPki::get();
    xc::decpki();
    auto context = xc::xCrypOpen(pki.company.pem, pki.company.password);
    if (!context) return std::string();
    std::string doc = "<Lote>";
    for (int n = 1; n <= 250; ++n) doc += xctest::eTicket(n);
    const std::string signedCfes = xc::xCryptoSign(*context, 1, doc + "</Lote>", "CFE", 0);
    const auto build = xc::formats::buildEnvelopes(*context, {{"lote.xml", signedCfes}}, 1, dir.path());
    return build.ok() ? build.envelopes.front().text : std::string();
  }();
  return text;
}

const std::string& documentOf(int which) { return which == 0 ? example() : envelopeOf250(); }

void BM_Schema(benchmark::State& state) {
  const std::string& text = documentOf(static_cast<int>(state.range(0)));
  const std::string schemas = xctest::dgiSchemas();
  if (text.empty() || !xc::formats::validate(text, schemas).ok()) {
    state.SkipWithError("the document is missing or does not validate");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(xc::formats::validate(text, schemas).ok());
  state.SetItemsProcessed(state.iterations());
}

void BM_Rules(benchmark::State& state) {
  const std::string& text = documentOf(static_cast<int>(state.range(0)));
  xc::rules::Options options;
  options.now = std::time(nullptr);
  if (text.empty() || !xc::rules::checkRules(text, options).read) {
    state.SkipWithError("the document is missing or cannot be checked");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(xc::rules::checkRules(text, options).findings.size());
  state.SetItemsProcessed(state.iterations());
}

// The reading alone, as the rules read: the share of the rules' time that is
// libxml2's tree.
void BM_Read(benchmark::State& state) {
  const std::string& text = documentOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<xc::formats::detail::ParseIssue> issues;
    std::size_t count = 0;
    benchmark::DoNotOptimize(xc::formats::detail::readOutsideDocument(text, issues, count, 1).get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Spans(benchmark::State& state) {
  const std::string& text = documentOf(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) {
    const auto spans = xc::formats::detail::outermostElements(text, "Signature");
    n = spans ? spans->size() : 0;
    benchmark::DoNotOptimize(n);
  }
  state.counters["spans"] = static_cast<double>(n);
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Spans)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_Schema)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_Rules)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  xcbench::LeastTimeCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const char* names[] = {"DGI's example envelope (8 CFEs)", "an envelope of 250 e-Tickets"};
  for (int k = 0; k < 2; ++k) {
    const std::string arg = "/" + std::to_string(k) + "/repeats:3";
    const auto schema = collector.perItemSeconds.find("BM_Schema" + arg);
    const auto rules = collector.perItemSeconds.find("BM_Rules" + arg);
    if (schema == collector.perItemSeconds.end() || rules == collector.perItemSeconds.end()) continue;
    std::printf("%-34s schema %9.1f us  rules %9.1f us  rules/schema %5.1f %%\n", names[k], schema->second * 1e6,
                rules->second * 1e6, 100.0 * rules->second / schema->second);
  }
  benchmark::Shutdown();
  return 0;
}
