// DGI's CAEs in the outbox's store, over both backends: kept once, refused
// when another issuer's, overlapping, or not signed by DGI; listed with
// their use and warnings; numbers taken lowest first, from the next CAE when
// one runs out, never twice; used by the CFE kept with them, annulled when
// refused, abandoned or left by an expired CAE. Processes at once (fork)
// get distinct consecutive numbers, and one killed in a loop of take and
// use leaves each number used or annulled, never reused. Dates are taken
// from the clock at test time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "capture.h"
#include "outbox/caes.h"
#include "outbox/report.h"
#include "outbox/sql_schema.h"
#include "outbox/store.h"
#include "outbox/worker.h"
#include "outbox_fixture.h"
#include "pg_cluster.h"
#include "test_pki.h"

namespace {

using namespace xc::outbox;
using xctest::CaeFields;

constexpr const char* kRuc = "214563210012";

std::string today() { return xctest::dayFromToday(0); }

class CaeStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql") {
      if (!xctest::sharedPgCluster().ok()) GTEST_SKIP() << "PostgreSQL: " << xctest::sharedPgCluster().why();
      url = xctest::sharedPgCluster().createDatabase(xctest::freshName("cae"));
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
  // file writes a CAE signed for `fields` (by DGI's test key unless told) and gives its path.
  std::string file(const CaeFields& fields, const std::string& keyPem = {}, const std::string& certPem = {}) {
    const std::string text = xctest::signedCae(fields, keyPem, certPem);
    EXPECT_FALSE(text.empty());
    const std::string path = scratch.file("cae-" + fields.na + "-" + std::to_string(files++) + ".xml");
    xctest::writeText(path, text);
    return path;
  }
  // add keeps the CAE as it would have been kept on the day of its FA.
  void add(const CaeFields& fields) {
    CaeAddOptions options = dgiOnly();
    options.today = xctest::dayFromToday(fields.faDays);
    const CaeAddResult r = addCaeFiles(*store, {file(fields)}, options);
    ASSERT_EQ(r.added, 1u) << (r.lines.empty() ? "" : r.lines[0].why);
  }
  CaeAddOptions dgiOnly() const { return {xctest::TestPki::get().dgi.pem, {}}; }
  std::optional<TakenNumber> take(const std::string& serie = "A", int tipo = 101, std::string* why = nullptr) {
    return store->takeNumber(kRuc, tipo, serie, today(), workerName(), why);
  }
  std::vector<CaeUse> caes() {
    std::string why;
    auto list = store->caes("", today(), &why);
    EXPECT_TRUE(list) << why;
    return list.value_or(std::vector<CaeUse>{});
  }

  xctest::ScratchDir scratch;
  std::string url;
  std::unique_ptr<Store> store;
  int files = 0;
};

