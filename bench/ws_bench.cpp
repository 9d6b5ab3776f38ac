// Posting to a loopback HTTPS server, 1,000 sequential posts of one signed
// envelope: callws through the process's shared connection cache against a
// plain libcurl loop over one kept-alive connection, a new TLS handshake
// every call, and xcall against SignSoap plus callws. Prints the ratios.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench_documents.h"
#include "loopback_server.h"
#include "pki/convert.h"
#include "platform/message.h"
#include "platform/settings.h"
#include "services/bridge.h"
#include "services/dgi_call.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"
#include "least_time.h"

namespace {

constexpr int kPosts = 1000;
constexpr int kHandshakes = 200;
const char* const kAction = "http://dgi.gub.uyaction/AWS_EFACTURA.EFACRECEPCIONSOBRE";

// What the benchmarks share: the context, the server and the envelope.
struct Setup {
  xctest::LoopbackServer server{xctest::LoopbackServer::Kind::kHttps, 30};
  std::string url;
  std::string signedCfe;  // the body xcall signs, in UTF-8
  std::string envelope;   // SignSoap's envelope of it, Latin-1
  std::string wire;       // the envelope as posted, UTF-8
  Setup() {
    xc::decpki();
    const auto& pki = xctest::TestPki::get();
    if (xc::xCrypCreate(pki.company.pem, pki.company.password).empty()) {
      std::fprintf(stderr, "cannot open the crypto context\n");
      std::exit(1);
    }
    url = server.url("/efactura/ws_efactura");
    auto& s = xc::platform::settings();
    s.caBundle = xctest::serverCaPem();
    s.productionUrl = url;
    server.reply({200, "text/xml; charset=utf-8",
                  "<?xml version=\"1.0\"?><Envelope><Body><xmlData>&lt;ACKSobre&gt;&lt;Estado&gt;AS&lt;/Estado&gt;"
                  "&lt;/ACKSobre&gt;</xmlData></Body></Envelope>"});
    signedCfe = xc::xCryptoSign(1, xcbench::envelope(1), "CFE", 0);
    envelope = xc::_xCryptoPub->SignSoap(signedCfe, "sobre");
    wire = xc::ConvertUTF8(envelope);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.counters["envelope_bytes"] = static_cast<double>(setup().wire.size());
  setup().server.clear();
}

// collect keeps the answer, as callws does.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Plain {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string sink;
  explicit Plain(const Setup& s) {
    headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, (std::string("SOAPAction: \"") + kAction + "\"").c_str());
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CAINFO, xctest::serverCaPem().c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.wire.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, s.wire.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  }
  ~Plain() {
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
  }
  void post(benchmark::State& state) {
    sink.clear();
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("plain libcurl post failed");
  }
};

// The same bytes with one easy handle, its one connection kept alive.
void BM_PlainCurlKeepAlive(benchmark::State& state) {
  Plain plain(setup());
  for (auto _ : state) plain.post(state);
  finish(state);
}
BENCHMARK(BM_PlainCurlKeepAlive)->Iterations(kPosts)->UseRealTime()->Unit(benchmark::kMicrosecond);

// callws of a new bridge each call, as xcall makes it. It runs after the
// plain loop, whose connection is closed by then, so that the server serves
// one kept-alive connection in each.
void BM_CallwsShared(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto bridge = xc::createBridge("wirra.dgiws");
    bridge->wsurl = s.url;
    std::string out = bridge->callws(kAction, "RUC214563210012", s.envelope);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}
BENCHMARK(BM_CallwsShared)->Iterations(kPosts)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A new handle, connection and TLS handshake every call.
void BM_PlainCurlNewHandshake(benchmark::State& state) {
  for (auto _ : state) {
    Plain plain(setup());
    curl_easy_setopt(plain.h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    plain.post(state);
  }
  finish(state);
}
BENCHMARK(BM_PlainCurlNewHandshake)->Iterations(kHandshakes)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Xcall(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    std::string out = xc::xcall("sobre", s.signedCfe);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}
BENCHMARK(BM_Xcall)->Iterations(kPosts)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SignSoapPlusCallws(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    std::string envelope = xc::_xCryptoPub->SignSoap(s.signedCfe, "sobre");
    auto bridge = xc::createBridge("wirra.dgiws");
    bridge->wsurl = s.url;
    std::string out = bridge->callws(kAction, "RUC214563210012", envelope);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}
BENCHMARK(BM_SignSoapPlusCallws)->Iterations(kPosts)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  xc::platform::setMessageBoxSink([](std::string_view t) { std::fprintf(stderr, "%.*s\n", int(t.size()), t.data()); });
  benchmark::Initialize(&argc, argv);
  setup();
  xcbench::LeastTimeCollector collector(xcbench::LeastTimeCollector::Key::kFunctionName);
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& t = collector.perItemSeconds;
  auto us = [&](const char* name) { return t.count(name) ? t[name] * 1e6 : 0.0; };
  double shared = us("BM_CallwsShared"), plain = us("BM_PlainCurlKeepAlive");
  double handshake = us("BM_PlainCurlNewHandshake");
  double xcall = us("BM_Xcall"), parts = us("BM_SignSoapPlusCallws");
  std::printf("\nper post: callws %.1f us, plain libcurl kept alive %.1f us, new TLS handshake %.1f us\n", shared,
              plain, handshake);
  if (shared > 0 && plain > 0)
    std::printf("callws shared cache / plain kept-alive loop:  %.3f (bound 1.20)\n", shared / plain);
  if (xcall > 0 && parts > 0)
    std::printf("xcall / SignSoap + callws:                    %.3f (bound 1.15)\n", xcall / parts);
  benchmark::Shutdown();
  return 0;
}
