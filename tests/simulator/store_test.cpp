// The service's store on its own: what it loads from a journal that a run
// left damaged, that an IDReceptor is never given twice, that a failed write
// keeps nothing, and that its indexed queries find what a plain scan finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "capture.h"
#include "pki/elements.h"
#include "simulator/store.h"

namespace {

namespace fs = std::filesystem;
using dgi::Store;
using dgi::StoredCfe;
using dgi::Submission;

// Journal lines as the store writes them, and as earlier runs wrote them
// (without the number of CFE lines).
std::string head(long id, int cfes, char kind = 'S') {
  return std::string(1, kind) + "\t" + std::to_string(id) + "\t" + std::string(32, 'a') +
         "\t214563210012\t2026-03-01T10:00:00Z\t1\t\t\t\t\t\t" + std::to_string(cfes) + "\n";
}
std::string legacyHead(long id) {
  return "S\t" + std::to_string(id) + "\t" + std::string(32, 'b') + "\t214563210012\t2026-03-01T10:00:00Z\t1\t\t\t\t\t\n";
}
std::string cfe(int nro) { return "C\t101\tA\t" + std::to_string(nro) + "\t214563210012\t2026-02-01\t1\t\t\t\n"; }
// ...and as this version writes them: the Idemisor and Fechahora of an
// envelope, the TmstFirma of a CFE.
std::string fullHead(long id, int cfes) {
  return "S\t" + std::to_string(id) + "\t" + std::string(32, 'c') + "\t214563210012\t2026-03-01T10:00:00Z\t1\t\t\t\t\t\t" +
         std::to_string(cfes) + "\t" + std::to_string(id + 40) + "\t2026-03-01T07:00:05-03:00\n";
}
std::string fullCfe(int nro) {
  return "C\t101\tA\t" + std::to_string(nro) + "\t214563210012\t2026-02-01\t1\t\t\t\t2026-03-01T06:59:00-03:00\n";
}
std::string whole(long id) { return head(id, 2) + cfe(static_cast<int>(2 * id)) + cfe(static_cast<int>(2 * id + 1)); }

Submission envelope(int nro) {
  Submission s;
  s.rucEmisor = "214563210012";
  s.accepted = true;
  s.cfes.push_back({"101", "A", std::to_string(nro), "214563210012", "2026-02-01", true, "", "", "", "", ""});
  return s;
}

struct LoadCase {
  std::string name;
  std::string journal;
  std::vector<std::string> files;  // also in the folder
  std::vector<long> found;         // IDReceptors found
  long next;                       // the next one given
  std::vector<std::string> notes;  // parts of what the load tells, in order
  bool cut;                        // the journal is cut back: a second load tells nothing
};

class StoreLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(StoreLoad, KeepsWhatIsWholeAndTellsTheRest) {
  const LoadCase& c = GetParam();
  xctest::ScratchDir scratch;
  const std::string folder = scratch.file("store");
  fs::create_directories(folder);
  xctest::writeText(folder + "/journal.txt", c.journal);
  for (const std::string& f : c.files) xctest::writeText(folder + "/" + f, "<x/>");

