// Many threads at once: signing, SOAP envelopes and DGI calls with several
// crypto contexts (and the process-wide one), posted to a loopback HTTPS
// server. Every result must be byte for byte the result of the same call
// made alone. Built also under ThreadSanitizer, which reports any access to
// shared state that is not synchronised.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "environment_guard.h"
#include "loopback_server.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "pki/toolkit.h"
#include "platform/settings.h"
#include "services/bridge.h"
#include "services/dgi_call.h"
#include "services/queries.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "signing/edition.h"
#include "test_pki.h"

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 8;
constexpr int kRounds = 3;

// cfe gives a small CFE with Latin-1 text; `n` makes each one different.
std::string cfe(int n) {
  return "<CFE version=\"1.0\"><eFact><Encabezado><IdDoc><TipoCFE>101</TipoCFE><Serie>A</Serie><Nro>" +
         std::to_string(n) +
         "</Nro></IdDoc><Emisor><RznSoc>Compa\xF1\xED" "a \xC1" "rbol</RznSoc></Emisor></Encabezado></eFact></CFE>";
}

std::string envelopeOf(int n) { return "<EnvioCFE version=\"1.0\">\n" + cfe(n) + "\n" + cfe(n + 1) + "\n</EnvioCFE>"; }

// The server's answer names the request's digest, so that each answer
// belongs to its request.
xctest::CannedReply acknowledge(const xctest::ReceivedRequest& request) {
  std::string digest = xc::getvalue(xc::gettoken(request.body, "DigestValue", 1));
  std::string inner = "<xmlData>&lt;ACKSobre&gt;" + digest + "&lt;/ACKSobre&gt;</xmlData>";
  std::string consult = "<Ackconsultaestadocfe><D>" + digest + "</D></Ackconsultaestadocfe>";
  return {200, "text/xml; charset=utf-8",
          "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
          "<SOAP-ENV:Body>" + inner + consult + "</SOAP-ENV:Body></SOAP-ENV:Envelope>"};
}

// What one task gives: its signed document, its envelope and two answers.
struct Results {
  std::string signedXml, signedTag, soap, sobre, statcfe;
  bool operator==(const Results&) const = default;
};

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    environment.emplace();
    fs::copy_file(pki.company.pem, scratch.file("empresa.pem"));
    fs::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
    server.respond(acknowledge);
    auto& s = xc::platform::settings();  // set up before any thread starts
    s.caBundle = xctest::serverCaPem();
    s.productionUrl = server.url("/efactura/ws_efactura");
    s.consultationUrl = server.url("/efactura/ws_consultas");
    s.connectTimeoutSeconds = 10;
    s.timeoutSeconds = 60;
  }
  void TearDown() override {
    xc::xCrypClose();
    environment.reset();
  }

  // work is one task: sign, make an envelope, send it and ask a query.
  static Results work(xc::xCryptoUtils& ctx, int n) {
    Results r;
    r.signedXml = xc::xCryptoSign(ctx, 1, envelopeOf(n), "CFE", n % 2);
    r.signedTag = xc::xCryptoSign(ctx, 2, cfe(n), "CFE", 0);
    r.soap = ctx.SignSoap(r.signedXml, "sobre");
    r.sobre = xc::xcall(ctx, "sobre", r.signedXml);
    r.statcfe = xc::xStatCFE(ctx, 101, "A", n);
    return r;
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  std::optional<xctest::EnvironmentGuard> environment;
  xctest::MessageCapture messages;
  xctest::LoopbackServer server{xctest::LoopbackServer::Kind::kHttps};
};

