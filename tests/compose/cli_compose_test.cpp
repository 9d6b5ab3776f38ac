// xcrypto compose: each invoice into its CFE file, the refused ones named
// with their errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_fixture.h"
#include "compose_support.h"
#include "pki/elements.h"
#include "platform/files.h"

namespace {

class ComposeCli : public xctest::CliFixture {};

TEST_F(ComposeCli, ComposesEachInvoiceAndNamesTheRefusedOnes) {
  ASSERT_TRUE(xc::platform::writeFileAtomic(scratch.file("factura.json"),
                                            xctest::invoiceJson({111, {{3, "2", "50"}, {1, "1", "5.5"}}})));
  ASSERT_TRUE(xc::platform::writeFileAtomic(scratch.file("sin-receptor.json"),
                                            xctest::invoiceJson({111, {{3, "1", "10"}}, "", "none"})));
  std::filesystem::create_directory(scratch.file("cfes"));
  std::string out;
  EXPECT_EQ(cli("compose --output-dir cfes factura.json sin-receptor.json", &out), 1);
  EXPECT_EQ(out, "factura.json: cfes/CFE_111_A_1.xml\n");
  EXPECT_NE(err().find("compose: sin-receptor.json: A-C60 TipoDocRecep: required for an e-Factura (111)"),
            std::string::npos)
      << err();
  const std::string cfe = xc::readstringfromfile(scratch.file("cfes/CFE_111_A_1.xml"));
  EXPECT_EQ(cfe.rfind("<CFE version=\"1.0\"><eFact><TmstFirma>", 0), 0u) << cfe;
  const auto totals = xctest::totalsOf(cfe);
  EXPECT_EQ(totals.at("MntTotal"), "127.50");
  EXPECT_EQ(totals.at("MntPagar"), "127.50");
  // Without --output-dir, to standard output.
  EXPECT_EQ(cli("compose factura.json", &out), 0);
  EXPECT_EQ(xctest::totalsOf(out.substr(0, out.size() - 1)).at("MntIVATasaBasica"), "22.00");
  EXPECT_EQ(cli("compose", &out), 2);
}

}  // namespace
