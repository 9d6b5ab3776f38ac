// Crypto contexts as objects of the caller's: opened beside the process-wide
// one, with the same messages, an edition of their own, and expiry that
// refuses without destroying.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture.h"
#include "checkers.h"
#include "pki/elements.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "signing/edition.h"
#include "signing_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kExpired = "Este Certificado caduc\xF3 en ";

class ContextObjectTest : public SigningTest {
 protected:
  std::unique_ptr<xc::xCryptoUtils> open(xc::Edition e) {
    return xc::xCrypOpen(scratch.file("empresa.pem"), pki.company.password, e);
  }
  static std::string doc() {
    return "<EnvioCFE>\n" + xctest::sampleCfe(1, "<Nota>\xD1\xDC</Nota>") + "\n" + xctest::sampleCfe(2) + "\n</EnvioCFE>";
  }
};

// Every failure of xCrypCreate fails xCrypOpen with the same message, and
// neither touches the other's context.
TEST_F(ContextObjectTest, FailuresGiveTheMessagesOfXCrypCreate) {
  auto place = [&](const xctest::TestCert& cert, const std::string& base) {
    fs::copy_file(cert.pem, scratch.file(base + ".pem"));
    fs::copy_file(cert.pfx, scratch.file(base + ".pfx"));
    return scratch.file(base + ".pem");
  };
  fs::copy_file(pki.company.pem, scratch.file("solo.pem"));
  struct Case {
    std::string file, password;
  } cases[] = {
      {scratch.file("falta.pem"), "x"},
      {place(pki.expired, "vencido"), pki.expired.password},
      {place(pki.future, "futuro"), pki.future.password},
      {scratch.file("solo.pem"), pki.company.password},
      {scratch.file("empresa.pem"), "otra clave"},
      {place(pki.ecCert, "curva"), pki.ecCert.password},
  };
  for (const auto& c : cases) {
    xc::xCrypClose();
    messages.clear();
    EXPECT_TRUE(xc::xCrypCreate(c.file, c.password).empty()) << c.file;
    ASSERT_EQ(messages.boxes.size(), 1u) << c.file;
    const std::string want = messages.boxes[0];
    ASSERT_TRUE(xc::xCrypCreate(scratch.file("empresa.pem"), pki.company.password).empty() == false);
    xc::xCryptoUtils* process = xc::_xCryptoPub.get();
    messages.clear();
    EXPECT_EQ(xc::xCrypOpen(c.file, c.password), nullptr) << c.file;
    EXPECT_EQ(messages.boxes, std::vector<std::string>{want}) << c.file;
    EXPECT_EQ(xc::_xCryptoPub.get(), process);
  }
}

TEST_F(ContextObjectTest, OpensBesideTheProcessWideContext) {
  xc::xCryptoUtils* process = xc::_xCryptoPub.get();
  // Blanks around the name and the password, as xCrypCreate takes them.
  auto ctx = xc::xCrypOpen("  " + scratch.file("empresa.pem") + " ", " " + pki.company.password + "  ");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(xc::_xCryptoPub.get(), process);
  EXPECT_EQ(ctx->x509certificate(), xc::_xCryptoPub->x509certificate());
  EXPECT_EQ(ctx->_rut(), "RUC214563210012");
  EXPECT_EQ(ctx->_notafter(), xc::_xCryptoPub->_notafter());
  // It signs byte for byte as the process-wide context, in every mode.
  EXPECT_EQ(xc::xCryptoSign(*ctx, 1, doc(), "CFE", 0), xc::xCryptoSign(1, doc(), "CFE", 0));
  EXPECT_EQ(xc::xCryptoSign(*ctx, 2, xctest::sampleCfe(3), "CFE", 0), xc::xCryptoSign(2, xctest::sampleCfe(3), "CFE", 0));
  EXPECT_EQ(ctx->SignSoap("<a>1</a>", "sobre"), xc::_xCryptoPub->SignSoap("<a>1</a>", "sobre"));
  // Closing the process-wide context leaves it be.
  xc::xCrypClose();
  EXPECT_FALSE(xc::xCryptoSign(*ctx, 1, doc(), "CFE", 0).empty());
  EXPECT_TRUE(messages.boxes.empty());
}

