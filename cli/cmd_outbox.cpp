// The outbox: outbox add, issuer, run, status, requeue and report, and DGI's
// CAEs (cae add, cae list), over the store that XCRYPTO_STORE (or --store)
// names.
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
#include "outbox/caes.h"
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
  const auto nextText = inv.option("--next-idemisor");
  const auto& args = inv.positional();
  if (args.size() > 1) inv.setUsageError("outbox issuer takes one RUC");
  std::optional<std::uint64_t> next;
  if (nextText) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(nextText->data(), nextText->data() + nextText->size(), n);
    if (ec != std::errc() || end != nextText->data() + nextText->size() || n < 1 || n > formats::kMaxIdemisor)
      inv.setUsageError("--next-idemisor is a whole number from 1 to 9999999999");
    next = n;
  }
  if (inv.usageError()) return kUsage;
  if (args.empty()) {
    if (cert || passwordEnv || passwordFile || next) {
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
  if (!cert && !next) inv.setUsageError("outbox issuer RUC needs --cert FILE or --next-idemisor N");
  if (!cert && (passwordEnv || passwordFile))
    inv.setUsageError("outbox issuer RUC names a password source with --cert FILE");
  if (cert && static_cast<bool>(passwordEnv) == static_cast<bool>(passwordFile))
    inv.setUsageError("outbox issuer RUC needs one of --password-env VAR and --password-file FILE");
  if (inv.usageError()) return kUsage;
  std::string note, why;
  if (!cert) {
    auto store = openOutboxStore(storeOption);
    if (!store) return kFailure;
    if (!store->setNextIdemisor(ruc, *next, &why)) return fail("outbox issuer: " + shown(why));
    return writeOutput(ruc + ": next Idemisor " + std::to_string(*next) + "\n") ? kSuccess : kFailure;
  }
  const std::optional<outbox::Issuer> issuer =
      outbox::checkIssuer(ruc, *cert, passwordEnv.value_or(""), passwordFile.value_or(""), &note, nullptr, &why);
  if (!issuer) return fail("outbox issuer: " + shown(why));
  if (!note.empty()) note = " (not opened here: " + note + ")";
  auto store = openOutboxStore(storeOption);
  if (!store) return kFailure;
  if (next && !store->setNextIdemisor(ruc, *next, &why)) return fail("outbox issuer: " + shown(why));
  if (!store->putIssuer(*issuer, &why)) return fail("outbox issuer: " + shown(why));
  return writeOutput(ruc + ": " + shown(issuer->certFile) + note +
                     (next ? ", next Idemisor " + std::to_string(*next) : std::string()) + "\n")
             ? kSuccess
             : kFailure;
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

// wholeNumber reads a text of digits alone, up to `most`.
std::optional<std::uint64_t> wholeNumber(std::string_view text, std::uint64_t most) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n > most) return std::nullopt;
  return n;
}

// What --history names: an envelope by its number, or a CFE by its type,
// series and number (TYPE:SERIE:NRO).
struct HistoryKey {
  bool cfe = false;
  std::uint64_t idemisor = 0;
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
};

std::optional<HistoryKey> historyKey(std::string_view text) {
  HistoryKey k;
  const size_t first = text.find(':');
  if (first == std::string_view::npos) {
    const auto n = wholeNumber(text, formats::kMaxIdemisor);
    if (!n || *n == 0) return std::nullopt;
    k.idemisor = *n;
    return k;
  }
  const size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto tipo = wholeNumber(text.substr(0, first), 999);
  const auto nro = wholeNumber(text.substr(second + 1), 9999999);
  k.serie = std::string(text.substr(first + 1, second - first - 1));
  if (!tipo || *tipo == 0 || !nro || k.serie.empty() || k.serie.find(':') != std::string::npos) return std::nullopt;
  k.cfe = true;
  k.tipo = static_cast<int>(*tipo);
  k.nro = *nro;
  return k;
}

int outboxHistory(outbox::Store& store, const HistoryKey& key, const std::string& ruc, bool asJson) {
  std::string why;
  std::vector<outbox::EnvelopeHistory> envelopes;
  std::vector<outbox::CfeHistory> cfes;
  if (key.cfe) {
    auto found = store.cfeHistory(ruc, key.tipo, key.serie, key.nro, &why);
    if (!found) return fail("outbox status: " + shown(why));
    cfes = std::move(*found);
  } else {
    auto found = store.envelopeHistory(ruc, key.idemisor, &why);
    if (!found) return fail("outbox status: " + shown(why));
    envelopes = std::move(*found);
  }
  if (!writeOutput(asJson ? outbox::historyJson(envelopes, cfes) : outbox::historyText(envelopes, cfes)))
    return kFailure;
  if (envelopes.empty() && cfes.empty())
    return fail(key.cfe ? "outbox status: the store holds no CFE " + std::to_string(key.tipo) + " " +
                              shown(key.serie) + " " + std::to_string(key.nro)
                        : "outbox status: the store holds no envelope numbered " + std::to_string(key.idemisor));
  return kSuccess;
}

