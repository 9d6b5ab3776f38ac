// Validation against DGI's own schema package: DGI's samples, the one
// relaxation of the serial number, errors with line and path, the failure
// results, and agreement with xmllint where libxml2's integer limit is not
// in play.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "checkers.h"
#include "formats/validation.h"
#include "dgi_material.h"
#include "environment_guard.h"
#include "pki/elements.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace {

using xc::formats::ValidationVerdict;
using xctest::dgiSample;
using xctest::dgiSchemas;

// The serial number of DGI's example envelope, as it stands in its KeyInfo.
constexpr std::string_view kSampleSerial = "155761856642617054135126896023459966393";

std::string replacedOnce(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string errorsOf(const xc::formats::Validation& v) {
  std::string out = v.reason;
  for (const auto& e : v.errors) out += "\n" + std::to_string(e.line) + " " + e.path + ": " + e.message;
  return out;
}

TEST(Validation, DgisExampleEnvelopeValidates) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const auto v = xc::formats::validate(dgiSample("Sob_219999830019_Ej_Mod_19072016.xml"), dgiSchemas());
  EXPECT_EQ(v.verdict, ValidationVerdict::kValid) << errorsOf(v);
  EXPECT_EQ(v.schema, "EnvioCFE.xsd");
  EXPECT_TRUE(v.errors.empty());
}

TEST(Validation, DgisExampleReportValidates) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const auto v = xc::formats::validate(dgiSample("Rep_219000090011_20120511_01_Ej_Mod_27032014.xml"), dgiSchemas());
  EXPECT_EQ(v.verdict, ValidationVerdict::kValid) << errorsOf(v);
  EXPECT_EQ(v.schema, "ReporteDiarioCFE.xsd");
}

// DGI's CAE samples put NA where the schema wants TA: that error, and only
// that one (their 38-digit serials are not errors), with its line and path.
TEST(Validation, DgisCaeSamplesGiveTheirOneRealError) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  for (const char* name : {"CAE_219999830019_90120000194_e-Ticket.xml", "CAE_219999830019_90120000208_e-Factura.xml"}) {
    SCOPED_TRACE(name);
    const auto v = xc::formats::validate(dgiSample(name), dgiSchemas());
    ASSERT_EQ(v.verdict, ValidationVerdict::kInvalid);
    ASSERT_EQ(v.errors.size(), 1u) << errorsOf(v);
    EXPECT_EQ(v.errorCount, 1u);
    EXPECT_EQ(v.errors[0].line, 2);
    EXPECT_EQ(v.errors[0].path, "/CAE/DA/NA");
    EXPECT_NE(v.errors[0].message.find("This element is not expected. Expected is ( {http://cfe.dgi.gub.uy}TA )"),
              std::string::npos)
        << v.errors[0].message;
  }
}

TEST(Validation, TheSerialNumberIsADigitStringOfAnyLength) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string sample = dgiSample("Sob_219999830019_Ej_Mod_19072016.xml");
  struct Case {
    std::string serial;
    bool valid;
  };
  const Case cases[] = {
      {std::string(48, '7'), true},
      {"-" + std::string(40, '1'), true},
      {std::string(200, '9'), true},
      {"1557618566426170541351268960234599663X", false},
      {"", false},
      {"12 34", false},
      {"0x1F", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    const auto v = xc::formats::validate(replacedOnce(sample, kSampleSerial, c.serial), dgiSchemas());
    if (c.valid) {
      EXPECT_EQ(v.verdict, ValidationVerdict::kValid) << errorsOf(v);
      continue;
    }
    ASSERT_EQ(v.verdict, ValidationVerdict::kInvalid);
    ASSERT_EQ(v.errors.size(), 1u) << errorsOf(v);
    EXPECT_EQ(v.errors[0].path, "/EnvioCFE/CFE[1]/Signature/KeyInfo/X509Data/X509IssuerSerial/X509SerialNumber");
    EXPECT_NE(v.errors[0].message.find("X509SerialNumber"), std::string::npos) << v.errors[0].message;
  }
}

TEST(Validation, EachErrorHasItsLinePathAndMessage) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  // Without CantCFE the Caratula goes on with Fecha where the schema wants CantCFE.
  const std::string sample = dgiSample("Sob_219999830019_Ej_Mod_19072016.xml");
  const auto v = xc::formats::validate(replacedOnce(sample, "<DGICFE:CantCFE>8</DGICFE:CantCFE>", ""), dgiSchemas());
  ASSERT_EQ(v.verdict, ValidationVerdict::kInvalid);
  ASSERT_EQ(v.errors.size(), 1u) << errorsOf(v);
  EXPECT_EQ(v.errors[0].line, 8);
  EXPECT_EQ(v.errors[0].path, "/EnvioCFE/Caratula/Fecha");
  EXPECT_NE(v.errors[0].message.find("Expected is ( {http://cfe.dgi.gub.uy}CantCFE )"), std::string::npos);
}