  std::string error;
  std::vector<std::string> notes;
  {
    Store store;
    ASSERT_TRUE(store.open(folder, &error, &notes)) << error;
    for (long id : c.found) EXPECT_TRUE(store.byId(id).has_value()) << id;
    ASSERT_EQ(notes.size(), c.notes.size()) << ::testing::PrintToString(notes);
    for (size_t i = 0; i < notes.size(); ++i) EXPECT_NE(notes[i].find(c.notes[i]), std::string::npos) << notes[i];
    // A new record goes on its own line after what was kept.
    std::optional<Submission> added = store.add(envelope(900), "<EnvioCFE/>", &error);
    ASSERT_TRUE(added) << error;
    EXPECT_EQ(added->id, c.next);
  }
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  Store again;
  std::vector<std::string> notesAgain;
  ASSERT_TRUE(again.open(folder, &error, &notesAgain)) << error;
  EXPECT_EQ(notesAgain.empty(), c.cut || c.notes.empty()) << ::testing::PrintToString(notesAgain);
  for (long id : c.found) EXPECT_TRUE(again.byId(id).has_value()) << id;
  std::optional<Submission> added = again.byId(c.next);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->cfes.size(), 1u);
  EXPECT_EQ(again.cfeHistory("214563210012", "101", "A", "900").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Journals, StoreLoad,
    ::testing::Values(
        LoadCase{"Whole", whole(1) + head(2, 0, 'R') + whole(3), {}, {1, 2, 3}, 4, {}, true},
        LoadCase{"EarlierRunsLines", legacyHead(1) + cfe(1) + cfe(2) + legacyHead(2) + cfe(3), {}, {1, 2}, 3, {}, true},
        LoadCase{"ThreeVersionsLines",
                 legacyHead(1) + cfe(1) + whole(2) + fullHead(3, 2) + fullCfe(7) + fullCfe(8) + fullHead(4, 0),
                 {},
                 {1, 2, 3, 4},
                 5,
                 {},
                 true},
        LoadCase{"ThisVersionsRecordShortOfItsCfes", whole(1) + fullHead(2, 2) + fullCfe(9), {}, {1}, 3,
                 {"IDReceptor 2) is incomplete"}, true},
        LoadCase{"TornLastLine", whole(1) + "S\t2\tabc", {}, {1}, 3, {"line 4 was cut off"}, true},
        LoadCase{"TornCfeLine",
                 whole(1) + head(2, 2) + cfe(9) + "C\t101\tA",
                 {},
                 {1},
                 3,
                 {"line 4: the last record (IDReceptor 2) is incomplete", "line 6 was cut off"},
                 true},
        LoadCase{"RecordShortOfItsCfes", whole(1) + head(2, 2) + cfe(9), {}, {1}, 3, {"IDReceptor 2) is incomplete"},
                 true},
        LoadCase{"TornInsideTheIdWithItsDocument",
                 whole(1) + "S\t4",
                 {"sobre-47.xml"},
                 {1},
                 48,
                 {"line 4 was cut off"},
                 true},
        LoadCase{"DamagedMiddleRecord",
                 whole(1) + "S\t2\tnot enough fields\n" + cfe(9) + whole(3),
                 {},
                 {1, 3},
                 4,
                 {"the record of IDReceptor 2 is skipped: line 4 is damaged"},
                 false},
        LoadCase{"DamagedMiddleCfeLine",
                 whole(1) + head(2, 2) + cfe(9) + "C\tbroken\n" + whole(3),
                 {},
                 {1, 3},
                 4,
                 {"the record of IDReceptor 2 is skipped: line 6 is damaged"},
                 false},
        LoadCase{"StrayLine", whole(1) + "garbage\n" + whole(2), {}, {1, 2}, 3, {"line 4 is damaged"}, false},
        LoadCase{"TemporaryFiles",
                 whole(1),
                 {"sobre-9.xml.tmpAbC123", "reporte-3.xml"},
                 {1},
                 10,
                 {"removed 1 temporary file"},
                 true},
        LoadCase{"SameIdTwice", whole(1) + whole(1), {}, {1}, 2, {"IDReceptor 1 once more"}, false}),
    [](const auto& info) { return info.param.name; });

// A write that fails keeps nothing, and its IDReceptor is not given again.
TEST(StoreWrite, FailedWriteKeepsNothing) {
  xctest::ScratchDir scratch;
  const std::string folder = scratch.file("store");
  Store store;
  std::string error;
  ASSERT_TRUE(store.open(folder, &error)) << error;
  std::optional<Submission> first = store.add(envelope(1), "<EnvioCFE/>", &error);
  ASSERT_TRUE(first) << error;
  // The next document's name is taken by a folder: its write fails.
  fs::create_directory(folder + "/sobre-" + std::to_string(first->id + 1) + ".xml");
  std::optional<Submission> failed = store.add(envelope(2), "<EnvioCFE/>", &error);
  EXPECT_FALSE(failed);
  EXPECT_NE(error.find("sobre-" + std::to_string(first->id + 1) + ".xml"), std::string::npos) << error;
  EXPECT_FALSE(store.byId(first->id + 1));
  EXPECT_TRUE(store.cfeHistory("214563210012", "101", "A", "2").empty());
  std::optional<Submission> third = store.add(envelope(3), "<EnvioCFE/>", &error);
  ASSERT_TRUE(third) << error;
  EXPECT_EQ(third->id, first->id + 2);

  Store again;
  std::vector<std::string> notes;
  ASSERT_TRUE(again.open(folder, &error, &notes)) << error;
  EXPECT_TRUE(notes.empty()) << ::testing::PrintToString(notes);
  EXPECT_TRUE(again.byId(first->id) && again.byId(third->id));
  EXPECT_FALSE(again.byId(first->id + 1));
  const std::string journal = xc::readstringfromfile(folder + "/journal.txt");
  size_t records = 0;
  for (size_t at = 0; at < journal.size(); at = journal.find('\n', at) + 1) records += journal.compare(at, 2, "S\t") == 0;
  EXPECT_EQ(records, 2u) << journal;
}

// What this version adds to a record (an envelope's Idemisor and Fechahora,
// a CFE's TmstFirma) is found again after a restart, and so are the
// indexes of DGI's checks: the token, the accepted envelope of an Idemisor,
// the accepted CFE.
TEST(StoreWrite, NewFieldsSurviveARestart) {
  xctest::ScratchDir scratch;
  const std::string folder = scratch.file("store");
  std::string error;
  Submission s = envelope(5);
  s.idemisor = "77";
  s.fechahora = "2026-03-01T07:00:05-03:00";
  s.cfes[0].tmstFirma = "2026-03-01T06:59:00-03:00";
  Submission rejected = envelope(6);
  rejected.accepted = false, rejected.idemisor = "78", rejected.motivo = "S05";
  std::optional<Submission> kept, other;
  {
    Store store;
    ASSERT_TRUE(store.open(folder, &error)) << error;
    kept = store.add(s, "<EnvioCFE/>", &error);
    other = store.add(rejected, "<EnvioCFE/>", &error);
    ASSERT_TRUE(kept && other) << error;
  }
  Store again;
  ASSERT_TRUE(again.open(folder, &error)) << error;
  const std::optional<Submission> found = again.byId(kept->id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->idemisor, "77");
  EXPECT_EQ(found->fechahora, "2026-03-01T07:00:05-03:00");
  EXPECT_EQ(found->received, kept->received);
  ASSERT_EQ(found->cfes.size(), 1u);
  EXPECT_EQ(found->cfes[0].tmstFirma, "2026-03-01T06:59:00-03:00");
  ASSERT_TRUE(again.byToken(kept->token));
  EXPECT_EQ(again.byToken(kept->token)->id, kept->id);
  EXPECT_FALSE(again.byToken(std::string(32, '0')));
  EXPECT_EQ(again.acceptedEnvelope("214563210012", "77"), kept->id);
  EXPECT_FALSE(again.acceptedEnvelope("214563210012", "78"));  // rejected: not received
  EXPECT_FALSE(again.acceptedEnvelope("210000000016", "77"));
  EXPECT_EQ(again.acceptedCfe("214563210012", "101", "A", "5"), kept->id);
  EXPECT_FALSE(again.acceptedCfe("214563210012", "101", "A", "6"));
}

// The indexed queries answer what a scan of every submission answers.
TEST(StoreQueries, IndexesFindWhatAScanFinds) {
  const char* rucs[] = {"214563210012", "210000000016", "219999830019"};
  const char* tipos[] = {"101", "111"};
  const char* series[] = {"A", "B"};
  std::mt19937 random(17);
  auto pick = [&](auto& table) { return table[random() % std::size(table)]; };
  Store store;
  std::string error;
  ASSERT_TRUE(store.open("", &error));
  std::vector<Submission> all;
  for (int i = 0; i < 400; ++i) {
    Submission s;
    s.rucEmisor = pick(rucs);
    if (i % 7 == 0) {
      s.kind = Submission::Kind::kReport;
      s.fecha = "2026-01-0" + std::to_string(1 + random() % 3);
      s.secuencia = std::to_string(1 + random() % 2);
    }
    for (int n = s.kind == Submission::Kind::kReport ? 0 : 1 + static_cast<int>(random() % 3); n > 0; --n) {
      char fecha[16];
      std::snprintf(fecha, sizeof fecha, "2026-0%d-%02d", 1 + static_cast<int>(random() % 3),
                    1 + static_cast<int>(random() % 28));
      s.cfes.push_back({pick(tipos), pick(series), std::to_string(1 + random() % 40), pick(rucs), fecha,
                        random() % 2 == 0, "", "", "", "", ""});
    }
    std::optional<Submission> stored = store.add(s, "", &error);
    ASSERT_TRUE(stored) << error;
    all.push_back(*stored);
  }
  auto scan = [&](auto match) {
    std::vector<std::pair<long, std::string>> out;
    for (const Submission& s : all)
      for (const dgi::CfeRecord& c : s.cfes)
        if (s.kind == Submission::Kind::kEnvelope && match(c)) out.emplace_back(s.id, c.nro + c.fecha);
    return out;
  };
  auto seen = [](const std::vector<StoredCfe>& found) {
    std::vector<std::pair<long, std::string>> out;
    for (const StoredCfe& f : found) out.emplace_back(f.id, f.cfe.nro + f.cfe.fecha);
    return out;
  };
  size_t hits = 0;
  for (const char* ruc : rucs)
    for (const char* tipo : tipos) {
      for (const char* serie : series)
        for (int nro = 1; nro <= 40; nro += 3) {
          auto want = scan([&](const dgi::CfeRecord& c) {
            return c.rucEmisor == ruc && c.tipo == tipo && c.serie == serie && c.nro == std::to_string(nro);
          });
          EXPECT_EQ(seen(store.cfeHistory(ruc, tipo, serie, std::to_string(nro))), want);
          hits += want.size();
        }
      for (auto range : {std::pair{"2026-01-01", "2026-03-31"}, {"2026-02-10", "2026-02-10"},
                         {"2026-02-01", "2026-02-20"}, {"2026-03-01", "2026-01-01"}}) {
        const std::string desde = range.first, hasta = range.second;
        auto want = scan([&](const dgi::CfeRecord& c) {
          return c.rucEmisor == ruc && c.tipo == tipo && c.fecha >= desde && c.fecha <= hasta;
        });
        EXPECT_EQ(seen(store.cfesIssued(ruc, tipo, desde, hasta)), want) << desde << " " << hasta;
        hits += want.size();
      }
    }
  for (const char* ruc : rucs)
    for (const char* fecha : {"2026-01-01", "2026-01-02", "2026-01-03"})
      for (const char* secuencia : {"", "1", "2"}) {
        std::vector<long> want, got;
        for (const Submission& s : all)
          if (s.kind == Submission::Kind::kReport && s.rucEmisor == ruc && s.fecha == fecha &&
              (*secuencia == '\0' || s.secuencia == secuencia))
            want.push_back(s.id);
        for (const Submission& s : store.reports(ruc, fecha, secuencia)) got.push_back(s.id);
        EXPECT_EQ(got, want);
        hits += want.size();
      }
  EXPECT_GT(hits, 300u);  // the table finds something
}

}  // namespace
