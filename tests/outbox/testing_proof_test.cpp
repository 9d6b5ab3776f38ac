// DGI's Testing proof: its invoices, 60 of each type of the minimum set,
// are distinct, varied as the proof asks, compose and pass DGI's content
// rules with no error.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "compose/compose.h"
#include "dgi_material.h"
#include "outbox/testing_proof.h"
#include "rules/rules.h"

namespace {

using xc::outbox::ProofReference;

TEST(TestingProofInvoices, EachComposesAndPassesTheRules) {
  std::string today;
  // The call also fills today, which the next line and every invoice use, so it has to come first.
  const std::string tmst = xctest::recentTmstFirma(&today, 60);
  // The expiry is the last day of the following year, so a today of 2026-01-05 gives 2027-12-31
  // and the CAE is in date whenever the test runs.
  const std::string fecVenc = std::to_string(std::stoi(today.substr(0, 4)) + 1) + "-12-31";
  xc::outbox::ProofIssuer issuer;
  issuer.ruc = "214563210012";
  constexpr std::size_t kCount = 60;
  std::set<std::string> seen;
  std::size_t usd = 0, aboveUi = 0, withDiscount = 0;
  std::set<std::string> indFacts;
  for (int tipo : xc::outbox::kProofTypes) {
    SCOPED_TRACE(tipo);
    // Types 102 and 103 refer to a 101, and 112 and 113 to a 111. Number 7 is looked for again in
    // the composed XML below.
    const ProofReference reference{tipo < 110 ? 101 : 111, "A", 7};
    for (std::size_t k = 0; k < kCount; ++k) {
      std::string why;
      const std::optional<xc::compose::Invoice> invoice =
          xc::outbox::proofInvoice(tipo, k, issuer, today, &reference, "39.650", "33000", &why);
      ASSERT_TRUE(invoice) << why;
      // k starts at 0 but CFE numbers start at 1, so the 60 invoices take 1 to 60, inside the
      // CAE's range of 1 to 99999.
      xc::compose::Numbering numbering{tipo, "A", static_cast<long long>(k + 1), "90120000194", 1, 99999, fecVenc};
      xc::compose::ComposeOptions options;
      options.tmstFirma = tmst;
      const xc::compose::Composed composed = xc::compose::compose(*invoice, numbering, options);
      ASSERT_TRUE(composed.ok()) << k << ": " << (composed.errors.empty() ? "" : composed.errors.front());
      const xc::rules::Check check = xc::rules::checkRules(composed.cfe);
      // A CFE that could not be read might carry no findings, and the loop below would then pass
      // without checking anything.
      ASSERT_TRUE(check.read) << check.why;
      for (const xc::rules::Finding& f : check.findings)
        EXPECT_NE(f.severity, xc::rules::Severity::kError) << k << ": " << f.text();
      // Distinct: no two invoices of a type have the same lines and totals.
      const std::string body = xc::outbox::proofInvoiceJson(tipo, k, issuer, today, &reference, "39.650", "33000");
      // The type prefix limits the comparison to one type: equal bodies under 101 and 102 do not
      // clash.
      EXPECT_TRUE(seen.insert(std::to_string(tipo) + body).second) << k;
      usd += composed.cfe.find("<TpoMoneda>USD</TpoMoneda>") != std::string::npos;
      aboveUi += tipo < 110 && composed.cfe.find("<TipoDocRecep>3</TipoDocRecep>") != std::string::npos;
      withDiscount += composed.cfe.find("<DescuentoPct>") != std::string::npos;
      for (const char* ind : {"1", "2", "3", "6"})
        if (composed.cfe.find(std::string("<IndFact>") + ind + "</IndFact>") != std::string::npos) indFacts.insert(ind);
      // Types ending in 1 (101, 111) are not notes; the others must carry the reference's number.
      if (tipo % 10 != 1) {
        EXPECT_NE(composed.cfe.find("<NroCFERef>7</NroCFERef>"), std::string::npos) << k;
      }
    }
  }
  // The tallies run over all types together, so one matching invoice anywhere is enough.
  EXPECT_GT(usd, 0u);
  EXPECT_GT(aboveUi, 0u);
  EXPECT_GT(withDiscount, 0u);
  EXPECT_EQ(indFacts, (std::set<std::string>{"1", "2", "3", "6"}));
}

TEST(TestingProofInvoices, ANoteNeedsItsReferenceAndOtherTypesAreRefused) {
  xc::outbox::ProofIssuer issuer;
  issuer.ruc = "214563210012";
  std::string why;
  EXPECT_FALSE(xc::outbox::proofInvoice(112, 0, issuer, "2026-01-05", nullptr, "39.650", "33000", &why));
  EXPECT_EQ(why, "a note of type 112 needs the CFE it references");
  EXPECT_FALSE(xc::outbox::proofInvoice(181, 0, issuer, "2026-01-05", nullptr, "39.650", "33000", &why));
  EXPECT_NE(why.find("type 181 is not of the proof's set"), std::string::npos) << why;
  // The quote is a character that JSON strings must escape. Type 111 is no note, so the null
  // reference is not what is being tested.
  issuer.razonSocial = "Comillas \" S.A.";
  EXPECT_FALSE(xc::outbox::proofInvoice(111, 0, issuer, "2026-01-05", nullptr, "39.650", "33000", &why));
}

}  // namespace
