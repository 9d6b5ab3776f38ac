// The outbox's store, the same cases over both backends: SQLite in a file of
// a scratch folder, PostgreSQL in a throwaway cluster the test starts itself
// (skipped, saying why, where PostgreSQL's programs are missing).
#include <gtest/gtest.h>

#include <map>

#include <set>
#include <thread>

#include <sys/stat.h>

#include "capture.h"
#include "outbox/sql_schema.h"
#include "outbox/store.h"
#include "outbox_fixture.h"
#include "pg_cluster.h"

namespace {

using namespace xc::outbox;

class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql") {
      if (!xctest::sharedPgCluster().ok()) GTEST_SKIP() << "PostgreSQL: " << xctest::sharedPgCluster().why();
      url = xctest::sharedPgCluster().createDatabase(xctest::freshName("store"));
      ASSERT_FALSE(url.empty());
    } else {
      url = "sqlite:" + scratch.file("outbox.db");
    }
    store = open();
  }
  std::unique_ptr<Store> open() {
    std::string why;
    auto s = openStore(url, &why);
    EXPECT_TRUE(s) << why;
    return s;
  }
  // stepTo applies the worker's changes that bring a built envelope to
  // `state` (posting, then received or rejected), without an attempt.
  void stepTo(Store& s, std::int64_t envelopeId, const std::string& worker, std::vector<EnvelopeState> states) {
    for (EnvelopeState state : states) {
      Transition t;
      t.envelopeId = envelopeId;
      t.worker = worker;
      t.state = state;
      t.nextAt = isoTime(Clock::now());
      t.leaseUntil = isoTime(Clock::now() + std::chrono::minutes(1));
      std::string why;
      ASSERT_TRUE(s.apply(t, &why)) << why;
    }
  }
  // build envelopes every queued CFE of `ruc`, `per` to an envelope.
  std::vector<BuildOutcome> buildAll(Store& s, const std::string& ruc, size_t per) {
    std::vector<BuildOutcome> out;
    for (;;) {
      BuildOutcome b = s.buildEnvelope(ruc, per, xctest::plainCompose);
      EXPECT_TRUE(b.ok) << b.why;
      if (!b.ok || b.envelopeId == 0) return out;
      out.push_back(b);
    }
  }

  xctest::ScratchDir scratch;
  std::string url;
  std::unique_ptr<Store> store;
};

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(StoreTest, SchemaIsMadeOnceAndANewerOneRefused) {
  EXPECT_EQ(store->schemaVersion(), xc::outbox::sql::currentSchemaVersion());
  EXPECT_EQ(store->kind(), GetParam());
  store.reset();
  store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->schemaVersion(), xc::outbox::sql::currentSchemaVersion());
  store.reset();
  // A store written by a later outbox is not touched.
  const std::string insert = "INSERT INTO schema_version (version) VALUES (99)";
  const std::string command = GetParam() == "sqlite" ? "sqlite3 " + scratch.file("outbox.db") + " '" + insert + "'"
                                                     : "psql -q " + url + " -c '" + insert + "'";
  ASSERT_EQ(xctest::run(command + " >/dev/null 2>&1"), 0);
  std::string why;
  EXPECT_FALSE(openStore(url, &why));
  EXPECT_NE(why.find("schema version 99, newer than this outbox's " + std::to_string(xc::outbox::sql::currentSchemaVersion())),
            std::string::npos)
      << why;
}