// The edition is the context's: given at opening, or the process's then.
TEST_F(ContextObjectTest, EachContextSignsByItsEdition) {
  auto first = open(xc::Edition::kXcrypto);
  auto fifth = open(xc::Edition::kXcrypto5);
  ASSERT_TRUE(first && fifth);
  const std::string byFirst = xc::xCryptoSign(*first, 1, doc(), "CFE", 0);
  const std::string soapFirst = first->SignSoap("<a>1</a>", "sobre");
  const std::string byFifth = xc::xCryptoSign(*fifth, 1, doc(), "CFE", 0);
  const std::string soapFifth = fifth->SignSoap("<a>1</a>", "sobre");
  EXPECT_EQ(byFirst, xc::xCryptoSign(1, doc(), "CFE", 0));
  EXPECT_EQ(soapFirst, xc::_xCryptoPub->SignSoap("<a>1</a>", "sobre"));
  EXPECT_NE(byFirst.find("<Nota>\xC3\x91\xC3\x9C</Nota>"), std::string::npos);
  EXPECT_NE(soapFirst.find("s:mustUnderstand=\"1\""), std::string::npos);
  // The process's edition changes; the contexts keep theirs, the
  // process-wide context follows the process.
  xc::selectEdition(xc::Edition::kXcrypto5);
  EXPECT_EQ(xc::xCryptoSign(*first, 1, doc(), "CFE", 0), byFirst);
  EXPECT_EQ(xc::xCryptoSign(1, doc(), "CFE", 0), byFifth);
  EXPECT_EQ(xc::_xCryptoPub->SignSoap("<a>1</a>", "sobre"), soapFifth);
  EXPECT_NE(byFifth.find("<Nota>N</Nota>"), std::string::npos);
  EXPECT_EQ(soapFifth.find("mustUnderstand"), std::string::npos);
  // Opened without an edition: the process's at the time of opening.
  auto later = xc::xCrypOpen(scratch.file("empresa.pem"), pki.company.password);
  ASSERT_TRUE(later);
  xc::selectEdition(xc::Edition::kXcrypto);
  EXPECT_EQ(later->editionTraits().edition, xc::Edition::kXcrypto5);
  EXPECT_EQ(xc::xCryptoSign(*later, 1, doc(), "CFE", 0), byFifth);
}

TEST_F(ContextObjectTest, ExpiredContextRefusesAndStays) {
  auto ctx = open(xc::Edition::kXcrypto);
  ASSERT_TRUE(ctx);
  const std::string want = xc::xCryptoSign(*ctx, 1, doc(), "CFE", 0);
  {
    // At the very second of the validity end the certificate counts as expired.
    xctest::FixedClock clock(pki.company.notAfter);
    for (int mode : {1, 2}) {
      messages.clear();
      EXPECT_EQ(xc::xCryptoSign(*ctx, mode, doc(), "CFE", 0), "");
      EXPECT_EQ(messages.boxes, std::vector<std::string>{kExpired + ctx->_notafter()});
      EXPECT_EQ(xc::lastSigningError(), "the certificate has expired");
    }
    EXPECT_TRUE(ctx->expired());
  }
  // Not destroyed and not emptied: with the clock back it signs again, and
  // the process-wide context was never touched.
  EXPECT_FALSE(ctx->expired());
  EXPECT_EQ(xc::xCryptoSign(*ctx, 1, doc(), "CFE", 0), want);
  EXPECT_TRUE(xc::_xCryptoPub);
}

