// The daily report: DGI's sample reads back; sets of CFEs give the totals,
// counts and ranges DGI's schema names, and the signed report validates (ours
// and xmllint's) and verifies (xmlsec1); a day without CFEs still has its
// report; amounts are summed exactly; DGI's own CFEs read into their facts;
// signed CFEs become a report, and CFEs DGI would refuse are refused.
#include "formats/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "capture.h"
#include "checkers.h"
#include "dgi_material.h"
#include "formats/envelope.h"
#include "formats/validation.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

namespace xc::formats {
// gtest prints the records by their report's text.
void PrintTo(const TypeSummary& s, std::ostream* os) {
  DailyReport r;
  r.types = {s};
  *os << composeReport(r);
}
void PrintTo(const DailyReport& r, std::ostream* os) { *os << composeReport(r); }
}  // namespace xc::formats

namespace {

using xc::formats::Amount;
using xc::formats::amountIndex;
using xc::formats::DailyReport;
using xc::formats::MontosItem;
using xc::formats::NumberRange;
using xc::formats::ReportEntry;
using xc::formats::TypeSummary;

constexpr const char* kDay = "2026-05-11";
constexpr const char* kRuc = "214563210012";

using AmountList = std::initializer_list<std::pair<Amount, const char*>>;

xc::formats::Amounts amounts(AmountList list) {
  xc::formats::Amounts out{};
  for (const auto& [a, text] : list) out[amountIndex(a)] = xc::formats::parseAmount(text).value();
  return out;
}

ReportEntry cfe(int tipo, const char* serie, std::uint32_t nro, int branch, AmountList list = {}) {
  ReportEntry e;
  e.tipo = tipo;
  e.serie = serie;
  e.nro = nro;
  e.reportDay = kDay;
  e.fecha = kDay;
  e.sucursal = branch;
  e.rucEmisor = kRuc;
  e.amounts = amounts(list);
  return e;
}
ReportEntry annulled(int tipo, const char* serie, std::uint32_t nro) {
  ReportEntry e = cfe(tipo, serie, nro, 1);
  e.annulled = true;
  return e;
}
ReportEntry rates(ReportEntry e, std::int32_t min, std::int32_t bas) {
  e.ivaTasaMin = min;
  e.ivaTasaBas = bas;
  return e;
}
ReportEntry onDay(ReportEntry e, const char* day) {
  e.reportDay = day;
  return e;
}
ReportEntry dated(ReportEntry e, const char* fecha) {
  e.fecha = fecha;
  return e;
}
ReportEntry thirdParty(ReportEntry e) {
  e.pagCta3ros = true;
  return e;
}
ReportEntry flagged(ReportEntry e, bool above) {
  e.aboveUiThreshold = above;
  return e;
}

MontosItem item(const char* fecha, int branch, AmountList list, std::int32_t min = 0, std::int32_t bas = 0,
                bool cta3ros = false) {
  return {fecha, branch, cta3ros, amounts(list), min, bas};
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    context = xc::xCrypOpen(pki.company.pem, pki.company.password);
    ASSERT_TRUE(context);
  }
  // signedReport composes and signs a report with the context.
  std::string signedReport(const DailyReport& report) {
    const std::string out = xc::xCryptoSignCanonical(*context, 1, xc::formats::composeReport(report), "Reporte", 1);
    EXPECT_FALSE(out.empty()) << xc::lastSigningError();
    return out;
  }
  // checkedByPeers validates a signed report with our validator and xmllint
  // and verifies its signature with xmlsec1.
  void checkedByPeers(const std::string& text) {
    const auto v = xc::formats::validate(text, xctest::dgiSchemas());
    EXPECT_TRUE(v.ok()) << (v.errors.empty() ? v.reason : v.errors[0].path + ": " + v.errors[0].message) << "\n"
                        << text;
    const std::string file = scratch.file("report-" + std::to_string(++files) + ".xml");
    xctest::writeText(file, text);
    std::string log;
    EXPECT_EQ(xctest::run("xmllint --noout --nonet --schema " + xctest::dgiSchemas() + "/ReporteDiarioCFE.xsd " + file +
                              " 2>&1",
                          &log),
              0)
        << log;
    EXPECT_TRUE(xctest::xmlsecVerify(text, "--trusted-pem " + pki.caPem, &log)) << log;
  }
  xc::formats::ReportOptions options(const char* day = kDay) {
    xc::formats::ReportOptions o;
    o.date = day;
    o.uiValue = 60000;  // 6.0000 pesos: the threshold of 5000 UI is 30000 pesos
    o.now = xctest::utcTime(2026, 5, 12, 3, 0, 0);
    o.schemaDir = xctest::dgiSchemas();
    return o;
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  xctest::MessageCapture messages;
  std::unique_ptr<xc::xCryptoUtils> context;
  int files = 0;
};

// --- DGI's sample ----------------------------------------------------------------

TEST_F(ReportTest, DgisSampleValidatesAndReadsBack) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string sample = xctest::dgiSample("Rep_219000090011_20120511_01_Ej_Mod_27032014.xml");
  ASSERT_FALSE(sample.empty());
  EXPECT_TRUE(xc::formats::validate(sample, xctest::dgiSchemas()).ok());
  std::string why;
  const auto report = xc::formats::readReport(sample, &why);
  ASSERT_TRUE(report) << why;
  EXPECT_EQ(report->rucEmisor, "219000090011");
  EXPECT_EQ(report->fechaResumen, "2012-07-26");
  EXPECT_EQ(report->secEnvio, 1u);
  EXPECT_EQ(report->tmstFirmaEnv, "2014-03-27T15:08:06-03:00");
  EXPECT_EQ(report->cantComprobantes, 28u);
  std::vector<int> types;
  std::uint64_t used = 0;
  for (const auto& t : report->types) {
    types.push_back(t.tipo);
    used += t.cantDocsUtil + t.cantCfcEmi;
  }
  EXPECT_EQ(types, (std::vector<int>{101, 102, 103, 201, 111, 112, 113, 211, 181, 281, 182, 282}));
  EXPECT_EQ(used, report->cantComprobantes);

