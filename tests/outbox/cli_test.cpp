// The tool's outbox commands against xcrypto-dgi: add (checked, a no-op for
// the same bytes, refused for another CFE of the same number), issuer, run,
// status in text and JSON, and a store that sqlite3 reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "capture.h"
#include "dgi_material.h"
#include "outbox_fixture.h"
#include "pki/elements.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "simulator/dgi_process.h"
#include "test_pki.h"

namespace {

class OutboxCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dgi = std::make_unique<xctest::DgiProcess>(std::vector<std::string>{"--http"},
                                               xctest::DgiProcessOptions{-1, scratch.file("dgi.log")});
    ASSERT_FALSE(dgi->base.empty());
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
             {"XCRYPTO_PRODUCTION_URL", dgi->base + "/efactura/ws_efactura"},
             {"XCRYPTO_CONSULTATION_URL", dgi->base + "/efactura/ws_consultas"},
             {"XCRYPTO_OUTBOX_POLL", "0.05"}})
      ::setenv(name, value.c_str(), 1);
    ::unsetenv("XCRYPTO_STORE");  // the default: a file in the working directory
    std::filesystem::copy_file(pki.company.pem, scratch.file("empresa.pem"));
    std::filesystem::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
    xctest::writeText(scratch.file("clave.txt"), pki.company.password + "\n");
    xctest::writeText(scratch.file("mala.txt"), "otra\n");
    xctest::writeText(scratch.file("lote.xml"), xctest::signedTickets(pki.company.pem, pki.company.password, 1, 3));
    // Another CFE 101 A 1: signed at another time (a day earlier: the
    // certificate must be valid then).
    auto context = xc::xCrypOpen(pki.company.pem, pki.company.password);
    xctest::writeText(scratch.file("otro.xml"),
                      xc::xCryptoSign(*context, 1,
                                      xctest::eTicket(1, "214563210012", xctest::recentTmstFirma(nullptr, 86400)), "CFE", 0));
  }
  int cli(const std::string& args, std::string* out = nullptr) {
    return xctest::run(std::string(XCRYPTO_CLI) + " " + args + " 2>err.txt", out);
  }
  std::string err() { return xc::readstringfromfile(scratch.file("err.txt")); }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  std::unique_ptr<xctest::DgiProcess> dgi;
  const std::string ctx = "--cert empresa.pem --password-file clave.txt ";
};

