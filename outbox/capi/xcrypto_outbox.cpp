// The outbox's C API (xcrypto_outbox.h): checked handles over the calls the
// tool's outbox commands make, each result a JSON object, every failure a
// status with the thread's message, never an exception across the boundary.
#include "xcrypto_outbox.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capi/boundary.h"
#include "capi/handles.h"
#include "formats/report.h"
#include "outbox/caes.h"
#include "outbox/intake.h"
#include "outbox/issue.h"
#include "outbox/issuers.h"
#include "outbox/received.h"
#include "outbox/report.h"
#include "outbox/status.h"
#include "outbox/store.h"
#include "outbox/worker.h"
#include "pki/convert.h"
#include "platform/files.h"
#include "platform/message.h"
#include "platform/settings.h"
#include "signing/context.h"

namespace xc::outbox::capi {
namespace {

// --- The boundary ---------------------------------------------------------------

// The C boundary of capi/boundary.h, compiled into this library in its own
// namespace: the guard, the statuses of exceptions (a bridge's BridgeError
// too), the thread's message, the texts.
using xc::capi::Caught;
using xc::capi::caught;
using xc::capi::Failure;
using xc::capi::guarded;
using xc::capi::in;
using xc::capi::lastError;
using xc::capi::nameText;
using xc::capi::result;
using xc::capi::textCall;

std::string_view rucText(const char* text, std::size_t length) {
  const std::string_view ruc = in(text, length);
  if (!ruc.empty() && !isRuc(ruc)) throw Failure{XCRYPTO_ERROR_ARGUMENT, "a RUC is a tax number of 12 digits"};
  return ruc;
}

std::string json(std::string_view s) { return jsonText(s); }

std::string jsonBool(bool b) { return b ? "true" : "false"; }

// --- The handles ------------------------------------------------------------------

// An open outbox: its store connection, the address that opens more (a run's
// jobs), and the issuers' contexts. Calls on it take turns.
struct Outbox {
  std::mutex mutex;
  std::string url;
  std::unique_ptr<Store> store;
  std::unique_ptr<IssuerContexts> contexts = std::make_unique<IssuerContexts>();
};

using Outboxes = xc::capi::HandleTable<Outbox, 0x0B>;

Outboxes& outboxes() {
  static Outboxes table;
  return table;
}

std::uintptr_t number(const xcrypto_outbox* outbox) { return reinterpret_cast<std::uintptr_t>(outbox); }

std::shared_ptr<Outbox> outboxOf(const xcrypto_outbox* handle) {
  if (handle == nullptr) throw Failure{XCRYPTO_ERROR_ARGUMENT, "a null outbox"};
  std::shared_ptr<Outbox> outbox = outboxes().find(number(handle));
  if (!outbox) throw Failure{XCRYPTO_ERROR_INVALID_OBJECT, "not an outbox of this library's, or one closed already"};
  return outbox;
}

// A store address: a postgresql:// URL, or sqlite:PATH (or a bare path).
bool isStoreAddress(std::string_view address) {
  if (address.starts_with("postgresql://") || address.starts_with("postgres://")) return true;
  const bool sqlite = address.starts_with("sqlite:");
  if (!sqlite && address.find("://") != std::string_view::npos) return false;
  std::string_view path = sqlite ? address.substr(7) : address;
  if (path.starts_with("//")) path.remove_prefix(2);
  return !path.empty();
}

RunSettings settingsOrFail(int status) {
  std::string why;
  std::optional<RunSettings> settings = runSettingsFromEnvironment(&why);
  if (!settings) throw Failure{status, why};
  return *settings;
}

std::string intakeJson(const IntakeResult& result) {
  std::string out = "{\"added\":" + std::to_string(result.added) + ",\"identical\":" +
                    std::to_string(result.alreadyHeld) + ",\"refused\":" + std::to_string(result.refused) +
                    ",\"cfes\":[";
  bool first = true;
  for (const IntakeLine& line : result.lines) {
    static constexpr std::string_view kVerdicts[] = {"added", "identical", "refused"};
    out += std::string(first ? "" : ",") + "{\"source\":" + json(line.source) + ",\"cfe\":" + json(line.cfe) +
           ",\"verdict\":" + json(kVerdicts[static_cast<int>(line.kind)]) + ",\"reason\":" +
           json(line.kind == IntakeLine::Kind::kRefused ? line.why : std::string()) + "}";
    first = false;
  }
  return out + "]}";
}

std::string add(xcrypto_outbox* handle, std::string_view name, std::string document) {
  const std::shared_ptr<Outbox> outbox = outboxOf(handle);
  std::lock_guard lock(outbox->mutex);
  const IntakeResult result = addDocuments(*outbox->store, *outbox->contexts, {{std::string(name), std::move(document)}});
  if (result.storeFailed) {
    std::string why = "the store failed: nothing was kept";
    for (const IntakeLine& line : result.lines)
      if (line.kind == IntakeLine::Kind::kRefused && !line.why.empty()) why += "; " + line.why;
    throw Failure{XCRYPTO_ERROR_FAILED, why};
  }
  return intakeJson(result);
}

// looksLikeDate tells whether a text has the form YYYY-MM-DD (the report's
// builder judges the calendar and the schema's range).
bool looksLikeDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t k = 0; k < s.size(); ++k)
    if (k != 4 && k != 7 && (s[k] < '0' || s[k] > '9')) return false;
  return true;
}

