// The tool's commands for DGI's formats: validate and envelope, their output
// and exit statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture.h"
#include "cli_fixture.h"
#include "dgi_material.h"
#include "pki/elements.h"
#include "test_pki.h"

namespace {

using xctest::run;

// The tool run in the scratch folder, without the schema and trust anchors'
// settings of the environment and without a store; standard error goes to
// err.txt.
class FormatsCliTest : public xctest::CliFixture {
 protected:
  FormatsCliTest() : CliFixture({"XCRYPTO_SCHEMA_DIR", "XCRYPTO_CA_FILE", "XCRYPTO_STORE"}) {}
  // signed_ writes FILE of e-Tickets numbered from..to, signed by the tool.
  void signed_(const std::string& file, int from, int to) {
    std::string doc = "<Lote>";
    for (int n = from; n <= to; ++n) doc += xctest::eTicket(n);
    xctest::writeText(scratch.file("plain.xml"), doc + "</Lote>");
    ASSERT_EQ(cli(kCert + "sign plain.xml > " + file), 0) << err();
  }
  const std::string kSchemas = "--schemas " + xctest::dgiSchemas() + " ";
};

TEST_F(FormatsCliTest, ValidatePrintsOkOrEachError) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string samples = xctest::dgiFolder() + "/samples/";
  std::string out;
  EXPECT_EQ(cli("validate " + kSchemas + samples + "Sob_219999830019_Ej_Mod_19072016.xml", &out), 0) << err();
  EXPECT_EQ(out, samples + "Sob_219999830019_Ej_Mod_19072016.xml: ok\n");

  EXPECT_EQ(cli("validate " + kSchemas + samples + "Rep_219000090011_20120511_01_Ej_Mod_27032014.xml " + samples +
                    "CAE_219999830019_90120000194_e-Ticket.xml",
                &out),
            1);
  EXPECT_EQ(out, samples + "Rep_219000090011_20120511_01_Ej_Mod_27032014.xml: ok\n" + samples +
                     "CAE_219999830019_90120000194_e-Ticket.xml:2: /CAE/DA/NA: Element '{http://cfe.dgi.gub.uy}NA': "
                     "This element is not expected. Expected is ( {http://cfe.dgi.gub.uy}TA ).\n");

  // The setting names the folder when --schemas does not; standard input as "-".
  EXPECT_EQ(run("XCRYPTO_SCHEMA_DIR=" + xctest::dgiSchemas() + " " + XCRYPTO_CLI + " validate - < " + samples +
                    "Sob_219999830019_Ej_Mod_19072016.xml",
                &out),
            0);
  EXPECT_EQ(out, "standard input: ok\n");
}

TEST_F(FormatsCliTest, ValidateFailuresAndUsage) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  xctest::writeText(scratch.file("roto.xml"), "<EnvioCFE>");
  std::string out;
  EXPECT_EQ(cli("validate roto.xml", &out), 2);
  EXPECT_NE(err().find("XCRYPTO_SCHEMA_DIR"), std::string::npos) << err();
  EXPECT_EQ(cli("validate " + kSchemas, &out), 2);
  EXPECT_EQ(cli("validate " + kSchemas + "roto.xml", &out), 1);
  EXPECT_EQ(out.rfind("roto.xml:1: ", 0), 0u) << out;
  EXPECT_EQ(cli("validate " + kSchemas + "no-such.xml", &out), 1);
  EXPECT_NE(err().find("no-such.xml"), std::string::npos);
  EXPECT_EQ(cli("validate --schemas " + scratch.path() + " roto.xml", &out), 1);
  EXPECT_EQ(cli("validate --schemas " + scratch.path() + " " + xctest::dgiFolder() +
                    "/samples/Sob_219999830019_Ej_Mod_19072016.xml",
                &out),
            1);
  EXPECT_NE(err().find("holds no EnvioCFE.xsd"), std::string::npos) << err();
}