TEST_F(OutboxCliTest, AddRunAndStatus) {
  std::string out;
  ASSERT_EQ(cli(ctx + "outbox add lote.xml", &out), 0) << err();
  EXPECT_EQ(out, "lote.xml, CFE 1: 101 A 1: added\nlote.xml, CFE 2: 101 A 2: added\nlote.xml, CFE 3: 101 A 3: added\n");
  ASSERT_EQ(cli(ctx + "outbox add lote.xml", &out), 0) << err();
  EXPECT_NE(out.find("101 A 2: already in the outbox, the same bytes: nothing done\n"), std::string::npos) << out;
  EXPECT_EQ(cli(ctx + "outbox add otro.xml", &out), 1);
  EXPECT_EQ(out, "otro.xml: 101 A 1: refused: the store holds another CFE 101 A 1 of 214563210012 (queued): a number "
                 "is never used twice\n");
  EXPECT_EQ(err(), "xcrypto: outbox add: 1 refused, 0 added\n");

  ASSERT_EQ(cli("outbox status", &out), 0) << err();
  EXPECT_NE(out.find("issuer 214563210012: 3 CFEs (3 queued); envelopes: none\n"), std::string::npos) << out;

  // Without --cert the issuer's row names the certificate.
  EXPECT_EQ(cli("outbox run --until-idle", &out), 1);
  EXPECT_NE(err().find("xcrypto: outbox run: issuer 214563210012: no certificate is named for it"), std::string::npos)
      << err();
  EXPECT_EQ(cli("outbox issuer 214563210012 --cert empresa.pem --password-file mala.txt", &out), 1);
  EXPECT_NE(err().find("cannot be opened with that password; nothing recorded"), std::string::npos) << err();
  ASSERT_EQ(cli("outbox issuer 214563210012 --cert empresa.pem --password-file clave.txt", &out), 0) << err();
  ASSERT_EQ(cli("outbox issuer", &out), 0) << err();
  EXPECT_NE(out.find("214563210012: " + scratch.file("empresa.pem") + ", password file " + scratch.file("clave.txt") +
                     ", next Idemisor 1"),
            std::string::npos)
      << out;

  ASSERT_EQ(cli("outbox run --until-idle", &out), 0) << err();
  EXPECT_EQ(out, "outbox: 1 envelopes built, 1 posts, 1 questions, 3 CFEs final, 0 put off\n");
  ASSERT_EQ(cli("outbox status --json", &out), 0) << err();
  EXPECT_NE(out.find("\"ruc\":\"214563210012\",\"problem\":\"\",\"cfes\":{\"accepted\":3},\"envelopes\":{\"final\":1}"),
            std::string::npos)
      << out;
  ASSERT_EQ(cli("outbox status --issuer 214563210012", &out), 0) << err();
  EXPECT_NE(out.find("3 CFEs (3 accepted); envelopes: 1 final\n"), std::string::npos) << out;
  // Nothing is held by a rejected envelope: nothing to queue again.
  ASSERT_EQ(cli("outbox requeue --issuer 214563210012", &out), 0) << err();
  EXPECT_EQ(out, "outbox: 0 CFEs held by rejected envelopes queued again\n");
  // A person can look with sqlite3.
  ASSERT_EQ(xctest::run("sqlite3 xcrypto-outbox.db 'SELECT state, COUNT(*) FROM cfe GROUP BY state'", &out), 0);
  EXPECT_EQ(out, "accepted|3\n");
  ASSERT_EQ(xctest::run("sqlite3 xcrypto-outbox.db 'SELECT idemisor, state, id_receptor <> \"\" FROM envelope'", &out),
            0);
  EXPECT_EQ(out, "1|final|1\n");

  // The day's report: the issuers of the table, each with its certificate.
  std::string today;
  xctest::recentTmstFirma(&today);
  ASSERT_EQ(cli("outbox report --date " + today + " --ui-value 6.2345", &out), 0) << err();
  EXPECT_EQ(out.rfind("214563210012 " + today + " #1 (3 CFEs): received (AR), IDReceptor ", 0), 0u) << out;
  ASSERT_EQ(cli("outbox report --date " + today + " --ui-value 6.2345", &out), 0) << err();
  EXPECT_NE(out.find(": the store's CFEs make the same report; nothing sent\n"), std::string::npos) << out;
  ASSERT_EQ(cli("outbox status", &out), 0) << err();
  EXPECT_NE(out.find("daily reports:\n  214563210012 report " + today + " #1 (3 CFEs): received (AR)"),
            std::string::npos)
      << out;
  ASSERT_EQ(xctest::run("sqlite3 xcrypto-outbox.db 'SELECT secuencia, state FROM daily_report'", &out), 0);
  EXPECT_EQ(out, "1|received\n");
  // e-Tickets are counted above the UI's threshold: the report needs the UI's value.
  EXPECT_EQ(cli("outbox report --date " + today, &out), 1);
  EXPECT_NE(out.find("cannot be built: "), std::string::npos) << out;
}