// A context opened with an environment judges validity by that
// environment's clock and shows its messages in that environment's message
// box, whatever the default environment holds.
TEST_F(ContextObjectTest, OpeningReadsTheClockAndSinkOfItsEnvironment) {
  const std::time_t inForce = pki.company.notBefore + 86400;
  struct Case {
    std::string name;
    std::time_t clock;
    std::string password;
    std::string message;  // the one box shown; empty when the context opens
  } cases[] = {
      {"valid", inForce, pki.company.password, ""},
      {"expired", pki.company.notAfter + 1, pki.company.password, kExpired},
      {"not yet valid", pki.company.notBefore - 1, pki.company.password, "Este Certificado reci\xE9n ser\xE1 v\xE1lido"},
      {"wrong password", inForce, "otra clave", "No es v\xE1lida la contrase\xF1" "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto own = std::make_shared<std::vector<std::string>>();
    const xc::platform::EnvironmentPtr env =
        xc::platform::defaultEnvironment()
            ->withClock([t = c.clock] { return t; })
            ->withMessageBoxSink([own](std::string_view text) { own->emplace_back(text); });
    messages.clear();
    auto ctx = xc::xCrypOpen(env, scratch.file("empresa.pem"), c.password);
    EXPECT_TRUE(messages.boxes.empty());
    if (c.message.empty()) {
      EXPECT_TRUE(ctx);
      EXPECT_TRUE(own->empty());
    } else {
      EXPECT_FALSE(ctx);
      ASSERT_EQ(own->size(), 1u);
      EXPECT_EQ(own->front().rfind(c.message, 0), 0u) << own->front();
    }
  }
}

// Signing through a context reads the expiry by its environment's clock and
// shows the refusal in its environment's message box.
TEST_F(ContextObjectTest, SigningReadsTheClockAndSinkOfItsEnvironment) {
  auto own = std::make_shared<std::vector<std::string>>();
  auto clock = std::make_shared<std::time_t>(pki.company.notBefore + 86400);
  const xc::platform::EnvironmentPtr env =
      xc::platform::defaultEnvironment()
          ->withClock([clock] { return *clock; })
          ->withMessageBoxSink([own](std::string_view text) { own->emplace_back(text); });
  auto ctx = xc::xCrypOpen(env, scratch.file("empresa.pem"), pki.company.password);
  auto plain = open(xc::Edition::kXcrypto);
  ASSERT_TRUE(ctx && plain);
  const std::string want = xc::xCryptoSign(*plain, 1, doc(), "CFE", 0);
  ASSERT_FALSE(want.empty());

  // The context's clock at the validity end: it refuses; the default's
  // clock still reads now, so a context without an environment signs.
  *clock = pki.company.notAfter;
  EXPECT_TRUE(ctx->expired());
  EXPECT_FALSE(plain->expired());
  for (int mode : {1, 2}) {
    own->clear();
    messages.clear();
    EXPECT_EQ(xc::xCryptoSign(*ctx, mode, doc(), "CFE", 0), "");
    EXPECT_EQ(*own, std::vector<std::string>{kExpired + ctx->_notafter()});
    EXPECT_TRUE(messages.boxes.empty());
  }
  EXPECT_EQ(xc::xCryptoSign(*plain, 1, doc(), "CFE", 0), want);

  // The default's clock past the end: the context's own clock, back in
  // force, lets it sign; the context without an environment refuses.
  *clock = pki.company.notBefore + 86400;
  own->clear();
  messages.clear();
  {
    xctest::FixedClock late(pki.company.notAfter + 1);
    EXPECT_FALSE(ctx->expired());
    EXPECT_EQ(xc::xCryptoSign(*ctx, 1, doc(), "CFE", 0), want);
    EXPECT_EQ(xc::xCryptoSign(*plain, 1, doc(), "CFE", 0), "");
  }
  EXPECT_TRUE(own->empty());
  EXPECT_EQ(messages.boxes, std::vector<std::string>{kExpired + plain->_notafter()});
}

TEST_F(ContextObjectTest, IncludeCertificateIsKeptPerContext) {
  auto a = open(xc::Edition::kXcrypto);
  auto b = open(xc::Edition::kXcrypto);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(xc::xCryptoSign(*a, 1, doc(), "CFE", 1), xc::xCryptoSign(*b, 1, doc(), "CFE", 0));
  EXPECT_TRUE(a->includebase64cert());
  EXPECT_FALSE(b->includebase64cert());
  EXPECT_FALSE(xc::_xCryptoPub->includebase64cert());
}

}  // namespace
