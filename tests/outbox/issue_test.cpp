// Invoices issued through the outbox (outbox/issue.h), over both backends:
// numbered from the store's CAEs lowest first, composed, signed and kept
// with the number used in one step, with the security code and the QR
// address of the signed CFE; a refusal after the number was taken annuls
// it with the reason, and with no CAE in force nothing is taken. Dates are
// taken from the clock at test time.
#include "outbox/issue.h"

#include <gtest/gtest.h>

#include <ctime>

#include "capture.h"
#include "documents/qr.h"
#include "outbox/caes.h"
#include "outbox_fixture.h"
#include "pg_cluster.h"
#include "pki/convert.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

using namespace xc::outbox;
using xctest::CaeFields;

constexpr const char* kRuc = "214563210012";

// ticket gives an e-Ticket of two lines of today, with `extra` in its IdDoc.
std::string ticket(const std::string& idDoc = "", const std::string& firstPrice = "150") {
  // The idDoc text lands between TipoCFE and FchEmis, so it must be empty or end in a comma, or
  // the JSON breaks. With the default price the lines come to 2 x 150 + 1 x 55 = 355, the total
  // the QR address is checked for below.
  return R"({"Encabezado": {"IdDoc": {"TipoCFE": 101,)" + idDoc + R"( "FchEmis": ")" + xctest::dayFromToday(0) +
         R"(", "MntBruto": 1, "FmaPago": 1},
  "Emisor": {"RUCEmisor": "214563210012", "RznSoc": "Empresa S.A.", "CdgDGISucur": 1,
             "DomFiscal": "Avenida Libertador 1234", "Ciudad": "Montevideo", "Departamento": "Montevideo"},
  "Totales": {"TpoMoneda": "UYU"}},
 "Detalle": {"Item": [{"IndFact": 3, "NomItem": "Café molido", "Cantidad": 2, "UniMed": "paq", "PrecioUnitario": ")" +
         firstPrice + R"("},
                      {"IndFact": 2, "NomItem": "Azúcar", "Cantidad": 1, "UniMed": "kg", "PrecioUnitario": 55}]}})";
}

// hourAgo gives the time an hour ago in Montevideo's offset.
std::string hourAgo() {
  // One hour goes back in time, the other three shift the clock so that gmtime_r's UTC fields read
  // as local time at -03:00. At 12:00:00Z, t is 08:00:00Z and the text says 08:00:00-03:00, which
  // is 11:00:00Z.
  const std::time_t t = std::time(nullptr) - 3600 - 3 * 3600;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S-03:00", &utc);
  return text;
}

// A function that returns a value cannot use ASSERT, so JSON that fails to parse marks the test as
// failed and still hands back the invoice as far as it was filled.
xc::compose::Invoice invoice(const std::string& json) {
  xc::compose::Invoice out;
  std::string why;
  EXPECT_TRUE(xc::compose::readJsonInvoice(json, out, &why)) << why;
  return out;
}

class IssueTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql") {
      if (!xctest::sharedPgCluster().ok()) GTEST_SKIP() << "PostgreSQL: " << xctest::sharedPgCluster().why();
      // Each test gets a new database, because the expected numbers and counts hold only in a
      // store nobody has used before.
      url = xctest::sharedPgCluster().createDatabase(xctest::freshName("issue"));
      ASSERT_FALSE(url.empty());
    } else {
      url = "sqlite:" + scratch.file("outbox.db");
    }
    std::string why;
    store = openStore(url, &why);
    ASSERT_TRUE(store) << why;
    const xctest::TestPki& pki = xctest::TestPki::get();
    xc::decpki();
    std::shared_ptr<xc::xCryptoUtils> context = xc::xCrypOpen(pki.company.pem, pki.company.password);
    ASSERT_TRUE(context);
    // The contexts are built here and not as a plain member, since they need the signing context
    // opened just above.
    contexts.emplace(std::move(context));
    options.intake.schemaDir = "";
    // An explicit empty string, unlike an unset value, keeps the caFile setting from being used,
    // so no chain to a CA is checked here.
    options.intake.caFile = "";
  }
  // The na names the file, so two CAEs in one test need different ones. A failed ASSERT here
  // leaves only this helper; the test goes on.
  void addCae(const CaeFields& fields) {
    const std::string path = scratch.file("cae-" + fields.na + ".xml");
    xctest::writeText(path, xctest::signedCae(fields));
    CaeAddOptions o{xctest::TestPki::get().dgi.pem, xctest::dayFromToday(fields.faDays)};
    ASSERT_EQ(addCaeFiles(*store, {path}, o).added, 1u);
  }
  // Reads the counts from the store anew at each call and gives the first CAE of the type. If
  // there is none, the zeros returned could satisfy a later check, so the failure is recorded
  // here.
  CaeUse use(int tipo = 101) {
    std::string why;
    auto list = store->caes(kRuc, xctest::dayFromToday(0), &why);
    EXPECT_TRUE(list) << why;
    for (const CaeUse& u : list.value_or(std::vector<CaeUse>{}))
      if (u.cae.tipo == tipo) return u;
    ADD_FAILURE() << "no CAE of type " << tipo;
    return {};
  }

  // Declared before the store, so destroyed after it: the SQLite store is released while the
  // directory object still exists.
  xctest::ScratchDir scratch;
  std::string url;
  std::unique_ptr<Store> store;
  std::optional<IssuerContexts> contexts;
  IssueOptions options;
};