TEST_F(OutboxCliTest, UsageErrorsExitTwo) {
  const std::pair<std::string, std::string> cases[] = {
      {"outbox", "outbox needs one of add, issuer, run, status, requeue, report"},
      {"outbox status --history 101:A", "--history is an envelope's number (Idemisor) or a CFE's TYPE:SERIE:NRO"},
      {"outbox status --history siete", "--history is an envelope's number (Idemisor) or a CFE's TYPE:SERIE:NRO"},
      {"outbox issuer 214563210012", "outbox issuer RUC needs --cert FILE or --next-idemisor N"},
      {"outbox issuer 214563210012 --next-idemisor 0", "--next-idemisor is a whole number from 1 to 9999999999"},
      {"outbox issuer --next-idemisor 5", "outbox issuer needs the RUC whose certificate it names"},
      {"outbox frob", "unknown outbox command frob (add, issuer, run, status, requeue, report)"},
      {"outbox requeue --issuer 1", "--issuer is a tax number of 12 digits"},
      {"outbox report", "outbox report needs --date YYYY-MM-DD"},
      {"outbox report --date 22/12/2026", "--date is a date YYYY-MM-DD"},
      {"outbox report --date 2026-12-22 lote.xml", "outbox report takes no FILE: the store's CFEs make the report"},
      {"outbox report --date 2026-12-22 --ui-value 0", "--ui-value is the value of one UI in pesos, above 0, of up "
                                                       "to four decimals"},
      {"outbox add", "outbox add needs a FILE of signed CFEs"},
      {"outbox run --once --until-idle", "give --once or --until-idle, not both"},
      {"outbox run --jobs 0", "--jobs is a whole number from 1 to 64"},
      {"outbox status --issuer 12", "--issuer is a tax number of 12 digits"},
      {"outbox issuer 214563210012 --cert empresa.pem", "outbox issuer RUC needs one of --password-env VAR and "
                                                       "--password-file FILE"},
      {"outbox issuer 2145 --cert empresa.pem --password-env X", "RUC is a tax number of 12 digits"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(cli(args), 2) << args;
    EXPECT_EQ(err().rfind("xcrypto: " + message + "\n", 0), 0u) << args << "\n" << err();
  }
  ::setenv("XCRYPTO_OUTBOX_BACKOFF", "soon", 1);
  EXPECT_EQ(cli("outbox run --once"), 2);
  EXPECT_EQ(err(), "xcrypto: outbox run: XCRYPTO_OUTBOX_BACKOFF is not a positive number of seconds\n");
  ::unsetenv("XCRYPTO_OUTBOX_BACKOFF");
  std::string out;
  EXPECT_EQ(cli("outbox --help", &out), 0);
  EXPECT_NE(out.find("outbox run [--once | --until-idle] [--jobs N]"), std::string::npos) << out;
}

// The outbox's help lists every subcommand, each with its synopsis; each
// subcommand's help is its own. They say what a CFE is checked for when it is
// kept, and what is not checked.
TEST_F(OutboxCliTest, HelpListsEverySubcommandAndEachHasItsOwn) {
  const char* const subcommands[] = {"add", "issuer", "run", "status", "requeue", "report"};
  std::string all;
  ASSERT_EQ(cli("outbox --help", &all), 0) << err();
  EXPECT_EQ(all.rfind("usage: xcrypto outbox add|issuer|run|status|requeue|report [--store URL] ...\n", 0), 0u) << all;
  for (const char* name : subcommands) {
    SCOPED_TRACE(name);
    EXPECT_NE(all.find(std::string("\n  outbox ") + name + " "), std::string::npos) << all;
    std::string own;
    ASSERT_EQ(cli(std::string("outbox ") + name + " --help", &own), 0) << err();
    EXPECT_EQ(own.rfind(std::string("usage: xcrypto outbox ") + name + " ", 0), 0u) << own;
    EXPECT_NE(own.find("XCRYPTO_STORE or --store URL"), std::string::npos) << own;
    for (const char* other : subcommands) {
      if (std::string_view(other) != name) {
        EXPECT_EQ(own.find(std::string("usage: xcrypto outbox ") + other), std::string::npos) << own;
      }
    }
  }
  // The help's words, its lines joined.
  auto joined = [](std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  };
  std::string add;
  ASSERT_EQ(cli("outbox add --help", &add), 0);
  add = joined(add);
  EXPECT_EQ(add.find("as DGI checks"), std::string::npos) << add;
  EXPECT_NE(add.find("valid against DGI's schema"), std::string::npos) << add;
  EXPECT_NE(add.find("it keeps DGI's content rules (as validate checks them"), std::string::npos)
      << add;
  std::string status;
  ASSERT_EQ(cli("outbox status --help", &status), 0);
  EXPECT_NE(status.find("[--history ENVELOPE|TYPE:SERIE:NRO]"), std::string::npos) << status;
  std::string dgiHelp;
  ASSERT_EQ(xctest::run(std::string(XCRYPTO_DGI) + " --help", &dgiHelp), 0);
  dgiHelp = joined(dgiHelp);
  EXPECT_EQ(dgiHelp.find("as DGI checks"), std::string::npos) << dgiHelp;
  EXPECT_NE(dgiHelp.find("--rules on|warn|off    DGI's content rules on each CFE (default on)"), std::string::npos)
      << dgiHelp;
}

// The history of an envelope or a CFE the store does not hold: exit 1,
// saying so.
TEST_F(OutboxCliTest, AHistoryOfNothingSaysSo) {
  std::string out;
  ASSERT_EQ(cli(ctx + "outbox add lote.xml", &out), 0) << err();
  EXPECT_EQ(cli("outbox status --history 1", &out), 1);
  EXPECT_EQ(err(), "xcrypto: outbox status: the store holds no envelope numbered 1\n");
  EXPECT_EQ(cli("outbox status --history 101:A:9 --json", &out), 1);
  EXPECT_EQ(out, "{\"envelopes\":[],\"cfes\":[]}\n");
  ASSERT_EQ(cli("outbox status --history 101:A:2", &out), 0) << err();
  EXPECT_EQ(out.rfind("214563210012 CFE 101 A 2: queued\n  ", 0), 0u) << out;
  EXPECT_NE(out.find(" kept in the outbox\n"), std::string::npos) << out;
}

}  // namespace