// The schema lets a signature name any algorithm; the validator accepts
// RSA with SHA-1 or SHA-256 (and stronger) and refuses anything weaker or
// other, at the element that names it. Only the first CFE's signature of
// DGI's example envelope is changed here.
TEST(Validation, SignatureAlgorithmsAreThoseAVerifierAccepts) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string sample = dgiSample("Sob_219999830019_Ej_Mod_19072016.xml");
  const std::string rsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
  const std::string sha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
  const std::string more = "http://www.w3.org/2001/04/xmldsig-more#";
  struct Case {
    std::string name, method, digest;
    std::string error;  // empty: valid
  } cases[] = {
      {"RSA-SHA1", rsaSha1, sha1, ""},
      {"RSA-SHA256", more + "rsa-sha256", "http://www.w3.org/2001/04/xmlenc#sha256", ""},
      {"RSA-SHA512", more + "rsa-sha512", "http://www.w3.org/2001/04/xmlenc#sha512", ""},
      {"RSA-MD5", more + "rsa-md5", sha1,
       "SignatureMethod " + more +
           "rsa-md5 is not accepted: signatures are RSA with SHA-1, SHA-256, SHA-384 or SHA-512"},
      {"HMAC", "http://www.w3.org/2000/09/xmldsig#hmac-sha1", sha1,
       "SignatureMethod http://www.w3.org/2000/09/xmldsig#hmac-sha1 is not accepted"},
      {"DSA", "http://www.w3.org/2000/09/xmldsig#dsa-sha1", sha1,
       "SignatureMethod http://www.w3.org/2000/09/xmldsig#dsa-sha1 is not accepted"},
      {"ECDSA", more + "ecdsa-sha256", sha1, "SignatureMethod " + more + "ecdsa-sha256"},
      {"an MD5 digest", rsaSha1, more + "md5",
       "DigestMethod " + more + "md5 is not accepted: digests are SHA-1, SHA-256, SHA-384 or SHA-512"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string document = replacedOnce(replacedOnce(sample, "\"" + rsaSha1 + "\"", "\"" + c.method + "\""),
                                              "\"" + sha1 + "\"", "\"" + c.digest + "\"");
    const auto v = xc::formats::validate(document, dgiSchemas());
    if (c.error.empty()) {
      EXPECT_TRUE(v.ok()) << errorsOf(v);
      continue;
    }
    ASSERT_EQ(v.verdict, ValidationVerdict::kInvalid);
    ASSERT_EQ(v.errors.size(), 1u) << errorsOf(v);
    EXPECT_EQ(v.errorCount, 1u);
    EXPECT_EQ(v.errors[0].message.rfind(c.error, 0), 0u) << errorsOf(v);
    const bool digest = c.error.starts_with("DigestMethod");
    EXPECT_EQ(v.errors[0].path, digest ? "/EnvioCFE/CFE[1]/Signature/SignedInfo/Reference/DigestMethod"
                                       : "/EnvioCFE/CFE[1]/Signature/SignedInfo/SignatureMethod");
    EXPECT_EQ(v.errors[0].line, digest ? 28 : 22);
  }
}

TEST(Validation, DocumentsThatCannotBeValidated) {
  struct Case {
    const char* name;
    std::string document;
    long line;
    const char* message;
  };
  const Case cases[] = {
      {"not XML", "<EnvioCFE version=\"1.0\">\n<Caratula>", 2, ""},
      {"empty", "", 0, ""},
      {"a DOCTYPE", "<?xml version=\"1.0\"?>\n<!DOCTYPE CFE [<!ENTITY a \"b\">]>\n<CFE/>", 0, "DOCTYPE"},
      {"another root", "<Factura xmlns=\"http://cfe.dgi.gub.uy\"/>", 1, "none of DGI's documents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = xc::formats::validate(c.document, dgiSchemas());
    ASSERT_EQ(v.verdict, ValidationVerdict::kInvalid);
    ASSERT_FALSE(v.errors.empty());
    EXPECT_GE(v.errorCount, v.errors.size());
    if (c.line > 0) {
      EXPECT_EQ(v.errors[0].line, c.line);
    }
    EXPECT_NE(v.errors[0].message.find(c.message), std::string::npos) << v.errors[0].message;
  }
}

TEST(Validation, WithoutASchemaFolderNothingIsValidated) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  xctest::EnvironmentGuard environment(xctest::copyOfDefault());
  xc::platform::updateSettings([](xc::platform::Settings& s) { s.schemaDir.clear(); });
  const auto v = xc::formats::validate("<CFE/>");
  EXPECT_EQ(v.verdict, ValidationVerdict::kNoSchemaFolder);
  EXPECT_NE(v.reason.find("XCRYPTO_SCHEMA_DIR"), std::string::npos);

  // The setting is the folder when none is given.
  xc::platform::updateSettings([](xc::platform::Settings& s) { s.schemaDir = dgiSchemas(); });
  EXPECT_TRUE(xc::formats::validate(dgiSample("Sob_219999830019_Ej_Mod_19072016.xml")).ok());
}