  const TypeSummary& tickets = report->types[0];
  ASSERT_EQ(tickets.montos.size(), 1u);
  EXPECT_EQ(tickets.montos[0], item("2012-05-11", 1,
                                    {{Amount::kTotMntNoGrv, "420"},
                                     {Amount::kTotMntIVATasaMin, "584450.91"},
                                     {Amount::kTotMntIVATasaBas, "166393.44"},
                                     {Amount::kMntIVATasaMin, "58445.09"},
                                     {Amount::kMntIVATasaBas, "36606.56"},
                                     {Amount::kTotMntTotal, "846316"}},
                                    10000, 22000));
  EXPECT_EQ(tickets.cantDocsUtil, 4u);
  EXPECT_EQ(tickets.cantDocsMayTopeUi, 4u);
  EXPECT_EQ(tickets.cantDocsEmi, 4u);
  EXPECT_EQ(tickets.rngDocsUtil, (std::vector<NumberRange>{{"A", 1, 4}}));
  const TypeSummary& contingency = report->types[3];
  EXPECT_EQ(contingency.cantCfcEmi, 1u);
  EXPECT_EQ(contingency.cantDocsMayTopeUi, 1u);
  EXPECT_EQ(contingency.montos.at(0).amounts[amountIndex(Amount::kTotMntTotal)], 554054010);
  const TypeSummary& resguardos = report->types[10];
  EXPECT_EQ(resguardos.montos.at(0), item("2012-01-19", 1, {{Amount::kTotMntRetenido, "140050"}}));

  // Written again and signed by the context, DGI's totals make a valid
  // report that reads back the same.
  const std::string again = signedReport(*report);
  checkedByPeers(again);
  const auto reread = xc::formats::readReport(again, &why);
  ASSERT_TRUE(reread) << why;
  EXPECT_EQ(*reread, *report);
}

// --- Sets of CFEs ----------------------------------------------------------------

struct SetCase {
  const char* name;
  std::vector<ReportEntry> entries;
  std::vector<TypeSummary> want;
  std::uint64_t cantComprobantes;
  std::size_t ignored = 0;
};

TypeSummary summary(int tipo, std::vector<MontosItem> montos, std::uint64_t util, std::uint64_t above,
                    std::uint64_t annulledCount, std::uint64_t emitted, std::vector<NumberRange> used,
                    std::vector<NumberRange> annulledRanges = {}) {
  return {tipo, std::move(montos), util, above, annulledCount, emitted, 0, std::move(used), std::move(annulledRanges)};
}
TypeSummary contingencySummary(int tipo, std::vector<MontosItem> montos, std::uint64_t emitted,
                               std::uint64_t above = 0) {
  return {tipo, std::move(montos), 0, above, 0, 0, emitted, {}, {}};
}

