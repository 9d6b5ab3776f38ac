// The tool's issue and compose --store: invoices in JSON issued through the
// outbox with numbers from the store's CAEs, one line each (type, series,
// number, security code, QR address), then sent by outbox run; a number
// compose takes outlives the compose process and is used once its CFE is
// kept. And `xcrypto issue` killed with SIGKILL again and again in a loop
// leaves each number handed out either used by a kept CFE or annulled,
// never both, never lost, never reused. Dates come from the clock at test
// time.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "capture.h"
#include "outbox/caes.h"
#include "outbox/intake.h"
#include "outbox/store.h"
#include "outbox_fixture.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "simulator/dgi_process.h"
#include "test_pki.h"

namespace {

using namespace xc::outbox;

constexpr const char* kRuc = "214563210012";

std::string ticketJson(int quantity, bool withSerie = true) {
  return std::string(R"({"Encabezado": {"IdDoc": {"TipoCFE": 101,)") + (withSerie ? R"( "Serie": "A",)" : "") +
         R"( "FchEmis": ")" + xctest::dayFromToday(0) + R"(", "MntBruto": 1, "FmaPago": 1},
  "Emisor": {"RUCEmisor": "214563210012", "RznSoc": "Empresa S.A.", "CdgDGISucur": 1,
             "DomFiscal": "Avenida Libertador 1234", "Ciudad": "Montevideo", "Departamento": "Montevideo"},
  "Totales": {"TpoMoneda": "UYU"}},
 "Detalle": {"Item": [{"IndFact": 3, "NomItem": "Café molido", "Cantidad": )" +
         std::to_string(quantity) + R"(, "UniMed": "paq", "PrecioUnitario": 150},
                      {"IndFact": 2, "NomItem": "Azúcar", "Cantidad": 1, "UniMed": "kg", "PrecioUnitario": 55}]}})";
}

class IssueCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    dgi = std::make_unique<xctest::DgiProcess>(std::vector<std::string>{"--http"},
                                               xctest::DgiProcessOptions{-1, scratch.file("dgi.log")});
    ASSERT_FALSE(dgi->base.empty());
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
             {"XCRYPTO_PRODUCTION_URL", dgi->base + "/efactura/ws_efactura"},
             {"XCRYPTO_CONSULTATION_URL", dgi->base + "/efactura/ws_consultas"},
             {"XCRYPTO_OUTBOX_POLL", "0.05"},
             {"XCRYPTO_PASSWORD", pki.company.password}})
      ::setenv(name, value.c_str(), 1);
    ::unsetenv("XCRYPTO_STORE");
    ::unsetenv("XCRYPTO_SCHEMA_DIR");
    ::unsetenv("XCRYPTO_CA_FILE");
    std::filesystem::copy_file(pki.company.pem, scratch.file("empresa.pem"));
    std::filesystem::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
    xctest::CaeFields cae;  // 101 A 1-100
    xctest::writeText(scratch.file("cae.xml"), xctest::signedCae(cae));
    std::string out;
    ASSERT_EQ(xctest::run("XCRYPTO_DGI_CERT=" + pki.dgi.pem + " " + std::string(XCRYPTO_CLI) + " cae add cae.xml 2>err.txt", &out), 0) << err();
  }
  void TearDown() override {
    for (const char* name : {"XCRYPTO_PRODUCTION_URL", "XCRYPTO_CONSULTATION_URL", "XCRYPTO_OUTBOX_POLL",
                             "XCRYPTO_PASSWORD"})
      ::unsetenv(name);
  }
  int cli(const std::string& args, std::string* out = nullptr) {
    return xctest::run(std::string(XCRYPTO_CLI) + " " + args + " 2>err.txt", out);
  }
  std::string err() { return xc::readstringfromfile(scratch.file("err.txt")); }
  std::unique_ptr<Store> store() {
    std::string why;
    auto s = openStore("sqlite:" + scratch.file("xcrypto-outbox.db"), &why);
    EXPECT_TRUE(s) << why;
    return s;
  }
  CaeUse use(Store& s) {
    std::string why;
    auto list = s.caes(kRuc, xctest::dayFromToday(0), &why);
    EXPECT_TRUE(list && list->size() == 1) << why;
    return list && !list->empty() ? list->front() : CaeUse{};
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  std::unique_ptr<xctest::DgiProcess> dgi;
};

