// Never lost, never twice: `xcrypto outbox run` killed with SIGKILL again
// and again over a few hundred CFEs, at chosen points (a post held before it
// leaves, so that it never arrives; a post held after DGI answered, so that
// its answer is never recorded) and at random ones, restarted each time,
// ends with every CFE answered by DGI, and DGI's own envios query finds each
// in exactly one envelope. Then three workers share a PostgreSQL store, one
// killed while it holds a lease: the other two finish its work, and again
// nothing is sent twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "capture.h"
#include "dgi_material.h"
#include "environment_guard.h"
#include "fault_proxy.h"
#include "outbox/intake.h"
#include "outbox_fixture.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/settings.h"
#include "services/queries.h"
#include "signing/context.h"
#include "simulator/dgi_process.h"
#include "test_pki.h"

namespace {

using namespace xc::outbox;
using Fault = xctest::FaultProxy::Fault;

// Under the sanitizers everything runs slower: fewer CFEs.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCfes = 120;
#else
constexpr int kCfes = 300;
#endif
// Thirty envelopes either way: each post held and killed after DGI answered
// ends one envelope's posts, so that enough posts remain to be killed at.
constexpr int kEnvelopes = 30;
constexpr int kPerEnvelope = kCfes / kEnvelopes;

class OutboxCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    dgi = std::make_unique<xctest::DgiProcess>(std::vector<std::string>{"--http", "--store", scratch.file("dgi")},
                                               xctest::DgiProcessOptions{-1, scratch.file("dgi.log")});
    ASSERT_FALSE(dgi->base.empty());
    proxy = std::make_unique<xctest::FaultProxy>(dgi->port);
    std::filesystem::copy_file(pki.company.pem, scratch.file("empresa.pem"));
    std::filesystem::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
    xctest::writeText(scratch.file("clave.txt"), pki.company.password + "\n");
    const std::pair<const char*, std::string> env[] = {
        {"XCRYPTO_PRODUCTION_URL", proxy->url("/efactura/ws_efactura")},
        {"XCRYPTO_CONSULTATION_URL", proxy->url("/efactura/ws_consultas")},
        {"XCRYPTO_TIMEOUT", "5"},
        {"XCRYPTO_CONNECT_TIMEOUT", "2"},
        {"XCRYPTO_OUTBOX_ENVELOPE_CFES", std::to_string(kPerEnvelope)},
        {"XCRYPTO_OUTBOX_BACKOFF", "0.05"},
        {"XCRYPTO_OUTBOX_BACKOFF_MAX", "0.3"},
        {"XCRYPTO_OUTBOX_RESOLVE_DELAY", "1"},
        {"XCRYPTO_OUTBOX_POLL", "0.05"},
    };
    for (const auto& [name, value] : env) variables.emplace_back(name, value);
    environment.emplace(xctest::settingsFromVariables());
    context = xc::xCrypOpen(pki.company.pem, pki.company.password);
    ASSERT_TRUE(context);
  }
  void TearDown() override {
    proxy.reset();
    if (dgi) dgi->stop();
  }

  // useStore points the tool at `url`, and keeps kCfes CFEs there.
  void useStore(const std::string& url) {
    variables.emplace_back("XCRYPTO_STORE", url);
    std::string why;
    store = openStore(url, &why);
    ASSERT_TRUE(store) << why;
    IssuerContexts contexts(std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password)));
    const std::string doc = xctest::signedTickets(pki.company.pem, pki.company.password, 1, kCfes);
    ASSERT_FALSE(doc.empty());
    const IntakeResult added = addDocuments(*store, contexts, {{"lote.xml", doc}});
    ASSERT_TRUE(added.ok());
    ASSERT_EQ(added.added, static_cast<size_t>(kCfes));
  }

  std::vector<std::string> runArgs() const {
    return {"--cert", scratch.file("empresa.pem"), "--password-file", scratch.file("clave.txt"), "outbox", "run",
            "--until-idle"};
  }

  // The proxy holds sobre requests, and the test hears of it.
  void holdPosts(int count) {
    proxy->setDelays(0, 250);
    proxy->setRule([count](const std::string& action, int index) {
      if (!xctest::actionEndsWith(action, "EFACRECEPCIONSOBRE") || index >= count) return Fault::kNone;
      return index % 2 == 0 ? Fault::kHoldBefore : Fault::kHoldAfter;
    });
    proxy->onHold([this](const std::string&, bool forwarded) {
      std::lock_guard lock(mutex);
      ++holds[forwarded ? 1 : 0];
      held.notify_all();
    });
  }

  // Every CFE answered in the store, and in exactly one envelope at DGI.
  void expectEachCfeReceivedOnce() {
    std::string why;
    auto s = store->status("", 10, &why);
    ASSERT_TRUE(s) << why;
    std::map<std::string, size_t> counts;
    for (const auto& c : s->cfeCounts) counts[c.state] += c.count;
    EXPECT_EQ(counts, (std::map<std::string, size_t>{{"accepted", kCfes}}));
    proxy->setRule(nullptr);
    int once = 0;
    for (int n = 1; n <= kCfes; ++n) {
      const std::string answer = xc::xEnviosCFE(*context, 101, "A", n);
      const std::string count = xc::getvalue(xc::gettoken(answer, "CantEnvios", 1));
      EXPECT_EQ(count, "1") << "CFE 101 A " << n << ": " << answer;
      once += count == "1" ? 1 : 0;
    }
    EXPECT_EQ(once, kCfes);
  }

  // attemptsSaying counts the attempts of every envelope whose line holds `text`.
  size_t attemptsSaying(const std::string& text) {
    size_t n = 0;
    for (std::uint64_t idemisor = 1; idemisor <= kEnvelopes; ++idemisor)
      for (const std::string& line : store->attempts("214563210012", idemisor))
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  std::deque<xctest::VariableGuard> variables;  // for the tool's processes too; put back after the settings
  std::optional<xctest::EnvironmentGuard> environment;
  std::unique_ptr<xctest::DgiProcess> dgi;
  std::unique_ptr<xctest::FaultProxy> proxy;
  std::unique_ptr<xc::xCryptoUtils> context;
  std::unique_ptr<Store> store;
  std::mutex mutex;
  std::condition_variable held;
  int holds[2] = {0, 0};
};