const SetCase kSetCases[] = {
    {"e-Tickets of two branches and two series, a number annulled, a gap",
     {
         rates(cfe(101, "A", 1, 1,
                   {{Amount::kTotMntIVATasaBas, "100.00"},
                    {Amount::kMntIVATasaBas, "22.00"},
                    {Amount::kTotMntTotal, "122.00"}}),
               0, 22000),
         cfe(101, "A", 2, 1,
             {{Amount::kTotMntIVATasaBas, "200"}, {Amount::kMntIVATasaBas, "44"}, {Amount::kTotMntTotal, "244"}}),
         cfe(101, "A", 3, 2, {{Amount::kTotMntNoGrv, "50"}, {Amount::kTotMntTotal, "50"}}),
         // 40000 pesos without IVA: above 5000 UI of 6 pesos.
         cfe(101, "A", 5, 1,
             {{Amount::kTotMntIVATasaBas, "40000"}, {Amount::kMntIVATasaBas, "8800"}, {Amount::kTotMntTotal, "48800"}}),
         cfe(101, "B", 1, 1, {{Amount::kTotMntNoGrv, "10"}, {Amount::kTotMntTotal, "10"}}),
         annulled(101, "B", 2),
         // The caller's flag stands.
         flagged(cfe(101, "B", 3, 1, {{Amount::kTotMntNoGrv, "0.10"}, {Amount::kTotMntTotal, "0.10"}}), true),
         cfe(102, "A", 1, 1,
             {{Amount::kTotMntIVATasaBas, "10"}, {Amount::kMntIVATasaBas, "2.20"}, {Amount::kTotMntTotal, "12.20"}}),
     },
     {
         summary(101,
                 {item(kDay, 1,
                       {{Amount::kTotMntNoGrv, "10.10"},
                        {Amount::kTotMntIVATasaBas, "40300"},
                        {Amount::kMntIVATasaBas, "8866"},
                        {Amount::kTotMntTotal, "49176.10"}},
                       0, 22000),
                  item(kDay, 2, {{Amount::kTotMntNoGrv, "50"}, {Amount::kTotMntTotal, "50"}})},
                 7, 2, 1, 6, {{"A", 1, 3}, {"A", 5, 5}, {"B", 1, 3}}, {{"B", 2, 2}}),
         summary(102,
                 {item(kDay, 1,
                       {{Amount::kTotMntIVATasaBas, "10"},
                        {Amount::kMntIVATasaBas, "2.20"},
                        {Amount::kTotMntTotal, "12.20"}})},
                 1, 0, 0, 1, {{"A", 1, 1}}),
     },
     8},
    {"e-Facturas: another day's left out, a contingency one under its own date, IndPagCta3ros apart",
     {
         rates(cfe(111, "A", 10, 1,
                   {{Amount::kTotMntIVATasaMin, "1000"},
                    {Amount::kMntIVATasaMin, "100"},
                    {Amount::kTotMntTotal, "1100"}}),
               10000, 22000),
         thirdParty(cfe(111, "A", 11, 1, {{Amount::kTotMntNoGrv, "500"}, {Amount::kTotMntTotal, "500"}})),
         onDay(cfe(111, "A", 12, 1, {{Amount::kTotMntTotal, "1"}}), "2026-05-10"),
         dated(cfe(211, "A", 7, 3,
                   {{Amount::kTotMntIVATasaBas, "100"}, {Amount::kMntIVATasaBas, "22"}, {Amount::kTotMntTotal, "122"}}),
               "2026-05-09"),
         annulled(211, "A", 8),
     },
     {
         summary(111,
                 {item(kDay, 1,
                       {{Amount::kTotMntIVATasaMin, "1000"},
                        {Amount::kMntIVATasaMin, "100"},
                        {Amount::kTotMntTotal, "1100"}},
                       10000, 22000),
                  item(kDay, 1, {{Amount::kTotMntNoGrv, "500"}, {Amount::kTotMntTotal, "500"}}, 0, 0, true)},
                 2, 0, 0, 2, {{"A", 10, 11}}),
         contingencySummary(
             211,
             {item(
                 "2026-05-09", 3,
                 {{Amount::kTotMntIVATasaBas, "100"}, {Amount::kMntIVATasaBas, "22"}, {Amount::kTotMntTotal, "122"}})},
             1),
     },
     3,
     2},
    {"export e-Facturas, e-Remitos, export e-Remitos, e-Resguardos, e-Boletas: each its own item",
     {
         thirdParty(
             cfe(121, "A", 1, 1,
                 {{Amount::kTotMntExpyAsim, "1000"}, {Amount::kTotMntTotal, "1000"}, {Amount::kMntIVATasaBas, "1"}})),
         cfe(181, "A", 1, 1),
         cfe(181, "A", 2, 2),
         annulled(181, "A", 3),
         cfe(124, "A", 1, 1, {{Amount::kTotMntExpyAsim, "-5"}, {Amount::kTotMntTotal, "-5"}}),
         cfe(182, "A", 1, 1, {{Amount::kTotMntRetenido, "100"}}),
         cfe(182, "A", 2, 1, {{Amount::kTotMntRetenido, "-30"}, {Amount::kTotMntCredFisc, "5"}}),
         thirdParty(cfe(151, "A", 1, 1,
                        {{Amount::kTotMntNoGrv, "10"},
                         {Amount::kTotMntIVAenSusp, "2"},
                         {Amount::kTotMntTotal, "12"},
                         {Amount::kTotMntRetenido, "1"},
                         {Amount::kTotMntExpyAsim, "9"}})),
         cfe(282, "A", 1, 4, {{Amount::kTotMntRetenido, "3"}}),
     },
     {
         summary(121, {item(kDay, 1, {{Amount::kTotMntExpyAsim, "1000"}, {Amount::kTotMntTotal, "1000"}}, 0, 0, true)},
                 1, 0, 0, 1, {{"A", 1, 1}}),
         summary(181, {item(kDay, 1, {}), item(kDay, 2, {})}, 3, 0, 1, 2, {{"A", 1, 3}}, {{"A", 3, 3}}),
         summary(124, {item(kDay, 1, {{Amount::kTotMntExpyAsim, "-5"}, {Amount::kTotMntTotal, "-5"}})}, 1, 0, 0, 1,
                 {{"A", 1, 1}}),
         summary(182, {item(kDay, 1, {{Amount::kTotMntRetenido, "70"}, {Amount::kTotMntCredFisc, "5"}})}, 2, 0, 0, 2,
                 {{"A", 1, 2}}),
         contingencySummary(282, {item(kDay, 4, {{Amount::kTotMntRetenido, "3"}})}, 1),
         summary(151,
                 {item(kDay, 1,
                       {{Amount::kTotMntNoGrv, "10"},
                        {Amount::kTotMntIVAenSusp, "2"},
                        {Amount::kTotMntTotal, "12"},
                        {Amount::kTotMntRetenido, "1"}})},
                 1, 0, 0, 1, {{"A", 1, 1}}),
     },
     9},
    {"only numbers annulled: no Montos",
     {annulled(111, "C", 4), annulled(111, "C", 5)},
     {summary(111, {}, 2, 0, 2, 0, {{"C", 4, 5}}, {{"C", 4, 5}})},
     2},
    {"a day without CFEs", {onDay(cfe(101, "A", 1, 1), "2026-05-12")}, {}, 0, 1},
};

TEST_F(ReportTest, SetsOfCfesGiveTheirTotalsCountsAndRanges) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE(c.name);
    std::string why;
    std::size_t ignored = 99;
    const auto report = xc::formats::summarizeReport(c.entries, kRuc, options(), &why, &ignored);
    ASSERT_TRUE(report) << why;
    EXPECT_EQ(report->types, c.want);
    EXPECT_EQ(report->cantComprobantes, c.cantComprobantes);
    EXPECT_EQ(ignored, c.ignored);
    EXPECT_EQ(report->rucEmisor, kRuc);
    EXPECT_EQ(report->fechaResumen, kDay);

    // The library's build signs and validates it; peers agree; it reads back.
    const auto build = xc::formats::buildReport(*context, c.entries, options());
    ASSERT_TRUE(build.ok()) << (build.refusals.empty() ? "" : build.refusals[0]);
    EXPECT_EQ(build.report, *report);
    EXPECT_EQ(build.validation.verdict, xc::formats::ValidationVerdict::kValid);
    checkedByPeers(build.text);
    const auto reread = xc::formats::readReport(build.text, &why);
    ASSERT_TRUE(reread) << why;
    EXPECT_EQ(*reread, *report);
  }
}

