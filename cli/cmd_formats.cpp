// DGI's formats: validate (against DGI's schema package) and envelope (the
// EnvioCFE of signed CFEs).
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "cli/cli.h"
#include "formats/cae.h"
#include "formats/envelope.h"
#include "formats/validation.h"
#include "outbox/issuers.h"
#include "outbox/store.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "rules/rules.h"
#include "signing/context.h"

namespace xc::cli {
namespace {

// readFiles gives each FILE's bytes (a message for each that cannot be read).
std::vector<formats::SignedDocument> readFiles(const std::vector<std::string>& files, bool& allRead) {
  std::vector<formats::SignedDocument> out;
  allRead = true;
  for (const auto& file : files) {
    auto text = readInput(file);
    if (!text) {
      allRead = false;
      continue;
    }
    out.push_back({inputName(file), std::move(*text)});
  }
  return out;
}

std::optional<std::uint64_t> parseIdemisor(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > formats::kMaxIdemisor) return std::nullopt;
  return value;
}

// isCfeDocument tells whether DGI's content rules apply to a document: a CFE
// or an envelope of CFEs, told by its root element's local name.
bool isCfeDocument(std::string_view text) {
  std::string root;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '<' || text[i + 1] == '?' || text[i + 1] == '!') continue;
    size_t end = i + 1;
    while (end < text.size() && text[end] != '>' && text[end] != ' ' && text[end] != '/' && text[end] != '\t' &&
           text[end] != '\n' && text[end] != '\r')
      ++end;
    root = std::string(text.substr(i + 1, end - i - 1));
    break;
  }
  const auto colon = root.find(':');
  if (colon != std::string::npos) root.erase(0, colon + 1);
  return root == "CFE" || root == "EnvioCFE";
}

// rulesLines gives the findings of DGI's content rules on a CFE document as
// lines of `name`, and what could not be checked as one line; `failed` says
// whether a rule's error was found.
std::string rulesLines(const std::string& name, const std::string& text, const rules::Options& options, bool& failed,
                       std::string& unchecked) {
  const rules::Check check = rules::checkRules(text, options);
  if (!check.read) {
    failed = true;
    return name + ": " + check.why + "\n";
  }
  std::string lines;
  std::vector<std::string> notes;
  for (const rules::Finding& f : check.findings) {
    if (f.severity == rules::Severity::kUnchecked) {
      const std::string note = f.field + " " + f.code;
      if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
      continue;
    }
    if (f.severity == rules::Severity::kError) failed = true;
    lines += name + ": " + f.text() + "\n";
  }
  if (!notes.empty()) {
    unchecked = name + ": not checked without DGI's data:";
    for (const auto& n : notes) unchecked += " " + n;
    unchecked += " (--cae gives the CAEs)";
  }
  return lines;
}

}  // namespace

int runValidate(Invocation& inv) {
  const std::string schemas = inv.option("--schemas").value_or("");
  const bool schemaOnly = inv.flag("--schema-only");
  rules::Options ruleOptions;
  ruleOptions.now = platform::now();
  while (const auto caeFile = inv.option("--cae")) {
    const auto text = readInput(*caeFile);
    if (!text) return kFailure;
    std::string why;
    auto cae = formats::readCae(*text, &why);
    if (!cae) return fail("validate: the CAE " + shown(*caeFile) + ": " + shown(why));
    if (!ruleOptions.caes) ruleOptions.caes.emplace();
    ruleOptions.caes->push_back(std::move(*cae));
  }
  const auto& args = inv.positional();
  if (args.empty()) inv.setUsageError("validate needs a FILE");
  if (inv.usageError()) return kUsage;
  bool allPass = true;
  for (const auto& file : args) {
    auto text = readInput(file);
    if (!text) {
      allPass = false;
      continue;
    }
    const formats::Validation v = formats::validate(*text, schemas);
    const std::string name = shown(inputName(file));
    switch (v.verdict) {
      case formats::ValidationVerdict::kNoSchemaFolder:
        say("validate: " + v.reason);
        return kUsage;
      case formats::ValidationVerdict::kSchemaUnusable:
        return fail("validate: " + shown(v.reason));
      case formats::ValidationVerdict::kValid: {
        std::string lines, unchecked;
        bool failed = false;
        if (!schemaOnly && isCfeDocument(*text)) lines = rulesLines(name, *text, ruleOptions, failed, unchecked);
        if (failed) allPass = false;
        if (!failed) lines += name + ": ok\n";
        if (!writeOutput(lines)) return kFailure;
        if (!unchecked.empty()) say(unchecked);
        continue;
      }
      case formats::ValidationVerdict::kInvalid:
        break;
    }
    allPass = false;
    std::string lines;
    for (const auto& e : v.errors)
      lines += name + ":" + std::to_string(e.line) + ": " + (e.path.empty() ? "" : e.path + ": ") + e.message + "\n";
    if (v.errorCount > v.errors.size())
      lines += name + ": and " + std::to_string(v.errorCount - v.errors.size()) + " more errors\n";
    if (!writeOutput(lines)) return kFailure;
  }
  return allPass ? kSuccess : kFailure;
}

