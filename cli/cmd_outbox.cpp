// The outbox: outbox add, issuer, run, status and report, over the store
// that XCRYPTO_STORE (or --store) names.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "cli/cli.h"
#include "formats/envelope.h"
#include "formats/report.h"
#include "outbox/intake.h"
#include "outbox/issuers.h"
#include "outbox/report.h"
#include "outbox/status.h"
#include "outbox/store.h"
#include "outbox/worker.h"
#include "pki/convert.h"
#include "platform/files.h"
#include "platform/message.h"
#include "platform/settings.h"
#include "signing/context.h"

namespace xc::cli {
namespace {

std::atomic<bool> gStop = false;

void onStopSignal(int) { gStop = true; }

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

using outbox::isRuc;

// openOutboxStore opens the store of --store or XCRYPTO_STORE; null after a
// message.
std::unique_ptr<outbox::Store> openOutboxStore(const std::optional<std::string>& store) {
  std::string why;
  std::unique_ptr<outbox::Store> out = outbox::openStore(outbox::storeUrl(store.value_or("")), &why);
  if (!out) say("outbox: " + shown(why));
  return out;
}

// contextsOf gives the issuers' contexts: the certificate's alone when one is
// given (--cert, XCRYPTO_CERT), else the store's table. False after a
// message (or a usage error) when the certificate cannot be opened.
std::optional<outbox::IssuerContexts> contextsOf(Invocation& inv) {
  if (inv.certificate().empty()) return std::optional<outbox::IssuerContexts>(std::in_place);
  if (!openContext(inv)) return std::nullopt;
  std::shared_ptr<xCryptoUtils> context = processContext();
  if (!context) return std::nullopt;
  if (outbox::rucOfContext(*context).empty()) {
    say("outbox: the certificate names no RUC (serialNumber RUC and 12 digits)");
    return std::nullopt;
  }
  return std::optional<outbox::IssuerContexts>(std::in_place, std::move(context));
}

int outboxAdd(Invocation& inv, const std::optional<std::string>& storeOption) {
  const auto schemas = inv.option("--schemas");
  const auto& files = inv.positional();
  if (files.empty()) inv.setUsageError("outbox add needs a FILE of signed CFEs");
  if (inv.usageError()) return kUsage;
  std::vector<formats::SignedDocument> documents;
  for (const std::string& file : files) {
    auto text = readInput(file);
    if (!text) return kFailure;
    documents.push_back({inputName(file), std::move(*text)});
  }
  auto contexts = contextsOf(inv);
  if (!contexts) return inv.usageError() ? kUsage : kFailure;
  auto store = openOutboxStore(storeOption);
  if (!store) return kFailure;
  outbox::IntakeOptions options;
  if (schemas) options.schemaDir = *schemas;
  const outbox::IntakeResult result = outbox::addDocuments(*store, *contexts, documents, options);
  std::string lines;
  for (const outbox::IntakeLine& line : result.lines) {
    std::string text = (line.source.empty() ? "" : shown(line.source) + ": ") + (line.cfe.empty() ? "" : line.cfe + ": ");
    switch (line.kind) {
      case outbox::IntakeLine::Kind::kAdded:
        text += "added";
        break;
      case outbox::IntakeLine::Kind::kAlreadyHeld:
        text += "already in the outbox, the same bytes: nothing done";
        break;
      case outbox::IntakeLine::Kind::kRefused:
        text += "refused: " + shown(line.why);
        break;
    }
    lines += text + "\n";
  }
  if (!writeOutput(lines)) return kFailure;
  if (result.storeFailed) return fail("outbox add: the store failed: nothing was kept");
  if (!result.ok())
    return fail("outbox add: " + std::to_string(result.refused) + " refused, " + std::to_string(result.added) +
                " added");
  return kSuccess;
}

int outboxIssuer(Invocation& inv, const std::optional<std::string>& storeOption) {
  // Here --cert and the password options name what the issuer's row holds.
  const auto cert = inv.option("--cert");
  const auto passwordEnv = inv.option("--password-env");
  const auto passwordFile = inv.option("--password-file");
  const auto& args = inv.positional();
  if (args.size() > 1) inv.setUsageError("outbox issuer takes one RUC");
  if (inv.usageError()) return kUsage;
  if (args.empty()) {
    if (cert || passwordEnv || passwordFile) {
      inv.setUsageError("outbox issuer needs the RUC whose certificate it names");
      return kUsage;
    }
    auto store = openOutboxStore(storeOption);
    if (!store) return kFailure;
    std::string why;
    const auto issuers = store->issuers(&why);
    if (!why.empty()) return fail("outbox issuer: " + shown(why));
    std::string lines;
    for (const outbox::Issuer& i : issuers) {
      const std::string source = !i.passwordFile.empty() ? "password file " + i.passwordFile
                                 : !i.passwordEnv.empty() ? "password in $" + i.passwordEnv
                                                          : "no password source";
      lines += i.ruc + ": " + (i.certFile.empty() ? "no certificate" : i.certFile) + ", " + source +
               ", next Idemisor " + std::to_string(i.nextIdemisor) +
               (i.problem.empty() ? "" : "; problem: " + i.problem) + "\n";
    }
    return writeOutput(lines) ? kSuccess : kFailure;
  }
  const std::string& ruc = args[0];
  if (!isRuc(ruc)) inv.setUsageError("RUC is a tax number of 12 digits");
  if (!cert) inv.setUsageError("outbox issuer RUC needs --cert FILE");
  if (static_cast<bool>(passwordEnv) == static_cast<bool>(passwordFile))
    inv.setUsageError("outbox issuer RUC needs one of --password-env VAR and --password-file FILE");
  if (inv.usageError()) return kUsage;
  std::string note, why;
  const std::optional<outbox::Issuer> issuer =
      outbox::checkIssuer(ruc, *cert, passwordEnv.value_or(""), passwordFile.value_or(""), &note, nullptr, &why);
  if (!issuer) return fail("outbox issuer: " + shown(why));
  if (!note.empty()) note = " (not opened here: " + note + ")";
  auto store = openOutboxStore(storeOption);
  if (!store) return kFailure;
  if (!store->putIssuer(*issuer, &why)) return fail("outbox issuer: " + shown(why));
  return writeOutput(ruc + ": " + shown(issuer->certFile) + note + "\n") ? kSuccess : kFailure;
}

// ProgressLine keeps one line up to date on a terminal.
class ProgressLine {
 public:
  explicit ProgressLine(bool shown) : shown_(shown) {}
  void update(const outbox::Progress& p) {
    if (!shown_) return;
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    std::fprintf(stderr, "\r\x1b[Koutbox: %zu envelopes built, %zu posts, %zu asked, %zu CFEs final, %zu put off; "
                         "left %zu queued, %zu open",
                 p.built, p.posted, p.asked, p.finals, p.retries, p.queued, p.open);
    std::fflush(stderr);
    drawn_ = true;
  }
  // note writes a line of its own, above the progress line.
  void note(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (drawn_) std::fprintf(stderr, "\r\x1b[K");
    std::fprintf(stderr, "outbox: %s\n", text.c_str());
    std::fflush(stderr);
    last_ = {};
  }
  void end() {
    if (drawn_) std::fprintf(stderr, "\r\x1b[K");
  }