TEST_F(ReportTest, ADayWithoutCfesHasItsReport) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const auto build = xc::formats::buildReport(*context, std::vector<ReportEntry>{}, options());
  ASSERT_TRUE(build.ok()) << (build.refusals.empty() ? "" : build.refusals[0]);
  checkedByPeers(build.text);
  const std::string& text = build.text;
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Reporte xmlns=\"http://cfe.dgi.gub.uy\"", 0), 0u);
  const std::string caratula = xc::gettoken(text, "Caratula", 1);
  EXPECT_EQ(caratula.rfind("<Caratula version=\"1.0\"><RUCEmisor>214563210012</RUCEmisor><FechaResumen>2026-05-11"
                           "</FechaResumen><SecEnvio>1</SecEnvio><TmstFirmaEnv>",
                           0),
            0u)
      << caratula;
  EXPECT_NE(caratula.find("</TmstFirmaEnv><CantComprobantes>0</CantComprobantes></Caratula>"), std::string::npos);
  EXPECT_EQ(text.find("Rsmn_"), std::string::npos);
  // The signature is the Reporte's last child and carries the certificate.
  EXPECT_NE(text.find("<X509Certificate>" + context->x509certificate() +
                      "</X509Certificate></X509Data></KeyInfo>"
                      "</Signature></Reporte>"),
            std::string::npos);
  const auto reread = xc::formats::readReport(text);
  ASSERT_TRUE(reread);
  EXPECT_TRUE(reread->types.empty());
  EXPECT_EQ(reread->cantComprobantes, 0u);
}

TEST_F(ReportTest, TheSequenceAndIdEmisorAreWritten) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  auto o = options();
  o.secEnvio = 2;
  o.idEmisor = 4711;
  const auto build = xc::formats::buildReport(*context, std::vector<ReportEntry>{}, o);
  ASSERT_TRUE(build.ok()) << (build.refusals.empty() ? "" : build.refusals[0]);
  EXPECT_NE(build.text.find("</FechaResumen><IDEmisor>4711</IDEmisor><SecEnvio>2</SecEnvio>"), std::string::npos);
  checkedByPeers(build.text);
}

// --- Exact amounts ---------------------------------------------------------------

TEST(ReportDecimals, ParsedAndWrittenExactly) {
  struct Case {
    const char* text;
    int scale;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"0.10", 2, 10},
      {"0.1", 2, 10},
      {" 12 ", 2, 1200},
      {"-0.05", 2, -5},
      {"+.5", 2, 50},
      {"7.", 2, 700},
      {"1.230", 2, 123},
      {"1.235", 2, std::nullopt},
      {".", 2, std::nullopt},
      {"", 2, std::nullopt},
      {"1e3", 2, std::nullopt},
      {"1,5", 2, std::nullopt},
      {"--1", 2, std::nullopt},
      {"0x10", 2, std::nullopt},
      {"000000000000000000000042", 2, 4200},
      {"999999999999999.99", 2, 99999999999999999},
      {"1000000000000000", 2, std::nullopt},
      {"38.123", 3, 38123},
      {"6.1234", 4, 61234},
      {"10", 3, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(xc::formats::parseDecimal(c.text, c.scale, xc::formats::kMaxAmount), c.want);
  }
  struct Written {
    std::int64_t units;
    int scale;
    const char* want;
  };
  const Written written[] = {{0, 2, "0"},
                             {42000, 2, "420"},
                             {58445091, 2, "584450.91"},
                             {554054010, 2, "5540540.10"},
                             {-5, 2, "-0.05"},
                             {10000, 3, "10"},
                             {10500, 3, "10.5"},
                             {61234, 4, "6.1234"},
                             {99999999999999999, 2, "999999999999999.99"},
                             {INT64_MIN, 2, "-92233720368547758.08"}};
  for (const auto& w : written) EXPECT_EQ(xc::formats::formatDecimal(w.units, w.scale), w.want);
}

TEST_F(ReportTest, AmountsAreSummedExactly) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  std::vector<ReportEntry> entries;
  for (std::uint32_t n = 1; n <= 3; ++n)
    entries.push_back(cfe(111, "A", n, 1, {{Amount::kTotMntNoGrv, "0.10"}, {Amount::kTotMntTotal, "0.10"}}));
  entries.push_back(cfe(111, "A", 4, 1, {{Amount::kTotMntNoGrv, "0.20"}, {Amount::kTotMntTotal, "0.20"}}));
  // A thousand CFEs of 0.01 make 10.00, not 9.999999.
  for (std::uint32_t n = 5; n < 1005; ++n) entries.push_back(cfe(112, "A", n, 1, {{Amount::kTotMntTotal, "0.01"}}));
  const auto build = xc::formats::buildReport(*context, entries, options());
  ASSERT_TRUE(build.ok()) << (build.refusals.empty() ? "" : build.refusals[0]);
  EXPECT_NE(build.text.find("<TotMntNoGrv>0.50</TotMntNoGrv>"), std::string::npos);
  EXPECT_NE(build.text.find("<TotMntTotal>0.50</TotMntTotal>"), std::string::npos);
  EXPECT_NE(build.text.find("<TotMntTotal>10</TotMntTotal>"), std::string::npos);
  ASSERT_EQ(build.report.types.size(), 2u);
  EXPECT_EQ(build.report.types[0].montos.at(0).amounts[amountIndex(Amount::kTotMntTotal)], 50);
  EXPECT_EQ(build.report.types[1].montos.at(0).amounts[amountIndex(Amount::kTotMntTotal)], 1000);
  EXPECT_EQ(build.report.types[1].rngDocsUtil, (std::vector<NumberRange>{{"A", 5, 1004}}));
}

// --- The UI threshold ------------------------------------------------------------