namespace {

// cae add keeps DGI's CAEs in the store (its signer DGI's with
// XCRYPTO_DGI_CERT), cae list shows them with their use and warnings, in text
// and JSON.
TEST_F(OutboxCliTest, CaeAddAndList) {
  std::filesystem::copy_file(pki.dgi.pem, scratch.file("dgi.pem"));
  xctest::writeText(scratch.file("cae-a.xml"), xctest::signedCae({"214563210012", 101, "A", 1, 10, "90120000091"}));
  xctest::writeText(scratch.file("cae-b.xml"),
                    xctest::signedCae({"214563210012", 111, "A", 1, 10, "90120000092", -10, 20}));
  xctest::writeText(scratch.file("otra.xml"), xctest::signedCae({"214563210012", 101, "B", 1, 10, "90120000093"},
                                                                pki.company.keyPem, pki.company.pem));
  std::string out;
  // With a variable of its own for the tool alone.
  auto with = [&](const std::string& variable, const std::string& args) {
    return xctest::run(variable + " " + XCRYPTO_CLI + " " + args + " 2>err.txt", &out);
  };
  const std::string dgiCert = "XCRYPTO_DGI_CERT=dgi.pem";
  ASSERT_EQ(with(dgiCert, "cae add cae-a.xml cae-b.xml"), 0) << err();
  EXPECT_EQ(out,
            "cae-a.xml: NA 90120000091 TCFE 101 Serie A 1-10 of 214563210012: added\n"
            "cae-b.xml: NA 90120000092 TCFE 111 Serie A 1-10 of 214563210012: added\n");
  EXPECT_EQ(with(dgiCert, "cae add cae-a.xml otra.xml"), 1);
  EXPECT_NE(out.find("cae-a.xml: NA 90120000091 TCFE 101 Serie A 1-10 of 214563210012: already kept: nothing done\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("otra.xml: refused: signed by a certificate that is not DGI's"), std::string::npos) << out;
  EXPECT_EQ(err(), "xcrypto: cae add: 1 refused, 0 added\n");
  ASSERT_EQ(cli("cae list", &out), 0) << err();
  EXPECT_EQ(out, "214563210012 101 A NA 90120000091 1-10 FA " + xctest::dayFromToday(-10) + " FVD " +
                     xctest::dayFromToday(700) + ": used 0, taken 0, annulled 0, left 10, 700 days to expiry\n" +
                     "214563210012 111 A NA 90120000092 1-10 FA " + xctest::dayFromToday(-10) + " FVD " +
                     xctest::dayFromToday(20) + ": used 0, taken 0, annulled 0, left 10, 20 days to expiry\n" +
                     "  warning: expires on " + xctest::dayFromToday(20) + ", in 20 days\n");
  ASSERT_EQ(with("XCRYPTO_CAE_WARN_DAYS=10", "cae list --json --issuer 214563210012"), 0) << err();
  EXPECT_NE(out.find("\"na\": \"90120000092\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"days_left\": 20, \"expired\": false, \"warnings\": []"), std::string::npos) << out;
  EXPECT_EQ(cli("cae list --issuer 12", &out), 2);
  EXPECT_EQ(cli("cae", &out), 2);
  EXPECT_EQ(cli("cae add", &out), 2);
}

}  // namespace

namespace {

// The CAEs the local DGI issues (--issue-cae) are kept by cae add, their
// signer the local DGI's certificate (--write-dgi-cert, XCRYPTO_DGI_CERT),
// and their numbers listed as left.
TEST_F(OutboxCliTest, TheLocalDgisCaesAreKept) {
  xctest::DgiProcess issuer({"--http", "--issue-cae", "214563210012:111:B:1-500:" + scratch.file("cae-111.xml"),
                             "--write-dgi-cert", scratch.file("local-dgi.pem")},
                            xctest::DgiProcessOptions{-1, scratch.file("issuer.log")});
  ASSERT_FALSE(issuer.base.empty());
  std::string out;
  ASSERT_EQ(xctest::run("XCRYPTO_DGI_CERT=local-dgi.pem " + std::string(XCRYPTO_CLI) + " cae add cae-111.xml 2>err.txt",
                        &out),
            0)
      << err();
  EXPECT_NE(out.find("TCFE 111 Serie B 1-500 of 214563210012: added\n"), std::string::npos) << out;
  // Another DGI's certificate is not the signer.
  std::filesystem::copy_file(pki.dgi.pem, scratch.file("dgi.pem"));
  EXPECT_EQ(xctest::run("XCRYPTO_DGI_CERT=dgi.pem " + std::string(XCRYPTO_CLI) + " cae add cae-111.xml 2>err.txt", &out),
            1);
  EXPECT_NE(out.find("refused: signed by a certificate that is not DGI's"), std::string::npos) << out;
  ASSERT_EQ(cli("cae list", &out), 0) << err();
  EXPECT_NE(out.find("214563210012 111 B NA "), std::string::npos) << out;
  EXPECT_NE(out.find(" 1-500 FA "), std::string::npos) << out;  // FA: today in Uruguay
  EXPECT_NE(out.find("used 0, taken 0, annulled 0, left 500"), std::string::npos) << out;
  issuer.stop();
}

}  // namespace

namespace {

// The local DGI processes the day's report (--process-reports): the
// outbox's report of the CFEs it sent is received; a report that does not
// count them (another store's, of none) is answered BR R06 naming the item.
TEST(OutboxReportProcessed, TheRightReportIsReceivedAndAnotherToldWithItsItem) {
  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  xctest::DgiProcess dgi({"--http", "--process-reports"}, xctest::DgiProcessOptions{-1, scratch.file("dgi.log")});
  ASSERT_FALSE(dgi.base.empty());
  ::setenv("XCRYPTO_PRODUCTION_URL", (dgi.base + "/efactura/ws_efactura").c_str(), 1);
  ::setenv("XCRYPTO_CONSULTATION_URL", (dgi.base + "/efactura/ws_consultas").c_str(), 1);
  ::setenv("XCRYPTO_OUTBOX_POLL", "0.05", 1);
  std::filesystem::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
  std::filesystem::copy_file(pki.company.pem, scratch.file("empresa.pem"));
  xctest::writeText(scratch.file("clave.txt"), pki.company.password + "\n");
  xctest::writeText(scratch.file("lote.xml"), xctest::signedTickets(pki.company.pem, pki.company.password, 1, 3));
  auto cli = [&](const std::string& store, const std::string& args, std::string* out) {
    return xctest::run("XCRYPTO_STORE=" + store + " " + std::string(XCRYPTO_CLI) +
                           " --cert empresa.pem --password-file clave.txt " + args + " 2>err.txt",
                       out);
  };
  std::string out, today;
  xctest::recentTmstFirma(&today);
  ASSERT_EQ(cli("sent.db", "outbox add lote.xml", &out), 0) << out << xc::readstringfromfile(scratch.file("err.txt"));
  ASSERT_EQ(cli("sent.db", "outbox issuer 214563210012 --cert empresa.pem --password-file clave.txt", &out), 0) << out;
  ASSERT_EQ(cli("sent.db", "outbox run --until-idle", &out), 0) << xc::readstringfromfile(scratch.file("err.txt"));
  // Another store, which sent none of them: its report of the day counts none.
  EXPECT_EQ(cli("other.db", "outbox report --date " + today + " --ui-value 6.2345", &out), 1);
  EXPECT_NE(out.find("R06"), std::string::npos) << out;
  EXPECT_NE(out.find("Rsmn_Tck CantDocsEmi: 0 in the report, 3 CFEs of type 101 received signed " + today),
            std::string::npos)
      << out;
  ASSERT_EQ(cli("sent.db", "outbox report --date " + today + " --ui-value 6.2345", &out), 0)
      << out << xc::readstringfromfile(scratch.file("err.txt"));
  EXPECT_EQ(out.rfind("214563210012 " + today + " #1 (3 CFEs): received (AR), IDReceptor ", 0), 0u) << out;
  dgi.stop();
}

}  // namespace