 private:
  bool shown_;
  bool drawn_ = false;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_{};
};

int outboxRun(Invocation& inv, const std::optional<std::string>& storeOption) {
  const bool once = inv.flag("--once"), untilIdle = inv.flag("--until-idle");
  const auto jobsText = inv.option("--jobs");
  const auto& args = inv.positional();
  if (!args.empty()) inv.setUsageError("outbox run takes no FILE");
  if (once && untilIdle) inv.setUsageError("give --once or --until-idle, not both");
  int jobs = 1;
  if (jobsText) {
    auto [end, ec] = std::from_chars(jobsText->data(), jobsText->data() + jobsText->size(), jobs);
    if (ec != std::errc() || end != jobsText->data() + jobsText->size() || jobs < 1 || jobs > 64)
      inv.setUsageError("--jobs is a whole number from 1 to 64");
  }
  if (inv.usageError()) return kUsage;
  std::string why;
  auto settings = outbox::runSettingsFromEnvironment(&why);
  if (!settings) {
    say("outbox run: " + why);
    return kUsage;
  }
  auto contexts = contextsOf(inv);
  if (!contexts) return inv.usageError() ? kUsage : kFailure;
  // The store is opened (and its schema made) once before the workers start.
  if (!openOutboxStore(storeOption)) return kFailure;

  catchStopSignals();

  ProgressLine line(::isatty(STDERR_FILENO) == 1);
  outbox::RunOptions options;
  options.mode = once ? outbox::RunMode::kOnce : untilIdle ? outbox::RunMode::kUntilIdle : outbox::RunMode::kForever;
  options.jobs = jobs;
  options.storeUrl = outbox::storeUrl(storeOption.value_or(""));
  options.settings = *settings;
  options.progress = [&line](const outbox::Progress& p) { line.update(p); };
  options.note = [&line](const std::string& text) { line.note(shown(text)); };
  options.stopRequested = [] { return gStop.load(); };
  const outbox::RunSummary summary = outbox::runOutbox(options, *contexts);
  line.end();
  const outbox::Progress& p = summary.progress;
  const std::string result = "outbox: " + std::to_string(p.built) + " envelopes built, " + std::to_string(p.posted) +
                             " posts, " + std::to_string(p.asked) + " questions, " + std::to_string(p.finals) +
                             " CFEs final, " + std::to_string(p.retries) + " put off\n";
  if (!writeOutput(result)) return kFailure;
  for (const std::string& problem : summary.problems) say("outbox run: issuer " + shown(problem));
  if (summary.storeFailed) return fail("outbox run: " + shown(summary.why));
  return summary.ok() ? kSuccess : kFailure;
}

int outboxStatus(Invocation& inv, const std::optional<std::string>& storeOption) {
  const bool asJson = inv.flag("--json");
  const auto issuer = inv.option("--issuer");
  const auto& args = inv.positional();
  if (!args.empty()) inv.setUsageError("outbox status takes no FILE");
  if (issuer && !isRuc(*issuer)) inv.setUsageError("--issuer is a tax number of 12 digits");
  if (inv.usageError()) return kUsage;
  std::string why;
  auto settings = outbox::runSettingsFromEnvironment(&why);
  if (!settings) {
    say("outbox status: " + why);
    return kUsage;
  }
  auto store = openOutboxStore(storeOption);
  if (!store) return kFailure;
  outbox::StatusOptions options;
  options.ruc = issuer.value_or("");
  options.stuckAfter = settings->stuckAfter;
  options.answersChecked = !platform::snapshotSettings().dgiCertificate.empty();
  const auto data = store->status(options.ruc, options.limit, &why);
  if (!data) return fail("outbox status: " + shown(why));
  const std::string now = outbox::isoTime(outbox::Clock::now());
  if (asJson) return writeOutput(outbox::statusJson(*data, options, now)) ? kSuccess : kFailure;
  const std::string head = "store: " + std::string(store->kind()) + " " + store->where() + " (schema " +
                           std::to_string(store->schemaVersion()) + ")\n";
  return writeOutput(head + outbox::statusText(*data, options, now)) ? kSuccess : kFailure;
}

int outboxRequeue(Invocation& inv, const std::optional<std::string>& storeOption) {
  const auto issuer = inv.option("--issuer");
  const auto& args = inv.positional();
  if (!args.empty()) inv.setUsageError("outbox requeue takes no FILE");
  if (issuer && !isRuc(*issuer)) inv.setUsageError("--issuer is a tax number of 12 digits");
  if (inv.usageError()) return kUsage;
  auto store = openOutboxStore(storeOption);
  if (!store) return kFailure;
  std::string why;
  const auto count = store->requeueHeld(issuer.value_or(""), &why);
  if (!count) return fail("outbox requeue: " + shown(why));
  return writeOutput("outbox: " + std::to_string(*count) + " CFEs held by rejected envelopes queued again\n")
             ? kSuccess
             : kFailure;
}

// looksLikeDate tells whether a text has the form YYYY-MM-DD (the library
// judges the calendar and the schema's range).
bool looksLikeDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t k = 0; k < s.size(); ++k)
    if (k != 4 && k != 7 && (s[k] < '0' || s[k] > '9')) return false;
  return true;
}