TEST_F(ReportTest, TheUiThresholdCountsTotalsWithoutIva) {
  // 5000 UI of 6.0000 pesos: 30000 pesos without IVA is not above, 30000.01 is.
  const std::vector<ReportEntry> entries = {
      cfe(101, "A", 1, 1,
          {{Amount::kTotMntIVATasaBas, "30000"}, {Amount::kMntIVATasaBas, "6600"}, {Amount::kTotMntTotal, "36600"}}),
      cfe(101, "A", 2, 1,
          {{Amount::kTotMntIVATasaBas, "30000.01"},
           {Amount::kMntIVATasaBas, "6600"},
           {Amount::kTotMntTotal, "36600.01"}}),
      cfe(201, "A", 3, 1, {{Amount::kTotMntNoGrv, "30000.01"}, {Amount::kTotMntTotal, "30000.01"}}),
      flagged(cfe(101, "A", 4, 1, {{Amount::kTotMntTotal, "1000000"}}), false),
      annulled(101, "A", 5),
  };
  std::string why;
  auto report = xc::formats::summarizeReport(entries, kRuc, options(), &why);
  ASSERT_TRUE(report) << why;
  ASSERT_EQ(report->types.size(), 2u);
  EXPECT_EQ(report->types[0].cantDocsMayTopeUi, 1u);
  EXPECT_EQ(report->types[1].cantDocsMayTopeUi, 1u);

  auto o = options();
  o.uiThreshold = 4000;  // 24000 pesos
  report = xc::formats::summarizeReport(entries, kRuc, o, &why);
  ASSERT_TRUE(report) << why;
  EXPECT_EQ(report->types[0].cantDocsMayTopeUi, 2u);

  // Without the UI's value only the flagged and annulled ones can be told.
  o.uiValue.reset();
  EXPECT_FALSE(xc::formats::summarizeReport(entries, kRuc, o, &why));
  EXPECT_EQ(why, "101 A 1: whether it passes 4000 UI cannot be told without the UI's value in pesos");
  report = xc::formats::summarizeReport({entries[3], entries[4]}, kRuc, o, &why);
  ASSERT_TRUE(report) << why;
  EXPECT_EQ(report->types[0].cantDocsMayTopeUi, 0u);
  // e-Facturas count none: no UI value needed.
  EXPECT_TRUE(xc::formats::summarizeReport({cfe(111, "A", 1, 1, {{Amount::kTotMntTotal, "99999"}})}, kRuc, o, &why))
      << why;
}

// --- What the summary refuses ----------------------------------------------------

