// The outbox's intake with trust anchors: the issuer's certificate must chain
// to them at each CFE's TmstFirma, so that a certificate made to look like
// the issuer's (its subject, issuer, serial and validity copied) is refused.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "capture.h"
#include "environment_guard.h"
#include "outbox/intake.h"
#include "outbox/issuers.h"
#include "outbox/store.h"
#include "outbox_fixture.h"
#include "platform/settings.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

using xc::outbox::IntakeOptions;
using xc::outbox::IntakeResult;

class IntakeTrustTest : public ::testing::Test {
 protected:
  // add keeps e-Tickets 1..2 signed with `cert`, in a store of their own,
  // with the intake's options.
  IntakeResult add(const xctest::TestCert& cert, const IntakeOptions& options) {
    const std::string doc = xctest::signedTickets(cert.pem, cert.password, 1, 2);
    EXPECT_FALSE(doc.empty());
    std::string why;
    auto store = xc::outbox::openStore("sqlite:" + scratch.file("outbox-" + std::to_string(++stores_) + ".db"), &why);
    EXPECT_TRUE(store) << why;
    std::shared_ptr<xc::xCryptoUtils> context(xc::xCrypOpen(cert.pem, cert.password).release());
    EXPECT_TRUE(context) << cert.pem;
    if (!store || !context) return {};
    xc::outbox::IssuerContexts contexts(context);
    return xc::outbox::addDocuments(*store, contexts, {{"lote.xml", doc}}, options);
  }
  static IntakeOptions anchors(std::optional<std::string> caFile) {
    IntakeOptions o;
    o.schemaDir = "";
    o.caFile = std::move(caFile);
    return o;
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  int stores_ = 0;
};

TEST_F(IntakeTrustTest, TheIssuersCertificateChainsToTheAnchors) {
  const xctest::TestCert forged = pki.forge(pki.company, "falsa", scratch.path());
  const xctest::TestCert elsewhere = pki.make({.name = "otra-ca", .caOrganisation = "Otra CA"}, scratch.path());
  struct Case {
    const char* name;
    const xctest::TestCert* cert;
    std::string caFile;
    std::string refusal;  // empty: both CFEs kept
  } cases[] = {
      {"no anchors, the genuine certificate", &pki.company, "", ""},
      {"no anchors, a forgery", &forged, "", ""},  // what the anchors are for
      {"the genuine certificate", &pki.company, pki.caPem, ""},
      {"a forgery", &forged, pki.caPem, "certificate signature failure"},
      {"a certificate of another CA", &elsewhere, pki.caPem, "unable to get local issuer certificate"},
      {"a revoked certificate", &pki.revoked, pki.caAndCrlPem, "certificate revoked"},
      {"a CA file that cannot be read", &pki.company, scratch.file("falta.pem"), "cannot read the CA file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IntakeResult r = add(*c.cert, anchors(c.caFile));
    ASSERT_EQ(r.lines.size(), 2u);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.added, 2u) << r.lines[0].why;
      continue;
    }
    EXPECT_EQ(r.refused, 2u);
    EXPECT_EQ(r.added, 0u);
    EXPECT_NE(r.lines[0].why.find(c.refusal), std::string::npos) << r.lines[0].why;
  }
}

// Without a CA file of its own the intake takes the caFile setting
// (XCRYPTO_CA_FILE); an empty one checks nothing.
TEST_F(IntakeTrustTest, TheSettingIsTheDefault) {
  const xctest::TestCert forged = pki.forge(pki.company, "falsa", scratch.path());
  xctest::EnvironmentGuard guard;
  xc::platform::updateSettings([&](xc::platform::Settings& s) { s.caFile = pki.caPem; });
  EXPECT_EQ(add(forged, anchors(std::nullopt)).refused, 2u);
  EXPECT_EQ(add(pki.company, anchors(std::nullopt)).added, 2u);
  EXPECT_EQ(add(forged, anchors("")).added, 2u);
}

}  // namespace
