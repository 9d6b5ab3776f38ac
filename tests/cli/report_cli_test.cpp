// The tool's report command: signed CFEs from files become the day's signed
// report, which xmllint validates against DGI's schema and xmlsec1 verifies;
// a day without CFEs; CFEs refused; the command line's faults.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture.h"
#include "cli_fixture.h"
#include "dgi_material.h"
#include "pki/elements.h"
#include "test_pki.h"

namespace {

using xctest::run;

// The tool run in the scratch folder, without the schema setting of the
// environment; standard error goes to err.txt.
class ReportCliTest : public xctest::CliFixture {
 protected:
  ReportCliTest() : CliFixture({"XCRYPTO_SCHEMA_DIR"}) {}
  void SetUp() override {
    CliFixture::SetUp();
    tmst = xctest::recentTmstFirma(&day);
  }
  // signed_ writes FILE of e-Tickets, signed by the tool.
  void signed_(const std::string& file, std::initializer_list<int> numbers, const std::string& ruc = "214563210012") {
    std::string doc = "<Lote>";
    for (int n : numbers) doc += xctest::eTicket(n, ruc, tmst);
    xctest::writeText(scratch.file("plain.xml"), doc + "</Lote>");
    ASSERT_EQ(cli(kCert + "sign plain.xml > " + file), 0) << err();
  }
  // peersAccept checks a report file with xmllint and xmlsec1.
  void peersAccept(const std::string& file) {
    std::string log;
    EXPECT_EQ(
        run("xmllint --noout --nonet --schema " + xctest::dgiSchemas() + "/ReporteDiarioCFE.xsd " + file + " 2>&1",
            &log),
        0)
        << log;
    EXPECT_EQ(run("xmlsec1 --verify --trusted-pem " + pki.caPem + " " + file + " 2>&1", &log), 0) << log;
    EXPECT_EQ(log.rfind("OK", 0), 0u) << log;
  }
  const std::string kSchemas = "--schemas " + xctest::dgiSchemas() + " ";
  std::string tmst, day;
};

TEST_F(ReportCliTest, SignedCfesMakeTheDaysSignedReport) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  signed_("uno.xml", {1, 2});
  signed_("dos.xml", {4});
  ASSERT_EQ(cli(kCert + "envelope --idemisor 3 uno.xml > sobre.xml"), 0) << err();
  std::string out;
  // The envelope repeats the CFEs of uno.xml: each is taken once.
  ASSERT_EQ(cli(kCert + "report --date " + day + " --seq 2 --ui-value 6.1234 " + kSchemas +
                "uno.xml dos.xml sobre.xml > reporte.xml"),
            0)
      << err();
  EXPECT_EQ(err(), "");
  peersAccept("reporte.xml");
  const std::string report = xc::readstringfromfile(scratch.file("reporte.xml"));
  EXPECT_NE(report.find("<RUCEmisor>214563210012</RUCEmisor><FechaResumen>" + day +
                        "</FechaResumen><SecEnvio>2"
                        "</SecEnvio>"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("<CantComprobantes>3</CantComprobantes>"), std::string::npos);
  EXPECT_NE(report.find("<Rsmn_Tck><TipoComp>101</TipoComp><RsmnData><Montos><Mnts_FyT_Item><Fecha>" + day +
                        "</Fecha><CodSuc>1</CodSuc>"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("<TotMntTotal>366</TotMntTotal>"), std::string::npos);
  EXPECT_NE(report.find("<CantDocsUtil>3</CantDocsUtil><CantDocsMay_topeUI>0</CantDocsMay_topeUI><CantDocsAnulados>0"
                        "</CantDocsAnulados><CantDocsEmi>3</CantDocsEmi><RngDocsUtil><RDU_Item><Serie>A</Serie>"
                        "<NroDesde>1</NroDesde><NroHasta>2</NroHasta></RDU_Item><RDU_Item><Serie>A</Serie><NroDesde>4"
                        "</NroDesde><NroHasta>4</NroHasta></RDU_Item></RngDocsUtil>"),
            std::string::npos)
      << report;
  EXPECT_EQ(cli("validate " + kSchemas + "reporte.xml", &out), 0) << err();
  EXPECT_EQ(out, "reporte.xml: ok\n");

  // The same CFEs on the report of another day are left out.
  const std::string otherDay = day == "2026-01-02" ? "2026-01-03" : "2026-01-02";
  ASSERT_EQ(cli(kCert + "report --date " + otherDay + " " + kSchemas + "uno.xml > otro.xml"), 0) << err();
  EXPECT_EQ(err(), "xcrypto: report: 2 CFEs of other days left out\n");
  EXPECT_NE(xc::readstringfromfile(scratch.file("otro.xml")).find("<CantComprobantes>0</CantComprobantes>"),
            std::string::npos);
  peersAccept("otro.xml");
}

TEST_F(ReportCliTest, ADayWithoutCfesHasItsReport) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  ASSERT_EQ(cli(kCert + "report --date 2026-01-02 " + kSchemas + "> vacio.xml"), 0) << err();
  EXPECT_EQ(err(), "");
  const std::string report = xc::readstringfromfile(scratch.file("vacio.xml"));
  EXPECT_NE(report.find("<FechaResumen>2026-01-02</FechaResumen><SecEnvio>1</SecEnvio>"), std::string::npos) << report;
  EXPECT_NE(report.find("<CantComprobantes>0</CantComprobantes></Caratula><Signature"), std::string::npos) << report;
  peersAccept("vacio.xml");

  // Without a schema folder the report is written and standard error says
  // it was not validated.
  ASSERT_EQ(cli(kCert + "report --date 2026-01-02 > sin.xml"), 0) << err();
  EXPECT_NE(err().find("report: not validated: no schema folder"), std::string::npos) << err();
  peersAccept("sin.xml");
}

TEST_F(ReportCliTest, RefusedCfesAndWrongUsageExitWithTheirStatusAndReason) {
  signed_("uno.xml", {1});
  signed_("ajeno.xml", {2}, "219999830019");
  struct Case {
    const char* name;
    std::string args;
    int status;
    const char* err;  // a line standard error holds
  };
  const Case cases[] = {
      {"another issuer", "report --date " + day + " --ui-value 6 uno.xml ajeno.xml", 1,
       "xcrypto: report: ajeno.xml (101 A 2): its RUCEmisor 219999830019 is not the RUC of the context's"},
      {"e-Tickets without the UI's value", "report --date " + day + " uno.xml", 1,
       "xcrypto: report: 101 A 1: whether it passes 5000 UI cannot be told without the UI's value in pesos"},
      {"a date out of the schema's range", "report --date 2010-01-01", 1,
       "xcrypto: report: the report's date 2010-01-01 is not a date from 2011-10-01 to 2050-12-31"},
      {"a missing file", "report --date " + day + " nada.xml", 1, "nada.xml"},
      {"no date", "report uno.xml", 2, "report needs --date YYYY-MM-DD"},
      {"a date of another form", "report --date 2026-5-1", 2, "--date is a date YYYY-MM-DD"},
      {"a sequence of three digits", "report --date " + day + " --seq 100", 2, "--seq is a whole number from 0 to 99"},
      {"a UI of no value", "report --date " + day + " --ui-value 0", 2, "--ui-value is the value of one UI"},
      {"a threshold of none", "report --date " + day + " --ui-threshold 0", 2, "--ui-threshold is a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(cli(kCert + c.args, &out), c.status) << err();
    EXPECT_EQ(out, "");
    EXPECT_NE(err().find(c.err), std::string::npos) << err();
  }
  std::string out;
  EXPECT_EQ(cli("report --date " + day, &out), 2);
  EXPECT_NE(err().find("no certificate"), std::string::npos) << err();
}

}  // namespace