// A store of version 2 kept each amount in a row of cfe_amount: brought to
// the current version, those are read as before, and a CFE kept now holds
// its own.
TEST_P(StoreTest, AStoreOfVersion2IsMigratedAndItsAmountsStillRead) {
  const std::string ruc = "214563210012";
  ASSERT_EQ(store->addCfes({xctest::storeCfe(ruc, 1)})[0].verdict, AddVerdict::kAdded);
  store.reset();
  // The store as version 2 left it.
  const std::string downgrade =
      "DROP TABLE cae_number; DROP TABLE cae; ALTER TABLE cfe DROP COLUMN basis; DROP TABLE cfe_trip; ALTER TABLE cfe DROP COLUMN amounts; "
      "DROP INDEX cfe_queued; DELETE FROM schema_version WHERE version >= 3; "
      "INSERT INTO cfe_amount (cfe_id, name, value) SELECT id, 'MntTotal', '122.00' FROM cfe; "
      "INSERT INTO cfe_amount (cfe_id, name, value) SELECT id, 'MntIVATasaBasica', '22.00' FROM cfe;";
  const std::string command = GetParam() == "sqlite"
                                  ? "sqlite3 " + scratch.file("outbox.db") + " \"" + downgrade + "\""
                                  : "psql -q " + url + " -c \"" + downgrade + "\"";
  ASSERT_EQ(xctest::run(command + " >/dev/null 2>&1"), 0);
  store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->schemaVersion(), xc::outbox::sql::currentSchemaVersion());
  NewCfe second = xctest::storeCfe(ruc, 2);
  second.amounts = {{"MntTotal", "61.00"}, {"MntIVATasaBasica", "11.00"}};
  ASSERT_EQ(store->addCfes({second})[0].verdict, AddVerdict::kAdded);
  const auto day = store->cfesOfDay(ruc, second.fecha);
  ASSERT_EQ(day.size(), 2u);
  const std::pair<std::string, std::string> expected[2][2] = {{{"MntIVATasaBasica", "22.00"}, {"MntTotal", "122.00"}},
                                                              {{"MntIVATasaBasica", "11.00"}, {"MntTotal", "61.00"}}};
  for (size_t k = 0; k < 2; ++k) {
    ASSERT_EQ(day[k].amounts.size(), 2u) << k;
    for (size_t a = 0; a < 2; ++a) {
      EXPECT_EQ(day[k].amounts[a].name, expected[k][a].first) << k;
      EXPECT_EQ(day[k].amounts[a].value, expected[k][a].second) << k;
    }
  }
}

TEST_P(StoreTest, ACfeIsKeptOnceAndAnotherOfItsNumberRefused) {
  const NewCfe a = xctest::storeCfe("214563210012", 1);
  NewCfe other = a;
  other.bytes += " ";
  const auto outcomes = store->addCfes({a, a, other, xctest::storeCfe("214563210012", 2)});
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].verdict, AddVerdict::kAdded);
  EXPECT_EQ(outcomes[1].verdict, AddVerdict::kAlreadyHeld);
  EXPECT_EQ(outcomes[2].verdict, AddVerdict::kConflict);
  EXPECT_NE(outcomes[2].why.find("101 A 1 of 214563210012 (queued)"), std::string::npos) << outcomes[2].why;
  EXPECT_EQ(outcomes[3].verdict, AddVerdict::kAdded);
  // Durable: another connection sees them, and the same bytes again are a no-op.
  auto again = open();
  EXPECT_EQ(again->addCfes({a})[0].verdict, AddVerdict::kAlreadyHeld);
  const auto day = again->cfesOfDay("214563210012", a.fecha);
  ASSERT_EQ(day.size(), 2u);
  EXPECT_EQ(day[0].nro, 1u);
  EXPECT_EQ(day[0].state, CfeState::kQueued);
  EXPECT_EQ(day[0].sucursal, "1");
  ASSERT_EQ(day[0].amounts.size(), 2u);
  EXPECT_EQ(day[0].amounts[0].name, "MntIVATasaBasica");
  EXPECT_EQ(day[0].amounts[1].value, "122.00");
  EXPECT_EQ(again->issuers().size(), 1u);
}

TEST_P(StoreTest, EnvelopesAreNumberedPerIssuerAndHoldOneEncoding) {
  std::vector<NewCfe> cfes;
  for (int n = 1; n <= 7; ++n) cfes.push_back(xctest::storeCfe("214563210012", n));
  cfes[3].encoding = "ISO-8859-1";
  for (int n = 1; n <= 2; ++n) cfes.push_back(xctest::storeCfe("217777770013", n));
  for (const auto& o : store->addCfes(cfes)) ASSERT_EQ(o.verdict, AddVerdict::kAdded) << o.why;

  // A compose that fails leaves everything as it was.
  const ComposeEnvelope failing = [](const std::vector<QueuedCfe>&, std::uint64_t, std::string& why) {
    why = "no certificate";
    return std::optional<std::string>();
  };
  BuildOutcome failed = store->buildEnvelope("214563210012", 3, failing);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.why, "no certificate");

  const auto first = buildAll(*store, "214563210012", 3);
  ASSERT_EQ(first.size(), 3u);  // 1 2 3 | 4, of its own encoding | 5 6 7
  std::vector<std::uint64_t> numbers;
  size_t total = 0;
  for (const auto& b : first) numbers.push_back(b.idemisor), total += b.cfes;
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(first[1].cfes, 1u);
  EXPECT_EQ(total, 7u);
  const auto second = buildAll(*store, "217777770013", 250);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].idemisor, 1u);
  EXPECT_EQ(second[0].cfes, 2u);
  EXPECT_TRUE(store->issuersWithQueuedCfes().empty());
  for (const Issuer& i : store->issuers())
    EXPECT_EQ(i.nextIdemisor, i.ruc == "214563210012" ? 4u : 2u) << i.ruc;
  // Each envelope's CFEs in the order they were queued, numbered from 1.
  std::map<std::uint64_t, std::vector<std::uint64_t>> held;
  for (const ClaimedEnvelope& e : store->claim("a:1:x", "2099-01-01T00:00:00.000Z", "2099-01-01T00:00:30.000Z",
                                               "214563210012", 10))
    for (size_t k = 0; k < e.cfes.size(); ++k) {
      EXPECT_EQ(e.cfes[k].ordinal, static_cast<int>(k + 1)) << e.idemisor;
      held[e.idemisor].push_back(e.cfes[k].nro);
    }
  EXPECT_EQ(held, (std::map<std::uint64_t, std::vector<std::uint64_t>>{{1, {1, 2, 3}}, {2, {4}}, {3, {5, 6, 7}}}));
}

