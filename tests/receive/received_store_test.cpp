// Envelopes received kept in the outbox's store (SQLite and PostgreSQL):
// kept with both answers and each CFE; the same bytes not yet answered give
// the same answers again, once answered they are a duplicate (S20) and kept
// no twice; a CFE kept is E02 in another envelope; a provider's notice
// annuls a CFE kept; the listing by sender and day.
#include <gtest/gtest.h>

#include <unistd.h>

#include "outbox/received.h"
#include "outbox/sql_schema.h"
#include "pg_cluster.h"
#include "receive_fixture.h"

namespace {

using namespace xctest;
using xc::outbox::receiveEnvelope;

// The program's PostgreSQL cluster, started on first use.
PgCluster& cluster() {
  static PgCluster shared;
  return shared;
}

class ReceivedStoreTest : public ReceiveTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    if (GetParam() == "postgresql") {
      if (!cluster().ok()) GTEST_SKIP() << "PostgreSQL: " << cluster().why();
      static int databases = 0;
      url = cluster().createDatabase("received_" + std::to_string(getpid()) + "_" +
                                                      std::to_string(++databases));
      ASSERT_FALSE(url.empty());
    } else {
      url = "sqlite:" + scratch.file("outbox.db");
    }
    std::string why;
    store = xc::outbox::openStore(url, &why);
    ASSERT_TRUE(store) << why;
  }
  std::size_t kept() {
    std::string why;
    const auto cfes = store->receivedCfes("", "", &why);
    EXPECT_TRUE(cfes) << why;
    return cfes ? cfes->size() : 0;
  }

  std::string url;
  std::unique_ptr<xc::outbox::Store> store;
};

INSTANTIATE_TEST_SUITE_P(Backends, ReceivedStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(ReceivedStoreTest, KeptOnceAnsweredOnceAndDuplicatesGetTheirAnswers) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string first = envelope();
  auto o = options();
  o.rejections.push_back(*xc::receive::parseRejection("111:A:102=E24"));
  auto a = receiveEnvelope(*store, *receiver, first, "Sob_1.xml", o);
  ASSERT_TRUE(a.ok()) << a.why;
  EXPECT_FALSE(a.resumed);
  EXPECT_TRUE(a.judgement.received);
  checkedByPeers(a.ackSobre, "ACKSobre.xsd");
  checkedByPeers(a.ackCfe, "ACKCFE_Partes.xsd");
  EXPECT_NE(a.ackSobre.find("<IDReceptor>" + std::to_string(a.id) + "</IDReceptor>"), std::string::npos);
  const auto names = xc::outbox::answerFileNames(a);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with("M_") && names[0].ends_with("_Sob_217777770013_" +
                                                               a.judgement.fecha.substr(0, 4) +
                                                               a.judgement.fecha.substr(5, 2) +
                                                               a.judgement.fecha.substr(8, 2) + "_7.xml"))
      << names[0];
  EXPECT_TRUE(names[1].starts_with("ME_")) << names[1];

  std::string why;
  auto cfes = store->receivedCfes("", "", &why);
  ASSERT_TRUE(cfes) << why;
  ASSERT_EQ(cfes->size(), 2u);
  EXPECT_EQ((*cfes)[0].nro, 102u);  // the newest first
  EXPECT_EQ((*cfes)[0].state, "rejected");
  EXPECT_EQ((*cfes)[0].answer, "BE E24");
  EXPECT_EQ((*cfes)[1].state, "accepted");
  EXPECT_EQ((*cfes)[1].total, "122.00");
  EXPECT_NE((*cfes)[1].amounts.find("MntIVATasaBasica=22.00"), std::string::npos);

  // Not yet answered (the process ended before the answers were written):
  // the same answers again, nothing kept twice.
  auto again = receiveEnvelope(*store, *receiver, first, "Sob_1.xml", o);
  ASSERT_TRUE(again.ok()) << again.why;
  EXPECT_TRUE(again.resumed);
  EXPECT_EQ(again.id, a.id);
  EXPECT_EQ(again.ackSobre, a.ackSobre);
  EXPECT_EQ(again.ackCfe, a.ackCfe);
  EXPECT_EQ(kept(), 2u);

  // Answered: the same envelope again is a duplicate.
  ASSERT_TRUE(store->markAnswered(a.id, &why)) << why;
  auto dup = receiveEnvelope(*store, *receiver, first, "Sob_1.xml", o);
  ASSERT_TRUE(dup.ok()) << dup.why;
  EXPECT_FALSE(dup.resumed);
  EXPECT_NE(dup.id, a.id);
  EXPECT_TRUE(dup.judgement.duplicate);
  EXPECT_TRUE(dup.ackCfe.empty());
  checkedByPeers(dup.ackSobre, "ACKSobre.xsd");
  EXPECT_NE(dup.ackSobre.find("<Motivo>S20</Motivo>"), std::string::npos);
  EXPECT_EQ(kept(), 2u);

  // Another envelope of the same number, signed anew: a duplicate by its number.
  auto renumbered = receiveEnvelope(*store, *receiver, envelope(), "Sob_1b.xml", options());
  ASSERT_TRUE(renumbered.ok()) << renumbered.why;
  EXPECT_NE(renumbered.ackSobre.find("<Motivo>S20</Motivo>"), std::string::npos);

  // Another envelope holding the same CFEs: each is E02, none kept again.
  EnvelopeShape shape;
  shape.idemisor = "8";
  auto other = receiveEnvelope(*store, *receiver, envelope(shape), "Sob_2.xml", options());
  ASSERT_TRUE(other.ok()) << other.why;
  EXPECT_TRUE(other.judgement.received);
  checkedByPeers(other.ackCfe, "ACKCFE_Partes.xsd");
  EXPECT_NE(other.ackCfe.find("<CantCFERechazados>2</CantCFERechazados>"), std::string::npos);
  EXPECT_NE(other.ackCfe.find("<Motivo>E02</Motivo>"), std::string::npos);
  EXPECT_EQ(kept(), 2u);
}