TEST_F(IssueCliTest, IssuePrintsEachCfeAndOutboxRunSendsThem) {
  xctest::writeText(scratch.file("uno.json"), ticketJson(2));
  xctest::writeText(scratch.file("dos.json"), ticketJson(3, false));  // the CAE's series
  std::string out;
  ASSERT_EQ(cli("--cert empresa.pem issue --output-dir . uno.json dos.json", &out), 0) << err();
  const std::regex line(
      R"((uno|dos)\.json: 101 A ([12]) ([A-Za-z0-9+/]{6}) https://www\.efactura\.dgi\.gub\.uy/consultaQR/cfe\?214563210012,101,A,([12]),(355\.00|505\.00),\d\d/\d\d/\d{4},[A-Za-z0-9%]+)");
  std::smatch m;
  std::string rest = out;
  int lines = 0;
  while (std::regex_search(rest, m, line)) {
    EXPECT_EQ(m[2], m[4]);
    EXPECT_EQ(m[1] == "uno" ? "355.00" : "505.00", m[5].str());
    ++lines;
    rest = m.suffix();
  }
  EXPECT_EQ(lines, 2) << out;
  // --output-dir: each signed CFE as the outbox keeps it, for its printed copy.
  for (const char* name : {"CFE_101_A_1.xml", "CFE_101_A_2.xml"}) {
    const std::string written = xc::readstringfromfile(scratch.file(name));
    EXPECT_NE(written.find("<DigestValue>"), std::string::npos) << name;
  }
  {
    auto s = store();
    const CaeUse u = use(*s);
    EXPECT_EQ(u.used, 2u);
    EXPECT_EQ(u.taken, 0u);
  }
  // Refused after its number was taken: annulled, and said why.
  std::string bad = ticketJson(1);
  bad.replace(bad.find("\"IndFact\": 2,"), 13, "\"IndFact\": 13,");
  xctest::writeText(scratch.file("mala.json"), bad);
  EXPECT_EQ(cli("--cert empresa.pem issue mala.json", &out), 1);
  EXPECT_NE(err().find("xcrypto: issue: mala.json: B-C4 IndFact"), std::string::npos) << err();
  // A number compose takes stays taken when compose ends, until its CFE is kept.
  xctest::writeText(scratch.file("tres.json"), ticketJson(4));
  ASSERT_EQ(cli("compose --store sqlite:xcrypto-outbox.db --output-dir . tres.json", &out), 0) << err();
  EXPECT_EQ(out, "tres.json: ./CFE_101_A_4.xml\n");
  {
    auto s = store();
    EXPECT_EQ(annulAbandonedHere(*s).value_or(99), 0u);
    CaeUse u = use(*s);
    EXPECT_EQ(u.taken, 1u);
    EXPECT_EQ(u.annulled, 1u);
    auto context = xc::xCrypOpen(pki.company.pem, pki.company.password);
    ASSERT_TRUE(context);
    const std::string composed = xc::readstringfromfile(scratch.file("CFE_101_A_4.xml"));
    EXPECT_NE(composed.find("<Nro>4</Nro>"), std::string::npos);
    xctest::writeText(scratch.file("tres.xml"),
                      xc::xCryptoSign(*context, 1, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + composed, "CFE", 1));
  }
  ASSERT_EQ(cli("--cert empresa.pem outbox add tres.xml", &out), 0) << err();
  {
    auto s = store();
    const CaeUse u = use(*s);
    EXPECT_EQ(u.used, 3u);
    EXPECT_EQ(u.taken, 0u);
  }
  ASSERT_EQ(cli("--cert empresa.pem outbox run --until-idle", &out), 0) << err();
  ASSERT_EQ(cli("outbox status", &out), 0) << err();
  EXPECT_NE(out.find("issuer 214563210012: 3 CFEs (3 accepted)"), std::string::npos) << out;
}

// SIGKILL at random points of a loop of `xcrypto issue`: every number handed
// out ends used by exactly one kept CFE or annulled, none is left taken, and
// none is handed out twice.
TEST_F(IssueCliTest, KilledAtAnyPointEachNumberIsUsedOrAnnulledNeverBoth) {
  std::vector<std::string> args = {"--cert", scratch.file("empresa.pem"), "issue"};
  for (int k = 1; k <= 4; ++k) {
    const std::string file = scratch.file("t" + std::to_string(k) + ".json");
    xctest::writeText(file, ticketJson(k));
    args.push_back(file);
  }
  // One run unkilled gives how long a run lasts; the kills fall within it.
  const auto start = std::chrono::steady_clock::now();
  const int first = xctest::spawnCli(args, scratch.file("issue.log"));
  ASSERT_GT(first, 0);
  ASSERT_EQ(xctest::waitExit(first, 60), 0) << xc::readstringfromfile(scratch.file("issue.log"));
  const auto lasting = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(20270105u);
  int killed = 0, finished = 1;
  for (int round = 0; round < 30; ++round) {
    const int pid = xctest::spawnCli(args, scratch.file("issue.log"));
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<long long>(0, static_cast<long long>(lasting.count()))(random)));
    ::kill(pid, SIGKILL);
    if (xctest::waitExit(pid, 60) == 0)
      ++finished;
    else
      ++killed;
  }
  auto s = store();
  ASSERT_TRUE(annulAbandonedHere(*s));
  const CaeUse u = use(*s);
  EXPECT_EQ(u.taken, 0u);
  const std::uint64_t handedOut = u.next - u.cae.desde;
  EXPECT_EQ(u.used + u.annulled, handedOut);
  EXPECT_GE(u.used, static_cast<std::uint64_t>(4 * finished));
  std::string why;
  const auto annulled = s->annulledNumbers(kRuc, "2000-01-01T00:00:00Z", "2100-01-01T00:00:00Z", &why);
  ASSERT_TRUE(annulled) << why;
  std::vector<int> seen(u.next + 1, 0);
  for (const AnnulledNumbers& r : *annulled)
    for (std::uint64_t n = r.desde; n <= r.hasta; ++n) ++seen[n];
  std::uint64_t kept = 0;
  for (std::uint64_t n = u.cae.desde; n < u.next; ++n) {
    const auto cfes = s->cfeHistory(kRuc, 101, "A", n, &why);
    ASSERT_TRUE(cfes) << why;
    EXPECT_LE(cfes->size(), 1u) << n;
    if (!cfes->empty()) ++kept, ++seen[n];
    EXPECT_EQ(seen[n], 1) << "number " << n << " is " << (seen[n] == 0 ? "lost" : "both used and annulled");
  }
  EXPECT_EQ(kept, u.used);
  std::printf("%d runs killed, %d finished; %llu numbers handed out, %llu used, %llu annulled\n", killed, finished,
              static_cast<unsigned long long>(handedOut), static_cast<unsigned long long>(u.used),
              static_cast<unsigned long long>(u.annulled));
}

}  // namespace
