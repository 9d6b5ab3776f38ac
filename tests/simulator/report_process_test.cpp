// The local DGI's processing of a daily report: the report made from the
// CFEs received agrees; one whose count, amount or range differs is told
// item by item, DGI's element and field named.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/report.h"
#include "simulator/report_process.h"
#include "simulator/store.h"

namespace {

namespace f = xc::formats;
constexpr const char* kRuc = "214563210012";
constexpr const char* kDay = "2026-03-02";

// A CFE as the service keeps it, and the report's entry of the same CFE.
struct Sent {
  int tipo;
  const char* serie;
  std::uint32_t nro;
  std::int64_t total, ivaBasica;  // hundredths
};

const Sent kSent[] = {
    {111, "A", 1, 12200, 2200}, {111, "A", 2, 24400, 4400}, {111, "A", 3, 1000, 0},
    {112, "A", 1, 12200, 2200}, {101, "B", 7, 5000, 0},
};

dgi::CfeRecord record(const Sent& s) {
  dgi::CfeRecord c;
  c.tipo = std::to_string(s.tipo), c.serie = s.serie, c.nro = std::to_string(s.nro);
  c.rucEmisor = kRuc, c.fecha = kDay, c.accepted = true, c.tmstFirma = std::string(kDay) + "T10:00:00-03:00";
  f::Amounts a{};
  a[f::amountIndex(f::Amount::kTotMntTotal)] = s.total;
  a[f::amountIndex(f::Amount::kMntIVATasaBas)] = s.ivaBasica;
  a[f::amountIndex(f::Amount::kTotMntIVATasaBas)] = s.total - s.ivaBasica;
  for (std::int64_t v : a) c.amounts += (c.amounts.empty() ? "" : " ") + std::to_string(v);
  return c;
}

f::ReportEntry entry(const Sent& s) {
  f::ReportEntry e;
  e.tipo = s.tipo, e.serie = s.serie, e.nro = s.nro, e.reportDay = kDay, e.fecha = kDay, e.rucEmisor = kRuc;
  e.amounts[f::amountIndex(f::Amount::kTotMntTotal)] = s.total;
  e.amounts[f::amountIndex(f::Amount::kMntIVATasaBas)] = s.ivaBasica;
  e.amounts[f::amountIndex(f::Amount::kTotMntIVATasaBas)] = s.total - s.ivaBasica;
  e.aboveUiThreshold = false;
  return e;
}

f::DailyReport rightReport() {
  std::vector<f::ReportEntry> entries;
  for (const Sent& s : kSent) entries.push_back(entry(s));
  f::ReportOptions options;
  options.date = kDay;
  std::string why;
  const std::optional<f::DailyReport> report = f::summarizeReport(entries, kRuc, options, &why);
  EXPECT_TRUE(report) << why;
  return report.value_or(f::DailyReport{});
}

std::vector<dgi::CfeRecord> received() {
  std::vector<dgi::CfeRecord> out;
  for (const Sent& s : kSent) out.push_back(record(s));
  return out;
}

f::TypeSummary& summaryOf(f::DailyReport& r, int tipo) {
  for (f::TypeSummary& s : r.types)
    if (s.tipo == tipo) return s;
  ADD_FAILURE() << "no summary of " << tipo;
  return r.types.front();
}

TEST(ReportProcessing, TheReportOfTheCfesReceivedAgrees) {
  EXPECT_EQ(dgi::processReport(rightReport(), received()), std::vector<std::string>{});
  // Read back from its written form, as the service reads what it receives.
  const std::optional<f::DailyReport> read = f::readReport(f::composeReport(rightReport()));
  ASSERT_TRUE(read);
  EXPECT_EQ(dgi::processReport(*read, received()), std::vector<std::string>{});
}

struct Mismatch {
  const char* what;
  std::function<void(f::DailyReport&, std::vector<dgi::CfeRecord>&)> change;
  std::vector<std::string> told;
};

TEST(ReportProcessing, EachItemThatDiffersIsNamed) {
  const std::vector<Mismatch> cases = {
      {"a CFE received that the report does not count",
       [](f::DailyReport&, std::vector<dgi::CfeRecord>& got) {
         dgi::CfeRecord c = record({111, "A", 4, 1000, 0});
         got.push_back(c);
       },
       {"Rsmn_Fac CantDocsEmi: 3 in the report, 4 CFEs of type 111 received signed 2026-03-02",
        "Rsmn_Fac TotMntIVATasaBas: 310 in the report, 320 summed from the CFEs received",
        "Rsmn_Fac TotMntTotal: 376 in the report, 386 summed from the CFEs received",
        "Rsmn_Fac RngDocsUtil: A 4 received, not among the report's numbers used"}},
      {"an amount changed",
       [](f::DailyReport& r, std::vector<dgi::CfeRecord>&) {
         summaryOf(r, 112).montos.front().amounts[f::amountIndex(f::Amount::kMntIVATasaBas)] += 1;
       },
       {"Rsmn_Fac_Nota_Credito MntIVATasaBas: 22.01 in the report, 22 summed from the CFEs received"}},
      {"a range that holds a number never received",
       [](f::DailyReport& r, std::vector<dgi::CfeRecord>&) { summaryOf(r, 101).rngDocsUtil.front().hasta = 8; },
       {"Rsmn_Tck RngDocsUtil: 2 numbers in the report's ranges, 1 CFEs received and 0 annulled"}},
      {"a received CFE reported annulled",
       [](f::DailyReport& r, std::vector<dgi::CfeRecord>&) {
         summaryOf(r, 111).rngDocsAnulados.push_back({"A", 2, 2});
       },
       {"Rsmn_Fac RngDocsUtil: A 2 (annulled) received, not among the report's numbers used"}},
      {"a type left out of the report",
       [](f::DailyReport& r, std::vector<dgi::CfeRecord>&) {
         std::erase_if(r.types, [](const f::TypeSummary& s) { return s.tipo == 101; });
       },
       {"Rsmn_Tck CantDocsEmi: 0 in the report, 1 CFEs of type 101 received signed 2026-03-02",
        "Rsmn_Tck TotMntIVATasaBas: 0 in the report, 50 summed from the CFEs received",
        "Rsmn_Tck TotMntTotal: 0 in the report, 50 summed from the CFEs received",
        "Rsmn_Tck RngDocsUtil: B 7 received, not among the report's numbers used"}},
  };
  for (const Mismatch& m : cases) {
    SCOPED_TRACE(m.what);
    f::DailyReport report = rightReport();
    std::vector<dgi::CfeRecord> got = received();
    m.change(report, got);
    EXPECT_EQ(dgi::processReport(report, got), m.told);
  }
}

TEST(ReportProcessing, AmountsUnknownAreLeftUnchecked) {
  std::vector<dgi::CfeRecord> got = received();
  for (dgi::CfeRecord& c : got) c.amounts.clear();  // kept by an earlier run
  f::DailyReport report = rightReport();
  summaryOf(report, 111).montos.front().amounts[f::amountIndex(f::Amount::kTotMntTotal)] += 100;
  EXPECT_EQ(dgi::processReport(report, got), std::vector<std::string>{});
}

}  // namespace