// An envelope's text is kept as its frame around its CFEs' bytes, and given
// back byte for byte; a text that does not hold them as they are is kept whole.
// One counter of envelope numbers an issuer: the numbers reserved for
// envelopes written outside the outbox (xcrypto envelope) and those of the
// outbox's own never meet; the next number is set forward, never back.
TEST_P(StoreTest, ToolsAndEnvelopesShareTheIssuersCounter) {
  const std::string ruc = "214563210012";
  std::string why;
  auto nextBuilt = [&](int n) {
    EXPECT_EQ(store->addCfes({xctest::storeCfe(ruc, n)}).at(0).verdict, AddVerdict::kAdded);
    const BuildOutcome b = store->buildEnvelope(ruc, 10, xctest::plainCompose);
    EXPECT_TRUE(b.ok) << b.why;
    return b.idemisor;
  };
  EXPECT_EQ(store->reserveIdemisor(ruc, 2, std::nullopt, &why), std::optional<std::uint64_t>(1)) << why;
  EXPECT_EQ(nextBuilt(1), 3u);
  EXPECT_EQ(store->reserveIdemisor(ruc, 1, 10, &why), std::optional<std::uint64_t>(10)) << why;
  EXPECT_EQ(nextBuilt(2), 11u);
  // A number given below the counter leaves it where it is.
  EXPECT_EQ(store->reserveIdemisor(ruc, 1, 5, &why), std::optional<std::uint64_t>(5)) << why;
  EXPECT_EQ(store->issuers().at(0).nextIdemisor, 12u);
  EXPECT_FALSE(store->setNextIdemisor(ruc, 11, &why));
  EXPECT_NE(why.find("its next number is 12 or more (it never goes back)"), std::string::npos) << why;
  EXPECT_TRUE(store->setNextIdemisor(ruc, 12, &why)) << why;
  EXPECT_TRUE(store->setNextIdemisor(ruc, 40, &why)) << why;
  EXPECT_EQ(nextBuilt(3), 40u);
  EXPECT_EQ(store->reserveIdemisor(ruc, 1, std::nullopt, &why), std::optional<std::uint64_t>(41)) << why;
  // An issuer the store does not know yet gets its row.
  EXPECT_TRUE(store->setNextIdemisor("217777770013", 7, &why)) << why;
  EXPECT_EQ(store->reserveIdemisor("217777770013", 1, std::nullopt, &why), std::optional<std::uint64_t>(7)) << why;
  // DGI's ten digits bound them.
  EXPECT_FALSE(store->reserveIdemisor(ruc, 2, 9999999999ull, &why));
  EXPECT_NE(why.find("would pass 9999999999"), std::string::npos) << why;
  EXPECT_FALSE(store->setNextIdemisor(ruc, 10000000000ull, &why));
  EXPECT_EQ(store->issuers().at(0).nextIdemisor, 42u);
}

