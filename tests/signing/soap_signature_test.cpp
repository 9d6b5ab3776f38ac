// SOAP envelopes signed under WS-Security: xmlsec1 judges them as DGI
// receives them (UTF-8); their fixed bytes are checked directly.
#include <gtest/gtest.h>

#include <algorithm>

#include "checkers.h"
#include "pki/elements.h"
#include "pki/text_codec.h"
#include "signing/cfe_signature.h"
#include "signing/signature_algorithm.h"
#include "signing/soap_signature.h"
#include "signing_fixture.h"

namespace {

const std::string kVerifyBody = "--id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Body";

class SoapSignatureTest : public SigningTest {
 protected:
  std::string sign(std::string_view payload, std::string_view action) {
    return xc::_xCryptoPub->SignSoap(payload, action);
  }
  bool verifies(const std::string& envelope) {
    std::string log;
    bool ok = xctest::xmlsecVerify(xc::ConvertUTF8(envelope), kVerifyBody + " --pubkey-cert-pem " + pki.company.pem, &log);
    EXPECT_TRUE(ok) << log << "\n" << envelope;
    return ok;
  }
};

TEST_F(SoapSignatureTest, EscapedActionVerifiesAsSent) {
  // A signed CFE in UTF-8, as SignXML gives it, and an e acute.
  std::string signedCfe = xc::xCryptoSign(1, "<EnvioCFE>" + xctest::sampleCfe(1) + "</EnvioCFE>", "CFE", 0);
  ASSERT_FALSE(signedCfe.empty());
  std::string envelope = sign(signedCfe + "<X>caf\xC3\xA9 t\xC3\xA9</X>", "sobre");
  verifies(envelope);
  // Line 10 holds the body in Latin-1: the two UTF-8 bytes are one byte 233.
  EXPECT_NE(envelope.find("caf\xE9 t\xE9"), std::string::npos);
  EXPECT_EQ(envelope.find("\xC3\xA9"), std::string::npos);
}

TEST_F(SoapSignatureTest, QueryActionVerifies) {
  std::string envelope = sign("<dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie>A</dgi:Serie><dgi:Nro>7</dgi:Nro>", "statcfe");
  verifies(envelope);
  EXPECT_NE(envelope.find("<dgi:WS_eFactura_Consultas.EFACCONSULTARESTADOCFE><dgi:Cfeid><dgi:TipoCFE>101</dgi:TipoCFE>"
                          "<dgi:Serie>A</dgi:Serie><dgi:Nro>7</dgi:Nro></dgi:Cfeid>"
                          "</dgi:WS_eFactura_Consultas.EFACCONSULTARESTADOCFE></s:Body>"),
            std::string::npos);
}

TEST_F(SoapSignatureTest, EnvelopeHasTheFixedLinesAndTheSameRequestGivesTheSameBytes) {
  const auto& ctx = *xc::_xCryptoPub;
  std::string envelope = sign("<a>1</a>", "sobre");
  std::string body = xc::gettoken(envelope, "s:Body", 1);
  std::string signedInfo = xc::gettoken(envelope, "SignedInfo", 1);
  std::string value = xc::getvalue(xc::gettoken(envelope, "SignatureValue", 1));
  const std::string x509 = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
  std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<s:Envelope xmlns:dgi=\"http://dgi.gub.uy\" xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:u=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">\n"
      "<s:Header><o:Security s:mustUnderstand=\"1\" "
      "xmlns:o=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">\n"
      "<o:BinarySecurityToken u:Id=\"TheX509Certificate\" ValueType=\"" + x509 + "\" EncodingType=\""
      "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
      ctx.x509certificate() + "</o:BinarySecurityToken>\n"
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">" + signedInfo + "\n"
      "<SignatureValue>" + value + "</SignatureValue>\n"
      "<KeyInfo><o:SecurityTokenReference><o:Reference ValueType=\"" + x509 + "\" URI=\"#TheX509Certificate\"/>\n"
      "</o:SecurityTokenReference></KeyInfo></Signature>\n"
      "</o:Security></s:Header>\n" + body + "\n</s:Envelope>";
  EXPECT_EQ(envelope, want);
  EXPECT_EQ(std::count(envelope.begin(), envelope.end(), '\n'), 10);
  EXPECT_EQ(body,
            "<s:Body xmlns=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:dgi=\"http://dgi.gub.uy\" "
            "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:u=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "u:Id=\"TheBody\"><dgi:WS_eFactura.EFACRECEPCIONSOBRE><dgi:Datain><dgi:xmlData>&lt;a&gt;1&lt;/a&gt;"
            "</dgi:xmlData></dgi:Datain></dgi:WS_eFactura.EFACRECEPCIONSOBRE></s:Body>");
  EXPECT_EQ(signedInfo,
            "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><CanonicalizationMethod "
            "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"></CanonicalizationMethod><SignatureMethod "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"></SignatureMethod><Reference URI=\"#TheBody\">"
            "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"></DigestMethod><DigestValue>" +
                xctest::sha1Base64(body) + "</DigestValue></Reference></SignedInfo>");
  // Deterministic: the same request gives the same bytes.
  EXPECT_EQ(sign("<a>1</a>", "sobre"), envelope);
}

TEST_F(SoapSignatureTest, EditionFiveHasNoMustUnderstand) {
  xc::selectEdition(xc::Edition::kXcrypto5);
  std::string envelope = sign("<a>1</a>", "estado");
  EXPECT_NE(envelope.find("<s:Header><o:Security xmlns:o=\""), std::string::npos);
  EXPECT_EQ(envelope.find("mustUnderstand"), std::string::npos);
  verifies(envelope);
}

// The action table: the operation element and how the payload is carried.
TEST_F(SoapSignatureTest, EachActionHasItsOperationAndPayloadFormAndUnknownOnesSignNothing) {
  struct Case {
    std::string action;
    std::string opening;  // what follows the body's start tag
    bool escaped;
  } cases[] = {
      {"sobre", "<dgi:WS_eFactura.EFACRECEPCIONSOBRE><dgi:Datain><dgi:xmlData>", true},
      {"SOBRE", "<dgi:WS_eFactura.EFACRECEPCIONSOBRE><dgi:Datain><dgi:xmlData>", true},
      {"sobre con algo", "<dgi:WS_eFactura.EFACRECEPCIONSOBRE><dgi:Datain><dgi:xmlData>", true},
      {"reporte", "<dgi:WS_eFactura.EFACRECEPCIONREPORTE><dgi:Datain><dgi:xmlData>", true},
      {"Estado", "<dgi:WS_eFactura.EFACCONSULTARESTADOENVIO><dgi:Datain><dgi:xmlData>", true},
      {"ruc", "<dgi:WS_eFactura_Consultas.EFACCONSULTARRUCEMISORES><dgi:Consultarucemisores>", false},
      {"statcfe", "<dgi:WS_eFactura_Consultas.EFACCONSULTARESTADOCFE><dgi:Cfeid>", false},
      {"envios", "<dgi:WS_eFactura_Consultas.EFACCONSULTARENVIOSCFE><dgi:Cfeid>", false},
      {"statrep", "<dgi:WS_eFactura_Consultas.EFACCONSULTARENVIOSREPORTE><dgi:Consultaenviosreporte>", false},
      {"resprep", "<dgi:WS_eFactura_Consultas.EFACCONSULTARRESPUESTAREPORTE><dgi:Consultarespuestareporte>", false},
      {"diacfe", "<dgi:WS_eFactura_Consultas.EFACCONSULTARCFERECIBIDOS><dgi:Consultacferecibidos>", false},
  };
  // An escaped payload is text: its "&amp;" travels as "&amp;amp;", for the
  // reader of xmlData to find "&amp;" again (see EscapedPayloadsAreTextOfTheBody).
  // A query payload is XML of the body: its "&amp;" stays as it is.
  const std::string payload = "<dgi:X a=\"1\">p&amp;q</dgi:X>";
  for (const auto& c : cases) {
    std::string body = xc::gettoken(sign(payload, c.action), "s:Body", 1);
    std::string inside = body.substr(body.find('>') + 1);
    EXPECT_EQ(inside.rfind(c.opening, 0), 0u) << c.action;
    std::string carried = c.escaped ? "&lt;dgi:X a=\"1\"&gt;p&amp;amp;q&lt;/dgi:X&gt;" : payload;
    EXPECT_EQ(inside.substr(c.opening.size(), carried.size()), carried) << c.action;
  }
  for (std::string none : {"", "sob", "consulta", "xruc"}) EXPECT_EQ(sign(payload, none), "") << none;
}

TEST_F(SoapSignatureTest, UnescapedBodyIsNotConverted) {
  // A query payload goes in as given; its bytes are not passed through Latin-1.
  std::string envelope = sign("<dgi:Serie>\xC3\xA9</dgi:Serie>", "statcfe");
  EXPECT_NE(envelope.find("<dgi:Serie>\xC3\xA9</dgi:Serie>"), std::string::npos);
}

TEST_F(SoapSignatureTest, ServiceNamespaceIsASetting) {
  xc::platform::settings().serviceNamespace = "urn:dgi:prueba";
  std::string envelope = sign("<a>1</a>", "ruc");
  EXPECT_NE(envelope.find("<s:Envelope xmlns:dgi=\"urn:dgi:prueba\""), std::string::npos);
  EXPECT_NE(envelope.find("xmlns:dgi=\"urn:dgi:prueba\" xmlns:s="), envelope.find("<s:Envelope"));
  verifies(envelope);
}

// An escaped body travels in Latin-1: a payload whose Latin-1 form would not
// be the bytes digested gives no envelope, with the reason.
TEST_F(SoapSignatureTest, EscapedPayloadMustBeLatin1Text) {
  struct Case {
    std::string payload;
    bool signs;
  } cases[] = {
      {"<X>caf\xC3\xA9 \xC3\xBF \xC2\xA0</X>", true},  // U+00E9, U+00FF, U+00A0
      {"<X>caf\xE9</X>", false},                         // Latin-1, not UTF-8
      {"<X>\xE2\x82\xAC</X>", false},                    // the euro sign, outside Latin-1
      {"<X>\xC1\x81</X>", false},                         // an overlong sequence
      {"<X>\xC3</X>", false},                             // a cut sequence
      {"<X>\xF0\x9F\x98\x80</X>", false},                // outside the Basic Multilingual Plane
  };
  for (const auto& c : cases) {
    for (std::string action : {"sobre", "reporte", "estado"}) {
      std::string envelope = sign(c.payload, action);
      EXPECT_EQ(!envelope.empty(), c.signs) << action << " " << c.payload;
      EXPECT_EQ(xc::lastSigningError().empty(), c.signs) << xc::lastSigningError();
      if (!c.signs) {
        EXPECT_NE(xc::lastSigningError().find("Latin-1"), std::string::npos) << xc::lastSigningError();
      }
    }
  }
  // The query actions carry their payload unconverted: no such rule.
  EXPECT_FALSE(sign("<X>caf\xE9</X>", "statcfe").empty());
  EXPECT_EQ(sign("<X>x</X>", "nada"), "");
  EXPECT_EQ(xc::lastSigningError(), "the action name selects no action");
}

// A verifier reads a carriage return byte as a line feed: each one of a
// payload is written as "&#xD;", canonical XML's own form, so the envelope
// verifies as DGI reads it.
TEST_F(SoapSignatureTest, CarriageReturnsAreWrittenAsReferences) {
  struct Case {
    std::string action, payload, carried;
  } cases[] = {
      {"estado", "<ConsultaEstado>\r\n<IdReceptor>1</IdReceptor>\r\n</ConsultaEstado>",
       "&lt;ConsultaEstado&gt;&#xD;\n&lt;IdReceptor&gt;1&lt;/IdReceptor&gt;&#xD;\n&lt;/ConsultaEstado&gt;"},
      {"reporte", "<Reporte>\r\n</Reporte>\r\n", "&lt;Reporte&gt;&#xD;\n&lt;/Reporte&gt;&#xD;\n"},
      {"sobre", "\r", "&#xD;"},
      {"sobre", "a\r\rb\n\rcaf\xC3\xA9", "a&#xD;&#xD;b\n&#xD;caf\xC3\xA9"},
      {"statcfe", "<dgi:TipoCFE>101</dgi:TipoCFE>\r\n<dgi:Serie>A</dgi:Serie>",
       "<dgi:TipoCFE>101</dgi:TipoCFE>&#xD;\n<dgi:Serie>A</dgi:Serie>"},
      {"ruc", "<dgi:X a=\"1\r2\">\r</dgi:X>", "<dgi:X a=\"1&#xD;2\">&#xD;</dgi:X>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.carried);
    const std::string envelope = sign(c.payload, c.action);
    ASSERT_FALSE(envelope.empty()) << xc::lastSigningError();
    verifies(envelope);
    EXPECT_EQ(envelope.find('\r'), std::string::npos);
    const std::string body = xc::ConvertUTF8(xc::gettoken(envelope, "s:Body", 1));
    EXPECT_NE(body.find(">" + c.carried + "</dgi:"), std::string::npos) << body;
  }
}

// A payload whose body a verifier would read as other bytes than those
// digested is refused, with its byte and why; canonicalSoapPayload writes
// the same XML in canonical form, whose envelope verifies.
TEST_F(SoapSignatureTest, NotCanonicalIsRefused) {
  constexpr size_t kNoByte = std::string::npos;
  struct Case {
    std::string action, payload;
    size_t at;                             // the byte named in the reason
    std::string reason;                    // part of the reason
    std::optional<std::string> canonical;  // what canonicalSoapPayload gives
  } cases[] = {
      // Escaped payloads: text of the body, which XML cannot hold with a
      // control character (every "&" is escaped: see EscapedPayloadsAreTextOfTheBody).
      {"estado", "<A>\x01</A>", 3, "control character 0x01", std::nullopt},
      {"sobre", "<A>&amp;\x1F</A>", 8, "control character 0x1F", std::nullopt},
      {"reporte", std::string("<A>\0</A>", 8), 3, "control character 0x00", std::nullopt},
      // Query payloads: XML of the body.
      {"statcfe", "<dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie >A</dgi:Serie>", 40,
       "canonical XML writes \"<dgi:Serie>A</dgi:Serie>\" where it has \"<dgi:Serie >A</dgi:Serie",
       "<dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie>A</dgi:Serie>"},
      {"ruc", "<dgi:X b=\"1\" a=\"2\"></dgi:X>", 7, "<dgi:X a=\"2\" b=\"1\">", "<dgi:X a=\"2\" b=\"1\"></dgi:X>"},
      {"diacfe", "<dgi:Nro/>", 8, "<dgi:Nro></dgi:Nro>", "<dgi:Nro></dgi:Nro>"},
      {"statrep", "<dgi:X a='1'></dgi:X>", 9, "<dgi:X a=\"1\">", "<dgi:X a=\"1\"></dgi:X>"},
      {"resprep", "<dgi:IdReceptor>1</dgi:IdReceptor><!-- x -->", 35, "where it has \"<!-- x -->",
       "<dgi:IdReceptor>1</dgi:IdReceptor>"},
      {"envios", "<dgi:Serie><![CDATA[A<]]></dgi:Serie>", 11, "writes \"<dgi:Serie>A&lt;</dgi:Se\"",
       "<dgi:Serie>A&lt;</dgi:Serie>"},
      {"statcfe", "<dgi:Serie>a>b</dgi:Serie>", 12, "a&gt;b", "<dgi:Serie>a&gt;b</dgi:Serie>"},
      {"statcfe", "<dgi:Serie>&#65;</dgi:Serie>", 11, "", "<dgi:Serie>A</dgi:Serie>"},
      {"statcfe", "<dgi:Serie>\xE9&#xE9;</dgi:Serie>", 12, "", "<dgi:Serie>\xE9\xE9</dgi:Serie>"},
      {"statcfe", "<dgi:X xmlns:dgi=\"http://dgi.gub.uy\"></dgi:X>", 6, "", "<dgi:X></dgi:X>"},
      {"statcfe", "<dgi:X a=\"1\tb\"></dgi:X>", 11, "", "<dgi:X a=\"1 b\"></dgi:X>"},
      {"statcfe", "<dgi:Serie>A</dgi:Serie >", 23, "", "<dgi:Serie>A</dgi:Serie>"},
      {"statcfe", "<dgi:Serie>A&B</dgi:Serie>", kNoByte, "not well-formed", std::nullopt},
      {"statcfe", "<p:Serie>A</p:Serie>", kNoByte, "namespace prefix", std::nullopt},
      {"statcfe", "<dgi:Serie>A", kNoByte, "not well-formed", std::nullopt},
      {"statcfe", "<dgi:Serie>&#x20AC;</dgi:Serie>", 11, "", std::nullopt},  // outside Latin-1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.payload);
    EXPECT_EQ(sign(c.payload, c.action), "");
    const std::string why = xc::lastSigningError();
    if (c.at != kNoByte) {
      EXPECT_NE(why.find("not in canonical XML form at byte " + std::to_string(c.at) + ": "), std::string::npos) << why;
      EXPECT_NE(why.find("a verifier would digest other bytes"), std::string::npos) << why;
    }
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    const std::optional<std::string> canonical = xc::canonicalSoapPayload(c.payload, c.action);
    EXPECT_EQ(canonical, c.canonical) << xc::lastSigningError();
    if (!canonical) {
      EXPECT_FALSE(xc::lastSigningError().empty());
      continue;
    }
    EXPECT_EQ(xc::canonicalSoapPayload(*canonical, c.action), canonical);  // canonical stays as it is
    const std::string envelope = sign(*canonical, c.action);
    ASSERT_FALSE(envelope.empty()) << xc::lastSigningError();
    verifies(envelope);
  }
}

// An escaped payload is text of the body, escaped whole: "&" first, then
// ">" and "<". What an XML reader of the envelope finds in xmlData (xmllint
// here, DGI's parser there) is the payload byte for byte, its own references
// included, so a document holding "A&amp;B" reaches DGI as the well-formed
// document it is. canonicalSoapPayload keeps every such payload as it is.
TEST_F(SoapSignatureTest, EscapedPayloadsAreTextOfTheBody) {
  const struct Case {
    std::string action, payload, carried;
  } cases[] = {
      {"reporte", "<RznSoc>A&amp;B</RznSoc>", "&lt;RznSoc&gt;A&amp;amp;B&lt;/RznSoc&gt;"},
      {"sobre", "<Nota>1 &lt; 2 &gt; 0</Nota>", "&lt;Nota&gt;1 &amp;lt; 2 &amp;gt; 0&lt;/Nota&gt;"},
      {"estado", "<A>&quot;&apos;&#233;&#xD;&nbsp;</A>",
       "&lt;A&gt;&amp;quot;&amp;apos;&amp;#233;&amp;#xD;&amp;nbsp;&lt;/A&gt;"},
      {"sobre", "<A>P & C &amp</A>", "&lt;A&gt;P &amp; C &amp;amp&lt;/A&gt;"},
      {"reporte", "a&b\r\n<", "a&amp;b&#xD;\n&lt;"},
      {"estado", "&&&", "&amp;&amp;&amp;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.payload);
    const std::string envelope = sign(c.payload, c.action);
    ASSERT_FALSE(envelope.empty()) << xc::lastSigningError();
    verifies(envelope);
    const std::string utf8 = xc::ConvertUTF8(envelope);
    EXPECT_NE(utf8.find("<dgi:xmlData>" + c.carried + "</dgi:xmlData>"), std::string::npos) << utf8;
    xctest::writeText(scratch.file("sobre.xml"), utf8);
    std::string read;
    ASSERT_EQ(xctest::run("xmllint --xpath \"string(//*[local-name()='xmlData'])\" sobre.xml", &read), 0);
    ASSERT_TRUE(read.ends_with("\n"));  // xmllint's own line end
    read.pop_back();
    // A carriage return comes back as itself, as its reference says.
    EXPECT_EQ(read, c.payload);
    EXPECT_EQ(xc::canonicalSoapPayload(c.payload, c.action), c.payload) << xc::lastSigningError();
  }
}

// Payloads in canonical form: signed as given, and canonicalSoapPayload keeps them.
TEST_F(SoapSignatureTest, CanonicalPayloadsAreKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"sobre", "<A b=\"'\">&amp;&lt;&gt;&#xD;\"'\t\n\x7F\xC2\x85\xC3\xBF</A>"},
      {"estado", ""},
      {"statcfe", "<dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie>A</dgi:Serie><dgi:Nro>7</dgi:Nro>"},
      {"ruc", "<dgi:X a=\"&amp;&lt;&quot;&#x9;&#xA;&#xD;\" b=\"'\">&amp;&lt;&gt;&#xD;\"'\n\xE9</dgi:X>"},
      {"diacfe", "text <a xmlns=\"\"><b xmlns=\"urn:x\"></b></a>"},
  };
  for (const auto& [action, payload] : cases) {
    SCOPED_TRACE(action + " " + payload);
    const std::string envelope = sign(payload, action);
    ASSERT_FALSE(envelope.empty()) << xc::lastSigningError();
    verifies(envelope);
    EXPECT_EQ(xc::canonicalSoapPayload(payload, action), payload) << xc::lastSigningError();
  }
}


// --- The composing steps, against fixed bytes ----------------------------------

const std::string kBodyStart =
    "<s:Body xmlns=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:dgi=\"urn:ns\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:u=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "u:Id=\"TheBody\">";

TEST(SoapComposition, BodyWrapsThePayloadInItsOperationAndTellsWhereItStarts) {
  struct Case {
    std::string action, payload, want;
  } cases[] = {
      {"sobre", "<a x=\"1\">&amp;\r\n</a>",
       "<dgi:WS_eFactura.EFACRECEPCIONSOBRE><dgi:Datain><dgi:xmlData>&lt;a x=\"1\"&gt;&amp;amp;&#xD;\n&lt;/a&gt;"
       "</dgi:xmlData></dgi:Datain></dgi:WS_eFactura.EFACRECEPCIONSOBRE>"},
      {"estado", "", "<dgi:WS_eFactura.EFACCONSULTARESTADOENVIO><dgi:Datain><dgi:xmlData></dgi:xmlData></dgi:Datain>"
                     "</dgi:WS_eFactura.EFACCONSULTARESTADOENVIO>"},
      {"ruc", "<dgi:RUC>2&amp;1</dgi:RUC>\r",
       "<dgi:WS_eFactura_Consultas.EFACCONSULTARRUCEMISORES><dgi:Consultarucemisores><dgi:RUC>2&amp;1</dgi:RUC>&#xD;"
       "</dgi:Consultarucemisores></dgi:WS_eFactura_Consultas.EFACCONSULTARRUCEMISORES>"},
      {"envios", "<dgi:Nro>7</dgi:Nro>",
       "<dgi:WS_eFactura_Consultas.EFACCONSULTARENVIOSCFE><dgi:Cfeid><dgi:Nro>7</dgi:Nro></dgi:Cfeid>"
       "</dgi:WS_eFactura_Consultas.EFACCONSULTARENVIOSCFE>"},
  };
  for (const auto& c : cases) {
    size_t head = 0;
    const std::string body = xc::composeSoapBody(*xc::findDgiAction(c.action), "urn:ns", c.payload, &head);
    EXPECT_EQ(body, kBodyStart + c.want + "</s:Body>") << c.action;
    const xc::DgiAction& row = *xc::findDgiAction(c.action);
    EXPECT_EQ(head, kBodyStart.size() + row.operation.size() + 2 + row.prefix.size()) << c.action;
  }
}

TEST(SoapComposition, BodyProblemNamesAPayloadNotLatin1OrNotCanonicalOrNotWellFormed) {
  struct Case {
    std::string action, payload;
    std::string why;  // what the reason begins with; empty: none
  } cases[] = {
      {"sobre", "<a>caf\xC3\xA9</a>", ""},
      {"sobre", "<a>\xE2\x82\xAC</a>", "the payload is not UTF-8 text of Latin-1 characters (byte 3)"},
      {"sobre", "<a>caf\xE9</a>", "the payload is not UTF-8 text of Latin-1 characters (byte 6)"},
      {"sobre", "<a>\x01</a>", "the payload is not in canonical XML form at byte 3: the control character 0x01"},
      {"statcfe", "<dgi:Serie>A</dgi:Serie>", ""},
      {"statcfe", "<dgi:Serie >A</dgi:Serie>", "the payload is not in canonical XML form at byte 10"},
      {"statcfe", "<dgi:Serie>A&B</dgi:Serie>", "the payload does not make the body well-formed XML"},
      {"statcfe", "<x:Serie>A</x:Serie>", "the payload does not make the body well-formed XML"},
  };
  for (const auto& c : cases) {
    const xc::DgiAction& row = *xc::findDgiAction(c.action);
    size_t head = 0;
    const std::string body = xc::composeSoapBody(row, "urn:ns", c.payload, &head);
    const std::string digested = row.escaped ? body : xc::pki::latin1ToUtf8(body);
    const std::string why = xc::soapBodyProblem(row, c.payload, digested, head);
    if (c.why.empty())
      EXPECT_EQ(why, "") << c.payload;
    else
      EXPECT_EQ(why.substr(0, c.why.size()), c.why) << c.payload << "\n" << why;
  }
}

TEST(SoapComposition, SignedInfoNamesTheAlgorithmsAndHoldsTheDigest) {
  EXPECT_EQ(xc::composeSoapSignedInfo("DIGEST=", *xc::findSignatureAlgorithm("rsa-sha1")),
            "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><CanonicalizationMethod "
            "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"></CanonicalizationMethod><SignatureMethod "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"></SignatureMethod><Reference URI=\"#TheBody\">"
            "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"></DigestMethod>"
            "<DigestValue>DIGEST=</DigestValue></Reference></SignedInfo>");
  EXPECT_EQ(xc::composeSoapSignedInfo("D256=", *xc::findSignatureAlgorithm("rsa-sha256")),
            "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><CanonicalizationMethod "
            "Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"></CanonicalizationMethod><SignatureMethod "
            "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"></SignatureMethod>"
            "<Reference URI=\"#TheBody\"><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\">"
            "</DigestMethod><DigestValue>D256=</DigestValue></Reference></SignedInfo>");
}

TEST(SoapComposition, EnvelopeHoldsItsPartsWithOrWithoutMustUnderstand) {
  const std::string x509 = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
  for (bool mustUnderstand : {true, false}) {
    const std::string envelope = xc::composeSoapEnvelope({.serviceNamespace = "urn:ns",
                                                          .mustUnderstand = mustUnderstand,
                                                          .certificate = "CERT",
                                                          .signedInfo = "<SignedInfo/>",
                                                          .signatureValue = "VALUE",
                                                          .body = "<s:Body>caf\xE9</s:Body>"});
    EXPECT_EQ(envelope,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<s:Envelope xmlns:dgi=\"urn:ns\" xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:u=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">\n"
              "<s:Header><o:Security" +
                  std::string(mustUnderstand ? " s:mustUnderstand=\"1\"" : "") +
                  " xmlns:o=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">\n"
                  "<o:BinarySecurityToken u:Id=\"TheX509Certificate\" ValueType=\"" + x509 + "\" EncodingType=\""
                  "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary\">"
                  "CERT</o:BinarySecurityToken>\n"
                  "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/>\n"
                  "<SignatureValue>VALUE</SignatureValue>\n"
                  "<KeyInfo><o:SecurityTokenReference><o:Reference ValueType=\"" + x509 +
                  "\" URI=\"#TheX509Certificate\"/>\n"
                  "</o:SecurityTokenReference></KeyInfo></Signature>\n"
                  "</o:Security></s:Header>\n"
                  "<s:Body>caf\xE9</s:Body>\n"
                  "</s:Envelope>");
  }
}

}  // namespace