TEST_F(ConcurrencyTest, ThreadsWithSeveralContextsGiveWhatEachCallGivesAlone) {
  const auto other = pki.make({.name = "otra", .serialNumber = "RUC210000000016"}, scratch.path());
  std::vector<std::unique_ptr<xc::xCryptoUtils>> contexts;
  contexts.push_back(xc::xCrypOpen(scratch.file("empresa.pem"), pki.company.password, xc::Edition::kXcrypto));
  contexts.push_back(xc::xCrypOpen(scratch.file("empresa.pem"), pki.company.password, xc::Edition::kXcrypto5));
  contexts.push_back(xc::xCrypOpen(other.pem, other.password));
  for (const auto& c : contexts) ASSERT_TRUE(c);

  // Each call alone first: task (thread t, round r) uses context (t + r) % 3
  // and document number 100 t + r.
  auto contextOf = [&](int t, int r) -> xc::xCryptoUtils& { return *contexts[(t + r) % contexts.size()]; };
  std::vector<std::vector<Results>> alone(kThreads, std::vector<Results>(kRounds));
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) alone[t][r] = work(contextOf(t, r), 100 * t + r);
  for (const auto& row : alone)
    for (const auto& r : row) {
      ASSERT_FALSE(r.signedXml.empty());
      ASSERT_FALSE(r.signedTag.empty());
      ASSERT_FALSE(r.soap.empty());
      ASSERT_NE(r.sobre.find("<ACKSobre&gt;"), std::string::npos) << r.sobre;
      ASSERT_NE(r.statcfe.find("<D>"), std::string::npos) << r.statcfe;
    }
  const size_t postsAlone = server.requests().size();

  // Then all at once.
  std::vector<std::vector<Results>> together(kThreads, std::vector<Results>(kRounds));
  std::atomic<bool> go = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) together[t][r] = work(contextOf(t, r), 100 * t + r);
    });
  go = true;
  for (auto& th : threads) th.join();

  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) EXPECT_TRUE(together[t][r] == alone[t][r]) << "thread " << t << " round " << r;
  EXPECT_EQ(server.requests().size(), 2 * postsAlone);
  EXPECT_TRUE(messages.boxes.empty());
  EXPECT_TRUE(messages.lines.empty());
}

TEST_F(ConcurrencyTest, TheProcessWideContextServesThreadsToo) {
  ASSERT_FALSE(xc::xCrypCreate(scratch.file("empresa.pem"), pki.company.password).empty());
  std::vector<std::string> alone(kThreads), together(kThreads);
  for (int t = 0; t < kThreads; ++t) alone[t] = xc::xCryptoSign(1, envelopeOf(t), "CFE", 1) + xc::xcall("sobre", cfe(t));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { together[t] = xc::xCryptoSign(1, envelopeOf(t), "CFE", 1) + xc::xcall("sobre", cfe(t)); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(together, alone);
  EXPECT_TRUE(xc::_xCryptoPub->includebase64cert());
}

TEST_F(ConcurrencyTest, SettingsSinksAndClockChangeWhileThreadsSign) {
  auto ctx = xc::xCrypOpen(scratch.file("empresa.pem"), pki.company.password);
  ASSERT_TRUE(ctx);
  const std::string want = xc::xCryptoSign(*ctx, 1, envelopeOf(1), "CFE", 0);
  ASSERT_FALSE(want.empty());

  std::atomic<bool> stop = false;
  // One thread changes what the others read: a setting that signing does not
  // use, the message sinks and the clock (to the same time as the system's).
  std::thread changer([&] {
    for (long i = 1; !stop.load(); ++i) {
      xc::platform::updateSettings([i](xc::platform::Settings& s) { s.timeoutSeconds = 60 + i % 7; });
      auto box = xc::platform::setMessageBoxSink([](std::string_view) {});
      xc::platform::setMessageBoxSink(box);
      auto clock = xc::platform::setClock([] { return std::time(nullptr); });
      xc::platform::setClock(clock);
      std::this_thread::yield();
    }
  });
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        got[t] = xc::xCryptoSign(*ctx, 1, envelopeOf(1), "CFE", 0);
        if (got[t] != want) return;
      }
    });
  for (auto& th : threads) th.join();
  stop = true;
  changer.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

TEST_F(ConcurrencyTest, ContextsSignWithTheirOwnEnvironmentWhileTheDefaultIsReplaced) {
  // Two environments that sign differently: the algorithm and the CFE
  // namespace both differ.
  const xc::platform::EnvironmentPtr base = xc::platform::defaultEnvironment();
  xc::platform::Settings sha256 = base->settings();
  sha256.signatureAlgorithm = "rsa-sha256";
  sha256.cfeNamespace = "urn:cfe:otro";
  const std::vector<xc::platform::EnvironmentPtr> environments = {base, base->withSettings(sha256)};
  std::vector<std::unique_ptr<xc::xCryptoUtils>> contexts;
  for (const auto& e : environments) contexts.push_back(xc::xCrypOpen(e, scratch.file("empresa.pem"), pki.company.password));
  for (const auto& c : contexts) ASSERT_TRUE(c);
  std::vector<std::string> want;
  for (const auto& c : contexts) want.push_back(xc::xCryptoSign(*c, 1, envelopeOf(1), "CFE", 0));
  ASSERT_FALSE(want[0].empty());
  ASSERT_NE(want[0], want[1]);
  EXPECT_NE(want[0].find("xmldsig#rsa-sha1"), std::string::npos);
  EXPECT_NE(want[1].find("xmldsig-more#rsa-sha256"), std::string::npos);

  // One thread replaces the default environment whole, over and over, by
  // environments of the other algorithm and namespace: no context sees them.
  std::atomic<bool> stop = false;
  std::thread changer([&] {
    for (long i = 0; !stop.load(); ++i) {
      xc::platform::setDefaultEnvironment(environments[static_cast<size_t>(i % 2 == 0)]->withNumberFormat({',', 4}));
      std::this_thread::yield();
    }
  });
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) got[t].push_back(xc::xCryptoSign(*contexts[(t + r) % 2], 1, envelopeOf(1), "CFE", 0));
    });
  for (auto& th : threads) th.join();
  stop = true;
  changer.join();
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) EXPECT_EQ(got[t][r], want[(t + r) % 2]) << "thread " << t << " round " << r;
  EXPECT_TRUE(messages.lines.empty());
}