TEST_P(StoreTest, AnEnvelopeComesBackAsItWasComposed) {
  std::vector<NewCfe> cfes;
  for (int n = 1; n <= 5; ++n) cfes.push_back(xctest::storeCfe("214563210012", n));
  for (const auto& o : store->addCfes(cfes)) ASSERT_EQ(o.verdict, AddVerdict::kAdded) << o.why;
  std::map<std::uint64_t, std::string> composed;
  const ComposeEnvelope framedText = [&](const std::vector<QueuedCfe>& q, std::uint64_t idemisor, std::string&) {
    std::string text = "<?xml version=\"1.0\"?>\n<EnvioCFE><Caratula>" + std::to_string(idemisor) + "</Caratula>\n";
    for (const QueuedCfe& c : q) text += c.bytes + "\n";
    return std::optional<std::string>(composed[idemisor] = text + "</EnvioCFE>\n");
  };
  const ComposeEnvelope otherText = [&](const std::vector<QueuedCfe>&, std::uint64_t idemisor, std::string&) {
    return std::optional<std::string>(composed[idemisor] = "<EnvioCFE>re-written</EnvioCFE>");
  };
  ASSERT_TRUE(store->buildEnvelope("214563210012", 3, framedText).ok);
  ASSERT_TRUE(store->buildEnvelope("214563210012", 3, otherText).ok);
  const auto claimed = store->claim("a:1:x", "2099-01-01T00:00:00.000Z", "2099-01-01T00:00:30.000Z", "", 10);
  ASSERT_EQ(claimed.size(), 2u);
  for (const ClaimedEnvelope& e : claimed) EXPECT_EQ(e.bytes, composed[e.idemisor]) << e.idemisor;
  const std::string count = "SELECT (SELECT COUNT(*) FROM envelope_frame) || ' ' || (SELECT COUNT(*) FROM envelope_bytes)";
  const std::string command = GetParam() == "sqlite" ? "sqlite3 " + scratch.file("outbox.db") + " \"" + count + "\""
                                                     : "psql -qtA " + url + " -c \"" + count + "\"";
  std::string out;
  ASSERT_EQ(xctest::run(command + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "1 1\n");
}

TEST_P(StoreTest, WorkIsClaimedUnderALease) {
  ASSERT_EQ(store->addCfes({xctest::storeCfe("214563210012", 1), xctest::storeCfe("214563210012", 2)})[0].verdict,
            AddVerdict::kAdded);
  ASSERT_EQ(buildAll(*store, "214563210012", 1).size(), 2u);
  auto other = open();
  const std::string t0 = "2026-12-22T10:00:00.000Z", t1 = "2026-12-22T10:00:30.000Z",
                    t2 = "2099-01-01T00:03:00.000Z";
  // Built "now": due at any later time.
  const auto mine = store->claim("a:1:x", "2099-01-01T00:00:00.000Z", "2099-01-01T00:00:30.000Z", "", 10);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].state, EnvelopeState::kBuilt);
  EXPECT_FALSE(mine[0].bytes.empty());
  ASSERT_EQ(mine[0].cfes.size(), 1u);
  EXPECT_EQ(mine[0].cfes[0].ordinal, 1);
  EXPECT_TRUE(other->claim("b:2:y", "2099-01-01T00:00:10.000Z", "2099-01-01T00:00:40.000Z", "", 10).empty());

  // Another worker cannot change what it does not hold.
  Transition t;
  t.envelopeId = mine[0].id;
  t.worker = "b:2:y";
  t.state = EnvelopeState::kPosting;
  t.nextAt = t1;
  std::string why;
  EXPECT_FALSE(other->apply(t, &why));
  EXPECT_NE(why.find("lease"), std::string::npos) << why;
  t.worker = "a:1:x";
  t.leaseUntil = "2099-01-01T00:00:30.000Z";
  t.postedAt = t0;
  t.attempt = Attempt{"sobre", "posting", "Idemisor 1"};
  ASSERT_TRUE(store->apply(t, &why)) << why;
  EXPECT_TRUE(store->renewLease(mine[0].id, "a:1:x", "2099-01-01T00:00:50.000Z"));
  EXPECT_FALSE(other->renewLease(mine[0].id, "b:2:y", "2099-01-01T00:00:50.000Z"));
  // Once the lease has run out, another worker has it, as it was left.
  const auto later = other->claim("b:2:y", "2099-01-01T00:01:00.000Z", "2099-01-01T00:02:00.000Z", "", 10);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].state, EnvelopeState::kPosting);
  EXPECT_EQ(later[0].postedAt, t0);
  EXPECT_FALSE(store->renewLease(mine[0].id, "a:1:x", t2));
  const auto attempts = store->attempts("214563210012", 1);
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_NE(attempts[0].find(" sobre posting: Idemisor 1"), std::string::npos) << attempts[0];
}

TEST_P(StoreTest, TheLeasesOfADeadWorkerEndAtOnce) {
  ASSERT_EQ(store->addCfes({xctest::storeCfe("214563210012", 1)})[0].verdict, AddVerdict::kAdded);
  ASSERT_EQ(buildAll(*store, "214563210012", 1).size(), 1u);
  const std::string now = isoTime(Clock::now()), lease = isoTime(Clock::now() + std::chrono::hours(1));
  ASSERT_EQ(store->claim("here:4242:x", now, lease, "", 1).size(), 1u);
  auto alive = [](long pid) { return pid != 4242; };
  EXPECT_EQ(store->reapDeadLeases("elsewhere", alive, now), 0u);  // another machine's: left to expire
  EXPECT_EQ(store->reapDeadLeases("here", [](long) { return true; }, now), 0u);
  EXPECT_EQ(store->reapDeadLeases("here", alive, now), 1u);
  EXPECT_EQ(store->claim("here:7:y", isoTime(Clock::now()), lease, "", 1).size(), 1u);
}