// A store of the version before the received envelopes' step is brought to
// the current one, their tables made.
TEST_P(ReceivedStoreTest, AStoreOfTheVersionBeforeGetsTheReceivedTables) {
  store.reset();
  const int version = xc::outbox::sql::currentSchemaVersion();
  // The received envelopes' step is version 7: the store taken back to 6
  // (the later steps make their tables only when missing).
  const std::string downgrade = "DROP TABLE received_cfe; DROP TABLE received_envelope; "
                                "DELETE FROM schema_version WHERE version >= 7;";
  const std::string command = GetParam() == "sqlite" ? "sqlite3 " + scratch.file("outbox.db") + " \"" + downgrade + "\""
                                                     : "psql -q " + url + " -c \"" + downgrade + "\"";
  ASSERT_EQ(run(command + " >/dev/null 2>&1"), 0);
  std::string why;
  store = xc::outbox::openStore(url, &why);
  ASSERT_TRUE(store) << why;
  EXPECT_EQ(store->schemaVersion(), version);
  const auto cfes = store->receivedCfes("", "", &why);
  ASSERT_TRUE(cfes) << why;
  EXPECT_TRUE(cfes->empty());
  EXPECT_FALSE(store->receivedEnvelopeKnown("217777770013", "7"));
}

TEST_P(ReceivedStoreTest, AnAnnulmentNoticeAnnulsTheCfeKeptAndTheListingFilters) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  auto a = receiveEnvelope(*store, *receiver, envelope(), "Sob_1.xml", options());
  ASSERT_TRUE(a.ok()) << a.why;
  std::string fch;
  xctest::recentTmstFirma(&fch);
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CFEs_Anulados_x_RechazoDGI xmlns=\"http://cfe.dgi.gub.uy\" "
      "version=\"1.0\"><Caratula><RUCEmisor>217777770013</RUCEmisor><RUCReceptor>214563210012</RUCReceptor>"
      "<CantCFEAnulados>2</CantCFEAnulados><Tmst>" + xc::localDateTime(std::time(nullptr)) +
      "</Tmst></Caratula><CFEAnulado><TipoCFE>111</TipoCFE><Serie>A</Serie><NroCFE>101</NroCFE><FechaCFE>" + fch +
      "</FechaCFE><Motivo_Cod>RD</Motivo_Cod><Motivo_Glosa>Comprobante anulado por rechazo de DGI</Motivo_Glosa>"
      "</CFEAnulado><CFEAnulado><TipoCFE>111</TipoCFE><Serie>A</Serie><NroCFE>999</NroCFE><FechaCFE>" + fch +
      "</FechaCFE><Motivo_Cod>RD</Motivo_Cod><Motivo_Glosa>Comprobante anulado por rechazo de DGI</Motivo_Glosa>"
      "</CFEAnulado></CFEs_Anulados_x_RechazoDGI>";
  const std::string notice = xc::xCryptoSignCanonical(*provider, 1, text, "CFEs_Anulados_x_RechazoDGI", 1);
  const auto applied = xc::outbox::applyAnnulment(*store, *receiver, notice, pki.caPem);
  ASSERT_TRUE(applied.ok()) << applied.why;
  EXPECT_EQ(applied.annulled, 1u);
  EXPECT_EQ(applied.unknown, 1u);

  std::string why;
  const auto all = store->receivedCfes("217777770013", fch, &why);
  ASSERT_TRUE(all) << why;
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].state, "annulled");
  EXPECT_FALSE((*all)[1].annulledAt.empty());
  EXPECT_EQ((*all)[0].state, "accepted");
  EXPECT_TRUE(store->receivedCfes("211111110011", "", &why)->empty());
  EXPECT_TRUE(store->receivedCfes("", "2012-01-01", &why)->empty());
  // A notice signed by another than its issuer changes nothing.
  const std::string forged = xc::xCryptoSignCanonical(*receiver, 1, text, "CFEs_Anulados_x_RechazoDGI", 1);
  EXPECT_FALSE(xc::outbox::applyAnnulment(*store, *receiver, forged, pki.caPem).ok());
}

}  // namespace