std::string reportJson(const ReportResult& result) {
  std::string out = "{\"reports\":[";
  bool first = true;
  for (const ReportLine& l : result.lines) {
    out += std::string(first ? "" : ",") + "{\"ruc\":" + json(l.ruc) + ",\"fecha\":" + json(l.fecha) +
           ",\"secuencia\":" + std::to_string(l.secuencia) + ",\"state\":" + json(l.state ? std::string(stateText(*l.state)) : std::string()) +
           ",\"cfes\":" + std::to_string(l.cfes) + ",\"id_receptor\":" + json(l.idReceptor) + ",\"reasons\":[";
    bool firstReason = true;
    for (const Reason& r : l.reasons) {
      out += std::string(firstReason ? "" : ",") + "{\"code\":" + json(r.code) + ",\"gloss\":" + json(r.gloss) +
             ",\"detail\":" + json(r.detail) + "}";
      firstReason = false;
    }
    out += "],\"detail\":" + json(l.detail) + ",\"ok\":" + jsonBool(l.ok()) + "}";
    first = false;
  }
  return out + "]}";
}

// --- A run -------------------------------------------------------------------------

// The run modes by their C number; a run without end is stopped by its
// progress function alone.
struct RunModeRow {
  int mode;
  RunMode run;
  bool needsProgress;
};
constexpr RunModeRow kRunModes[] = {
    {XCRYPTO_OUTBOX_RUN_ONCE, RunMode::kOnce, false},
    {XCRYPTO_OUTBOX_RUN_UNTIL_IDLE, RunMode::kUntilIdle, false},
    {XCRYPTO_OUTBOX_RUN_FOREVER, RunMode::kForever, true},
};

using ProgressFunction = int (*)(void* user, const char* json, std::size_t json_len);

// The caller's progress function in a run, and what it said: whether it
// asked to stop, and the failure it threw (C++ callers' functions can).
// The worker calls it one call at a time, so `thrown` needs no lock.
struct ProgressCall {
  ProgressFunction function = nullptr;
  void* user = nullptr;
  std::atomic<bool> stop{false};
  std::optional<Failure> thrown;
};

// countsJson gives the counts of a run as a JSON object without its closing
// brace (the result adds its own keys).
std::string countsJson(const Progress& p) {
  return "{\"envelopes_built\":" + std::to_string(p.built) + ",\"posts\":" + std::to_string(p.posted) +
         ",\"questions\":" + std::to_string(p.asked) + ",\"cfes_final\":" + std::to_string(p.finals) +
         ",\"put_off\":" + std::to_string(p.retries) + ",\"queued\":" + std::to_string(p.queued) +
         ",\"open\":" + std::to_string(p.open);
}

// keepThrown records what a progress function threw (the exception being
// handled, whose status the C boundary gives) and stops the run. Call it
// only inside a catch block.
void keepThrown(ProgressCall& call) noexcept {
  call.stop = true;
  const Caught c = caught();
  try {
    call.thrown = Failure{c.status, c.status == XCRYPTO_ERROR_MEMORY ? c.text
                                    : c.exception                    ? "the progress function threw: " + c.text
                                                                     : "the progress function threw"};
  } catch (...) {
    call.thrown = Failure{XCRYPTO_ERROR_MEMORY, {}};
  }
}

