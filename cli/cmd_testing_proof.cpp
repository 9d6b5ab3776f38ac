// The testing-proof command: DGI's Testing proof run through the outbox
// (outbox/testing_proof.h) and DGI's checklist printed, an item a line.
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>

#include "cli/cli.h"
#include "formats/report.h"
#include "outbox/issuers.h"
#include "outbox/store.h"
#include "outbox/testing_proof.h"
#include "outbox/worker.h"
#include "signing/context.h"

namespace xc::cli {
namespace {

std::atomic<bool> gProofStop{false};

void onProofStop(int) { gProofStop = true; }

bool isDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t k = 0; k < s.size(); ++k)
    if (k != 4 && k != 7 && (s[k] < '0' || s[k] > '9')) return false;
  return true;
}

}  // namespace

int runTestingProof(Invocation& inv) {
  const auto date = inv.option("--date");
  const auto store = inv.option("--store");
  const auto count = inv.option("--count");
  const auto schemas = inv.option("--schemas");
  const auto usdRate = inv.option("--usd-rate");
  const auto& args = inv.positional();
  outbox::ProofOptions options;
  if (!args.empty()) inv.setUsageError("testing-proof takes no FILE: it composes the proof's CFEs");
  if (date && !isDate(*date)) inv.setUsageError("--date is a date YYYY-MM-DD");
  if (date) options.fecha = *date;
  if (count) {
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(count->data(), count->data() + count->size(), n);
    if (ec != std::errc() || end != count->data() + count->size() || n < outbox::kProofMinimum || n > 10000)
      inv.setUsageError("--count is a whole number from 50 (DGI's minimum) to 10000");
    options.perType = n;
  }
  if (usdRate) {
    const std::optional<std::int64_t> rate = formats::parseDecimal(*usdRate, 3, 99999999999ll);
    if (!rate || *rate <= 0) inv.setUsageError("--usd-rate is the dollar's rate in pesos, above 0, of up to three decimals");
    options.usdRate = *usdRate;
  }
  if (inv.usageError()) return kUsage;
  if (inv.certificate().empty()) {
    inv.setUsageError("testing-proof needs the company's certificate (--cert or XCRYPTO_CERT)");
    return kUsage;
  }
  std::string why;
  auto settings = outbox::runSettingsFromEnvironment(&why);
  if (!settings) {
    say("testing-proof: " + why);
    return kUsage;
  }
  options.settings = *settings;
  options.storeUrl = outbox::storeUrl(store.value_or(""));
  if (schemas) options.intake.schemaDir = *schemas, options.schemaDir = *schemas;
  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  std::shared_ptr<xCryptoUtils> context = processContext();
  if (!context || outbox::rucOfContext(*context).empty())
    return fail("testing-proof: the certificate names no RUC (serialNumber RUC and 12 digits)");
  outbox::IssuerContexts contexts(std::move(context));
  std::unique_ptr<outbox::Store> opened = outbox::openStore(options.storeUrl, &why);
  if (!opened) return fail("testing-proof: " + shown(why));
  struct sigaction action {};
  action.sa_handler = onProofStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  options.stopRequested = [] { return gProofStop.load(); };
  options.note = [](const std::string& text) {
    std::fprintf(stderr, "testing-proof: %s\n", shown(text).c_str());
    std::fflush(stderr);
  };
  const outbox::ProofResult result = outbox::runTestingProof(*opened, contexts, options);
  std::string out;
  for (const outbox::ProofItem& item : result.checklist)
    out += std::string(item.passed ? "[x] " : "[ ] ") + item.item + ": " + shown(item.state) + "\n";
  if (!result.checklist.empty())
    out += result.ok() ? "Testing proof: every item passed\n" : "Testing proof: not passed\n";
  if (!writeOutput(out)) return kFailure;
  if (!result.why.empty()) return fail("testing-proof: " + shown(result.why));
  return result.ok() ? kSuccess : kFailure;
}

}  // namespace xc::cli
