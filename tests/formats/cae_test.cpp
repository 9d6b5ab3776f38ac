// DGI's CAE documents read: DGI's two samples (signed by DGI's test
// environment) and one signed with the test PKI's DGI key give their fields
// and signer; a CAE changed after signing, unsigned, or missing a field is
// refused with the reason.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "dgi_answers.h"
#include "dgi_material.h"
#include "formats/cae.h"
#include "pki/convert.h"
#include "test_pki.h"

namespace {

const xctest::TestPki& pki() { return xctest::TestPki::get(); }

std::string caeText(const std::string& da) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CAE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><TmstFrma>"
         "2026-01-02T10:00:00-03:00</TmstFrma><DA>" +
         da + "</DA>" + xctest::kAnswerSignatureTemplate + "</CAE>\n";
}

const std::string kDa =
    "<RucE>214563210012</RucE><TCFE>111</TCFE><Serie>B</Serie><DNro>51</DNro><HNro>700</HNro><TA>E</TA>"
    "<NA>90120000555</NA><FA>2026-01-01</FA><FVD>2027-12-31</FVD>";

std::string signedByDgi(const std::string& xml) { return xctest::signWithXmlsec(xml, pki().dgi.keyPem, pki().dgi.pem); }

TEST(CaeTest, DgisSamplesReadAndVerify) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  struct Sample {
    std::string file, tipo, serie, numero, autorizado, vence;
    std::uint64_t desde, hasta;
  } samples[] = {
      {"CAE_219999830019_90120000194_e-Ticket.xml", "101", "B", "90120000194", "2012-08-24", "2014-08-24", 1, 145778},
      {"CAE_219999830019_90120000208_e-Factura.xml", "111", "A", "90120000208", "2012-08-24", "2014-08-24", 1233334,
       2221320},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.file);
    std::string why;
    const auto cae = xc::formats::readCae(xctest::dgiSample(s.file), &why);
    ASSERT_TRUE(cae) << why;
    EXPECT_EQ(cae->rucEmisor, "219999830019");
    EXPECT_EQ(cae->tipo, s.tipo);
    EXPECT_EQ(cae->numero, s.numero);
    EXPECT_EQ(cae->serie, s.serie);
    EXPECT_EQ(cae->autorizado, s.autorizado);
    EXPECT_EQ(cae->vence, s.vence);
    EXPECT_EQ(cae->desde, s.desde);
    EXPECT_EQ(cae->hasta, s.hasta);
    EXPECT_NE(cae->signerSubject.find("serialNumber=RUC219999830019"), std::string::npos) << cae->signerSubject;
    EXPECT_FALSE(cae->signerCertificate.empty());
  }
}

TEST(CaeTest, OneSignedWithTheTestDgiKey) {
  const std::string text = signedByDgi(caeText(kDa));
  ASSERT_FALSE(text.empty());
  std::string why;
  const auto cae = xc::formats::readCae(text, &why);
  ASSERT_TRUE(cae) << why;
  EXPECT_EQ(cae->rucEmisor, "214563210012");
  EXPECT_EQ(cae->tipo, "111");
  EXPECT_EQ(cae->serie, "B");
  EXPECT_EQ(cae->desde, 51u);
  EXPECT_EQ(cae->hasta, 700u);
  EXPECT_EQ(cae->numero, "90120000555");
  EXPECT_EQ(cae->autorizado, "2026-01-01");
  EXPECT_EQ(cae->vence, "2027-12-31");
  EXPECT_EQ(cae->tmstFirma, "2026-01-02T10:00:00-03:00");
  EXPECT_NE(cae->signerSubject.find("CN=CERT_DGI_EFACTURA"), std::string::npos) << cae->signerSubject;
  // The certificate it gives is the one it was signed with.
  const std::string pem = xc::readstringfromfile(pki().dgi.pem);
  std::string base64;
  for (size_t at = pem.find('\n') + 1; at < pem.find("-----END"); at = pem.find('\n', at) + 1)
    base64 += pem.substr(at, pem.find('\n', at) - at);
  EXPECT_EQ(cae->signerCertificate, xc::cnvBytesFromB64Str(base64));
}

TEST(CaeTest, RefusedWithTheReason) {
  const std::string good = signedByDgi(caeText(kDa));
  ASSERT_FALSE(good.empty());
  struct Case {
    std::string name, text, why;
  } cases[] = {
      {"changed after signing", xc::replaceAll(good, "<HNro>700</HNro>", "<HNro>900</HNro>"), "signature does not hold"},
      {"unsigned", xc::replaceAll(caeText(kDa), xctest::kAnswerSignatureTemplate, ""), "not signed"},
      {"no certificate", good.substr(0, good.find("<KeyInfo")) + good.substr(good.find("</KeyInfo>") + 10),
       "carries no certificate"},
      {"no NA", signedByDgi(caeText(xc::replaceAll(kDa, "<NA>90120000555</NA>", ""))), "DA/NA"},
      {"a range upside down", signedByDgi(caeText(xc::replaceAll(kDa, "<DNro>51</DNro>", "<DNro>800</DNro>"))),
       "DA/DNro and DA/HNro"},
      {"a RUC of 11 digits", signedByDgi(caeText(xc::replaceAll(kDa, "214563210012", "21456321001"))), "DA/RucE"},
      {"expiring before its authorisation",
       signedByDgi(caeText(xc::replaceAll(kDa, "<FVD>2027-12-31</FVD>", "<FVD>2025-12-31</FVD>"))), "DA/FA and DA/FVD"},
      {"not XML", "<CAE", "not well-formed"},
      {"another document", "<ACKSobre xmlns=\"http://cfe.dgi.gub.uy\"/>", "no CAE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(xc::formats::readCae(c.text, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

}  // namespace
