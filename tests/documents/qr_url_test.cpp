// The consultation address and the security code of a signed CFE: the amount
// each type carries, the date of TmstFirma, the digest percent-encoded; a CFE
// that lacks a field gives none.
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <string>

#include "documents/qr.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "signing/cfe_signature.h"
#include "signing/signing_fixture.h"

namespace {

const std::string kRuc = "214563210012";
const std::string kPrefix = "https://www.efactura.dgi.gub.uy/consultaQR/cfe?";

// The totals every test CFE holds, each a different amount, so that the
// address shows which one it took.
const std::string kTotals =
    "<Totales><TpoMoneda>UYU</TpoMoneda><MntTotal>1220.00</MntTotal><MntTotRetenido>44.50</MntTotRetenido>"
    "<CantLinDet>1</CantLinDet><MntPagar>1215.75</MntPagar></Totales>";

// cfeText gives a CFE of that type inside the kind element, with `tmst` as
// its TmstFirma (none when empty) and `totals`.
std::string cfeText(const std::string& kind, int type, const std::string& tmst, const std::string& totals = kTotals,
                    const std::string& ruc = kRuc) {
  return "<CFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><" + kind + ">" +
         (tmst.empty() ? std::string() : "<TmstFirma>" + tmst + "</TmstFirma>") +
         "<Encabezado><IdDoc><TipoCFE>" + std::to_string(type) + "</TipoCFE><Serie>A</Serie><Nro>1234</Nro>"
         "<FchEmis>2026-12-22</FchEmis></IdDoc><Emisor><RUCEmisor>" + ruc + "</RUCEmisor><RznSoc>Empresa \xD1"
         "and\xFA S.A.</RznSoc></Emisor>" + totals + "</Encabezado><Detalle><Item><NroLinDet>1</NroLinDet>"
         "<NomItem>Caf\xE9</NomItem><Cantidad>1</Cantidad><PrecioUnitario>1000.00</PrecioUnitario></Item></Detalle></" +
         kind + "></CFE>";
}

// digestIn gives the first DigestValue's content of a signed text.
std::string digestIn(const std::string& text) {
  const size_t open = text.find("<DigestValue>");
  if (open == std::string::npos) return {};
  const size_t begin = open + 13;
  return text.substr(begin, text.find("</DigestValue>", begin) - begin);
}

// percentEncoded gives the Base64 digest as the address carries it.
std::string percentEncoded(const std::string& hash) {
  std::string out;
  for (char c : hash) out += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
  return out;
}

// dateOf gives dd/mm/yyyy of a time, in UTC (isoTimestamp's zone).
std::string dateOf(std::time_t t) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  char out[16];
  std::strftime(out, sizeof out, "%d/%m/%Y", &parts);
  return out;
}

class QrUrlTest : public SigningTest {
 protected:
  std::string sign(const std::string& cfe) {
    std::string out = xc::xCryptoSign(1, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + cfe, "CFE", 0);
    EXPECT_FALSE(out.empty());
    return out;
  }
};

struct TypeCase {
  int type;
  const char* kind;
  const char* amount;  // what the address carries
};

// Every type of DGI's schema with the amount its address carries.
constexpr std::array<TypeCase, 26> kTypes{{
    {101, "eTck", "1215.75"},      {102, "eTck", "1215.75"},      {103, "eTck", "1215.75"},
    {111, "eFact", "1215.75"},     {112, "eFact", "1215.75"},     {113, "eFact", "1215.75"},
    {121, "eFact_Exp", "1215.75"}, {122, "eFact_Exp", "1215.75"}, {123, "eFact_Exp", "1215.75"},
    {124, "eRem_Exp", "1220.00"},  {131, "eTck", "1215.75"},      {141, "eFact", "1215.75"},
    {151, "eBoleta", "1215.75"},   {152, "eBoleta", "1215.75"},   {153, "eBoleta", "1215.75"},
    {181, "eRem", "0"},            {182, "eResg", "44.50"},       {201, "eTck", "1215.75"},
    {211, "eFact", "1215.75"},     {221, "eFact_Exp", "1215.75"}, {224, "eRem_Exp", "1220.00"},
    {231, "eTck", "1215.75"},      {241, "eFact", "1215.75"},     {251, "eBoleta", "1215.75"},
    {281, "eRem", "0"},            {282, "eResg", "44.50"},
}};

TEST_F(QrUrlTest, EachTypeCarriesItsAmountTheSigningDateAndTheDigest) {
  const std::time_t now = xc::platform::now();
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.type);
    const std::string signedCfe = sign(cfeText(c.kind, c.type, xc::isoTimestamp(now)));
    const std::string hash = digestIn(signedCfe);
    ASSERT_GE(hash.size(), 6u);
    EXPECT_EQ(xc::cfeQrUrl(signedCfe), kPrefix + kRuc + "," + std::to_string(c.type) + ",A,1234," + c.amount + "," +
                                           dateOf(now) + "," + percentEncoded(hash));
    EXPECT_EQ(xc::cfeSecurityCode(signedCfe), hash.substr(0, 6));
  }
}