TEST(Validation, AFolderWithoutTheSchemaIsUnusable) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  xc::platform::TempDir empty("xcschemas");
  const auto v = xc::formats::validate("<CFE/>", empty.path());
  EXPECT_EQ(v.verdict, ValidationVerdict::kSchemaUnusable);
  EXPECT_NE(v.reason.find("CFEDGI.xsd"), std::string::npos) << v.reason;
  std::string why;
  EXPECT_FALSE(xc::formats::loadSchemas(empty.path(), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(xc::formats::loadSchemas(dgiSchemas(), &why)) << why;
}

TEST(Validation, RelaxedSignatureSchemaChangesOnlyTheSerialNumber) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string schema = xc::readstringfromfile(dgiSchemas() + "/xmldsig-core-schema.xsd");
  const std::string relaxed = xc::formats::relaxedSignatureSchema(schema);
  const std::string declared = "<element name=\"X509SerialNumber\" type=\"integer\"/>";
  ASSERT_NE(schema.find(declared), std::string::npos);
  ASSERT_FALSE(relaxed.empty());
  const size_t at = schema.find(declared);
  EXPECT_EQ(relaxed.substr(0, at), schema.substr(0, at));
  const std::string tail = schema.substr(at + declared.size());
  EXPECT_EQ(relaxed.substr(relaxed.size() - tail.size()), tail);
  EXPECT_NE(relaxed.find("<element name=\"X509SerialNumber\"><simpleType><restriction base=\"token\">"), std::string::npos);
  // A prefixed schema keeps its prefix; a schema without the declaration gives nothing.
  const std::string prefixed = xc::formats::relaxedSignatureSchema(
      "<xs:schema><xs:element name='X509SerialNumber' type='xs:integer'/></xs:schema>");
  EXPECT_NE(prefixed.find("<xs:restriction base=\"xs:token\">"), std::string::npos) << prefixed;
  EXPECT_TRUE(xc::formats::relaxedSignatureSchema("<schema/>").empty());
  EXPECT_TRUE(xc::formats::relaxedSignatureSchema("<element name=\"X509SerialNumber\" type=\"string\"/>").empty());
}

// xmllint with the same schemas agrees on every document where no serial
// number passes 64 bits.
TEST(Validation, AgreesWithXmllint) {
  const std::string sample = dgiSample("Sob_219999830019_Ej_Mod_19072016.xml");
  std::string allSmall = sample;
  for (size_t at; (at = allSmall.find(kSampleSerial)) != std::string::npos;) allSmall.replace(at, kSampleSerial.size(), "42");
  struct Case {
    const char* name;
    std::string document;
  };
  const Case cases[] = {
      {"sample", allSmall},
      {"no CantCFE", replacedOnce(allSmall, "<DGICFE:CantCFE>8</DGICFE:CantCFE>", "")},
      {"CantCFE 0", replacedOnce(allSmall, "<DGICFE:CantCFE>8</DGICFE:CantCFE>", "<DGICFE:CantCFE>0</DGICFE:CantCFE>")},
      {"no version", replacedOnce(allSmall, "<DGICFE:Caratula version=\"1.0\">", "<DGICFE:Caratula>")},
      {"TmstFirma late", replacedOnce(allSmall, "<ns0:TmstFirma>2016-07-19T15:56:20-03:00</ns0:TmstFirma><ns0:Encabezado>",
                                      "<ns0:Encabezado>")},
      {"serial text", replacedOnce(allSmall, ">42<", ">4x2<")},
  };
  xc::platform::TempDir dir("xcxmllint");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.path() + "/doc.xml";
    ASSERT_TRUE(xc::platform::writeFileAtomic(file, c.document));
    const std::string command =
        "xmllint --noout --nonet --schema " + dgiSchemas() + "/EnvioCFE.xsd " + file + " >/dev/null 2>&1";
    const bool xmllintValid = std::system(command.c_str()) == 0;
    EXPECT_EQ(xc::formats::validate(c.document, dgiSchemas()).ok(), xmllintValid);
  }
}

}  // namespace