// The parameter picks the backend in SetUp and also ends the test's name, so it may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, IssueTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(IssueTest, AnInvoiceWithoutNumberIsNumberedFromItsCaeSignedAndKept) {
  CaeFields cae;  // 101 A 1-100
  cae.desde = 41;
  addCae(cae);
  for (std::uint64_t expected : {41u, 42u}) {
    const Issued out = issueInvoice(*store, *contexts, invoice(ticket()), options, "ticket.json");
    ASSERT_TRUE(out.ok()) << out.errors.front();
    EXPECT_EQ(out.tipo, 101);
    EXPECT_EQ(out.serie, "A");  // the CAE's, the invoice names none
    EXPECT_EQ(out.nro, expected);
    EXPECT_TRUE(out.numberTaken);
    EXPECT_NE(out.cfe.find("<Nro>" + std::to_string(expected) + "</Nro>"), std::string::npos);
    EXPECT_NE(out.cfe.find("<CAE_ID>" + cae.na + "</CAE_ID>"), std::string::npos);
    // rfind from position 0 can match only at the start, so this tests a prefix; the date and the
    // hash that follow vary.
    EXPECT_EQ(out.qrUrl.rfind("https://www.efactura.dgi.gub.uy/consultaQR/cfe?214563210012,101,A," +
                                  std::to_string(expected) + ",355.00,", 0),
              0u)
        << out.qrUrl;
    EXPECT_EQ(out.securityCode, xc::cfeSecurityCode(out.cfe));
    EXPECT_EQ(out.securityCode.size(), 6u);
  }
  const CaeUse u = use();
  EXPECT_EQ(u.used, 2u);
  EXPECT_EQ(u.taken, 0u);
  EXPECT_EQ(u.annulled, 0u);
}

TEST_P(IssueTest, ARefusalAfterTheNumberWasTakenAnnulsItWithTheReason) {
  addCae({});
  struct Case {
    const char* name;
    std::string json;
    const char* error;
  };
  const Case cases[] = {
      {"a line amount that differs", [] {
         std::string j = ticket();
         // The stated amount 1 contradicts 2 x 150 = 300. The count 13 is the length of the text
         // replaced; if ticket's spacing changed, find would fail and replace would throw.
         j.replace(j.find("\"IndFact\": 3,"), 13, "\"IndFact\": 3, \"MontoItem\": 1,");
         return j;
       }(),
       "MontoItem"},
      {"a billing indicator an e-Ticket does not admit", [] {
         std::string j = ticket();
         // Here too the first 13 is a length; the one inside the text is the new indicator.
         j.replace(j.find("\"IndFact\": 2,"), 13, "\"IndFact\": 13,");
         return j;
       }(),
       "IndFact"},
  };
  std::uint64_t annulled = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Issued out = issueInvoice(*store, *contexts, invoice(c.json), options);
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.errors.front().find(c.error), std::string::npos) << out.errors.front();
    EXPECT_TRUE(out.cfe.empty());
    // Each refusal must add exactly one annulled number, and none may stay taken.
    EXPECT_EQ(use().annulled, ++annulled);
    EXPECT_EQ(use().taken, 0u);
  }
  std::string why;
  const auto ranges = store->annulledNumbers(kRuc, "2000-01-01T00:00:00Z", "2100-01-01T00:00:00Z", &why);
  ASSERT_TRUE(ranges) << why;
  // Walks the ranges expecting them in ascending order without gaps from 1. Two annulled numbers
  // leave next at 3, whether or not they share a range.
  std::uint64_t next = 1;
  for (const AnnulledNumbers& r : *ranges) {  // each with its own reason
    EXPECT_EQ(r.desde, next);
    next = r.hasta + 1;
    EXPECT_NE(r.why.find("not issued: "), std::string::npos) << r.why;
  }
  EXPECT_EQ(next, 3u);
  // The next invoice takes the next number.
  const Issued third = issueInvoice(*store, *contexts, invoice(ticket()), options);
  ASSERT_TRUE(third.ok()) << third.errors.front();
  EXPECT_EQ(third.nro, 3u);
}

