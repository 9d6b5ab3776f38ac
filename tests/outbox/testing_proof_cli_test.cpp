// DGI's Testing proof end to end against the local DGI, its content rules
// on and its reports processed: 50 CFEs of each type of the minimum set
// issued from the local DGI's CAEs, sent, the day's report sent and
// processed, every item of the checklist passed; and with one CFE rejected
// by DGI, the proof fails with that type's item named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "capture.h"
#include "dgi_material.h"
#include "outbox_fixture.h"
#include "simulator/dgi_process.h"
#include "test_pki.h"

namespace {

constexpr const char* kRuc = "214563210012";
constexpr int kTypes[] = {101, 102, 103, 111, 112, 113};

class TestingProofCli : public ::testing::Test {
 protected:
  // start runs the local DGI with the proof's CAEs, and the options given,
  // and keeps its CAEs in the store.
  void start(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--http", "--process-reports", "--write-dgi-cert", scratch.file("local-dgi.pem")};
    for (int tipo : kTypes)
      for (const std::string& a : {std::string("--issue-cae"), std::string(kRuc) + ":" + std::to_string(tipo) +
                                                                   ":A:1-500:" + scratch.file("cae-" + std::to_string(tipo) + ".xml")})
        args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    dgi = std::make_unique<xctest::DgiProcess>(args, xctest::DgiProcessOptions{-1, scratch.file("dgi.log")});
    ASSERT_FALSE(dgi->base.empty());
    ::setenv("XCRYPTO_PRODUCTION_URL", (dgi->base + "/efactura/ws_efactura").c_str(), 1);
    ::setenv("XCRYPTO_CONSULTATION_URL", (dgi->base + "/efactura/ws_consultas").c_str(), 1);
    ::setenv("XCRYPTO_OUTBOX_POLL", "0.05", 1);
    ::setenv("XCRYPTO_STORE", scratch.file("proof.db").c_str(), 1);
    std::filesystem::copy_file(pki.company.pem, scratch.file("empresa.pem"));
    std::filesystem::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
    xctest::writeText(scratch.file("clave.txt"), pki.company.password + "\n");
    std::string out;
    ASSERT_EQ(xctest::run("XCRYPTO_DGI_CERT=local-dgi.pem " + std::string(XCRYPTO_CLI) +
                              " cae add cae-101.xml cae-102.xml cae-103.xml cae-111.xml cae-112.xml cae-113.xml 2>err.txt",
                          &out),
              0)
        << out << err();
    // DGI's answers checked with the local DGI's signature.
    ::setenv("XCRYPTO_DGI_CERT", scratch.file("local-dgi.pem").c_str(), 1);
  }
  void TearDown() override {
    if (dgi) dgi->stop();
    ::unsetenv("XCRYPTO_STORE");
    ::unsetenv("XCRYPTO_DGI_CERT");
  }
  // proof runs the proof of today (no --date: a run about midnight takes
  // one day throughout).
  int proof(std::string* out) {
    return xctest::run(std::string(XCRYPTO_CLI) + " --cert empresa.pem --password-file clave.txt testing-proof 2>err.txt",
                       out);
  }
  std::string err() { return xc::readstringfromfile(scratch.file("err.txt")); }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  std::unique_ptr<xctest::DgiProcess> dgi;
};

TEST_F(TestingProofCli, PassesEndToEndAgainstTheLocalDgi) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  std::string out;
  ASSERT_EQ(proof(&out), 0) << out << err();
  for (const char* item : {"[x] 101 e-Ticket: sent 50, accepted 50\n", "[x] 111 e-Factura: sent 50, accepted 50\n",
                           "[x] 102 e-Ticket credit note: sent 50, accepted 50\n",
                           "[x] 103 e-Ticket debit note: sent 50, accepted 50\n",
                           "[x] 112 e-Factura credit note: sent 50, accepted 50\n",
                           "[x] 113 e-Factura debit note: sent 50, accepted 50\n"})
    EXPECT_NE(out.find(item), std::string::npos) << item << out;
  EXPECT_NE(out.find("[x] daily report "), std::string::npos) << out;
  EXPECT_NE(out.find(": sent, processed (AR), IDReceptor "), std::string::npos) << out;
  EXPECT_NE(out.find("Testing proof: every item passed\n"), std::string::npos) << out;
  // Again the same day: nothing lacks, the report is the same.
  ASSERT_EQ(proof(&out), 0) << out << err();
  EXPECT_NE(out.find("[x] 113 e-Factura debit note: sent 50, accepted 50\n"), std::string::npos) << out;
}

TEST_F(TestingProofCli, OneCfeRejectedFailsItsItem) {
  // DGI rejects the fifth e-Factura (E05, as for a broken CFE).
  ASSERT_NO_FATAL_FAILURE(start({"--reject-cfes", "111:A:5=E05"}));
  std::string out;
  EXPECT_EQ(proof(&out), 1) << out << err();
  EXPECT_NE(out.find("[ ] 111 e-Factura: sent 50, accepted 49, rejected 1: DGI asks for 50 accepted "
                     "(outbox status tells why it rejected some)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[x] 101 e-Ticket: sent 50, accepted 50\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Testing proof: not passed\n"), std::string::npos) << out;
}

}  // namespace