// A document that would hold libxml2 for seconds (100,000 attributes on one
// element, a name of 100,000 bytes) is refused before it is read, in the
// bound's words, by validate and by verify; so is a schema file beyond the
// bounds, which the validator reads through them too.
TEST_F(FormatsCliTest, ValidateAndVerifyRefuseWhatIsBeyondTheReadersBounds) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string open = "<CFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\">";  // 49 bytes
  std::string attributes;
  for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
  xctest::writeText(scratch.file("atributos.xml"), open + "<eTck" + attributes + "/></CFE>");
  xctest::writeText(scratch.file("nombre.xml"), open + "<" + std::string(100000, 'n') + "/></CFE>");
  std::string out;
  EXPECT_EQ(cli("validate " + kSchemas + "atributos.xml nombre.xml", &out), 1) << err();
  EXPECT_EQ(out, "atributos.xml:1: the element at byte 49 has more than 64 attributes\n"
                 "nombre.xml:1: the element at byte 49 has a name longer than 256 bytes\n");
  EXPECT_EQ(cli("verify atributos.xml", &out), 1);
  EXPECT_EQ(err(), "xcrypto: verify: the element at byte 49 has more than 64 attributes\n");
  EXPECT_EQ(cli("verify nombre.xml", &out), 1);
  EXPECT_EQ(err(), "xcrypto: verify: the element at byte 49 has a name longer than 256 bytes\n");

  const std::string folder = scratch.file("esquemas");
  std::filesystem::copy(xctest::dgiSchemas(), folder);
  std::string type = xc::readstringfromfile(folder + "/CFEType.xsd");
  const size_t at = type.find("<xs:complexType");
  ASSERT_NE(at, std::string::npos);
  type.insert(at, "<xs:annotation" + attributes.substr(0, 100 * 8) + "/>");
  xctest::writeText(folder + "/CFEType.xsd", type);
  EXPECT_EQ(cli("validate --schemas " + folder + " " + xctest::dgiFolder() + "/samples/Sob_219999830019_Ej_Mod_19072016.xml",
                &out),
            1);
  EXPECT_NE(err().find("cannot load the schema " + folder + "/EnvioCFE.xsd: CFEType.xsd:"), std::string::npos) << err();
  EXPECT_NE(err().find(" has more than 64 attributes\n"), std::string::npos) << err();
}

TEST_F(FormatsCliTest, EnvelopeOfSignedFilesValidates) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  signed_("uno.xml", 1, 1);
  signed_("dos.xml", 2, 3);
  std::string out;
  ASSERT_EQ(cli(kCert + "envelope uno.xml dos.xml > sobre.xml"), 0) << err();
  EXPECT_EQ(cli("validate " + kSchemas + "sobre.xml", &out), 0) << out;
  std::string log;
  EXPECT_EQ(run("xmllint --noout --nonet --schema " + xctest::dgiSchemas() + "/EnvioCFE.xsd sobre.xml 2>&1", &log), 0)
      << log;
  const std::string envelope = xc::readstringfromfile(scratch.file("sobre.xml"));
  EXPECT_NE(envelope.find("<Idemisor>1</Idemisor><CantCFE>3</CantCFE>"), std::string::npos);
  EXPECT_EQ(cli("verify sobre.xml", &out), 0) << out << err();
  for (const char* line : {"101 A 1 ok (chain not checked: no --ca); ", "\n101 A 2 ok (chain not checked: no --ca); ",
                           "\n101 A 3 ok (chain not checked: no --ca); "})
    EXPECT_NE(out.find(line), std::string::npos) << out;

  // The next envelope takes the counter's next number; a number given is used.
  ASSERT_EQ(cli(kCert + "envelope uno.xml", &out), 0) << err();
  EXPECT_NE(out.find("<Idemisor>2</Idemisor><CantCFE>1</CantCFE>"), std::string::npos);
  ASSERT_EQ(cli(kCert + "envelope --idemisor 77 " + kSchemas + "uno.xml", &out), 0) << err();
  EXPECT_NE(out.find("<Idemisor>77</Idemisor>"), std::string::npos);
  EXPECT_EQ(xc::readstringfromfile(scratch.file("_dgiidemisor.txt")), "77\n");
}