int outboxStatus(Invocation& inv, const std::optional<std::string>& storeOption) {
  const bool asJson = inv.flag("--json");
  const auto issuer = inv.option("--issuer");
  const auto history = inv.option("--history");
  const auto& args = inv.positional();
  if (!args.empty()) inv.setUsageError("outbox status takes no FILE");
  if (issuer && !isRuc(*issuer)) inv.setUsageError("--issuer is a tax number of 12 digits");
  std::optional<HistoryKey> key;
  if (history && !(key = historyKey(*history)))
    inv.setUsageError("--history is an envelope's number (Idemisor) or a CFE's TYPE:SERIE:NRO");
  if (inv.usageError()) return kUsage;
  if (key) {
    auto store = openOutboxStore(storeOption);
    if (!store) return kFailure;
    return outboxHistory(*store, *key, issuer.value_or(""), asJson);
  }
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

// Each subcommand: its synopsis after "outbox ", its help, and what runs it.
// The outbox's help (outboxHelp) and each subcommand's ("outbox SUB --help")
// are written from here alone.
struct Subcommand {
  std::string_view name;
  std::string_view usage;
  std::string_view help;
  int (*run)(Invocation&, const std::optional<std::string>&);
};
constexpr Subcommand kSubcommands[] = {
    {"add", "add [--schemas DIR] FILE...",
     "Keeps each signed CFE of the FILEs, queued for DGI. Each is checked before it is kept:\n"
     "its signature verifies with the certificate, its RUCEmisor is the certificate's RUC,\n"
     "and it is valid against DGI's schema (CFEDGI.xsd, with --schemas DIR or\n"
     "XCRYPTO_SCHEMA_DIR; without one the schema is not checked), and it keeps DGI's content\n"
     "rules (as validate checks them: its totals, receptor, currency, FchEmis; its CAE and\n"
     "the CFE a note references are left to DGI's answer). One line a CFE: added, already\n"
     "in the outbox (the same bytes: nothing done) or refused and why (another CFE of that\n"
     "type, series and number is held; the rule it breaks, as its finding). Exit 1 when\n"
     "any was refused. The certificate is --cert's, or each issuer's of the table.",
     outboxAdd},
    {"issuer", "issuer [RUC [--cert FILE.pem (--password-env VAR | --password-file FILE)] [--next-idemisor N]]",
     "Names the certificate of an issuer and where its password comes from (opened now when\n"
     "the password can be read here); without RUC lists the issuers, each with its next\n"
     "envelope number. --next-idemisor N makes N the issuer's next envelope number (Idemisor),\n"
     "to carry on from numbers given elsewhere (another store, _dgiidemisor.txt): DGI refuses\n"
     "a number twice (S08). It never goes back: a number below the store's next one is\n"
     "refused (exit 1), since the store may have given it already. The outbox's envelopes\n"
     "and xcrypto envelope (where a store is named) take their numbers from that counter.",
     outboxIssuer},
    {"run", "run [--once | --until-idle] [--jobs N]",
     "Builds envelopes (at most 250 CFEs, XCRYPTO_OUTBOX_ENVELOPE_CFES), posts them, records\n"
     "DGI's acknowledgement, asks each envelope's state from the time DGI gave and records\n"
     "each CFE's; retries transport failures and \"not processed yet\" with exponential\n"
     "back-off and jitter (XCRYPTO_OUTBOX_BACKOFF, _BACKOFF_MAX), its questions to DGI too. A\n"
     "post of unknown outcome is resolved by asking DGI, never sent again blindly. An envelope\n"
     "answered S08 (its number received before) whose CFEs DGI does not hold (asked once\n"
     "each) gives its number up: its CFEs go in a new envelope with the next number, and\n"
     "status says so. --once does what is due now; --until-idle runs until nothing is left\n"
     "but what needs you; otherwise it runs until stopped (SIGINT, SIGTERM). With --cert it\n"
     "works that issuer alone, else every issuer of the table, each with its own\n"
     "certificate: one that cannot be opened is reported and the others go on (exit 1). It\n"
     "also works the daily reports outbox report built that are not answered yet.",
     outboxRun},
    {"status", "status [--json] [--issuer RUC] [--history ENVELOPE|TYPE:SERIE:NRO]",
     "Counts per state; the CFEs that need you (rejected by DGI and to be annulled, with DGI's\n"
     "reasons; held by a rejected envelope), envelopes stuck or of unknown delivery, the next\n"
     "action of each open envelope and when, with the reason of its last failure (a post\n"
     "under way: since when, and until when its worker's lease holds it); the numbers given\n"
     "up (S08); the daily reports. --history ENVELOPE lists every attempt at the envelope of\n"
     "that number (Idemisor), --history TYPE:SERIE:NRO (101:A:7) every attempt at each\n"
     "envelope the CFE went in: its time, what was done, and DGI's answer or the failure.\n"
     "With --issuer, that issuer's alone. Exit 1 when none is found.",
     outboxStatus},
    {"requeue", "requeue [--issuer RUC]",
     "Puts the CFEs held by envelopes DGI rejected (BS) back in the queue, once the cause is\n"
     "mended: the next run sends them in new envelopes, with the same numbers (DGI never\n"
     "received them). CFEs DGI rejected one by one stay: they are to be annulled (but for\n"
     "E02 and E09).",
     outboxRequeue},
    {"report",
     "report --date YYYY-MM-DD [--issuer RUC] [--once] [--schemas DIR] [--ui-value V] [--ui-threshold N]",
     "Builds each issuer's daily report of the date from the store's CFEs (a day without\n"
     "CFEs too; a CFE counts on the day of its TmstFirma, a number annulled on the day of\n"
     "DGI's rejection), signs it, validates it (--schemas DIR or XCRYPTO_SCHEMA_DIR), keeps it\n"
     "with its sequence and sends it; DGI's ACKRepDiario recorded (AR, or BR with DGI's\n"
     "reasons). A post of unknown outcome is resolved by asking DGI (statrep, resprep), a\n"
     "resend answered 109 taken as received. A received report is followed by a correction\n"
     "(the next sequence) only when the store's CFEs now make another. It waits for DGI's\n"
     "answer, retrying; --once makes one step and leaves the rest to outbox run. --ui-value\n"
     "as for report. Exit 1 unless every report is received.",
     outboxReport},
};

constexpr std::string_view kStoreHelp =
    "The outbox keeps its work in a store: XCRYPTO_STORE or --store URL, sqlite:PATH (default\n"
    "sqlite:xcrypto-outbox.db in the working directory; a new file is its owner's alone) or a\n"
    "postgresql:// URL shared by workers on several machines. It never holds a password or a\n"
    "key.";

constexpr std::string_view kOutboxExamples =
    "Example: xcrypto --cert empresa.pem outbox add firmados/*.xml\n"
    "Example: XCRYPTO_STORE=postgresql://outbox@db/outbox xcrypto outbox run --jobs 4\n"
    "Example: xcrypto outbox status --history 101:A:7\n"
    "Example: xcrypto --cert empresa.pem outbox report --date 2026-05-11 --ui-value 6.1234";

// indented gives the lines of a text, each after `by` blanks.
std::string indented(std::string_view text, std::string_view by) {
  std::string out;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    out.append(by).append(text.substr(0, end)).append("\n");
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

std::string subcommandHelp(const Subcommand& s) {
  return "usage: xcrypto outbox " + std::string(s.usage) + " [--store URL]\n\n" + std::string(s.help) + "\n\n" +
         std::string(kStoreHelp) + "\n";
}

}  // namespace

int runOutbox(Invocation& inv) {
  const std::string name = inv.subcommand();
  const auto store = inv.option("--store");
  for (const Subcommand& s : kSubcommands)
    if (s.name == name) {
      const int status = s.run(inv, store);
      if (inv.helpWanted()) inv.setHelp(subcommandHelp(s));
      return status;
    }
  inv.positional();  // --help, if asked for
  if (inv.helpWanted()) return kUsage;
  std::string names;
  for (const Subcommand& s : kSubcommands) names += (names.empty() ? "" : ", ") + std::string(s.name);
  inv.setUsageError(name.empty() ? "outbox needs one of " + names
                                 : "unknown outbox command " + shown(name) + " (" + names + ")");
  return kUsage;
}

namespace {

int caeAdd(Invocation& inv, const std::optional<std::string>& storeOption) {
  const auto& files = inv.positional();
  if (files.empty()) inv.setUsageError("cae add needs a CAE.xml file");
  if (inv.usageError()) return kUsage;
  auto store = openOutboxStore(storeOption);
  if (!store) return kFailure;
  const outbox::CaeAddResult result = outbox::addCaeFiles(*store, files);
  std::string lines;
  for (const outbox::CaeLine& line : result.lines) {
    std::string text = shown(line.source) + ": " + (line.cae.empty() ? "" : line.cae + ": ");
    switch (line.kind) {
      case outbox::CaeLine::Kind::kAdded:
        text += line.signerChecked ? "added" : "added, its signer not checked (no DGI certificate, XCRYPTO_DGI_CERT)";
        break;
      case outbox::CaeLine::Kind::kAlreadyKept:
        text += "already kept: nothing done";
        break;
      case outbox::CaeLine::Kind::kRefused:
        text += "refused: " + shown(line.why);
        break;
    }
    lines += text + "\n";
  }
  if (!writeOutput(lines)) return kFailure;
  if (result.storeFailed) return fail("cae add: the store failed");
  if (!result.ok())
    return fail("cae add: " + std::to_string(result.refused) + " refused, " + std::to_string(result.added) + " added");
  return kSuccess;
}

int caeList(Invocation& inv, const std::optional<std::string>& storeOption) {
  const bool asJson = inv.flag("--json");
  const auto issuer = inv.option("--issuer");
  if (issuer && !isRuc(*issuer)) inv.setUsageError("--issuer needs a RUC of 12 digits");
  if (!inv.positional().empty()) inv.setUsageError("cae list takes no FILE");
  if (inv.usageError()) return kUsage;
  auto store = openOutboxStore(storeOption);
  if (!store) return kFailure;
  const std::string today = outbox::localDay(outbox::Clock::now());
  std::string why;
  if (!outbox::annulAbandonedHere(*store, &why)) return fail("cae list: the store failed: " + shown(why));
  const auto caes = store->caes(issuer.value_or(""), today, &why);
  if (!caes) return fail("cae list: the store failed: " + shown(why));
  const std::vector<outbox::CaeListEntry> list = outbox::caeList(*caes, today, outbox::caeThresholds());
  return writeOutput(asJson ? outbox::caeListJson(list) : outbox::caeListText(list)) ? kSuccess : kFailure;
}

constexpr std::string_view kCaeUsage = "cae add CAE.xml... | cae list [--json] [--issuer RUC]";

constexpr std::string_view kCaeHelp =
    "cae add CAE.xml... keeps each CAE DGI issued in the outbox's store: its signature is\n"
    "verified and, with XCRYPTO_DGI_CERT, its signer must be DGI's certificate. Refused: a\n"
    "CAE of an issuer the store does not work (when it knows issuers), or whose range\n"
    "overlaps one kept of the same type and series; one kept already is left as it is. One\n"
    "line a file; exit 1 when one is refused.\n"
    "cae list shows each CAE kept (RUC, type, series, NA, range, FA, FVD) with its numbers\n"
    "used, taken, annulled and left, and the days to its FVD, warning of one whose range is\n"
    "XCRYPTO_CAE_WARN_USED_PERCENT (90) % used or whose FVD is XCRYPTO_CAE_WARN_DAYS (30) days\n"
    "away or fewer; an expired CAE's numbers left are recorded annulled (the daily report\n"
    "counts them that day). --json gives them as a JSON array; --issuer RUC one issuer's.\n"
    "The store is the outbox's: XCRYPTO_STORE or --store URL.\n"
    "Example: xcrypto cae add CAE_214563210012_90120000194.xml\n"
    "Example: xcrypto cae list --json --store postgresql://outbox@db/outbox";

}  // namespace

int runCae(Invocation& inv) {
  const std::string name = inv.subcommand();
  const auto store = inv.option("--store");
  int status = kUsage;
  if (name == "add")
    status = caeAdd(inv, store);
  else if (name == "list")
    status = caeList(inv, store);
  else {
    inv.positional();  // --help, if asked for
    if (!inv.helpWanted())
      inv.setUsageError(name.empty() ? "cae needs add or list" : "unknown cae command " + shown(name) + " (add, list)");
  }
  if (inv.helpWanted())
    inv.setHelp("usage: xcrypto " + std::string(kCaeUsage) + " [--store URL]\n\n" + std::string(kCaeHelp) + "\n");
  return status;
}

std::string caeHelp() { return std::string(kCaeHelp); }

std::string outboxHelp() {
  std::string out = std::string(kStoreHelp) + "\n";
  for (const Subcommand& s : kSubcommands)
    out += "  outbox " + std::string(s.usage) + "\n" + indented(s.help, "      ");
  return out + std::string(kOutboxExamples);
}

}  // namespace xc::cli