TEST_P(StoreTest, ATransitionRecordsDgisAnswerAndStatusCountsIt) {
  std::vector<NewCfe> cfes;
  for (int n = 1; n <= 3; ++n) cfes.push_back(xctest::storeCfe("214563210012", n));
  store->addCfes(cfes);
  ASSERT_EQ(buildAll(*store, "214563210012", 250).size(), 1u);
  const auto claimed = store->claim("a:1:x", isoTime(Clock::now()), isoTime(Clock::now() + std::chrono::minutes(1)),
                                    "214563210012", 1);
  ASSERT_EQ(claimed.size(), 1u);
  ASSERT_EQ(claimed[0].cfes.size(), 3u);
  stepTo(*store, claimed[0].id, "a:1:x", {EnvelopeState::kPosting, EnvelopeState::kReceived});
  Transition t;
  t.envelopeId = claimed[0].id;
  t.worker = "a:1:x";
  t.state = EnvelopeState::kFinal;
  t.nextAt = isoTime(Clock::now());
  t.idReceptor = "77";
  t.cfes.push_back({claimed[0].cfes[0].id, 1, CfeState::kAccepted, "AE", {}, std::string(kBasisSignedAck)});
  t.cfes.push_back({claimed[0].cfes[1].id, 0, CfeState::kRejected, "BE", {{"E03", "Tipo y Nº", "fuera de rango"}}, std::string(kBasisSignedAck)});
  t.cfes.push_back({claimed[0].cfes[2].id, 3, CfeState::kRejected, "BE", {{"E02", "ya existe", ""}}, std::string(kBasisSignedAck)});
  t.attempt = Attempt{"estado", "ACKCFE", "1 AE 2 BE"};
  std::string why;
  ASSERT_TRUE(store->apply(t, &why)) << why;

  const auto s = store->status("", 10, &why);
  ASSERT_TRUE(s) << why;
  size_t accepted = 0, rejected = 0;
  for (const auto& c : s->cfeCounts) (c.state == stateText(CfeState::kAccepted) ? accepted : rejected) += c.count;
  EXPECT_EQ(accepted, 1u);
  EXPECT_EQ(rejected, 2u);
  ASSERT_EQ(s->envelopeCounts.size(), 1u);
  EXPECT_EQ(s->envelopeCounts[0].state, stateText(EnvelopeState::kFinal));
  EXPECT_EQ(s->cfesNeedingUser, 2u);
  ASSERT_EQ(s->cfes.size(), 2u);
  EXPECT_EQ(s->cfes[0].nro, 2u);
  ASSERT_EQ(s->cfes[0].reasons.size(), 1u);
  EXPECT_EQ(s->cfes[0].reasons[0].detail, "fuera de rango");
  EXPECT_EQ(s->cfes[0].idemisor, 1u);
  EXPECT_EQ(s->openEnvelopes, 0u);
  EXPECT_EQ(store->pending("")->openEnvelopes, 0u);
  EXPECT_EQ(store->cfesOfDay("214563210012", cfes[0].fecha)[1].reasons[0].code, "E03");
}