INSTANTIATE_TEST_SUITE_P(Backends, CaeStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(CaeStoreTest, CaesAreKeptOnceAndTheOthersRefusedSayingWhy) {
  const xctest::TestPki& pki = xctest::TestPki::get();
  ASSERT_TRUE(store->putIssuer({kRuc, "", "", "", 1, ""}, nullptr));
  CaeFields first;  // 101 A 1-100
  add(first);
  CaeFields tampered = first;
  tampered.na = "90120000077";
  std::string tamperedText = xctest::signedCae(tampered);
  tamperedText.replace(tamperedText.find("<HNro>100</HNro>"), 16, "<HNro>900</HNro>");
  const std::string tamperedFile = scratch.file("tampered.xml");
  xctest::writeText(tamperedFile, tamperedText);
  const std::string notXml = scratch.file("not.xml");
  xctest::writeText(notXml, "not a CAE");
  auto with = [](CaeFields s, auto change) {
    change(s);
    return s;
  };
  struct Case {
    std::string name, file;
    CaeLine::Kind kind;
    std::string why;  // a part of the line's reason
  } cases[] = {
      {"the same CAE again", file(first), CaeLine::Kind::kAlreadyKept, ""},
      {"another series", file(with(first, [](CaeFields& s) { s.serie = "B", s.na = "90120000002"; })),
       CaeLine::Kind::kAdded, ""},
      {"its NA with another range", file(with(first, [](CaeFields& s) { s.desde = 101, s.hasta = 200; })),
       CaeLine::Kind::kRefused, "keeps another CAE numbered 90120000001"},
      {"an overlapping range", file(with(first, [](CaeFields& s) { s.desde = 100, s.hasta = 150, s.na = "90120000003"; })),
       CaeLine::Kind::kRefused, "overlaps the CAE NA 90120000001 kept (1-100)"},
      {"the next range", file(with(first, [](CaeFields& s) { s.desde = 101, s.hasta = 150, s.na = "90120000004"; })),
       CaeLine::Kind::kAdded, ""},
      {"another issuer's", file(with(first, [](CaeFields& s) { s.ruc = "217777770013", s.na = "90120000005"; })),
       CaeLine::Kind::kRefused, "is not of an issuer this store works"},
      {"signed by a company", file(with(first, [](CaeFields& s) { s.serie = "C", s.na = "90120000006"; }),
                                   pki.company.keyPem, pki.company.pem),
       CaeLine::Kind::kRefused, "not DGI's"},
      {"expired yesterday", file(with(first, [](CaeFields& s) { s.serie = "E", s.na = "90120000009", s.fvdDays = -1; })),
       CaeLine::Kind::kRefused, "expired on " + xctest::dayFromToday(-1) + ": none of its numbers may be used"},
      {"changed after DGI signed it", tamperedFile, CaeLine::Kind::kRefused, "signature"},
      {"no CAE", notXml, CaeLine::Kind::kRefused, ""},
      {"no file", scratch.file("missing.xml"), CaeLine::Kind::kRefused, "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaeAddResult r = addCaeFiles(*store, {c.file}, dgiOnly());
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].kind, c.kind) << r.lines[0].why;
    EXPECT_NE(r.lines[0].why.find(c.why), std::string::npos) << r.lines[0].why;
    EXPECT_EQ(r.ok(), c.kind != CaeLine::Kind::kRefused);
  }
  const std::vector<CaeUse> kept = caes();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].cae.na, "90120000001");
  EXPECT_EQ(kept[1].cae.na, "90120000004");
  EXPECT_EQ(kept[2].cae.serie, "B");
  EXPECT_EQ(kept[0].left, 100u);
  EXPECT_EQ(kept[0].cae.fvd, xctest::dayFromToday(700));
  // Without DGI's certificate the company's CAE is kept, its signer unchecked.
  const CaeAddResult unchecked =
      addCaeFiles(*store, {file(with(first, [](CaeFields& s) { s.serie = "D", s.na = "90120000008"; }),
                                pki.company.keyPem, pki.company.pem)},
                  CaeAddOptions{std::string(), {}});
  ASSERT_EQ(unchecked.added, 1u) << unchecked.lines[0].why;
  EXPECT_FALSE(unchecked.lines[0].signerChecked);
}

TEST_P(CaeStoreTest, NumbersAreTakenLowestFirstThenFromTheNextCae) {
  add({kRuc, 101, "A", 4, 6, "90120000012"});
  add({kRuc, 101, "A", 1, 3, "90120000011"});
  add({kRuc, 101, "A", 7, 9, "90120000013", 1, 700});  // in force from tomorrow
  for (std::uint64_t n = 1; n <= 6; ++n) {
    std::string why;
    const auto t = take("A", 101, &why);
    ASSERT_TRUE(t) << why;
    EXPECT_EQ(t->nro, n);
    EXPECT_EQ(t->na, n <= 3 ? "90120000011" : "90120000012");
    EXPECT_EQ(t->desde, n <= 3 ? 1u : 4u);
    EXPECT_EQ(t->hasta, n <= 3 ? 3u : 6u);
    EXPECT_EQ(t->fvd, xctest::dayFromToday(700));
  }
  std::string why;
  EXPECT_FALSE(take("A", 101, &why));
  EXPECT_NE(why.find("no CAE of type 101 series A of 214563210012 in force on " + today() + " has a number left"),
            std::string::npos)
      << why;
  EXPECT_FALSE(take("B", 101, &why));
  EXPECT_NE(why.find("no CAE of type 101 series B of 214563210012 is in force on " + today()), std::string::npos) << why;
  EXPECT_FALSE(take("A", 111, &why));
  const std::vector<CaeUse> kept = caes();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].taken, 3u);
  EXPECT_EQ(kept[1].taken, 3u);
  EXPECT_EQ(kept[2].taken, 0u);
  EXPECT_EQ(kept[2].left, 3u);
}

