// The local DGI service's queries over a large store: xcrypto-dgi (a child
// process, plain HTTP) loads a journal of 13,800 envelopes of two CFEs each,
// written here, and answers statcfe, envios and diacfe (one day's CFEs) signed
// once with the test PKI's company, one kept-alive libcurl handle a client
// thread. "ruc", which does not look at the store, is the floor: the request
// check (WS-Security signature) that every query pays.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/message.h"
#include "signing/context.h"
#include "simulator/dgi_process.h"
#include "test_pki.h"

namespace {

constexpr int kEnvelopes = 13800;
constexpr const char* kRuc = "214563210012";
constexpr const char* kConsultation = "/efactura/ws_consultas";

// The journal line of one envelope and its CFEs (tab-separated), as the
// service writes them: numbered CFEs of type 101, series A, issued over 2026.
std::string journal() {
  std::string out;
  for (int id = 1; id <= kEnvelopes; ++id) {
    char received[32], fecha[16];
    std::snprintf(received, sizeof received, "2026-%02d-%02dT10:00:00-03:00", 1 + id % 12, 1 + id % 28);
    std::snprintf(fecha, sizeof fecha, "2026-%02d-%02d", 1 + id % 12, 1 + id % 28);
    out += "S\t" + std::to_string(id) + "\t" + std::string(32, 'a') + "\t" + kRuc + "\t" + received + "\t1\t\t\t\t\t\n";
    for (int c = 0; c < 2; ++c)
      out += "C\t101\tA\t" + std::to_string(2 * id - 1 + c) + "\t" + kRuc + "\t" + fecha + "\t1\t\t\t\n";
  }
  return out;
}

// cfesOn gives the number of the journal's CFEs issued on 2026-MONTH-DAY.
int cfesOn(int month, int day) {
  int count = 0;
  for (int id = 1; id <= kEnvelopes; ++id)
    if (1 + id % 12 == month && 1 + id % 28 == day) count += 2;
  return count;
}

struct Query {
  const char* name;
  const char* action;  // the SOAPAction's operation
  std::string fragment;
  std::string expect;  // in the answer
};

struct Setup {
  std::string dir = std::filesystem::temp_directory_path() / ("store_bench." + std::to_string(::getpid()));
  std::unique_ptr<xctest::DgiProcess> service;
  std::map<std::string, std::string> bodies;  // signed, by query name
  std::map<std::string, std::string> actions, expects;

  Setup() {
    std::filesystem::create_directories(dir + "/store");
    std::ofstream(dir + "/store/journal.txt", std::ios::binary) << journal();
    const int saved = ::dup(STDERR_FILENO);
    const int log = ::open((dir + "/dgi.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log >= 0) ::dup2(log, STDERR_FILENO), ::close(log);
    service = std::make_unique<xctest::DgiProcess>(std::vector<std::string>{"--http", "--store", dir + "/store"});
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    if (service->base.empty()) quit("xcrypto-dgi did not start");

    xc::decpki();
    const auto& pki = xctest::TestPki::get();
    if (xc::xCrypCreate(pki.company.pem, pki.company.password).empty()) quit("cannot open the crypto context");
    const Query queries[] = {
        {"statcfe", "AWS_eFactura_Consultas.EFACCONSULTARESTADOCFE",
         "<dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie>A</dgi:Serie><dgi:Nro>13801</dgi:Nro>", "<Estado>AE</Estado>"},
        {"envios", "AWS_eFactura_Consultas.EFACCONSULTARENVIOSCFE",
         "<dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie>A</dgi:Serie><dgi:Nro>13801</dgi:Nro>",
         "<CantEnvios>1</CantEnvios>"},
        {"diacfe", "AWS_eFactura_Consultas.EFACCONSULTARCFERECIBIDOS",
         std::string("<dgi:RUCEmisor>") + kRuc +
             "</dgi:RUCEmisor><dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie>A</dgi:Serie><dgi:Nro>0</dgi:Nro>"
             "<dgi:FechaDesde>2026-06-10</dgi:FechaDesde><dgi:FechaHasta>2026-06-10</dgi:FechaHasta>",
         "<CantCFE>" + std::to_string(cfesOn(6, 10)) + "</CantCFE>"},
        {"ruc", "AWS_eFactura_Consultas.EFACCONSULTARRUCEMISORES",
         std::string("<dgi:Filtro_eFacDocNro>") + kRuc + "</dgi:Filtro_eFacDocNro>", "<MAIL>"},
    };
    for (const Query& q : queries) {
      bodies[q.name] = xc::ConvertUTF8(xc::_xCryptoPub->SignSoap(q.fragment, q.name));
      actions[q.name] = std::string("SOAPAction: \"http://dgi.gub.uyaction/") + q.action + "\"";
      expects[q.name] = q.expect;
    }
  }
  ~Setup() {
    service->stop();
    std::filesystem::remove_all(dir);
  }
  [[noreturn]] static void quit(const char* why) {
    std::fprintf(stderr, "store_bench: %s\n", why);
    std::exit(1);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// query posts the named query on a handle of the calling thread's own.
void query(benchmark::State& state, const std::string& name) {
  Setup& s = setup();
  const std::string url = s.service->base + kConsultation;
  const std::string& body = s.bodies[name];
  const std::string& expect = s.expects[name];
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
  headers = curl_slist_append(headers, s.actions[name].c_str());
  headers = curl_slist_append(headers, "Expect:");
  std::string sink;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  for (auto _ : state) {
    sink.clear();
    long status = 0;
    if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200 || sink.find(expect) == std::string::npos) {
      state.SkipWithError(("the " + name + " query failed: " + sink.substr(0, 300)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
}

void BM_Statcfe(benchmark::State& state) { query(state, "statcfe"); }
void BM_Envios(benchmark::State& state) { query(state, "envios"); }
void BM_Diacfe(benchmark::State& state) { query(state, "diacfe"); }
void BM_Ruc(benchmark::State& state) { query(state, "ruc"); }
BENCHMARK(BM_Statcfe)->Threads(1)->Threads(8)->MinTime(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Envios)->Threads(1)->Threads(8)->MinTime(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Diacfe)->Threads(1)->Threads(8)->MinTime(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ruc)->Threads(1)->Threads(8)->MinTime(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  xc::platform::setMessageBoxSink([](std::string_view t) { std::fprintf(stderr, "%.*s\n", int(t.size()), t.data()); });
  benchmark::Initialize(&argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  setup();
  std::printf("queries over a store of %d envelopes (%d CFEs), requests per second in items_per_second\n",
              kEnvelopes, 2 * kEnvelopes);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
