// DGI's content rules through the tool: validate checks the schema, then the
// rules, one line a finding.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "cli_fixture.h"
#include "dgi_material.h"

namespace {

class RulesCliTest : public xctest::CliFixture {
 protected:
  RulesCliTest() : CliFixture({"XCRYPTO_SCHEMA_DIR", "XCRYPTO_CA_FILE", "XCRYPTO_STORE", "XCRYPTO_RULES_TOLERANCE"}) {}
  // signed_ writes FILE, the e-Ticket `cfe` signed by the tool.
  void signed_(const std::string& file, const std::string& cfe) {
    xctest::writeText(scratch.file("plain.xml"), cfe);
    ASSERT_EQ(cli(kCert + "sign plain.xml > " + file), 0) << err();
  }
  static std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  }
  const std::string kSchemas = "--schemas " + xctest::dgiSchemas() + " ";
};

TEST_F(RulesCliTest, ValidateChecksTheSchemaThenTheRules) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  signed_("bien.xml", xctest::eTicket(1));
  signed_("mal.xml", replaced(xctest::eTicket(2), "<MntTotal>122.00<", "<MntTotal>130.00<"));
  std::string out;
  EXPECT_EQ(cli("validate " + kSchemas + "bien.xml", &out), 0) << out << err();
  EXPECT_NE(out.find("bien.xml: ok\n"), std::string::npos) << out;
  EXPECT_NE(err().find("bien.xml: not checked without DGI's data: G-C1 E03"), std::string::npos) << err();

  EXPECT_EQ(cli("validate " + kSchemas + "mal.xml", &out), 1) << out << err();
  EXPECT_NE(out.find("mal.xml: 101 A 2: A-C124 MntTotal 130.00, DGI's formula gives 122.00: E05\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("mal.xml: ok"), std::string::npos) << out;

  // --schema-only keeps the schema's check alone; the tolerance is a setting.
  EXPECT_EQ(cli("validate --schema-only " + kSchemas + "mal.xml", &out), 0) << out;
  EXPECT_EQ(out, "mal.xml: ok\n");
  EXPECT_EQ(runCli("env XCRYPTO_RULES_TOLERANCE=10.00", "validate " + kSchemas + "mal.xml", &out), 0) << out << err();
}

TEST_F(RulesCliTest, ValidateChecksTheCaeGiven) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  signed_("bien.xml", xctest::eTicket(1));
  std::string out;
  // DGI's sample CAE is signed by DGI's test certificate and authorises other numbers and RUC.
  EXPECT_EQ(cli("validate " + kSchemas + "--cae " + xctest::dgiFolder() +
                    "/samples/CAE_219999830019_90120000194_e-Ticket.xml bien.xml",
                &out),
            1)
      << out << err();
  EXPECT_NE(out.find(": 101 A 1: G-C1 CAE_ID 214563210012 101, expected CAE 90120000194's 219999830019 101: E09\n"), std::string::npos) << out << err();
  EXPECT_EQ(cli("validate " + kSchemas + "--cae no-such.xml bien.xml", &out), 1);
}

// outbox add refuses a CFE that breaks a rule, with the rule's finding, and
// keeps nothing of it: the right CFE of the same number is added after it.
TEST_F(RulesCliTest, OutboxAddRefusesACfeThatBreaksARule) {
  signed_("mal.xml", replaced(xctest::eTicket(2), "<MntIVATasaBasica>22.00<", "<MntIVATasaBasica>20.00<"));
  signed_("bien.xml", xctest::eTicket(2));
  std::string out;
  EXPECT_EQ(cli(kCert + "outbox add mal.xml", &out), 1) << out << err();
  EXPECT_NE(out.find("mal.xml: 101 A 2: refused: A-C122 MntIVATasaBasica 20.00, DGI's formula gives 22.00: E05 (and 1 "
                     "more)\n"),
            std::string::npos)
      << out << err();
  EXPECT_EQ(out.find("added"), std::string::npos) << out;
  EXPECT_EQ(cli(kCert + "outbox add bien.xml", &out), 0) << out << err();
  EXPECT_NE(out.find("101 A 2: added"), std::string::npos) << out;
}

}  // namespace