TEST_F(OutboxCrashTest, KilledAtAnyPointItLosesNothingAndSendsNothingTwice) {
  useStore("sqlite:" + scratch.file("outbox.db"));
  constexpr int kKills = 30;
  holdPosts(2 * kKills);
  std::mt19937 rng(20261222);
  int kills = 0, runs = 0, randomKills = 0;
  for (;;) {
    ++runs;
    ASSERT_LT(runs, 60) << "the runs do not come to an end";
    const int pid = xctest::spawnCli(runArgs(), scratch.file("run.log"));
    ASSERT_GT(pid, 0);
    if (kills >= kKills) {
      ASSERT_EQ(xctest::waitExit(pid, 120), 0) << xc::readstringfromfile(scratch.file("run.log"));
      break;
    }
    // Every third kill at a random moment, the others as a post is held.
    const bool random = kills % 3 == 2;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(random ? std::uniform_int_distribution<int>(20, 400)(rng) : 30000);
    int exited = -2;
    {
      std::unique_lock lock(mutex);
      const int before = holds[0] + holds[1];
      while (std::chrono::steady_clock::now() < deadline && (random || holds[0] + holds[1] == before)) {
        held.wait_for(lock, std::chrono::milliseconds(20));
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
          exited = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          break;
        }
      }
    }
    if (exited == 0) break;  // it had finished its work
    ASSERT_EQ(exited, -2) << xc::readstringfromfile(scratch.file("run.log"));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_EQ(xctest::waitExit(pid, 10), -1);
    ++kills;
    randomKills += random ? 1 : 0;
  }
  EXPECT_GE(kills, kKills);
  expectEachCfeReceivedOnce();
  // The kills came where they were meant to: posts that never left, sent
  // again once DGI said it had none of their CFEs; posts DGI had answered,
  // whose CFEs' states came from DGI's query; every one found unrecorded.
  EXPECT_GE(proxy->dropped(), 1);
  // Each post that never left was killed with it, and found unrecorded.
  EXPECT_GE(attemptsSaying(" recover unknown: "), static_cast<size_t>(proxy->dropped()));
  EXPECT_GE(attemptsSaying(" statcfe not received: "), 1u);
  EXPECT_GE(attemptsSaying(" statcfe final: "), 1u);
  std::printf("%d runs, %d kills (%d at random moments), %d posts held before leaving (%d never sent), %d after "
              "DGI's answer\n",
              runs, kills, randomKills, holds[0], proxy->dropped(), holds[1]);
}