TEST_P(IssueTest, NumbersAreTakenManyInOneTransactionFromTheNextCaeUntilNoneIsLeft) {
  CaeFields first, second;
  first.hasta = 3;
  second.desde = 4, second.hasta = 5, second.na = "90120000002";
  addCae(first);
  addCae(second);
  std::string why;
  // Seven are asked for but the CAEs hold 1-3 and 4-5, so five come back, and why is set although
  // the result is not empty.
  const std::vector<TakenNumber> taken = store->takeNumbers(kRuc, 101, "A", xctest::dayFromToday(0), "h:1:t", 7, &why);
  ASSERT_EQ(taken.size(), 5u) << why;
  for (std::uint64_t k = 0; k < 5; ++k) {
    EXPECT_EQ(taken[k].nro, k + 1);
    EXPECT_EQ(taken[k].na, k < 3 ? first.na : second.na);
  }
  EXPECT_NE(why.find("has a number left"), std::string::npos) << why;
  // Cleared so that the message checked next can come only from the second call.
  why.clear();
  EXPECT_TRUE(store->takeNumbers(kRuc, 101, "A", xctest::dayFromToday(0), "h:1:t", 1, &why).empty());
  EXPECT_NE(why.find("has a number left"), std::string::npos) << why;
  // Issued invoices past the end: each says so, nothing is taken for them.
  const Issued out = issueInvoice(*store, *contexts, invoice(ticket()), options);
  EXPECT_FALSE(out.ok());
  EXPECT_FALSE(out.numberTaken);
}

TEST_P(IssueTest, WithNoCaeInForceNothingIsTaken) {
  CaeFields other;
  other.tipo = 111;
  addCae(other);
  const Issued out = issueInvoice(*store, *contexts, invoice(ticket()), options);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.errors.front().find("no CAE"), std::string::npos) << out.errors.front();
  EXPECT_FALSE(out.numberTaken);
  const CaeUse u = use(111);
  // The counts are unsigned, so a zero sum means each is zero.
  EXPECT_EQ(u.taken + u.used + u.annulled, 0u);
}

TEST_P(IssueTest, AnInvoiceWithItsOwnNumberIsKeptWithItAndIssuedAgainUnchanged) {
  CaeFields cae;
  addCae(cae);
  const std::string json = ticket(R"( "Serie": "A", "Nro": 7,)");
  std::string withCae = json;
  // The last brace closes the whole document, so CAEData becomes a sibling of Encabezado and
  // Detalle.
  withCae.replace(withCae.rfind('}'), 1,
                  R"(, "CAEData": {"CAE_ID": ")" + cae.na + R"(", "DNro": 1, "HNro": 100, "FecVenc": ")" +
                      xctest::dayFromToday(cae.fvdDays) + R"("}})");
  // Set once for both calls: a signing time taken from the clock at each call could change the
  // signed bytes, and the second CFE would no longer be the one held.
  options.compose.tmstFirma = hourAgo();  // the same bytes when issued again
  const Issued first = issueInvoice(*store, *contexts, invoice(withCae), options);
  ASSERT_TRUE(first.ok()) << first.errors.front();
  EXPECT_EQ(first.nro, 7u);
  EXPECT_FALSE(first.numberTaken);
  EXPECT_FALSE(first.alreadyHeld);
  // Number 7 lies within the stored CAE's 1-100, yet its counts do not move.
  EXPECT_EQ(use().taken + use().used, 0u);  // a number not taken from the store stays as it was
  const Issued again = issueInvoice(*store, *contexts, invoice(withCae), options);
  ASSERT_TRUE(again.ok()) << again.errors.front();
  EXPECT_TRUE(again.alreadyHeld);
}

}  // namespace