// reserveNumbers gives the first of `count` envelope numbers of the
// certificate's RUC: from the outbox's store when one is named (--store or
// XCRYPTO_STORE), the counter the outbox numbers its own envelopes with, so
// that the two never give a number twice; else from the counter file of the
// working directory.
std::optional<std::uint64_t> reserveNumbers(const xCryptoUtils& context, std::size_t count,
                                            std::optional<std::uint64_t> first,
                                            const std::optional<std::string>& storeOption, std::string* why) {
  const char* variable = std::getenv(std::string(outbox::kStoreVariable).c_str());
  if (!storeOption && (variable == nullptr || *variable == '\0')) return formats::reserveIdemisor(count, first, {}, why);
  const std::string ruc = outbox::rucOfContext(context);
  if (ruc.empty()) {
    *why = "the certificate names no RUC (serialNumber RUC and 12 digits) to number its envelopes in the store";
    return std::nullopt;
  }
  std::unique_ptr<outbox::Store> store = outbox::openStore(outbox::storeUrl(storeOption.value_or("")), why);
  if (!store) return std::nullopt;
  return store->reserveIdemisor(ruc, count, first, why);
}

int runEnvelope(Invocation& inv) {
  const auto idemisorText = inv.option("--idemisor");
  const auto outputDir = inv.option("--output-dir");
  const auto schemas = inv.option("--schemas");
  const auto storeOption = inv.option("--store");
  const auto& args = inv.positional();
  if (args.empty()) inv.setUsageError("envelope needs a FILE of signed CFEs");
  std::optional<std::uint64_t> idemisor;
  if (idemisorText && !(idemisor = parseIdemisor(*idemisorText)))
    inv.setUsageError("--idemisor is a whole number of at most ten digits");
  if (inv.usageError()) return kUsage;
  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  const std::shared_ptr<xCryptoUtils> context = processContext();
  if (!context) return kFailure;

  bool allRead = true;
  const auto documents = readFiles(args, allRead);
  if (!allRead) return kFailure;  // after readInput's messages
  formats::CollectOptions collect;
  if (schemas) collect.schemaDir = *schemas;
  const formats::CfeBatch batch = formats::collectSignedCfes(*context, documents, collect);
  if (!batch.ok()) {
    for (const auto& refusal : batch.refusals) say("envelope: " + shown(refusal));
    return fail("envelope: nothing written: " + std::to_string(batch.refusals.size()) + " refused");
  }
  const size_t count = formats::envelopeCount(batch.cfes.size());
  if (count > 1 && !outputDir) {
    say("envelope: " + std::to_string(batch.cfes.size()) + " CFEs make " + std::to_string(count) +
        " envelopes of at most " + std::to_string(formats::kMaxCfesPerEnvelope) + ": give --output-dir DIR");
    return kUsage;
  }
  if (outputDir && !platform::createDirectories(*outputDir))
    return fail("envelope: cannot make the folder " + shown(*outputDir));

  std::string why;
  const auto first = reserveNumbers(*context, count, idemisor, storeOption, &why);
  if (!first) return fail("envelope: " + shown(why));
  const auto envelopes = formats::composeEnvelopes(*context, batch, *first, {}, &why);
  if (envelopes.empty()) return fail("envelope: " + shown(why));
  if (!outputDir) return writeOutput(envelopes.front().text) ? kSuccess : kFailure;
  std::string lines;
  for (const auto& e : envelopes) {
    const std::string path = (std::filesystem::path(*outputDir) / e.fileName).string();
    if (!platform::writeFileAtomic(path, e.text, &why)) return fail("envelope: cannot write " + shown(path) + ": " + why);
    lines += shown(path) + ": Idemisor " + std::to_string(e.idemisor) + ", " + std::to_string(e.cfeCount) +
             (e.cfeCount == 1 ? " CFE\n" : " CFEs\n");
  }
  return writeOutput(lines) ? kSuccess : kFailure;
}

}  // namespace xc::cli