TEST_F(QrUrlTest, TheDateIsTmstFirmasOwnAndTheDigestIsEncodedOnce) {
  // A TmstFirma in Uruguay's offset: its own date, not UTC's.
  const std::string signedCfe = sign(cfeText("eFact", 111, "2026-12-31T22:30:00-03:00"));
  const std::string url = xc::cfeQrUrl(signedCfe);
  EXPECT_NE(url.find(",31/12/2026,"), std::string::npos) << url;
  // The hash field holds no character a query changes.
  const std::string hashField = url.substr(url.rfind(',') + 1);
  EXPECT_EQ(hashField.find_first_of("+/= "), std::string::npos) << hashField;
  EXPECT_EQ(hashField, percentEncoded(digestIn(signedCfe)));
}

// A CFE signed with SHA-256 (a digest of 44 characters): the code is its
// first 6, the address carries all of it encoded. The SigningTest fixture's
// environment guard gives the settings back.
TEST_F(QrUrlTest, ASha256DigestIsCarriedWhole) {
  ASSERT_TRUE(xc::platform::setTextSetting("signatureAlgorithm", "rsa-sha256"));
  const std::string signedCfe = sign(cfeText("eFact", 111, xc::isoTimestamp(xc::platform::now())));
  const std::string hash = digestIn(signedCfe);
  ASSERT_EQ(hash.size(), 44u);
  EXPECT_TRUE(xc::cfeQrUrl(signedCfe).ends_with("," + percentEncoded(hash)));
  EXPECT_EQ(xc::cfeSecurityCode(signedCfe), hash.substr(0, 6));
}

TEST_F(QrUrlTest, EachCfeOfAnEnvelopeByIndex) {
  const std::string now = xc::isoTimestamp(xc::platform::now());
  const std::string envelope = sign("<EnvioCFE version=\"1.0\"><Caratula/>" + cfeText("eTck", 101, now) +
                                    cfeText("eRem", 181, now) + "</EnvioCFE>");
  EXPECT_NE(xc::cfeQrUrl(envelope, 0).find(",101,A,1234,1215.75,"), std::string::npos);
  EXPECT_NE(xc::cfeQrUrl(envelope, 1).find(",181,A,1234,0,"), std::string::npos);
  EXPECT_EQ(xc::cfeQrUrl(envelope, 2), "");
  EXPECT_EQ(xc::cfeSecurityCode(envelope, 2), "");
  EXPECT_NE(xc::cfeSecurityCode(envelope, 0), xc::cfeSecurityCode(envelope, 1));
}

struct MissingCase {
  const char* name;
  std::string document;
};

TEST_F(QrUrlTest, ACfeThatLacksAFieldGivesNoAddress) {
  const std::string now = xc::isoTimestamp(xc::platform::now());
  const std::string noPagar = "<Totales><TpoMoneda>UYU</TpoMoneda><MntTotal>1.00</MntTotal></Totales>";
  const std::string commaPagar = "<Totales><MntPagar>1,00</MntPagar></Totales>";
  const std::string noRetained = "<Totales><MntTotal>1.00</MntTotal><MntPagar>1.00</MntPagar></Totales>";
  const MissingCase cases[] = {
      {"not signed", cfeText("eFact", 111, now)},
      {"no TmstFirma", sign(cfeText("eFact", 111, ""))},
      {"a TmstFirma without a date", sign(cfeText("eFact", 111, "hoy"))},
      {"no MntPagar", sign(cfeText("eFact", 111, now, noPagar))},
      {"a comma in MntPagar", sign(cfeText("eFact", 111, now, commaPagar))},
      {"no MntTotRetenido on an e-Resguardo", sign(cfeText("eResg", 182, now, noRetained))},
      {"no RUCEmisor", sign(cfeText("eFact", 111, now, kTotals, ""))},
      {"not XML", "<CFE><eFact>"},
      {"a DOCTYPE", "<!DOCTYPE CFE []>" + cfeText("eFact", 111, now)},
      {"empty", ""},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xc::cfeQrUrl(c.document), "");
    EXPECT_EQ(xc::cfeSecurityCode(c.document), "");
  }
  // An e-Remito carries 0 whatever its totals hold.
  EXPECT_NE(xc::cfeQrUrl(sign(cfeText("eRem", 181, now, "<Totales/>"))).find(",0,"), std::string::npos);
}

}  // namespace