TEST_P(CaeStoreTest, ANumberIsUsedByItsCfeOrAnnulledNeverBoth) {
  add({kRuc, 101, "A", 1, 10, "90120000021"});
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(take());
  // Kept with its CFE, in addCfes' transaction.
  ASSERT_EQ(store->addCfes({xctest::storeCfe(kRuc, 1)})[0].verdict, AddVerdict::kAdded);
  std::string why;
  ASSERT_TRUE(store->annulNumber(kRuc, 101, "A", 2, "the composer refused its data", &why)) << why;
  const AddOutcome annulled = store->addCfes({xctest::storeCfe(kRuc, 2)})[0];
  EXPECT_EQ(annulled.verdict, AddVerdict::kConflict);
  EXPECT_NE(annulled.why.find("was annulled (the composer refused its data)"), std::string::npos) << annulled.why;
  struct Refusal {
    std::string name;
    bool ok;
  } refusals[] = {
      {"annul a used one", store->annulNumber(kRuc, 101, "A", 1, "x", &why)},
      {"annul an annulled one", store->annulNumber(kRuc, 101, "A", 2, "x", &why)},
      {"annul one never taken", store->annulNumber(kRuc, 101, "A", 4, "x", &why)},
      {"use one without its CFE", store->useNumber(kRuc, 101, "A", 3, &why)},
  };
  for (const Refusal& r : refusals) EXPECT_FALSE(r.ok) << r.name;
  // A CFE kept another way uses its number afterwards.
  ASSERT_EQ(store->addCfes({xctest::storeCfe(kRuc, 3)})[0].verdict, AddVerdict::kAdded);
  EXPECT_FALSE(store->useNumber(kRuc, 101, "A", 3, &why));  // used already, by addCfes
  // Numbers taken by this live process and by another machine's are not abandoned.
  ASSERT_TRUE(take());
  ASSERT_TRUE(store->takeNumber(kRuc, 101, "A", today(), "another-host:1:abcdef", &why)) << why;
  const auto abandoned = annulAbandonedHere(*store, &why);
  ASSERT_TRUE(abandoned) << why;
  EXPECT_EQ(*abandoned, 0u);
  const std::vector<CaeUse> kept = caes();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].used, 2u);
  EXPECT_EQ(kept[0].annulled, 1u);
  EXPECT_EQ(kept[0].taken, 2u);
  EXPECT_EQ(kept[0].left, 5u);
  const auto day = store->annulledNumbers(kRuc, isoTime(Clock::now() - std::chrono::hours(1)),
                                          isoTime(Clock::now() + std::chrono::hours(1)), &why);
  ASSERT_TRUE(day) << why;
  ASSERT_EQ(day->size(), 1u);
  EXPECT_EQ((*day)[0].desde, 2u);
  EXPECT_EQ((*day)[0].hasta, 2u);
}

TEST_P(CaeStoreTest, AnExpiredCaesRemainderIsAnnulledAndItsNumbersNeverTaken) {
  add({kRuc, 101, "A", 1, 5, "90120000031", -800, -1});  // expired yesterday
  add({kRuc, 101, "A", 6, 8, "90120000032"});
  std::string why;
  const auto t = take("A", 101, &why);
  ASSERT_TRUE(t) << why;
  EXPECT_EQ(t->nro, 6u);
  const std::vector<CaeUse> kept = caes();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].annulled, 5u);
  EXPECT_EQ(kept[0].left, 0u);
  const auto annulled = store->annulledNumbers(kRuc, isoTime(Clock::now() - std::chrono::hours(1)),
                                               isoTime(Clock::now() + std::chrono::hours(1)), &why);
  ASSERT_TRUE(annulled) << why;
  ASSERT_EQ(annulled->size(), 1u);
  EXPECT_EQ((*annulled)[0].desde, 1u);
  EXPECT_EQ((*annulled)[0].hasta, 5u);
  EXPECT_NE((*annulled)[0].why.find("expired on " + xctest::dayFromToday(-1)), std::string::npos);
  // The daily report of today counts them annulled.
  const auto entries = annulledEntries(*annulled, today());
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_TRUE(entries[0].annulled);
  EXPECT_EQ(entries[4].nro, 5u);
  EXPECT_TRUE(annulledEntries(*annulled, xctest::dayFromToday(1)).empty());
}