// A burnt envelope (its number DGI's already) puts its CFEs back in the
// queue; the next envelope takes them with the next number, and a CFE's
// history lists the attempts at both, an envelope's at itself alone. A
// store of version 3 knows the envelope each CFE is in now.
TEST_P(StoreTest, ACfesHistoryFollowsItThroughEveryEnvelope) {
  const std::string ruc = "214563210012";
  std::vector<NewCfe> cfes;
  for (int n = 1; n <= 2; ++n) cfes.push_back(xctest::storeCfe(ruc, n));
  store->addCfes(cfes);
  ASSERT_EQ(buildAll(*store, ruc, 250).size(), 1u);
  store.reset();
  const std::string downgrade =
      "DROP TABLE cae_number; DROP TABLE cae; ALTER TABLE cfe DROP COLUMN basis; DROP TABLE cfe_trip; DELETE FROM schema_version WHERE version >= 4;";
  const std::string command = GetParam() == "sqlite" ? "sqlite3 " + scratch.file("outbox.db") + " \"" + downgrade + "\""
                                                     : "psql -q " + url + " -c \"" + downgrade + "\"";
  ASSERT_EQ(xctest::run(command + " >/dev/null 2>&1"), 0);
  store = open();
  ASSERT_TRUE(store);
  const auto claimed = store->claim("a:1:x", isoTime(Clock::now()), isoTime(Clock::now() + std::chrono::minutes(1)),
                                    ruc, 1);
  ASSERT_EQ(claimed.size(), 1u);
  Transition t;
  t.envelopeId = claimed[0].id;
  t.worker = "a:1:x";
  t.state = EnvelopeState::kBurnt;
  t.requeueCfes = true;
  t.nextAt = isoTime(Clock::now());
  t.lastError = "Idemisor 1 was used before";
  t.attempt = Attempt{"statcfe", "number used", "Idemisor 1 was used before"};
  std::string why;
  ASSERT_TRUE(store->apply(t, &why)) << why;
  EXPECT_EQ(store->pending(ruc)->queuedCfes, 2u);
  EXPECT_EQ(store->pending(ruc)->openEnvelopes, 0u);
  const auto again = buildAll(*store, ruc, 250);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].idemisor, 2u);
  const auto second = store->claim("a:1:x", isoTime(Clock::now()), isoTime(Clock::now() + std::chrono::minutes(1)),
                                   ruc, 1);
  ASSERT_EQ(second.size(), 1u);
  stepTo(*store, second[0].id, "a:1:x", {EnvelopeState::kPosting, EnvelopeState::kReceived});
  Transition posted;
  posted.envelopeId = second[0].id;
  posted.state = EnvelopeState::kFinal;
  posted.nextAt = isoTime(Clock::now());
  posted.cfes.push_back({second[0].cfes[1].id, 2, CfeState::kAccepted, "AE", {}, std::string(kBasisSignedAck)});
  posted.attempt = Attempt{"estado", "ACKCFE", "AE"};
  ASSERT_TRUE(store->apply(posted, &why)) << why;

  const auto history = store->cfeHistory("", 101, "A", 2, &why);
  ASSERT_TRUE(history) << why;
  ASSERT_EQ(history->size(), 1u);
  const CfeHistory& h = history->front();
  EXPECT_EQ(h.ruc, ruc);
  EXPECT_EQ(h.state, stateText(CfeState::kAccepted));
  EXPECT_EQ(h.dgiState, "AE");
  EXPECT_EQ(h.basis, kBasisSignedAck);  // what the state rests on
  ASSERT_EQ(h.attempts.size(), 2u);
  EXPECT_EQ(h.attempts[0].idemisor, 1u);
  EXPECT_EQ(h.attempts[0].outcome, "number used");
  EXPECT_EQ(h.attempts[1].idemisor, 2u);
  EXPECT_EQ(h.attempts[1].action, "estado");
  EXPECT_LE(h.attempts[0].at, h.attempts[1].at);
  EXPECT_EQ(store->cfeHistory("217777770013", 101, "A", 2, &why)->size(), 0u);
  EXPECT_EQ(store->cfeHistory("", 101, "B", 2, &why)->size(), 0u);

  const auto envelope = store->envelopeHistory(ruc, 1, &why);
  ASSERT_TRUE(envelope) << why;
  ASSERT_EQ(envelope->size(), 1u);
  EXPECT_EQ(envelope->front().state, stateText(EnvelopeState::kBurnt));
  EXPECT_EQ(envelope->front().cfes, 2u);
  EXPECT_EQ(envelope->front().lastError, "Idemisor 1 was used before");
  ASSERT_EQ(envelope->front().attempts.size(), 1u);
  EXPECT_EQ(envelope->front().attempts[0].detail, "Idemisor 1 was used before");
  EXPECT_EQ(store->envelopeHistory("", 3, &why)->size(), 0u);
}

