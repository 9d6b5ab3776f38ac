// The reader's bounds: what the one pass over the bytes costs beside
// libxml2's reading of DGI's example envelope, and how soon a document of
// N attributes on one element is refused (libxml2 alone took seconds on
// 100,000 of them).
#include <benchmark/benchmark.h>

#include <string>

#include "dgi_material.h"
#include "xml/reader.h"

namespace {

const std::string& sampleEnvelope() {
  static const std::string text = xctest::dgiSample("Sob_219999830019_Ej_Mod_19072016.xml");
  return text;
}

std::string manyAttributes(long count) {
  std::string out = "<CFE><a";
  for (long i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=\"1\"";
  return out + "/></CFE>";
}

void BM_ReadSampleEnvelope(benchmark::State& state) {
  for (auto _ : state) {
    xc::xml::Reading r = xc::xml::read(sampleEnvelope());
    if (r.refusal != xc::xml::Refusal::kNone) state.SkipWithError("DGI's envelope was not read");
    benchmark::DoNotOptimize(r.doc.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sampleEnvelope().size()));
}
BENCHMARK(BM_ReadSampleEnvelope)->Unit(benchmark::kMicrosecond);

void BM_BoundsOfSampleEnvelope(benchmark::State& state) {
  for (auto _ : state) {
    auto excess = xc::xml::outOfBounds(sampleEnvelope());
    if (excess) state.SkipWithError("DGI's envelope is beyond the bounds");
    benchmark::DoNotOptimize(excess);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sampleEnvelope().size()));
}
BENCHMARK(BM_BoundsOfSampleEnvelope)->Unit(benchmark::kMicrosecond);

void BM_RefuseManyAttributes(benchmark::State& state) {
  const std::string text = manyAttributes(state.range(0));
  for (auto _ : state) {
    xc::xml::Reading r = xc::xml::read(text);
    if (r.refusal != xc::xml::Refusal::kBeyondBounds) state.SkipWithError("not refused");
    benchmark::DoNotOptimize(r.refusal);
  }
}
BENCHMARK(BM_RefuseManyAttributes)->Arg(100000)->Arg(350000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