// The daily report has the envelopes' care: killed while its post is held
// before it leaves, then after DGI answered it, `outbox report` finds out
// each time what became of it before it sends anything again.
TEST_F(OutboxCrashTest, AReportKilledDuringItsPostIsAskedAboutNotSentAgain) {
  useStore("sqlite:" + scratch.file("outbox.db"));
  std::string today;
  xctest::recentTmstFirma(&today);
  proxy->setDelays(0, 250);
  proxy->setRule([](const std::string& action, int index) {
    if (!xctest::actionEndsWith(action, "EFACRECEPCIONREPORTE") || index > 1) return Fault::kNone;
    return index == 0 ? Fault::kHoldBefore : Fault::kHoldAfter;
  });
  proxy->onHold([this](const std::string&, bool forwarded) {
    std::lock_guard lock(mutex);
    ++holds[forwarded ? 1 : 0];
    held.notify_all();
  });
  std::vector<std::string> args = runArgs();
  args.resize(args.size() - 2);
  for (const char* a : {"report", "--date", "", "--ui-value", "6.2345"}) args.emplace_back(a);
  args[args.size() - 3] = today;
  for (int kill = 0; kill < 2; ++kill) {
    const int pid = xctest::spawnCli(args, scratch.file("report.log"));
    ASSERT_GT(pid, 0);
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(held.wait_for(lock, std::chrono::seconds(60), [&] { return holds[kill] == 1; }))
          << xc::readstringfromfile(scratch.file("report.log"));
    }
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_EQ(xctest::waitExit(pid, 10), -1);
  }
  const int pid = xctest::spawnCli(args, scratch.file("report.log"));
  ASSERT_EQ(xctest::waitExit(pid, 120), 0) << xc::readstringfromfile(scratch.file("report.log"));
  const auto reports = store->dailyReports("214563210012", today);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].state, ReportState::kReceived);
  std::string tried;
  for (const std::string& line : store->reportAttempts("214563210012", today, 1)) tried += line + "\n";
  size_t recovered = 0;
  for (size_t at = tried.find(" recover unknown: "); at != std::string::npos; at = tried.find(" recover unknown: ", at + 1))
    ++recovered;
  EXPECT_EQ(recovered, 2u) << tried;
  EXPECT_NE(tried.find(" statrep not received: "), std::string::npos) << tried;
  EXPECT_NE(tried.find(" statrep AR: "), std::string::npos) << tried;
  EXPECT_GE(proxy->dropped(), 1);
  // DGI received it once.
  proxy->setRule(nullptr);
  const std::string answer = xc::xStatRep(*context, today, "1");
  EXPECT_EQ(xc::getvalue(xc::gettoken(answer, "CantEnvios", 1)), "1") << answer;
}

TEST_F(OutboxCrashTest, ThreeWorkersShareAPostgresqlStoreAndOneDiesHoldingALease) {
  auto& cluster = xctest::sharedPgCluster();
  if (!cluster.ok()) GTEST_SKIP() << "PostgreSQL: " << cluster.why();
  const std::string url = cluster.createDatabase(xctest::freshName("workers"));
  ASSERT_FALSE(url.empty());
  useStore(url);
  holdPosts(1000);  // every post held a moment, so that leases are held while the test looks
  std::vector<int> workers;
  for (int i = 0; i < 3; ++i) {
    workers.push_back(xctest::spawnCli(runArgs(), scratch.file("worker" + std::to_string(i) + ".log")));
    ASSERT_GT(workers.back(), 0);
  }
  // Once posts are under way, the worker that holds a lease is killed.
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(held.wait_for(lock, std::chrono::seconds(60), [&] { return holds[0] + holds[1] >= 4; }));
  }
  int victim = -1;
  std::string why;
  for (int attempt = 0; attempt < 200 && victim < 0; ++attempt) {
    auto s = store->status("", 100, &why);
    ASSERT_TRUE(s) << why;
    const std::string now = isoTime(Clock::now());
    for (const EnvelopeAttention& e : s->envelopes) {
      if (e.leaseOwner.empty() || e.leaseUntil < now) continue;
      const size_t first = e.leaseOwner.find(':'), second = e.leaseOwner.find(':', first + 1);
      const int pid = std::stoi(e.leaseOwner.substr(first + 1, second - first - 1));
      if (std::find(workers.begin(), workers.end(), pid) != workers.end()) victim = pid;
    }
    if (victim < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(victim, 0) << "no worker was seen holding a lease";
  ASSERT_EQ(::kill(victim, SIGKILL), 0);
  EXPECT_EQ(xctest::waitExit(victim, 10), -1);
  for (int pid : workers) {
    if (pid == victim) continue;
    EXPECT_EQ(xctest::waitExit(pid, 120), 0);
  }
  expectEachCfeReceivedOnce();
  EXPECT_GE(attemptsSaying(" recover unknown: "), 1u);
  // Each envelope was taken by DGI once.
  for (std::uint64_t idemisor = 1; idemisor <= kEnvelopes; ++idemisor) {
    size_t accepted = 0;
    for (const std::string& line : store->attempts("214563210012", idemisor))
      accepted += line.find(" sobre AS: ") != std::string::npos ? 1 : 0;
    EXPECT_LE(accepted, 1u) << idemisor;
  }
}

}  // namespace