// apply makes only the changes the outbox's table lists: a built envelope
// never becomes final without a post, and nothing is changed by the refusal.
TEST_P(StoreTest, ATransitionTheTableDoesNotListIsRefused) {
  ASSERT_EQ(store->addCfes({xctest::storeCfe("214563210012", 1)})[0].verdict, AddVerdict::kAdded);
  ASSERT_EQ(buildAll(*store, "214563210012", 1).size(), 1u);
  const std::string lease = isoTime(Clock::now() + std::chrono::minutes(1));
  const auto claimed = store->claim("a:1:x", isoTime(Clock::now()), lease, "", 1);
  ASSERT_EQ(claimed.size(), 1u);
  Transition t;
  t.envelopeId = claimed[0].id;
  t.worker = "a:1:x";
  t.state = EnvelopeState::kFinal;
  t.nextAt = isoTime(Clock::now());
  t.leaseUntil = lease;
  t.attempt = Attempt{"estado", "ACKCFE", ""};
  std::string why;
  EXPECT_FALSE(store->apply(t, &why));
  EXPECT_NE(why.find("does not go from built to final"), std::string::npos) << why;
  EXPECT_TRUE(store->attempts("214563210012", 1).empty());
  EXPECT_EQ(store->pending("")->openEnvelopes, 1u);
  // The same change after a post and DGI's receipt is made.
  stepTo(*store, claimed[0].id, "a:1:x", {EnvelopeState::kPosting, EnvelopeState::kReceived});
  EXPECT_TRUE(store->apply(t, &why)) << why;
  EXPECT_EQ(store->pending("")->openEnvelopes, 0u);
  // And a final envelope changes no more.
  t.state = EnvelopeState::kUnknown;
  EXPECT_FALSE(store->apply(t, &why));
  EXPECT_NE(why.find("does not go from final to unknown"), std::string::npos) << why;
}

// The CFEs of an envelope DGI rejected wait as held; requeued, they go in a
// new envelope, with the issuer's next number, and the rejected one stays.
TEST_P(StoreTest, HeldCfesAreQueuedAgainForANewEnvelope) {
  std::vector<NewCfe> cfes;
  for (int n = 1; n <= 3; ++n) cfes.push_back(xctest::storeCfe("214563210012", n));
  cfes.push_back(xctest::storeCfe("217777770013", 1));
  for (const auto& o : store->addCfes(cfes)) ASSERT_EQ(o.verdict, AddVerdict::kAdded) << o.why;
  ASSERT_EQ(buildAll(*store, "214563210012", 250).size(), 1u);
  const auto claimed = store->claim("a:1:x", isoTime(Clock::now()), isoTime(Clock::now() + std::chrono::minutes(1)),
                                    "214563210012", 1);
  ASSERT_EQ(claimed.size(), 1u);
  stepTo(*store, claimed[0].id, "a:1:x", {EnvelopeState::kPosting});
  Transition t;
  t.envelopeId = claimed[0].id;
  t.worker = "a:1:x";
  t.state = EnvelopeState::kRejected;
  t.nextAt = isoTime(Clock::now());
  t.reasons = {{"S07", "Sobre enviado supera el tamaño máximo admitido", ""}};
  t.heldCfesState = CfeState::kHeld;
  std::string why;
  ASSERT_TRUE(store->apply(t, &why)) << why;
  ASSERT_EQ(store->status("", 10, &why)->cfesNeedingUser, 3u);

  EXPECT_EQ(store->requeueHeld("217777770013", &why), std::optional<std::size_t>(0)) << why;
  EXPECT_EQ(store->requeueHeld("", &why), std::optional<std::size_t>(3)) << why;
  const auto s = store->status("", 10, &why);
  ASSERT_TRUE(s) << why;
  EXPECT_EQ(s->cfesNeedingUser, 0u);
  EXPECT_EQ(store->issuersWithQueuedCfes(), (std::vector<std::string>{"214563210012", "217777770013"}));
  const auto again = buildAll(*store, "214563210012", 250);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].idemisor, 2u);
  EXPECT_EQ(again[0].cfes, 3u);
  const auto resent = store->claim("a:1:x", isoTime(Clock::now()), isoTime(Clock::now() + std::chrono::minutes(1)),
                                   "214563210012", 10);
  ASSERT_EQ(resent.size(), 1u);
  ASSERT_EQ(resent[0].cfes.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(resent[0].cfes[k].ordinal, static_cast<int>(k + 1));
    EXPECT_EQ(resent[0].cfes[k].nro, k + 1);
    EXPECT_EQ(resent[0].cfes[k].state, CfeState::kEnveloped);
  }
  const auto after = store->status("", 10, &why);
  ASSERT_TRUE(after) << why;
  size_t rejectedEnvelopes = 0;
  for (const auto& c : after->envelopeCounts)
    if (c.state == stateText(EnvelopeState::kRejected)) rejectedEnvelopes += c.count;
  EXPECT_EQ(rejectedEnvelopes, 1u);
  EXPECT_EQ(store->requeueHeld("", &why), std::optional<std::size_t>(0)) << why;
}