TEST_P(CaeStoreTest, TheListWarnsOfARangeNearlyUsedAndOfAnFvdNear) {
  add({kRuc, 101, "A", 1, 10, "90120000041"});
  add({kRuc, 111, "A", 1, 10, "90120000042", -10, 20});
  add({kRuc, 112, "A", 1, 10, "90120000043", -10, -2});
  for (int n = 0; n < 9; ++n) ASSERT_TRUE(take());
  const std::vector<CaeListEntry> list = caeList(caes(), today(), {90, 30});
  ASSERT_EQ(list.size(), 3u);
  struct Expected {
    std::vector<std::string> warnings;
    long daysLeft;
  } expected[] = {
      {{"90 % of its numbers are used (1 left)"}, 700},
      {{"expires on " + xctest::dayFromToday(20) + ", in 20 days"}, 20},
      {{"expired on " + xctest::dayFromToday(-2) + "; its numbers left were annulled"}, -2},
  };
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(list[k].warnings, expected[k].warnings) << k;
    EXPECT_EQ(list[k].daysLeft, expected[k].daysLeft) << k;
  }
  EXPECT_TRUE(caeList(caes(), today(), {95, 10})[1].warnings.empty());
  const std::string json = caeListJson(list);
  EXPECT_NE(json.find("\"na\": \"90120000041\", \"desde\": 1, \"hasta\": 10"), std::string::npos) << json;
  EXPECT_NE(json.find("\"taken\": 9, \"annulled\": 0, \"left\": 1"), std::string::npos) << json;
  const std::string text = caeListText(list);
  EXPECT_NE(text.find("214563210012 101 A NA 90120000041 1-10"), std::string::npos) << text;
  EXPECT_NE(text.find("  warning: 90 % of its numbers are used"), std::string::npos) << text;
}

// A CFE kept with a number of a CAE that was never taken (composed
// elsewhere) has its number recorded used when the store comes to it: it is
// never handed out.
TEST_P(CaeStoreTest, ANumberHeldByACfeKeptBeforeIsPassedOver) {
  add({kRuc, 101, "A", 1, 3, "90120000111"});
  add({kRuc, 101, "A", 4, 6, "90120000112"});
  ASSERT_EQ(store->addCfes({xctest::storeCfe(kRuc, 2), xctest::storeCfe(kRuc, 3), xctest::storeCfe(kRuc, 5)})[0].verdict,
            AddVerdict::kAdded);
  std::vector<std::uint64_t> taken;
  for (std::string why; auto t = take("A", 101, &why);) taken.push_back(t->nro);
  EXPECT_EQ(taken, (std::vector<std::uint64_t>{1, 4, 6}));
  const std::vector<CaeUse> kept = caes();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].used, 2u);
  EXPECT_EQ(kept[1].used, 1u);
  EXPECT_EQ(kept[0].taken + kept[1].taken, 3u);
}

// A store of version 5 is brought to 6: its CFEs stay, and it keeps CAEs.
TEST_P(CaeStoreTest, AStoreOfVersion5IsMigratedToKeepCaes) {
  EXPECT_EQ(store->schemaVersion(), xc::outbox::sql::currentSchemaVersion());
  ASSERT_EQ(store->addCfes({xctest::storeCfe(kRuc, 1)})[0].verdict, AddVerdict::kAdded);
  store.reset();
  const std::string downgrade = "DROP TABLE cae_number; DROP TABLE cae; DELETE FROM schema_version WHERE version >= 6;";
  const std::string command = GetParam() == "sqlite"
                                  ? "sqlite3 " + scratch.file("outbox.db") + " \"" + downgrade + "\""
                                  : "psql -q " + url + " -c \"" + downgrade + "\"";
  ASSERT_EQ(xctest::run(command + " >/dev/null 2>&1"), 0);
  store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->schemaVersion(), xc::outbox::sql::currentSchemaVersion());
  add({kRuc, 101, "A", 2, 10, "90120000051"});
  const auto t = take();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->nro, 2u);
  EXPECT_EQ(store->addCfes({xctest::storeCfe(kRuc, 1)})[0].verdict, AddVerdict::kAlreadyHeld);
}

// takeLoop takes numbers until none is left, writing each to `out` one a line
// (and, with `use`, keeping its CFE); the child's end.
// With `start` (a pipe's reading end), it begins once the pipe is closed,
// and it leaves the store a moment between two numbers (SQLite's waiting
// writer would otherwise find the lock taken again each time it looks).
[[noreturn]] void takeLoop(const std::string& url, const std::string& out, bool use, int start = -1) {
  std::string why;
  std::unique_ptr<Store> own = openStore(url, &why);
  if (!own) ::_exit(2);
  if (start >= 0) {
    char byte;
    while (::read(start, &byte, 1) > 0) {
    }
  }
  FILE* f = std::fopen(out.c_str(), "w");
  if (f == nullptr) ::_exit(3);
  const std::string taker = workerName(), day = xctest::dayFromToday(0);
  for (;;) {
    const auto t = own->takeNumber(kRuc, 101, "A", day, taker, &why);
    if (!t) break;
    std::fprintf(f, "%llu\n", static_cast<unsigned long long>(t->nro));
    std::fflush(f);
    if (start >= 0) ::usleep(300);
    if (use && own->addCfes({xctest::storeCfe(kRuc, static_cast<int>(t->nro))})[0].verdict != AddVerdict::kAdded)
      ::_exit(4);
  }
  std::fclose(f);
  own.reset();
  ::_exit(why.find("has a number left") != std::string::npos ? 0 : 5);
}