int outboxReport(Invocation& inv, const std::optional<std::string>& storeOption) {
  const auto date = inv.option("--date");
  const auto issuer = inv.option("--issuer");
  const auto schemas = inv.option("--schemas");
  const auto uiValue = inv.option("--ui-value");
  const auto uiThreshold = inv.option("--ui-threshold");
  const bool once = inv.flag("--once");
  const auto& args = inv.positional();
  outbox::DayReportOptions options;
  if (!args.empty()) inv.setUsageError("outbox report takes no FILE: the store's CFEs make the report");
  if (!date)
    inv.setUsageError("outbox report needs --date YYYY-MM-DD");
  else if (!looksLikeDate(*date))
    inv.setUsageError("--date is a date YYYY-MM-DD");
  else
    options.fecha = *date;
  if (issuer && !isRuc(*issuer)) inv.setUsageError("--issuer is a tax number of 12 digits");
  if (uiValue) {
    options.uiValue = formats::parseDecimal(*uiValue, 4, 99999999999999ll);
    if (!options.uiValue || *options.uiValue <= 0)
      inv.setUsageError("--ui-value is the value of one UI in pesos, above 0, of up to four decimals");
  }
  if (uiThreshold) {
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(uiThreshold->data(), uiThreshold->data() + uiThreshold->size(), n);
    if (ec != std::errc() || end != uiThreshold->data() + uiThreshold->size() || n < 1)
      inv.setUsageError("--ui-threshold is a whole number of UI above 0");
    options.uiThreshold = n;
  }
  if (inv.usageError()) return kUsage;
  if (schemas) options.schemaDir = *schemas;
  std::string why;
  auto settings = outbox::runSettingsFromEnvironment(&why);
  if (!settings) {
    say("outbox report: " + why);
    return kUsage;
  }
  options.settings = *settings;
  options.ruc = issuer.value_or("");
  options.wait = !once;
  auto contexts = contextsOf(inv);
  if (!contexts) return inv.usageError() ? kUsage : kFailure;
  if (!contexts->fixedRuc().empty() && issuer && *issuer != contexts->fixedRuc())
    return fail("outbox report: the certificate is of " + contexts->fixedRuc() + ", not of " + *issuer);
  auto store = openOutboxStore(storeOption);
  if (!store) return kFailure;
  catchStopSignals();
  options.stopRequested = [] { return gStop.load(); };
  options.note = [](const std::string& text) {
    std::fprintf(stderr, "outbox: %s\n", shown(text).c_str());
    std::fflush(stderr);
  };
  const outbox::ReportResult result = outbox::reportDay(*store, *contexts, options);
  std::string lines;
  for (const outbox::ReportLine& l : result.lines) {
    lines += l.ruc + " " + l.fecha;
    if (l.secuencia > 0) lines += " #" + std::to_string(l.secuencia) + " (" + std::to_string(l.cfes) + " CFEs)";
    lines += ": " + shown(l.detail) + "\n";
  }
  if (!writeOutput(lines)) return kFailure;
  if (result.storeFailed) return fail("outbox report: " + shown(result.why));
  if (result.lines.empty()) return fail("outbox report: no issuer to report: give --cert or name issuers");
  return result.ok() ? kSuccess : kFailure;
}

struct Subcommand {
  std::string_view name;
  int (*run)(Invocation&, const std::optional<std::string>&);
};
constexpr Subcommand kSubcommands[] = {
    {"add", outboxAdd},         {"issuer", outboxIssuer}, {"run", outboxRun},
    {"status", outboxStatus},   {"requeue", outboxRequeue}, {"report", outboxReport}};

}  // namespace

int runOutbox(Invocation& inv) {
  const std::string name = inv.subcommand();
  const auto store = inv.option("--store");
  for (const Subcommand& s : kSubcommands)
    if (s.name == name) return s.run(inv, store);
  inv.positional();  // --help, if asked for
  if (inv.helpWanted()) return kUsage;
  inv.setUsageError(name.empty() ? "outbox needs one of add, issuer, run, status, requeue, report"
                                 : "unknown outbox command " + shown(name) +
                                       " (add, issuer, run, status, requeue, report)");
  return kUsage;
}

}  // namespace xc::cli