// tell hands the run's progress to the caller's function: nothing of it
// escapes into the worker. Once the function asked to stop, or threw, it is
// not called again.
void tell(ProgressCall& call, const Progress& progress) noexcept {
  if (call.stop.load() || call.thrown) return;
  try {
    const std::string text = countsJson(progress) + "}";
    if (call.function(call.user, text.c_str(), text.size()) != 0) call.stop = true;
  } catch (...) {
    keepThrown(call);
  }
}

// run works the store in a mode of kRunModes (a run without end only when
// `forever` allows it), telling `progress` (may be null) after each step;
// it gives the result's JSON.
std::string run(xcrypto_outbox* handle, int mode, int jobs, ProgressFunction progress, void* user, bool forever) {
  const RunModeRow* row = nullptr;
  for (const RunModeRow& r : kRunModes)
    if (r.mode == mode && (forever || !r.needsProgress)) row = &r;
  if (row == nullptr)
    throw Failure{XCRYPTO_ERROR_ARGUMENT, forever ? "no such run mode (XCRYPTO_OUTBOX_RUN_ONCE, _UNTIL_IDLE, _FOREVER)"
                                                  : "no such run mode (XCRYPTO_OUTBOX_RUN_ONCE, _UNTIL_IDLE)"};
  if (row->needsProgress && progress == nullptr)
    throw Failure{XCRYPTO_ERROR_ARGUMENT, "a run without end needs a progress function, which stops it"};
  if (jobs < 1 || jobs > 64) throw Failure{XCRYPTO_ERROR_ARGUMENT, "jobs is a whole number from 1 to 64"};
  const std::shared_ptr<Outbox> outbox = outboxOf(handle);
  RunOptions options;
  options.mode = row->run;
  options.jobs = jobs;
  options.storeUrl = outbox->url;
  options.settings = settingsOrFail(XCRYPTO_ERROR_ARGUMENT);
  ProgressCall call;
  call.function = progress;
  call.user = user;
  if (progress != nullptr) {
    options.progress = [&call](const Progress& p) { tell(call, p); };
    options.stopRequested = [&call] { return call.stop.load(); };
  }
  std::lock_guard lock(outbox->mutex);
  const RunSummary summary = runOutbox(options, *outbox->contexts);
  if (call.thrown) throw *call.thrown;
  if (summary.storeFailed) throw Failure{XCRYPTO_ERROR_FAILED, summary.why};
  std::string text = countsJson(summary.progress) + ",\"problems\":[";
  bool first = true;
  for (const std::string& problem : summary.problems) {
    text += std::string(first ? "" : ",") + json(problem);
    first = false;
  }
  return text + "],\"stopped\":" + jsonBool(call.stop.load()) + "}";
}

}  // namespace
}  // namespace xc::outbox::capi

// --- Envelopes received from other companies, as JSON ----------------------------------------

namespace xc::outbox::capi {
namespace {

std::string reasonsJson(const std::vector<xc::receive::AnswerReason>& reasons) {
  std::string out = "[";
  for (std::size_t k = 0; k < reasons.size(); ++k)
    out += std::string(k == 0 ? "" : ",") + "{\"code\":" + json(reasons[k].code) + ",\"gloss\":" + json(reasons[k].gloss) +
           ",\"detail\":" + json(reasons[k].detail) + "}";
  return out + "]";
}

std::string receiveJson(const xc::outbox::ReceiveOutcome& o) {
  const auto& j = o.judgement;
  const std::vector<std::string> names = xc::outbox::answerFileNames(o);
  std::string out = "{\"id\":" + std::to_string(o.id) + ",\"ruc_emisor\":" + json(j.rucEmisor) +
                    ",\"idemisor\":" + json(j.idemisor) + ",\"received\":" + (j.received ? "true" : "false") +
                    ",\"duplicate\":" + (j.duplicate ? "true" : "false") + ",\"resumed\":" + (o.resumed ? "true" : "false") +
                    ",\"schema_checked\":" + (j.schemaChecked ? "true" : "false") + ",\"reasons\":" + reasonsJson(j.reasons) +
                    ",\"cfes\":[";
  for (std::size_t k = 0; k < j.cfes.size(); ++k) {
    const auto& c = j.cfes[k];
    out += std::string(k == 0 ? "" : ",") + "{\"ordinal\":" + std::to_string(c.ordinal) + ",\"tipo\":" +
           std::to_string(c.tipo) + ",\"serie\":" + json(c.serie) + ",\"nro\":" + std::to_string(c.nro) +
           ",\"accepted\":" + (c.accepted ? "true" : "false") + ",\"reasons\":" + reasonsJson(c.reasons) + "}";
  }
  out += "],\"ack_sobre_name\":" + json(names[0]) + ",\"ack_sobre\":" + json(o.ackSobre) +
         ",\"ack_cfe_name\":" + json(o.ackCfe.empty() ? std::string() : names[1]) + ",\"ack_cfe\":" + json(o.ackCfe) + "}";
  return out;
}

}  // namespace
}  // namespace xc::outbox::capi