std::vector<std::uint64_t> numbersIn(const std::string& path) {
  std::vector<std::uint64_t> out;
  std::ifstream in(path);
  for (unsigned long long n; in >> n;) out.push_back(n);
  return out;
}

// Processes at once (two on SQLite, three workers on PostgreSQL) take every
// number of one CAE: each number once, none lost.
TEST_P(CaeStoreTest, ProcessesAtOnceGetDistinctConsecutiveNumbers) {
  constexpr std::uint64_t kNumbers = 600;
  add({kRuc, 101, "A", 1, kNumbers, "90120000061"});
  store.reset();  // no connection (nor its thread) across the fork
  const int processes = GetParam() == "sqlite" ? 2 : 3;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> pids;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      takeLoop(url, scratch.file("taken-" + std::to_string(p)), false, start[0]);
    }
    pids.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // they start together
  std::vector<std::uint64_t> all;
  std::vector<size_t> each;
  for (int p = 0; p < processes; ++p) {
    int status = 0;
    ASSERT_EQ(::waitpid(pids[p], &status, 0), pids[p]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto mine = numbersIn(scratch.file("taken-" + std::to_string(p)));
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    each.push_back(mine.size());
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::printf("numbers taken by each process:");
  for (size_t n : each) std::printf(" %zu", n);
  std::printf("\n");
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), kNumbers);
  for (std::uint64_t n = 1; n <= kNumbers; ++n) ASSERT_EQ(all[n - 1], n);
  store = open();
  const std::vector<CaeUse> kept = caes();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].taken, kNumbers);
  EXPECT_EQ(kept[0].left, 0u);
}

// A process killed (SIGKILL) again and again in a loop of take and use:
// once its numbers still taken are annulled, each number handed out is used
// by its CFE or annulled, none is left taken, and none is given again.
TEST_P(CaeStoreTest, KilledWhileTakingAndUsingNoNumberIsLostOrReused) {
  constexpr std::uint64_t kNumbers = 100000;
  add({kRuc, 101, "A", 1, kNumbers, "90120000071"});
  store.reset();
  std::mt19937 rng(std::random_device{}());
  std::uint64_t seen = 0, abandoned = 0;
  for (int kill = 0; kill < 8; ++kill) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) takeLoop(url, scratch.file("crash-" + std::to_string(kill)), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 250));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    store = open();
    std::string why;
    const auto annulled = annulAbandonedHere(*store, &why);
    ASSERT_TRUE(annulled) << why;
    EXPECT_LE(*annulled, 1u);  // at most the one it held when it died
    abandoned += *annulled;
    const std::vector<CaeUse> kept = caes();
    ASSERT_EQ(kept.size(), 1u);
    const CaeUse& u = kept[0];
    EXPECT_EQ(u.taken, 0u);
    EXPECT_EQ(u.used + u.annulled, u.next - 1) << "every number handed out is used or annulled";
    EXPECT_GE(u.next - 1, seen);
    // Each number the process wrote down was handed out to it alone.
    for (std::uint64_t n : numbersIn(scratch.file("crash-" + std::to_string(kill)))) EXPECT_GT(n, seen);
    seen = u.next - 1;
    store.reset();
  }
  std::printf("%llu numbers handed out, %llu abandoned by a killed process and annulled\n",
              static_cast<unsigned long long>(seen), static_cast<unsigned long long>(abandoned));
  store = open();
  EXPECT_GT(seen, 0u);
  const auto next = take();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->nro, seen + 1);
  // Every CFE kept holds a number recorded used, and no annulled number has a CFE.
  std::string why;
  const auto annulled = store->annulledNumbers(kRuc, isoTime(Clock::now() - std::chrono::hours(1)),
                                               isoTime(Clock::now() + std::chrono::hours(1)), &why);
  ASSERT_TRUE(annulled) << why;
  for (const AnnulledNumbers& a : *annulled)
    EXPECT_EQ(store->addCfes({xctest::storeCfe(kRuc, static_cast<int>(a.desde))})[0].verdict, AddVerdict::kConflict);
}

}  // namespace