TEST_F(ReportTest, SummariesDgisSchemaWouldRefuseAreRefused) {
  auto big = cfe(111, "A", 1, 1, {{Amount::kTotMntTotal, "999999999999999.99"}});
  auto badSerie = cfe(111, "A", 3, 1);
  badSerie.serie = "a";
  auto badNumber = cfe(111, "A", 1, 1);
  badNumber.nro = 10000000;
  auto badDate = cfe(111, "A", 1, 1);
  badDate.fecha = "2026-02-30";
  auto badBranch = cfe(111, "A", 1, 10000);
  auto otherIssuer = cfe(111, "A", 1, 1);
  otherIssuer.rucEmisor = "219999830019";
  auto noIssuer = cfe(111, "A", 1, 1);
  noIssuer.rucEmisor.clear();
  struct Case {
    const char* name;
    std::vector<ReportEntry> entries;
    const char* why;  // empty: accepted
    std::string date = kDay;
    unsigned sec = 1;
  };
  const Case cases[] = {
      {"a date out of the schema's range",
       {},
       "the report's date 2010-01-01 is not a date from 2011-10-01",
       "2010-01-01"},
      {"no date", {}, "the report's date  is not a date", ""},
      {"a sequence of three digits", {}, "the report's sequence 100 is not 0 to 99", kDay, 100},
      {"an unknown type", {cfe(999, "A", 1, 1)}, "type 999 is none the daily report has"},
      {"another issuer", {otherIssuer}, "111 A 1: its issuer 219999830019 is not the report's 214563210012"},
      {"an entry without issuer", {noIssuer}, ""},
      {"twice", {cfe(111, "A", 1, 1), annulled(111, "A", 1)}, "111 A 1: given twice"},
      {"a series in lower case", {badSerie}, "111 a 3: its series or number is none"},
      {"a number of eight digits", {badNumber}, "111 A 10000000: its series or number is none"},
      {"no such day", {badDate}, "111 A 1: its date 2026-02-30 is not a date DGI's schema admits"},
      {"a branch of five digits", {badBranch}, "111 A 1: its branch is not 0 to 9999"},
      {"a sum past the largest amount",
       {big, cfe(111, "A", 2, 1, {{Amount::kTotMntTotal, "0.01"}})},
       "Rsmn_Fac: the sum of TotMntTotal on 2026-05-11 passes the largest amount"},
      {"a negative sum where no sign is admitted",
       {cfe(121, "A", 1, 1, {{Amount::kTotMntExpyAsim, "-1"}, {Amount::kTotMntTotal, "1"}})},
       "Rsmn_Fac_Exp: the sum of TotMntExpyAsim on 2026-05-11 is negative"},
      {"a negative sum where a sign is admitted", {cfe(182, "A", 1, 1, {{Amount::kTotMntRetenido, "-1"}})}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options(c.date.c_str());
    o.secEnvio = c.sec;
    std::string why;
    const auto report = xc::formats::summarizeReport(c.entries, kRuc, o, &why);
    if (std::string_view(c.why).empty()) {
      EXPECT_TRUE(report) << why;
      continue;
    }
    EXPECT_FALSE(report);
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
  std::string why;
  EXPECT_FALSE(xc::formats::summarizeReport({}, "21456321001", options(), &why));
  EXPECT_EQ(why, "the issuer's RUC 21456321001 is not 12 digits");
}

// --- The facts of one CFE --------------------------------------------------------

// cfesOf gives each CFE element of DGI's sample envelope (each declares its
// own prefix), in order.
std::vector<std::string> cfesOf(const std::string& envelope) {
  std::vector<std::string> out;
  for (size_t at = envelope.find("<ns0:CFE "); at != std::string::npos; at = envelope.find("<ns0:CFE ", at)) {
    const size_t end = envelope.find("</ns0:CFE>", at) + 10;
    out.push_back(envelope.substr(at, end - at));
    at = end;
  }
  return out;
}

TEST_F(ReportTest, DgisCfesReadIntoTheirFacts) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const auto cfes = cfesOf(xctest::dgiSample("Sob_219999830019_Ej_Mod_19072016.xml"));
  ASSERT_EQ(cfes.size(), 8u);
  std::vector<ReportEntry> entries;
  for (const auto& text : cfes) {
    std::string why;
    auto entry = xc::formats::readReportEntry(text, "ISO-8859-1", &why);
    ASSERT_TRUE(entry) << why;
    entries.push_back(std::move(*entry));
  }
  const ReportEntry& ticket = entries[0];
  EXPECT_EQ(ticket.tipo, 101);
  EXPECT_EQ(ticket.serie, "A");
  EXPECT_EQ(ticket.nro, 1u);
  EXPECT_EQ(ticket.reportDay, "2016-07-19");
  EXPECT_EQ(ticket.fecha, "2013-05-11");
  EXPECT_EQ(ticket.sucursal, 1);
  EXPECT_EQ(ticket.rucEmisor, "219999830019");
  EXPECT_FALSE(ticket.annulled);
  EXPECT_FALSE(ticket.aboveUiThreshold);
  EXPECT_EQ(ticket.amounts, amounts({{Amount::kTotMntNoGrv, "420"},
                                     {Amount::kTotMntIVATasaMin, "360"},
                                     {Amount::kTotMntIVATasaBas, "137704.92"},
                                     {Amount::kMntIVATasaMin, "36"},
                                     {Amount::kMntIVATasaBas, "30295.08"},
                                     {Amount::kTotMntTotal, "168816"}}));
  EXPECT_EQ(ticket.ivaTasaMin, 10000);
  EXPECT_EQ(ticket.ivaTasaBas, 22000);
  std::vector<int> types;
  for (const auto& e : entries) types.push_back(e.tipo);
  EXPECT_EQ(types, (std::vector<int>{101, 102, 103, 111, 112, 181, 281, 182}));
  EXPECT_EQ(entries[6].serie, "XA");
  EXPECT_EQ(entries[6].nro, 953001u);
  EXPECT_EQ(entries[7].amounts, amounts({{Amount::kTotMntRetenido, "55000"}}));

  // Their report: the e-Ticket and its credit note pass 30000 pesos without
  // IVA, the debit note (24790.16) does not; the contingency e-Remito is a
  // CFC emitted.
  std::string why;
  const auto report = xc::formats::summarizeReport(entries, "219999830019", options("2016-07-19"), &why);
  ASSERT_TRUE(report) << why;
  EXPECT_EQ(report->cantComprobantes, 8u);
  ASSERT_EQ(report->types.size(), 8u);
  EXPECT_EQ(report->types[0].cantDocsMayTopeUi, 1u);
  EXPECT_EQ(report->types[0].montos.at(0).fecha, "2013-05-11");
  EXPECT_EQ(report->types[1].cantDocsMayTopeUi, 1u);
  EXPECT_EQ(report->types[2].cantDocsMayTopeUi, 0u);
  EXPECT_EQ(report->types[6].tipo, 281);
  EXPECT_EQ(report->types[6].cantCfcEmi, 1u);
  checkedByPeers(signedReport(*report));
}

// A CFE of DGI's form, unsigned: the reader does not look at signatures.
std::string invoice(const std::string& totales, const std::string& idDocExtra = "",
                    const std::string& element = "eFact", const std::string& tipo = "111") {
  return "<CFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><" + element +
         "><TmstFirma>2026-05-11T23:59:00-03:00</TmstFirma><Encabezado><IdDoc><TipoCFE>" + tipo +
         "</TipoCFE><Serie>B</Serie><Nro>0042</Nro><FchEmis>2026-05-10</FchEmis>" + idDocExtra +
         "</IdDoc><Emisor><RUCEmisor>214563210012</RUCEmisor><RznSoc>E</RznSoc><CdgDGISucur>12</CdgDGISucur>"
         "</Emisor><Totales>" +
         totales + "</Totales></Encabezado></" + element + "></CFE>";
}

TEST(ReportEntryReading, CurrenciesAreConvertedToPesosOncePerCfe) {
  struct Case {
    const char* name;
    std::string totales;
    AmountList want;
  };
  const Case cases[] = {
      {"pesos",
       "<TpoMoneda>UYU</TpoMoneda><MntNoGrv>0.10</MntNoGrv><MntTotal>0.10</MntTotal>",
       {{Amount::kTotMntNoGrv, "0.10"}, {Amount::kTotMntTotal, "0.10"}}},
      {"dollars",
       "<TpoMoneda>USD</TpoMoneda><TpoCambio>38.123</TpoCambio><MntNetoIVATasaBasica>100.00"
       "</MntNetoIVATasaBasica><MntIVATasaBasica>22.00</MntIVATasaBasica><MntTotal>122.00</MntTotal>",
       {{Amount::kTotMntIVATasaBas, "3812.30"}, {Amount::kMntIVATasaBas, "838.71"}, {Amount::kTotMntTotal, "4651.01"}}},
      {"half a hundredth, away from zero",
       "<TpoMoneda>EUR</TpoMoneda><TpoCambio>0.5</TpoCambio><MntNoGrv>0.01</MntNoGrv><MntTotRetenido>-0.01"
       "</MntTotRetenido><MntTotal>0.03</MntTotal>",
       {{Amount::kTotMntNoGrv, "0.01"}, {Amount::kTotMntRetenido, "-0.01"}, {Amount::kTotMntTotal, "0.02"}}},
      {"indexed units",
       "<TpoMoneda>UYI</TpoMoneda><TpoCambio>6.123</TpoCambio><MntTotal>10000</MntTotal>",
       {{Amount::kTotMntTotal, "61230"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto entry = xc::formats::readReportEntry(invoice(c.totales), {}, &why);
    ASSERT_TRUE(entry) << why;
    EXPECT_EQ(entry->amounts, amounts(c.want));
    EXPECT_EQ(entry->tipo, 111);
    EXPECT_EQ(entry->serie, "B");
    EXPECT_EQ(entry->nro, 42u);
    EXPECT_EQ(entry->fecha, "2026-05-10");
    EXPECT_EQ(entry->reportDay, "2026-05-11");
    EXPECT_EQ(entry->sucursal, 12);
  }
  const auto third =
      xc::formats::readReportEntry(invoice("<MntTotal>1</MntTotal>", "<IndPagCta3ros>1</IndPagCta3ros>"));
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->pagCta3ros);
}

TEST(ReportEntryReading, WhatIsNotACfeOfTheReportIsRefused) {
  const std::string total = "<TpoMoneda>UYU</TpoMoneda><MntTotal>1</MntTotal>";
  std::string noSerie = invoice(total);
  noSerie.replace(noSerie.find("<Serie>B</Serie>"), 16, "");
  std::string badDate = invoice(total);
  badDate.replace(badDate.find("2026-05-10"), 10, "2026-13-01");
  std::string badRuc = invoice(total);
  badRuc.replace(badRuc.find("214563210012"), 12, "2145632100");
  std::string noTotales = invoice(total);
  noTotales.replace(noTotales.find("<Totales>"), 9, "<Other>");
  noTotales.replace(noTotales.find("</Totales>"), 10, "</Other>");
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"not XML", "<CFE>", "not XML: "},
      {"another root", "<EnvioCFE/>", "its root element is not a CFE"},
      {"empty", "<CFE/>", "the CFE holds no document element"},
      {"a type the report has not", invoice(total, "", "eFact", "999"), "its TipoCFE 999 is none the daily report has"},
      {"a type in another element", invoice(total, "", "eTck"), "its TipoCFE 111 does not go in an element eTck"},
      {"no series", noSerie, "the CFE has no IdDoc/Serie"},
      {"no such date", badDate, "its FchEmis 2026-13-01 is not a date YYYY-MM-DD"},
      {"a RUC of ten digits", badRuc, "its RUCEmisor 2145632100 is not 12 digits"},
      {"dollars without a rate", invoice("<TpoMoneda>USD</TpoMoneda><MntTotal>1</MntTotal>"),
       "its TpoMoneda USD comes without TpoCambio"},
      {"an amount of three decimals", invoice("<TpoMoneda>UYU</TpoMoneda><MntTotal>1.001</MntTotal>"),
       "its Totales/MntTotal is not an amount of up to two decimals"},
      {"a rate of zero", invoice("<TpoMoneda>UYU</TpoMoneda><IVATasaMin>0</IVATasaMin><MntTotal>1</MntTotal>"),
       "its Totales/IVATasaMin is not a rate above 0"},
      {"too much once converted",
       invoice("<TpoMoneda>USD</TpoMoneda><TpoCambio>40</TpoCambio><MntTotal>999999999999999</MntTotal>"),
       "its Totales/MntTotal in pesos passes the largest amount"},
      {"IndPagCta3ros other than 1", invoice(total, "<IndPagCta3ros>2</IndPagCta3ros>"), "its IndPagCta3ros is not 1"},
      {"no Totales", noTotales, "the CFE has no Encabezado/Totales"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(xc::formats::readReportEntry(c.text, {}, &why));
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
}

// --- From signed CFEs ------------------------------------------------------------

TEST_F(ReportTest, SignedCfesMakeTheReportOfTheDayTheyWereSigned) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  std::string day;
  const std::string tmst = xctest::recentTmstFirma(&day);
  auto sign = [&](const std::string& cfes) {
    const std::string out = xc::xCryptoSign(*context, 1, "<Lote>" + cfes + "</Lote>", "CFE", 0);
    EXPECT_FALSE(out.empty()) << xc::lastSigningError();
    return out;
  };
  const std::string first = sign(xctest::eTicket(1, kRuc, tmst) + xctest::eTicket(2, kRuc, tmst));
  const std::string gap = sign(xctest::eTicket(4, kRuc, tmst));
  // Signed two days before: another day's report.
  const std::time_t before = std::time(nullptr) - 2 * 86400 - 3 * 3600;
  std::tm fields{};
  gmtime_r(&before, &fields);
  char earlier[32];
  std::strftime(earlier, sizeof earlier, "%Y-%m-%dT%H:%M:%S-03:00", &fields);
  const std::string older = sign(xctest::eTicket(9, kRuc, earlier));
  // The envelope of the first two carries the same CFEs again.
  const auto envelopes = xc::formats::buildEnvelopes(*context, {{"uno.xml", first}}, 7, scratch.path());
  ASSERT_TRUE(envelopes.ok());

  auto o = options();
  o.date = day;
  const auto build = xc::formats::buildReport(
      *context,
      {{"uno.xml", first}, {"gap.xml", gap}, {"older.xml", older}, {"sobre.xml", envelopes.envelopes[0].text}}, o);
  ASSERT_TRUE(build.ok()) << (build.refusals.empty() ? "" : build.refusals[0]);
  EXPECT_EQ(build.ignored, 1u);
  checkedByPeers(build.text);
  const auto report = xc::formats::readReport(build.text);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->cantComprobantes, 3u);
  ASSERT_EQ(report->types.size(), 1u);
  const TypeSummary& t = report->types[0];
  EXPECT_EQ(t.tipo, 101);
  EXPECT_EQ(t.rngDocsUtil, (std::vector<NumberRange>{{"A", 1, 2}, {"A", 4, 4}}));
  ASSERT_EQ(t.montos.size(), 1u);
  EXPECT_EQ(t.montos[0],
            item(day.c_str(), 1,
                 {{Amount::kTotMntIVATasaBas, "300"}, {Amount::kMntIVATasaBas, "66"}, {Amount::kTotMntTotal, "366"}}, 0,
                 22000));

  // The day of the older one has its own report.
  o.date = std::string(earlier, 10);
  const auto olderBuild = xc::formats::buildReport(*context, {{"older.xml", older}}, o);
  ASSERT_TRUE(olderBuild.ok()) << (olderBuild.refusals.empty() ? "" : olderBuild.refusals[0]);
  EXPECT_EQ(olderBuild.report.cantComprobantes, 1u);
  EXPECT_EQ(olderBuild.report.types.at(0).rngDocsUtil, (std::vector<NumberRange>{{"A", 9, 9}}));
}

TEST_F(ReportTest, CfesDgiWouldRefuseMakeNoReport) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string tmst = xctest::recentTmstFirma();
  const std::string good = xc::xCryptoSign(*context, 1, "<L>" + xctest::eTicket(1, kRuc, tmst) + "</L>", "CFE", 0);
  const std::string otherIssuer =
      xc::xCryptoSign(*context, 1, "<L>" + xctest::eTicket(2, "219999830019", tmst) + "</L>", "CFE", 0);
  std::string tampered = xc::xCryptoSign(*context, 1, "<L>" + xctest::eTicket(3, kRuc, tmst) + "</L>", "CFE", 0);
  tampered.replace(tampered.find("<MntTotal>122.00<"), 17, "<MntTotal>999.00<");
  const std::string sameNumber = xc::xCryptoSign(
      *context, 1,
      "<L>" + xctest::eTicket(1, kRuc, tmst).replace(xctest::eTicket(1, kRuc, tmst).find("Caf"), 3, "Te") + "</L>",
      "CFE", 0);
  struct Case {
    const char* name;
    std::vector<xc::formats::SignedDocument> documents;
    const char* refusal;
  };
  const Case cases[] = {
      {"another issuer",
       {{"a.xml", good}, {"r.xml", otherIssuer}},
       "r.xml (101 A 2): its RUCEmisor 219999830019 is not the RUC of the context's"},
      {"tampered", {{"t.xml", tampered}}, "t.xml (101 A 3): its signature does not verify"},
      {"the same number, other bytes",
       {{"a.xml", good}, {"b.xml", sameNumber}},
       "b.xml (101 A 1): another CFE of the same type, series and number was given"},
      {"no CFE", {{"n.xml", "<Lote/>"}}, "n.xml: it holds no CFE element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto build = xc::formats::buildReport(*context, c.documents, options());
    EXPECT_FALSE(build.ok());
    EXPECT_TRUE(build.text.empty());
    ASSERT_EQ(build.refusals.size(), 1u);
    EXPECT_EQ(build.refusals[0].rfind(c.refusal, 0), 0u) << build.refusals[0];
  }
}

TEST_F(ReportTest, AContextWithoutRucMakesNoReport) {
  auto noRuc = xc::xCrypOpen(pki.noRuc.pem, pki.noRuc.password);
  ASSERT_TRUE(noRuc);
  const auto build = xc::formats::buildReport(*noRuc, std::vector<ReportEntry>{}, options());
  EXPECT_FALSE(build.ok());
  ASSERT_EQ(build.refusals.size(), 1u);
  EXPECT_EQ(build.refusals[0], "the context's certificate names no RUC (serialNumber RUC and 12 digits)");
}

TEST(ReportReading, WhatIsNotAReportIsRefused) {
  const std::string caratula =
      "<Caratula version=\"1.0\"><RUCEmisor>214563210012</RUCEmisor><FechaResumen>2026-05-11</FechaResumen>"
      "<SecEnvio>1</SecEnvio><TmstFirmaEnv>2026-05-12T00:00:00-03:00</TmstFirmaEnv><CantComprobantes>0"
      "</CantComprobantes></Caratula>";
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"not XML", "<Reporte>", "not XML: "},
      {"another root", "<ACKRepDiario/>", "its root element is not a Reporte"},
      {"no Caratula", "<Reporte/>", "/Reporte: no Caratula"},
      {"an unknown summary", "<Reporte>" + caratula + "<Rsmn_X/></Reporte>", "/Reporte/Rsmn_X: no summary"},
      {"the wrong TipoComp", "<Reporte>" + caratula + "<Rsmn_Tck><TipoComp>102</TipoComp></Rsmn_Tck></Reporte>",
       "/Reporte/Rsmn_Tck: its TipoComp is not 101"},
      {"a wrong amount",
       "<Reporte>" + caratula +
           "<Rsmn_Fac><TipoComp>111</TipoComp><RsmnData><Montos><Mnts_FyT_Item><Fecha>2026-05-11</Fecha><CodSuc>1"
           "</CodSuc><TotMntTotal>1,5</TotMntTotal></Mnts_FyT_Item></Montos></RsmnData></Rsmn_Fac></Reporte>",
       "/Reporte/Rsmn_Fac/RsmnData/Montos/Mnts_FyT_Item/TotMntTotal: not an amount"},
      {"an item of another shape",
       "<Reporte>" + caratula +
           "<Rsmn_Rem><TipoComp>181</TipoComp><RsmnData><Montos><Mnts_FyT_Item/></Montos></RsmnData></Rsmn_Rem>"
           "</Reporte>",
       "/Reporte/Rsmn_Rem/RsmnData/Montos/Mnts_FyT_Item: not an Mnts_Rem_Item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(xc::formats::readReport(c.text, &why));
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
}

}  // namespace