using namespace xc::outbox;
using namespace xc::outbox::capi;

extern "C" {

int xcrypto_outbox_abi_version(void) { return XCRYPTO_OUTBOX_ABI_MAJOR * 1000 + XCRYPTO_OUTBOX_ABI_MINOR; }

const char* xcrypto_outbox_last_error(void) { return lastError().c_str(); }

int xcrypto_outbox_open(const char* url, size_t url_len, xcrypto_outbox** outbox) {
  if (outbox != nullptr) *outbox = nullptr;
  return guarded([&] {
    result(outbox);
    const std::string address = storeUrl(nameText(url, url_len));
    if (!isStoreAddress(address))
      throw Failure{XCRYPTO_ERROR_ARGUMENT,
                    "the store's address " + address + " is neither sqlite:PATH nor a postgresql:// URL"};
    auto made = std::make_shared<Outbox>();
    made->url = address;
    std::string why;
    made->store = openStore(address, &why);
    if (!made->store) throw Failure{XCRYPTO_ERROR_FAILED, why};
    *outbox = reinterpret_cast<xcrypto_outbox*>(outboxes().add(std::move(made)));
    return XCRYPTO_OK;
  });
}

void xcrypto_outbox_close(xcrypto_outbox* outbox) {
  // The object goes once the last call that holds it ends, outside the table's lock.
  std::shared_ptr<Outbox> gone = outboxes().remove(number(outbox));
  gone.reset();
}

int xcrypto_outbox_use_certificate(xcrypto_outbox* handle, const char* cert, size_t cert_len, const char* password,
                                   size_t password_len) {
  return guarded([&] {
    const std::string_view path = nameText(cert, cert_len);
    const std::string_view secret = nameText(password, password_len);
    const std::shared_ptr<Outbox> outbox = outboxOf(handle);
    std::shared_ptr<xc::xCryptoUtils> context;
    {
      xc::platform::ThreadMessageCapture shown;
      context = xc::xCrypOpen(path, secret);
      if (!context)
        throw Failure{XCRYPTO_ERROR_CONTEXT, shown.last().empty() ? "the crypto context could not be opened"
                                                                  : xc::ConvertUTF8(shown.last())};
    }
    if (rucOfContext(*context).empty())
      throw Failure{XCRYPTO_ERROR_FAILED, "the certificate names no RUC (serialNumber RUC and 12 digits)"};
    auto contexts = std::make_unique<IssuerContexts>(std::move(context));
    std::lock_guard lock(outbox->mutex);
    outbox->contexts = std::move(contexts);
    return XCRYPTO_OK;
  });
}

int xcrypto_outbox_set_issuer(xcrypto_outbox* handle, const char* ruc, size_t ruc_len, const char* cert,
                              size_t cert_len, const char* password_env, size_t password_env_len,
                              const char* password_file, size_t password_file_len, char** out, size_t* out_len) {
  return textCall(out, out_len, [&] {
    const std::string_view number = rucText(ruc, ruc_len);
    const std::string_view path = nameText(cert, cert_len);
    const std::string_view variable = nameText(password_env, password_env_len);
    const std::string_view file = nameText(password_file, password_file_len);
    if (number.empty()) throw Failure{XCRYPTO_ERROR_ARGUMENT, "an issuer needs its RUC"};
    if (path.empty()) throw Failure{XCRYPTO_ERROR_ARGUMENT, "an issuer needs its certificate file"};
    if (variable.empty() == file.empty())
      throw Failure{XCRYPTO_ERROR_ARGUMENT, "an issuer needs one of a password variable and a password file"};
    const std::shared_ptr<Outbox> outbox = outboxOf(handle);
    std::string note, why;
    IssuerFault fault = IssuerFault::kNone;
    const std::optional<Issuer> issuer = checkIssuer(number, path, variable, file, &note, &fault, &why);
    if (!issuer) {
      const int status = fault == IssuerFault::kUnreadable  ? XCRYPTO_ERROR_NOT_FOUND
                         : fault == IssuerFault::kNotOpened ? XCRYPTO_ERROR_CONTEXT
                                                            : XCRYPTO_ERROR_FAILED;
      throw Failure{status, why};
    }
    std::lock_guard lock(outbox->mutex);
    if (!outbox->store->putIssuer(*issuer, &why)) throw Failure{XCRYPTO_ERROR_FAILED, why};
    return "{\"ruc\":" + json(issuer->ruc) + ",\"certificate\":" + json(issuer->certFile) +
           ",\"opened\":" + jsonBool(note.empty()) + ",\"note\":" + json(note) + "}";
  });
}

int xcrypto_outbox_add_file(xcrypto_outbox* outbox, const char* path, size_t path_len, char** out, size_t* out_len) {
  return textCall(out, out_len, [&] {
    const std::string file(nameText(path, path_len));
    if (file.empty()) throw Failure{XCRYPTO_ERROR_ARGUMENT, "an empty path"};
    outboxOf(outbox);  // a foreign handle before any file is read
    std::string why;
    std::optional<std::string> content = xc::platform::readDocumentFile(file, &why);
    if (!content) throw Failure{XCRYPTO_ERROR_NOT_FOUND, "cannot read " + file + ": " + why};
    return add(outbox, file, std::move(*content));
  });
}

int xcrypto_outbox_add_document(xcrypto_outbox* outbox, const char* name, size_t name_len, const char* document,
                                size_t document_len, char** out, size_t* out_len) {
  return textCall(out, out_len, [&] {
    const std::string_view source = in(name, name_len);
    return add(outbox, source, std::string(in(document, document_len)));
  });
}

int xcrypto_outbox_run(xcrypto_outbox* handle, int mode, int jobs, char** out, size_t* out_len) {
  return textCall(out, out_len, [&] { return run(handle, mode, jobs, nullptr, nullptr, false); });
}

int xcrypto_outbox_run_with(xcrypto_outbox* handle, int mode, int jobs,
                            int (*progress)(void* user, const char* json, size_t json_len), void* user, char** out,
                            size_t* out_len) {
  return textCall(out, out_len, [&] { return run(handle, mode, jobs, progress, user, true); });
}

int xcrypto_outbox_status(xcrypto_outbox* handle, const char* ruc, size_t ruc_len, char** out, size_t* out_len) {
  return textCall(out, out_len, [&] {
    StatusOptions options;
    options.ruc = std::string(rucText(ruc, ruc_len));
    const std::shared_ptr<Outbox> outbox = outboxOf(handle);
    options.stuckAfter = settingsOrFail(XCRYPTO_ERROR_FAILED).stuckAfter;
    options.answersChecked = !xc::platform::snapshotSettings().dgiCertificate.empty();
    std::lock_guard lock(outbox->mutex);
    std::string why;
    const auto data = outbox->store->status(options.ruc, options.limit, &why);
    if (!data) throw Failure{XCRYPTO_ERROR_FAILED, why};
    std::string text = statusJson(*data, options, isoTime(Clock::now()));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  });
}

int xcrypto_outbox_requeue(xcrypto_outbox* handle, const char* ruc, size_t ruc_len, char** out, size_t* out_len) {
  return textCall(out, out_len, [&] {
    const std::string issuer(rucText(ruc, ruc_len));
    const std::shared_ptr<Outbox> outbox = outboxOf(handle);
    std::lock_guard lock(outbox->mutex);
    std::string why;
    const auto count = outbox->store->requeueHeld(issuer, &why);
    if (!count) throw Failure{XCRYPTO_ERROR_FAILED, why};
    return "{\"requeued\":" + std::to_string(*count) + "}";
  });
}

int xcrypto_outbox_cae_add(xcrypto_outbox* handle, const char* path, size_t path_len, char** out, size_t* out_len) {
  return textCall(out, out_len, [&] {
    const std::string file(nameText(path, path_len));
    if (file.empty()) throw Failure{XCRYPTO_ERROR_ARGUMENT, "an empty path"};
    const std::shared_ptr<Outbox> outbox = outboxOf(handle);
    std::lock_guard lock(outbox->mutex);
    const CaeAddResult result = addCaeFiles(*outbox->store, {file});
    if (result.storeFailed) throw Failure{XCRYPTO_ERROR_FAILED, result.lines.empty() ? "" : result.lines[0].why};
    static constexpr const char* kVerdicts[] = {"added", "kept", "refused"};
    std::string text = "{\"added\":" + std::to_string(result.added) + ",\"kept\":" +
                       std::to_string(result.alreadyKept) + ",\"refused\":" + std::to_string(result.refused) +
                       ",\"caes\":[";
    bool first = true;
    for (const CaeLine& line : result.lines) {
      text += std::string(first ? "" : ",") + "{\"source\":" + json(line.source) + ",\"cae\":" + json(line.cae) +
              ",\"verdict\":" + json(kVerdicts[static_cast<int>(line.kind)]) + ",\"reason\":" +
              json(line.kind == CaeLine::Kind::kRefused ? line.why : std::string()) +
              ",\"signer_checked\":" + jsonBool(line.signerChecked) + "}";
      first = false;
    }
    return text + "]}";
  });
}

int xcrypto_outbox_cae_list(xcrypto_outbox* handle, const char* ruc, size_t ruc_len, char** out, size_t* out_len) {
  return textCall(out, out_len, [&] {
    const std::string issuer(rucText(ruc, ruc_len));
    const std::shared_ptr<Outbox> outbox = outboxOf(handle);
    const std::string today = localDay(Clock::now());
    std::lock_guard lock(outbox->mutex);
    std::string why;
    if (!annulAbandonedHere(*outbox->store, &why)) throw Failure{XCRYPTO_ERROR_FAILED, why};
    const auto caes = outbox->store->caes(issuer, today, &why);
    if (!caes) throw Failure{XCRYPTO_ERROR_FAILED, why};
    return "{\"today\":" + json(today) + ",\"caes\":" + caeListJson(caeList(*caes, today, caeThresholds())) + "}";
  });
}

int xcrypto_outbox_issue(xcrypto_outbox* handle, const char* invoice, size_t invoice_len, char** out, size_t* out_len) {
  return textCall(out, out_len, [&] {
    const std::string_view text = in(invoice, invoice_len);
    const std::shared_ptr<Outbox> outbox = outboxOf(handle);
    xc::compose::Invoice read;
    std::string why;
    if (!xc::compose::readJsonInvoice(text, read, &why)) throw Failure{XCRYPTO_ERROR_ARGUMENT, why};
    std::lock_guard lock(outbox->mutex);
    if (!annulAbandonedHere(*outbox->store, &why)) throw Failure{XCRYPTO_ERROR_FAILED, why};
    const Issued issued = issueInvoice(*outbox->store, *outbox->contexts, read);
    std::string errors = "[";
    for (const std::string& e : issued.errors) errors += (errors.size() > 1 ? "," : "") + json(e);
    return "{\"issued\":" + jsonBool(issued.ok()) + ",\"tipo\":" + std::to_string(issued.tipo) +
           ",\"serie\":" + json(issued.serie) + ",\"nro\":" + std::to_string(issued.nro) +
           ",\"security_code\":" + json(issued.securityCode) + ",\"qr_url\":" + json(issued.qrUrl) +
           ",\"already\":" + jsonBool(issued.alreadyHeld) + ",\"cfe\":" + json(issued.cfe) +
           ",\"errors\":" + errors + "]}";
  });
}

int xcrypto_outbox_report(xcrypto_outbox* handle, const char* date, size_t date_len, const char* ruc, size_t ruc_len,
                          const char* ui_value, size_t ui_value_len, char** out, size_t* out_len) {
  return textCall(out, out_len, [&] {
    const std::string_view day = in(date, date_len);
    if (!looksLikeDate(day)) throw Failure{XCRYPTO_ERROR_ARGUMENT, "a date is YYYY-MM-DD"};
    const std::string_view issuer = rucText(ruc, ruc_len);
    const std::shared_ptr<Outbox> outbox = outboxOf(handle);
    const std::string_view ui = in(ui_value, ui_value_len);
    DayReportOptions options;
    if (!ui.empty()) {
      options.uiValue = xc::formats::parseDecimal(ui, 4, 99999999999999ll);
      if (!options.uiValue || *options.uiValue <= 0)
        throw Failure{XCRYPTO_ERROR_ARGUMENT, "the UI's value is a number of pesos above 0, of up to four decimals"};
    }
    options.fecha = std::string(day);
    options.ruc = std::string(issuer);
    options.settings = settingsOrFail(XCRYPTO_ERROR_FAILED);
    std::lock_guard lock(outbox->mutex);
    const std::string& fixed = outbox->contexts->fixedRuc();
    if (!fixed.empty() && !issuer.empty() && issuer != fixed)
      throw Failure{XCRYPTO_ERROR_ARGUMENT, "the certificate is of " + fixed + ", not of " + std::string(issuer)};
    const ReportResult result = reportDay(*outbox->store, *outbox->contexts, options);
    if (result.storeFailed) throw Failure{XCRYPTO_ERROR_FAILED, result.why};
    if (result.lines.empty())
      throw Failure{XCRYPTO_ERROR_NOT_FOUND, "no issuer to report: use a certificate or name issuers"};
    return reportJson(result);
  });
}


// --- Envelopes received from other companies ----------------------------------------------

int xcrypto_outbox_receive(xcrypto_outbox* handle, const char* name, size_t name_len, const char* document,
                           size_t document_len, const char* rejections, size_t rejections_len, char** out,
                           size_t* out_len) {
  return textCall(out, out_len, [&] {
    const std::string_view file = nameText(name, name_len);
    const std::string_view text = in(document, document_len);
    xc::receive::ReceiveOptions options;
    const std::string_view list = in(rejections, rejections_len);
    for (std::size_t at = 0; at < list.size();) {
      std::size_t end = list.find('\n', at);
      if (end == std::string_view::npos) end = list.size();
      const std::string_view line = list.substr(at, end - at);
      at = end + 1;
      if (line.empty()) continue;
      std::string why;
      auto r = xc::receive::parseRejection(line, &why);
      if (!r) throw Failure{XCRYPTO_ERROR_ARGUMENT, why};
      options.rejections.push_back(std::move(*r));
    }
    const std::shared_ptr<Outbox> outbox = outboxOf(handle);
    std::lock_guard lock(outbox->mutex);
    const std::string& ruc = outbox->contexts->fixedRuc();
    if (ruc.empty()) throw Failure{XCRYPTO_ERROR_CONTEXT, "no certificate: call xcrypto_outbox_use_certificate first"};
    std::string problem;
    const std::shared_ptr<xc::xCryptoUtils> context = outbox->contexts->get(*outbox->store, ruc, &problem);
    if (!context) throw Failure{XCRYPTO_ERROR_CONTEXT, problem};
    const xc::outbox::ReceiveOutcome o = xc::outbox::receiveEnvelope(*outbox->store, *context, text, file, options);
    if (!o.ok()) throw Failure{XCRYPTO_ERROR_FAILED, o.why};
    std::string why;
    if (!outbox->store->markAnswered(o.id, &why)) throw Failure{XCRYPTO_ERROR_FAILED, why};
    return receiveJson(o);
  });
}

int xcrypto_outbox_received(xcrypto_outbox* handle, const char* from, size_t from_len, const char* date,
                            size_t date_len, char** out, size_t* out_len) {
  return textCall(out, out_len, [&] {
    const std::string sender(rucText(from, from_len));
    const std::string day(in(date, date_len));
    if (!day.empty() && (day.size() != 10 || day[4] != '-' || day[7] != '-'))
      throw Failure{XCRYPTO_ERROR_ARGUMENT, "a date is YYYY-MM-DD"};
    const std::shared_ptr<Outbox> outbox = outboxOf(handle);
    std::lock_guard lock(outbox->mutex);
    std::string why;
    const auto cfes = outbox->store->receivedCfes(sender, day, &why);
    if (!cfes) throw Failure{XCRYPTO_ERROR_FAILED, why};
    std::string list = xc::outbox::receivedListing(*cfes, true);
    while (!list.empty() && list.back() == '\n') list.pop_back();
    return "{\"cfes\":" + list + "}";
  });
}

}  // extern "C"

