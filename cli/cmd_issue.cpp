// Invoices issued through the outbox (issue), and the numbers compose takes
// from the store's CAEs for invoices that hold none.
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "cli/cli.h"
#include "outbox/caes.h"
#include "outbox/issue.h"
#include "outbox/issuers.h"
#include "outbox/store.h"
#include "platform/files.h"
#include "signing/context.h"

namespace xc::cli {

int runIssue(Invocation& inv) {
  const auto storeOption = inv.option("--store");
  const auto schemas = inv.option("--schemas");
  const auto outputDir = inv.option("--output-dir");
  const auto& files = inv.positional();
  if (files.empty()) inv.setUsageError("issue needs a FILE");
  if (inv.usageError()) return kUsage;
  std::vector<std::pair<std::string, compose::Invoice>> invoices;
  bool allIssued = true;
  for (const std::string& file : files) {
    auto text = readInput(file);
    if (!text) {
      allIssued = false;
      continue;
    }
    compose::Invoice invoice;
    std::string why;
    if (!compose::readInvoice(*text, invoice, &why)) {
      say("issue: " + shown(inputName(file)) + ": " + shown(why));
      allIssued = false;
      continue;
    }
    invoices.emplace_back(inputName(file), std::move(invoice));
  }
  // The certificate's context when one is given, else the store's issuers'.
  std::optional<outbox::IssuerContexts> contexts;
  if (inv.certificate().empty()) {
    contexts.emplace();
  } else {
    if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
    std::shared_ptr<xCryptoUtils> context = processContext();
    if (!context) return kFailure;
    if (outbox::rucOfContext(*context).empty())
      return fail("issue: the certificate names no RUC (serialNumber RUC and 12 digits)");
    contexts.emplace(std::move(context));
  }
  std::string why;
  std::unique_ptr<outbox::Store> store = outbox::openStore(outbox::storeUrl(storeOption.value_or("")), &why);
  if (!store) return fail("issue: " + shown(why));
  // Numbers left taken by issuers of this machine that died are annulled
  // first, so that the daily report counts them.
  if (!outbox::annulAbandonedHere(*store, &why)) return fail("issue: the store failed: " + shown(why));
  outbox::IssueOptions options;
  if (schemas) options.intake.schemaDir = *schemas;
  const std::vector<outbox::Issued> issued = outbox::issueInvoices(*store, *contexts, invoices, options);
  std::string lines;
  const bool named = files.size() > 1;
  for (const outbox::Issued& out : issued) {
    if (!out.ok()) {
      allIssued = false;
      for (const std::string& e : out.errors) say("issue: " + shown(out.source) + ": " + shown(e));
      continue;
    }
    lines += (named ? shown(out.source) + ": " : std::string()) + std::to_string(out.tipo) + " " + out.serie + " " +
             std::to_string(out.nro) + " " + out.securityCode + " " + out.qrUrl +
             (out.alreadyHeld ? " (already in the outbox)" : "") + "\n";
    // The signed CFE, kept already, also written for its printed copy.
    if (outputDir) {
      std::string serie = out.serie;
      for (char& c : serie)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      const std::string path = (std::filesystem::path(*outputDir) / ("CFE_" + std::to_string(out.tipo) + "_" + serie +
                                                                       "_" + std::to_string(out.nro) + ".xml"))
                                   .string();
      if (!platform::writeFileAtomic(path, out.cfe, &why)) {
        say("issue: " + shown(out.source) + ": kept in the outbox, but cannot write " + shown(path) + ": " + shown(why));
        allIssued = false;
      }
    }
  }
  if (!writeOutput(lines)) return kFailure;
  return allIssued ? kSuccess : kFailure;
}

// Numbers for compose: from the store named by --store or XCRYPTO_STORE, when
// either names one; taken by "HOST:file:FILE" (outbox::fileTaker), a taker
// no process holds, so that the number stays taken when compose ends, until
// the CFE written is kept (outbox add marks it used) or it is annulled.
struct ComposeNumbers::Impl {
  std::string url;
  std::unique_ptr<outbox::Store> store;
};

ComposeNumbers::ComposeNumbers(const std::optional<std::string>& storeOption) : impl_(std::make_unique<Impl>()) {
  const char* variable = std::getenv(std::string(outbox::kStoreVariable).c_str());
  if (storeOption && !storeOption->empty())
    impl_->url = *storeOption;
  else if (variable != nullptr && *variable != '\0')
    impl_->url = variable;
}

ComposeNumbers::~ComposeNumbers() = default;

bool ComposeNumbers::active() const { return !impl_->url.empty(); }

std::optional<compose::Numbering> ComposeNumbers::take(const compose::Invoice& invoice, const std::string& name,
                                                       std::string& why) {
  if (!impl_->store) {
    impl_->store = outbox::openStore(outbox::storeUrl(impl_->url), &why);
    if (!impl_->store) return std::nullopt;
  }
  std::error_code ec;
  const std::string absolute = name == "standard input" ? name : std::filesystem::absolute(name, ec).string();
  return outbox::takeInvoiceNumber(*impl_->store, invoice, "", "", outbox::fileTaker(ec ? name : absolute), &why);
}

void ComposeNumbers::annul(const compose::Invoice& invoice, const compose::Numbering& numbering,
                           const std::string& reason) {
  if (!impl_->store) return;
  std::string why;
  if (!impl_->store->annulNumber(outbox::invoiceRuc(invoice), numbering.tipoCFE, numbering.serie,
                                 static_cast<std::uint64_t>(numbering.nro), reason, &why))
    say("compose: the number " + std::to_string(numbering.tipoCFE) + " " + numbering.serie + " " +
        std::to_string(numbering.nro) + " stays taken: " + shown(why));
}

}  // namespace xc::cli