// Where a store is named, the envelope takes the issuer's number from the
// store's counter, the outbox's own, not from the counter file; the outbox
// sets that counter forward for numbers given elsewhere.
TEST_F(FormatsCliTest, EnvelopeNumbersComeFromTheStoreWhereOneIsNamed) {
  signed_("uno.xml", 1, 1);
  std::string out;
  const std::string store = "XCRYPTO_STORE=sqlite:outbox.db ";
  ASSERT_EQ(run(store + XCRYPTO_CLI + " " + kCert + "envelope uno.xml 2>err.txt", &out), 0) << err();
  EXPECT_NE(out.find("<Idemisor>1</Idemisor>"), std::string::npos);
  ASSERT_EQ(cli(kCert + "envelope --store sqlite:outbox.db uno.xml", &out), 0) << err();
  EXPECT_NE(out.find("<Idemisor>2</Idemisor>"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(scratch.file("_dgiidemisor.txt")));
  ASSERT_EQ(cli("outbox issuer --store sqlite:outbox.db 214563210012 --next-idemisor 40", &out), 0) << err();
  EXPECT_EQ(out, "214563210012: next Idemisor 40\n");
  ASSERT_EQ(run(store + XCRYPTO_CLI + " " + kCert + "envelope uno.xml 2>err.txt", &out), 0) << err();
  EXPECT_NE(out.find("<Idemisor>40</Idemisor>"), std::string::npos);
  ASSERT_EQ(cli("outbox issuer --store sqlite:outbox.db", &out), 0) << err();
  EXPECT_NE(out.find("214563210012: no certificate, no password source, next Idemisor 41\n"), std::string::npos)
      << out;
  EXPECT_EQ(cli("outbox issuer --store sqlite:outbox.db 214563210012 --next-idemisor 3", &out), 1);
  EXPECT_NE(err().find("its next number is 41 or more (it never goes back)"), std::string::npos) << err();
  EXPECT_EQ(cli("outbox issuer --store sqlite:outbox.db 214563210012 --next-idemisor 0", &out), 2);
  // Without a store, the file.
  ASSERT_EQ(cli(kCert + "envelope uno.xml", &out), 0) << err();
  EXPECT_NE(out.find("<Idemisor>1</Idemisor>"), std::string::npos);
}

TEST_F(FormatsCliTest, EnvelopeRefusesAndWritesNothing) {
  signed_("uno.xml", 1, 1);
  std::string tampered = xc::readstringfromfile(scratch.file("uno.xml"));
  tampered.replace(tampered.find("<MntPagar>122.00<"), 17, "<MntPagar>999.00<");
  xctest::writeText(scratch.file("cambiado.xml"), tampered);
  std::string out;
  EXPECT_EQ(cli(kCert + "envelope uno.xml cambiado.xml", &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err().find("xcrypto: envelope: cambiado.xml (101 A 1): its signature does not verify"), std::string::npos)
      << err();
  EXPECT_FALSE(std::filesystem::exists(scratch.file("_dgiidemisor.txt")));
  // Usage: no file, a wrong number, no certificate.
  EXPECT_EQ(cli(kCert + "envelope", &out), 2);
  EXPECT_EQ(cli(kCert + "envelope --idemisor 12345678901 uno.xml", &out), 2);
  EXPECT_EQ(cli(kCert + "envelope --idemisor x uno.xml", &out), 2);
  EXPECT_EQ(cli("envelope uno.xml", &out), 2);
}

TEST_F(FormatsCliTest, MoreThan250CfesGoToAFolder) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  signed_("lote.xml", 1, 251);
  std::string out;
  EXPECT_EQ(cli(kCert + "envelope lote.xml", &out), 2);
  EXPECT_NE(err().find("251 CFEs make 2 envelopes of at most 250: give --output-dir DIR"), std::string::npos) << err();
  EXPECT_FALSE(std::filesystem::exists(scratch.file("_dgiidemisor.txt")));
  ASSERT_EQ(cli(kCert + "envelope --output-dir sobres lote.xml", &out), 0) << err();
  EXPECT_EQ(out, "sobres/Sob_214563210012_1.xml: Idemisor 1, 250 CFEs\nsobres/Sob_214563210012_2.xml: Idemisor 2, 1 CFE\n");
  EXPECT_EQ(cli("validate " + kSchemas + "sobres/Sob_214563210012_1.xml sobres/Sob_214563210012_2.xml", &out), 0) << out;
}

}  // namespace
