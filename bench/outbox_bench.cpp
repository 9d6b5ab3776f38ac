// The outbox end to end through the local DGI service (xcrypto-dgi, HTTPS):
// CFEs per second with SQLite and with PostgreSQL at 1 and 3 workers,
// against a bare loop of xcall on the same envelopes (sobre, then estado);
// the store's own cost per CFE (the same store operations without DGI) and
// its share of signing (the CFEs' signatures, timed on one thread) and
// posting (the bare loop), and of posting alone; `outbox status` over a large store and
// the store's size per CFE.
//
//   outbox_bench [--store-only] [CFES [ISSUERS [STATUS_CFES]]]   (defaults 2000,
//   10, 100000; the full figures: 100000 100 1000000). --store-only measures
//   the bare loop and the store's own cost alone.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dgi_material.h"
#include "formats/answers.h"
#include "formats/envelope.h"
#include "outbox/intake.h"
#include "outbox/status.h"
#include "outbox/worker.h"
#include "pg_cluster.h"
#include "pki/convert.h"
#include "platform/message.h"
#include "platform/settings.h"
#include "services/dgi_call.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "simulator/dgi_process.h"
#include "test_pki.h"

namespace {

using namespace xc::outbox;
using Seconds = std::chrono::duration<double>;

[[noreturn]] void quit(const std::string& why) {
  std::fprintf(stderr, "outbox_bench: %s\n", why.c_str());
  std::exit(1);
}

double since(std::chrono::steady_clock::time_point t) { return Seconds(std::chrono::steady_clock::now() - t).count(); }

struct IssuerData {
  std::string ruc;
  xctest::TestCert cert;
  std::shared_ptr<xc::xCryptoUtils> context;
  std::string document;  // its CFEs, signed
};

struct Bench {
  std::string dir = std::filesystem::temp_directory_path() / ("outbox_bench." + std::to_string(::getpid()));
  int cfes = 2000, issuers = 10, statusCfes = 100000;
  double signPerCfe = 0;  // seconds to sign a CFE, on one thread (the least of three)
  std::vector<IssuerData> emitters;
  std::unique_ptr<xctest::DgiProcess> dgi;