TEST_P(StoreTest, DailyReportsAreKeptByIssuerDateAndSequence) {
  DailyReport r;
  r.ruc = "214563210012";
  r.fecha = "2026-12-21";
  r.bytes = "<Reporte/>";
  r.state = ReportState::kBuilt;
  r.builtAt = isoTime(Clock::now());
  std::string why;
  ASSERT_TRUE(store->putDailyReport(r, &why)) << why;
  r.state = ReportState::kReceived;
  r.idReceptor = "9";
  r.reasons = {{"R07", "La secuencia", ""}};
  ASSERT_TRUE(store->putDailyReport(r, &why)) << why;
  r.secuencia = 2;
  ASSERT_TRUE(store->putDailyReport(r, &why)) << why;
  const auto reports = store->dailyReports("214563210012", "2026-12-21");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].state, ReportState::kReceived);
  EXPECT_EQ(reports[0].idReceptor, "9");
  EXPECT_EQ(reports[0].bytes, "<Reporte/>");
  EXPECT_EQ(reports[0].reasons[0].code, "R07");
  EXPECT_TRUE(store->dailyReports("214563210012", "2026-12-22").empty());
}

TEST_P(StoreTest, BuildersAtOnceNeverShareANumberOrACfe) {
  std::vector<NewCfe> cfes;
  for (int n = 1; n <= 40; ++n) cfes.push_back(xctest::storeCfe("214563210012", n));
  store->addCfes(cfes);
  std::vector<std::vector<BuildOutcome>> built(4);
  std::vector<std::thread> threads;
  for (auto& mine : built)
    threads.emplace_back([&] {
      auto own = open();
      for (;;) {
        BuildOutcome b = own->buildEnvelope("214563210012", 1, xctest::plainCompose);
        if (!b.ok || b.envelopeId == 0) return;
        mine.push_back(b);
      }
    });
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> numbers;
  size_t count = 0;
  for (const auto& mine : built)
    for (const auto& b : mine) numbers.insert(b.idemisor), count += b.cfes;
  EXPECT_EQ(count, 40u);
  EXPECT_EQ(numbers.size(), 40u);
  EXPECT_EQ(*numbers.rbegin(), 40u);
}

TEST(StoreTimes, DgisTimesAreRead) {
  const struct {
    const char* text;
    const char* utc;
  } cases[] = {
      {"2026-12-22T10:15:00-03:00", "2026-12-22T13:15:00.000Z"},
      {"2026-12-22T13:15:00Z", "2026-12-22T13:15:00.000Z"},
      {"2026-12-22T13:15:00.25Z", "2026-12-22T13:15:00.250Z"},
      {" 2026-12-22T13:15:00 ", "2026-12-22T13:15:00.000Z"},
      {"2026-12-22", "2026-12-22T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    auto t = parseTime(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(isoTime(*t), c.utc) << c.text;
  }
  for (const char* bad : {"", "mañana", "2026-13-01T00:00:00Z", "2026-12-22T10:15:00+3", "2026-12-22T25:00:00Z"})
    EXPECT_FALSE(parseTime(bad)) << bad;
}

// The store holds every CFE with its receiver's data: its file, its log and
// the log's index are the owner's alone, whatever the umask; an existing
// file keeps the mode its owner gave it.
TEST(SqliteStoreFile, IsTheOwnersAloneWhateverTheUmask) {
  xctest::ScratchDir scratch;
  for (const mode_t mask : {mode_t{022}, mode_t{002}, mode_t{0}}) {
    const std::string path = scratch.file("outbox-" + std::to_string(mask) + ".db");
    const mode_t old = ::umask(mask);
    std::string why;
    auto store = openStore("sqlite:" + path, &why);
    ASSERT_TRUE(store) << why;
    const auto added = store->addCfes({xctest::storeCfe("214563210012", 1)});
    ::umask(old);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].verdict, AddVerdict::kAdded) << added[0].why;
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << file << " under umask " << std::oct << mask;
    }
  }
  const std::string kept = scratch.file("kept.db");
  xctest::writeText(kept, "");
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  std::string why;
  ASSERT_TRUE(openStore("sqlite:" + kept, &why)) << why;
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(StoreAddress, TheUrlChoosesTheBackend) {
  std::string why;
  EXPECT_FALSE(openStore("mysql://x", &why));
  EXPECT_NE(why.find("neither sqlite:PATH nor a postgresql:// URL"), std::string::npos) << why;
  EXPECT_FALSE(openStore("postgresql://nobody:secreto@127.0.0.1:1/x", &why));
  EXPECT_EQ(why.find("secreto"), std::string::npos) << why;
  EXPECT_NE(why.find("postgresql://nobody:***@127.0.0.1:1/x"), std::string::npos) << why;
  EXPECT_FALSE(openStore("sqlite:/nonexistent-folder/x.db", &why));
}

}  // namespace