TEST_F(ConcurrencyTest, OneKeySignsOnManyThreads) {
  // One decoded key, many threads: each gets the signature it gets alone.
  auto ctx = xc::xCrypOpen(scratch.file("empresa.pem"), pki.company.password);
  ASSERT_TRUE(ctx);
  const xc::pki::RsaKey& key = *ctx->signingKey();
  const long k = key.bytes();
  auto blockOf = [k](int n) {
    std::vector<unsigned char> block(static_cast<size_t>(k), 0);
    block[1] = 1;
    block[static_cast<size_t>(k) - 1] = static_cast<unsigned char>(n);
    return block;
  };
  std::vector<std::vector<unsigned char>> want(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    want[t] = blockOf(t);
    ASSERT_EQ(key.rawPrivate(want[t].data(), k), 0);
  }
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < 20; ++r) {
        auto block = blockOf(t);
        if (key.rawPrivate(block.data(), k) != 0 || block != want[t]) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace

namespace {

// Keys made and dropped while threads sign with them, more keys than a
// thread keeps signers for, two digests in turn: each signature is the one
// the key gives alone, and (under the sanitizers) no signer is used after
// its key or its thread is gone, nor left behind.
TEST_F(ConcurrencyTest, ThreadSignersFollowTheirKeysAndThreads) {
  const xc::SecretText keyText = xc::rsaReadPrivateKeyInfo(pki.company.keyPem);
  ASSERT_FALSE(keyText.empty());
  const EVP_MD* digests[] = {EVP_sha1(), EVP_sha256()};
  const unsigned char digest[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<std::vector<unsigned char>> want;
  {
    std::optional<xc::pki::RsaKey> alone = xc::pki::RsaKey::fromText(keyText.view());
    ASSERT_TRUE(alone);
    for (const EVP_MD* md : digests) {
      std::vector<unsigned char> signature(static_cast<size_t>(alone->bytes()));
      ASSERT_EQ(alone->signDigest(md, digest, EVP_MD_get_size(md), signature.data(), alone->bytes()), 0);
      want.push_back(signature);
    }
  }
  constexpr int kKeys = 6;  // more than a thread keeps
  auto makeKeys = [&] {
    std::vector<std::shared_ptr<xc::pki::RsaKey>> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back(std::make_shared<xc::pki::RsaKey>(*xc::pki::RsaKey::fromText(keyText.view())));
    return keys;
  };
  std::vector<std::shared_ptr<xc::pki::RsaKey>> first = makeKeys(), second;
  std::atomic<int> signedFirst = 0;
  std::atomic<bool> secondReady = false;
  std::vector<int> wrong(kThreads, 0);
  auto signWith = [&](const xc::pki::RsaKey& key, int which, int t) {
    const EVP_MD* md = digests[which];
    std::vector<unsigned char> signature(static_cast<size_t>(key.bytes()));
    if (key.signDigest(md, digest, EVP_MD_get_size(md), signature.data(), key.bytes()) != 0 || signature != want[which])
      ++wrong[t];
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::shared_ptr<xc::pki::RsaKey>> mine = first;  // this thread's hold on the first keys
      for (int r = 0; r < 12; ++r) signWith(*mine[(t + r) % kKeys], r % 2, t);
      mine.clear();  // the first keys may go now
      ++signedFirst;
      while (!secondReady) std::this_thread::yield();
      for (int r = 0; r < 12; ++r) signWith(*second[(t + r) % kKeys], (r + 1) % 2, t);
    });
  while (signedFirst < kThreads) std::this_thread::yield();
  first.clear();  // every thread still keeps signers of these keys
  second = makeKeys();
  secondReady = true;
  for (auto& th : threads) th.join();  // the threads end before their keys
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  signWith(*second[0], 0, 0);  // and a key outlives the threads that signed with it
  EXPECT_EQ(wrong[0], 0);
}

}  // namespace