  ~Bench() {
    if (dgi) dgi->stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A fresh DGI for each measure: each receives the CFEs once.
  void freshDgi() {
    if (dgi) dgi->stop();
    const std::string ca = dir + "/dgi-ca.pem";
    dgi = std::make_unique<xctest::DgiProcess>(std::vector<std::string>{"--write-ca", ca},
                                               xctest::DgiProcessOptions{-1, dir + "/dgi.log"});
    if (dgi->base.empty()) quit("xcrypto-dgi did not start");
    xc::platform::updateSettings([&](xc::platform::Settings& s) {
      s.caBundle = ca;
      s.productionUrl = dgi->base + "/efactura/ws_efactura";
      s.consultationUrl = dgi->base + "/efactura/ws_consultas";
    });
  }

  void makeIssuers() {
    const xctest::TestPki& pki = xctest::TestPki::get();
    for (int i = 0; i < issuers; ++i) {
      char ruc[16];
      std::snprintf(ruc, sizeof ruc, "21%09d1", 100 + i);
      IssuerData e;
      e.ruc = ruc;
      e.cert = pki.make({.name = "emisor" + std::to_string(i), .serialNumber = std::string("RUC") + ruc}, dir);
      e.context = xc::xCrypOpen(e.cert.pem, e.cert.password);
      if (!e.context) quit("cannot open an issuer's context");
      emitters.push_back(std::move(e));
    }
    // The first issuer's CFEs are signed alone, timed, three times: signing's
    // share of the work a CFE takes is the least (the run least disturbed
    // by the rest of the machine). The others on every CPU, not timed.
    const int per = cfes / issuers;
    auto sign = [per](IssuerData& e) {
      std::string doc = "<Lote>";
      for (int n = 1; n <= per; ++n) doc += xctest::eTicket(n, e.ruc);
      e.document = xc::xCryptoSign(*e.context, 1, doc + "</Lote>", "CFE", 0);
    };
    for (int round = 0; round < 3; ++round) {
      const auto start = std::chrono::steady_clock::now();
      sign(emitters.front());
      const double seconds = since(start) / per;
      if (round == 0 || seconds < signPerCfe) signPerCfe = seconds;
    }
    std::vector<std::thread> threads;
    for (size_t i = 1; i < emitters.size(); ++i) threads.emplace_back(sign, std::ref(emitters[i]));
    for (auto& t : threads) t.join();
    for (const IssuerData& e : emitters)
      if (e.document.empty()) quit("cannot sign the CFEs");
  }

  // bare: the same envelopes posted and asked with xcall alone; seconds.
  double bare() {
    std::vector<std::pair<xc::xCryptoUtils*, std::string>> envelopes;
    std::uint64_t idemisor = 1;
    for (IssuerData& e : emitters) {
      const auto batch = xc::formats::collectSignedCfes(*e.context, {{"lote", e.document}}, {std::string()});
      if (!batch.ok()) quit("the CFEs do not pass: " + batch.refusals.front());
      for (auto& env : xc::formats::composeEnvelopes(*e.context, batch, idemisor)) {
        envelopes.emplace_back(e.context.get(), std::move(env.text));
        ++idemisor;
      }
    }
    freshDgi();
    const auto start = std::chrono::steady_clock::now();
    for (auto& [context, text] : envelopes) {
      const std::string answer = xc::xcall(*context, "sobre", text);
      const auto ack = xc::formats::readAckSobre(answer);
      if (!ack || !ack->accepted()) quit("the bare loop's envelope was not accepted");
      if (!xc::formats::readAckCfe(xc::xcall(*context, "estado", xc::formats::consultaCfe(*ack))))
        quit("the bare loop's state request was not answered");
    }
    return since(start);
  }

  struct Outcome {
    double add = 0, run = 0;
    std::size_t bytes = 0;
  };

  // outbox: add every issuer's CFEs and run until idle with `jobs` workers.
  Outcome outbox(const std::string& url, int jobs) {
    freshDgi();
    std::string why;
    auto store = openStore(url, &why);
    if (!store) quit(why);
    for (const IssuerData& e : emitters) {
      Issuer i;
      i.ruc = e.ruc;
      i.certFile = e.cert.pem;
      i.passwordFile = dir + "/clave-" + e.ruc;
      if (!xc::writefilefromstring(i.passwordFile, e.cert.password) || !store->putIssuer(i, &why)) quit(why);
    }
    Outcome o;
    IssuerContexts contexts;
    auto start = std::chrono::steady_clock::now();
    for (const IssuerData& e : emitters) {
      const IntakeResult r = addDocuments(*store, contexts, {{"lote", e.document}}, {std::string(), std::string()});
      if (!r.ok()) quit("the CFEs were not kept: " + (r.lines.empty() ? std::string() : r.lines.front().why));
    }
    o.add = since(start);
    RunOptions options;
    options.mode = RunMode::kUntilIdle;
    options.jobs = jobs;
    options.storeUrl = url;
    options.settings.pollSeconds = 0.01;
    start = std::chrono::steady_clock::now();
    const RunSummary summary = runOutbox(options, contexts);
    o.run = since(start);
    if (!summary.ok() || summary.progress.finals != static_cast<std::size_t>(cfes))
      quit("the run did not answer every CFE: " + summary.why);
    return o;
  }

  // The store's operations of a run without DGI, in seconds: keeping the
  // CFEs, building their envelopes, and the changes of a run.
  struct StoreTimes {
    double add = 0, build = 0, run = 0;
    double total() const { return add + build + run; }
  };

  // storeOnly: the store's operations of a run, without DGI.
  StoreTimes storeOnly(const std::string& url) {
    std::string why;
    auto store = openStore(url, &why);
    if (!store) quit(why);
    std::vector<NewCfe> all;
    for (const IssuerData& e : emitters) {
      const auto batch = xc::formats::collectSignedCfes(*e.context, {{"lote", e.document}}, {std::string()});
      for (const auto& c : batch.cfes) all.push_back(*describeCfe(e.ruc, c, batch.encoding, &why));
    }
    const std::string worker = workerName();
    StoreTimes times;
    for (const IssuerData& e : emitters) {
      std::vector<NewCfe> mine;
      for (const NewCfe& c : all)
        if (c.ruc == e.ruc) mine.push_back(c);
      auto start = std::chrono::steady_clock::now();
      for (const AddOutcome& o : store->addCfes(mine))
        if (o.verdict != AddVerdict::kAdded) quit("the store did not keep a CFE: " + o.why);
      times.add += since(start);
      start = std::chrono::steady_clock::now();
      for (;;) {
        const BuildOutcome b = store->buildEnvelope(e.ruc, 250, xctest_compose);
        if (!b.ok) quit("the store did not build an envelope: " + b.why);
        if (b.envelopeId == 0) break;
      }
      times.build += since(start);
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const std::string now = isoTime(Clock::now()), lease = isoTime(Clock::now() + std::chrono::minutes(5));
      auto claimed = store->claim(worker, now, lease, "", 1);
      if (claimed.empty()) break;
      const ClaimedEnvelope& c = claimed.front();
      Transition t;
      t.envelopeId = c.id;
      t.worker = worker;
      t.nextAt = now;
      if (c.state == EnvelopeState::kBuilt) {
        t.state = EnvelopeState::kPosting;
        t.postedAt = now;
        t.leaseUntil = lease;
        t.attempt = Attempt{"sobre", "posting", ""};
        if (!store->apply(t, &why)) quit(why);
        t.state = EnvelopeState::kReceived;
        t.leaseUntil.clear();
        t.idReceptor = "1";
        t.token = "dG9rZW4=";
        t.fechahora = now;
        t.attempt = Attempt{"sobre", "AS", ""};
      } else {
        t.state = EnvelopeState::kFinal;
        for (const EnvelopeCfe& f : c.cfes) t.cfes.push_back({f.id, f.ordinal, CfeState::kAccepted, "AE", {}, std::string(kBasisSignedAck)});
        t.attempt = Attempt{"estado", "ACKCFE", ""};
      }
      if (!store->apply(t, &why)) quit(why);
    }
    // Closed within the time: what the store leaves to do after its
    // commits (SQLite's checkpoints, made on a thread of their own) counts.
    store.reset();
    times.run = since(start);
    return times;
  }

  static std::optional<std::string> xctest_compose(const std::vector<QueuedCfe>& cfes, std::uint64_t idemisor,
                                                   std::string&) {
    std::string out = "<EnvioCFE><Idemisor>" + std::to_string(idemisor) + "</Idemisor>";
    for (const auto& c : cfes) out += c.bytes;
    return out + "</EnvioCFE>";
  }

  // status: a store of n CFEs (of 200 bytes) in SQLite; the status's
  // seconds and the store's bytes per CFE.
  std::pair<double, double> status(int n) {
    const std::string file = dir + "/status.db";
    std::string why;
    auto store = openStore("sqlite:" + file, &why);
    if (!store) quit(why);
    std::vector<NewCfe> batch;
    for (int k = 1; k <= n; ++k) {
      NewCfe c;
      c.ruc = emitters[static_cast<size_t>(k) % emitters.size()].ruc;
      c.tipo = 101 + (k % 3);
      c.serie = "A";
      c.nro = static_cast<std::uint64_t>(k);
      c.fecha = "2026-12-21";
      c.sucursal = "1";
      c.moneda = "UYU";
      c.encoding = "UTF-8";
      c.bytes = std::string(200, 'x');
      c.amounts = {{"MntTotal", "122.00"}, {"MntIVATasaBasica", "22.00"}};
      batch.push_back(std::move(c));
      if (batch.size() == 20000 || k == n) {
        for (const auto& o : store->addCfes(batch))
          if (o.verdict != AddVerdict::kAdded) quit("the status store was not filled: " + o.why);
        batch.clear();
      }
    }
    store.reset();
    store = openStore("sqlite:" + file, &why);
    const auto start = std::chrono::steady_clock::now();
    auto data = store->status("", 20, &why);
    if (!data) quit(why);
    const std::string text = statusText(*data, {}, isoTime(Clock::now()));
    const double seconds = since(start);
    struct stat st{};
    ::stat(file.c_str(), &st);
    return {seconds, static_cast<double>(st.st_size) / n};
  }
};

double fileBytes(const std::string& path) {
  struct stat st{};
  double total = 0;
  for (const char* suffix : {"", "-wal"})
    if (::stat((path + suffix).c_str(), &st) == 0) total += static_cast<double>(st.st_size);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  xc::platform::setMessageBoxSink([](std::string_view t) { std::fprintf(stderr, "%.*s\n", int(t.size()), t.data()); });
  xc::platform::setMessageLineSink([](std::string_view t) { std::fprintf(stderr, "%.*s\n", int(t.size()), t.data()); });
  xc::decpki();
  Bench b;
  const bool storeOnly = argc > 1 && std::string_view(argv[1]) == "--store-only";
  if (storeOnly) --argc, ++argv;
  if (argc > 1) b.cfes = std::atoi(argv[1]);
  if (argc > 2) b.issuers = std::atoi(argv[2]);
  if (argc > 3) b.statusCfes = std::atoi(argv[3]);
  if (b.cfes < 1 || b.issuers < 1 || b.cfes % b.issuers != 0 || b.statusCfes < 1)
    quit("usage: outbox_bench [CFES [ISSUERS [STATUS_CFES]]], CFES a multiple of ISSUERS");
  std::filesystem::create_directories(b.dir);
  std::printf("outbox_bench: %d CFEs of %d issuers, envelopes of 250, xcrypto-dgi over HTTPS\n", b.cfes, b.issuers);
  b.makeIssuers();

  const double bare = b.bare();
  const double postPerCfe = bare / b.cfes, perCfe = b.signPerCfe + postPerCfe;
  std::printf("%-34s %9.0f CFEs/s (%.0f us a CFE)\n", "bare xcall loop (sobre, estado)", b.cfes / bare,
              postPerCfe * 1e6);
  std::printf("%-34s %9.0f CFEs/s (%.0f us a CFE, one thread)\n", "signing the CFEs", 1 / b.signPerCfe,
              b.signPerCfe * 1e6);

  auto report = [&](const char* name, const Bench::Outcome& o) {
    std::printf("%-34s %9.0f CFEs/s end to end (add %.0f CFEs/s, run %.0f CFEs/s)\n", name,
                b.cfes / (o.add + o.run), b.cfes / o.add, b.cfes / o.run);
  };
  const std::string sqliteFile = b.dir + "/outbox.db";
  double bytesPerCfe = 0;
  if (!storeOnly) {
    report("outbox, SQLite, 1 worker", b.outbox("sqlite:" + sqliteFile, 1));
    bytesPerCfe = fileBytes(sqliteFile) / b.cfes;
  }

  xctest::PgCluster cluster;
  Bench::StoreTimes pgStore;
  if (cluster.ok()) {
    if (!storeOnly) {
      report("outbox, PostgreSQL, 1 worker", b.outbox(cluster.createDatabase("bench1"), 1));
      report("outbox, PostgreSQL, 3 workers", b.outbox(cluster.createDatabase("bench3"), 3));
    }
    pgStore = b.storeOnly(cluster.createDatabase("benchstore"));
  } else {
    std::printf("PostgreSQL: not measured: %s\n", cluster.why().c_str());
  }
  const Bench::StoreTimes sqliteStore = b.storeOnly("sqlite:" + b.dir + "/store-only.db");
  auto storeCost = [&](const char* name, const Bench::StoreTimes& t) {
    const double us = 1e6 / b.cfes, cost = t.total() / b.cfes;
    std::printf("store's own cost a CFE, %-10s %4.0f us (%.1f%% of signing and posting, %.1f%% of posting alone): "
                "add %.0f, build %.0f, run %.0f us\n",
                name, cost * 1e6, 100 * cost / perCfe, 100 * cost / postPerCfe, t.add * us, t.build * us, t.run * us);
  };
  storeCost("SQLite:", sqliteStore);
  if (pgStore.total() > 0) storeCost("PostgreSQL:", pgStore);
  if (storeOnly) return 0;
  std::printf("SQLite store after the run: %.0f bytes a CFE (its signed bytes, its envelope's, the attempts)\n",
              bytesPerCfe);
  const auto [statusSeconds, statusBytes] = b.status(b.statusCfes);
  std::printf("outbox status over %d CFEs (SQLite): %.0f ms; %.0f bytes a CFE of 200 bytes\n", b.statusCfes,
              statusSeconds * 1000, statusBytes);
  return 0;
}
