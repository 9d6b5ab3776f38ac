#include "outbox/worker.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "formats/answers.h"
#include "outbox/calls.h"
#include "outbox/report.h"
#include "formats/envelope.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/settings.h"
#include "services/bridge.h"
#include "services/dgi_call.h"
#include "services/queries.h"
#include "signing/context.h"
#include "signing/soap_signature.h"

namespace xc::outbox {
namespace {

// --- Settings -----------------------------------------------------------------------

struct NumberSetting {
  std::string_view variable;
  double RunSettings::*field;
};
constexpr NumberSetting kNumberSettings[] = {
    {"XCRYPTO_OUTBOX_LEASE", &RunSettings::leaseSeconds},
    {"XCRYPTO_OUTBOX_RESOLVE_DELAY", &RunSettings::resolveSeconds},
    {"XCRYPTO_OUTBOX_BACKOFF", &RunSettings::backoffSeconds},
    {"XCRYPTO_OUTBOX_BACKOFF_MAX", &RunSettings::backoffMaxSeconds},
    {"XCRYPTO_OUTBOX_POLL", &RunSettings::pollSeconds},
    {"XCRYPTO_OUTBOX_CLOCK_SKEW", &RunSettings::clockSkewSeconds},
};

std::optional<double> positive(const char* text) {
  double v = 0;
  const char* end = text + std::char_traits<char>::length(text);
  auto [ptr, ec] = std::from_chars(text, end, v);
  if (ec != std::errc() || ptr != end || !(v > 0) || !std::isfinite(v)) return std::nullopt;
  return v;
}

// --- What DGI's answers say -------------------------------------------------------------

bool hasCode(const std::vector<formats::AnswerReason>& reasons, std::string_view code) {
  for (const auto& r : reasons)
    if (r.code == code) return true;
  return false;
}

// The service exceptions that mean "not processed yet: ask again later".
constexpr std::string_view kNotYet[] = {"105", "13", "99"};
// Those that mean "DGI already holds it".
constexpr std::string_view kAlreadyReceived[] = {"108"};

template <size_t N>
bool among(std::string_view code, const std::string_view (&codes)[N]) {
  return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// The outcome of an exchange whose answer is DGI's about another request.
constexpr std::string_view kNotTheAnswer = "not the answer to this request";

// The note of a run without DGI's certificate.
constexpr std::string_view kUncheckedRunNote =
    "DGI's certificate is not configured (XCRYPTO_DGI_CERT): DGI's signature on its answers is not checked, and "
    "every answer is taken as DGI's word";

// differences gives how an answer differs from the request, without the
// words of kNotTheAnswer before them.
std::string differences(const formats::AnswerMatch& m) {
  std::string text = formats::mismatchText(m);
  const std::string head = std::string(kNotTheAnswer) + ": ";
  return text.starts_with(head) ? text.substr(head.size()) : text;
}

// The state of one CFE as DGI's query tells it.
struct QueriedCfe {
  bool answered = false;  // false: error says why
  std::string error;
  std::string estado;  // AE, BE, CE, NE (not received) or what DGI wrote
  Reason reason;       // of BE
  std::string idReceptor;
};

std::string valueOf(std::string_view text, std::string_view name) {
  return std::string(xc::getvalueView(xc::gettoken(text, name, 1)));
}


// The state names of the CFE states DGI gives.
struct DgiCfeState {
  std::string_view dgi;
  CfeState state;
};
constexpr DgiCfeState kDgiCfeStates[] = {{"AE", CfeState::kAccepted}, {"CE", CfeState::kObserved}, {"BE", CfeState::kRejected}};

std::optional<CfeState> stateOfDgi(std::string_view estado) {
  for (const auto& row : kDgiCfeStates)
    if (row.dgi == estado) return row.state;
  return std::nullopt;
}

// --- The run ---------------------------------------------------------------------------

struct Shared {
  Shared(const RunOptions& o, IssuerContexts& c, std::string w) : options(o), contexts(c), worker(std::move(w)) {}
  const RunOptions& options;
  IssuerContexts& contexts;
  std::string worker;
  double leaseSeconds = 0;
  std::mutex mutex;  // what follows
  Progress progress;
  bool storeFailed = false;
  std::string why;
  std::mutex builder;  // one thread builds envelopes at a time

  void count(std::size_t Progress::*field, std::size_t n = 1) {
    std::lock_guard lock(mutex);
    progress.*field += n;
    if (options.progress) options.progress(progress);
  }
  void left(const PendingWork& p) {
    std::lock_guard lock(mutex);
    progress.queued = p.queuedCfes;
    progress.open = p.openEnvelopes;
    if (options.progress) options.progress(progress);
  }
  void note(const std::string& line) {
    std::lock_guard lock(mutex);
    if (options.note) options.note(line);
  }
  void failStore(const std::string& reason) {
    std::lock_guard lock(mutex);
    if (!storeFailed) storeFailed = true, why = reason;
  }
  bool stopping() {
    {
      std::lock_guard lock(mutex);
      if (storeFailed) return true;
    }
    return options.stopRequested && options.stopRequested();
  }
};

class Worker {
 public:
  Worker(Shared& shared, std::unique_ptr<Store> store, bool reaper)
      : s_(shared), store_(std::move(store)), reaper_(reaper), rng_(std::random_device{}()) {}

  void loop() {
    const RunSettings& settings = s_.options.settings;
    const bool ending = s_.options.mode != RunMode::kForever;
    while (!s_.stopping()) {
      const std::string now = isoTime(Clock::now());
      if (reaper_ && Clock::now() >= nextReap_) {
        reapDeadWorkers(*store_);
        nextReap_ = after(Clock::now(), 1.0);
      }
      bool built = buildAll();
      if (s_.stopping()) break;  // asked while building: no post begins after it
      std::vector<ClaimedEnvelope> claimed =
          store_->claim(s_.worker, now, isoTime(after(Clock::now(), s_.leaseSeconds)), s_.contexts.fixedRuc(), 1);
      if (!claimed.empty()) {
        process(claimed.front());
        continue;
      }
      if (reportStep(now)) continue;
      if (built) continue;
      if (s_.options.mode == RunMode::kOnce) return;
      std::optional<PendingWork> p = pendingWork();
      if (!p) {
        s_.failStore("the store cannot be read");
        return;
      }
      s_.left(*p);
      if (s_.options.mode == RunMode::kUntilIdle && p->queuedCfes == 0 && p->openEnvelopes == 0 &&
          p->openReports == 0)
        return;
      // Wait for the next step due, or for new CFEs.
      double wait = ending ? std::min(0.5, settings.pollSeconds) : settings.pollSeconds;
      if (p->queuedCfes > 0) wait = std::min(wait, 0.2);
      if (auto next = parseTime(p->nextAt)) {
        const double until =
            std::chrono::duration<double>(*next - Clock::now()).count();
        wait = std::clamp(until, 0.01, wait);
      }
      sleepFor(wait);
    }
  }

 private:

  void sleepFor(double seconds) {
    const auto end = after(Clock::now(), seconds);
    while (Clock::now() < end && !s_.stopping())
      std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(50)));
  }

  // pendingWork gives what is left for the issuers this run can work.
  std::optional<PendingWork> pendingWork() {
    if (!s_.contexts.fixedRuc().empty()) return store_->pending(s_.contexts.fixedRuc());
    std::optional<PendingWork> all = store_->pending("");
    if (!all) return all;
    std::vector<std::string> blocked;
    for (const Issuer& i : store_->issuers())
      if (s_.contexts.blocked(i.ruc)) blocked.push_back(i.ruc);
    if (blocked.empty()) return all;
    PendingWork sum;
    for (const Issuer& i : store_->issuers()) {
      if (s_.contexts.blocked(i.ruc)) continue;
      std::optional<PendingWork> p = store_->pending(i.ruc);
      if (!p) return p;
      sum.queuedCfes += p->queuedCfes;
      sum.openEnvelopes += p->openEnvelopes;
      sum.openReports += p->openReports;
      if (!p->nextAt.empty() && (sum.nextAt.empty() || p->nextAt < sum.nextAt)) sum.nextAt = p->nextAt;
    }
    return sum;
  }

  // reportStep makes the next step of one daily report due, of an issuer
  // this run can work; true when it made one.
  bool reportStep(const std::string& now) {
    std::vector<DailyReport> claimed = store_->claimReports(
        s_.worker, now, isoTime(after(Clock::now(), s_.leaseSeconds)), s_.contexts.fixedRuc(), 0, 1);
    if (claimed.empty()) return false;
    const DailyReport& r = claimed.front();
    std::string problem;
    std::shared_ptr<xCryptoUtils> context = s_.contexts.get(*store_, r.ruc, &problem);
    if (!context) {
      // The issuer waits; the report is looked at again later.
      ReportTransition t;
      t.reportId = r.id;
      t.worker = s_.worker;
      t.state = r.state;
      t.tries = r.tries;
      t.doubt = r.doubt;
      t.nextAt = isoTime(after(Clock::now(), std::max(60.0, s_.options.settings.pollSeconds)));
      t.lastError = "the issuer cannot be worked: " + problem;
      std::string why;
      if (!store_->applyReport(t, &why) && why.find("lease") == std::string::npos) s_.failStore(why);
      return true;
    }
    const ReportStep step = stepReport(*store_, *context, r, s_.worker, s_.options.settings, s_.leaseSeconds,
                                       jitterUnit());
    if (step.storeFailed) s_.failStore(step.why);
    if (!step.note.empty()) s_.note(step.note);
    if (step.posted) s_.count(&Progress::posted);
    if (step.asked > 0) s_.count(&Progress::asked, step.asked);
    if (step.putOff) s_.count(&Progress::retries);
    return true;
  }

  // --- Building -------------------------------------------------------------------

  // buildAll envelopes every queued CFE of the issuers it can work; true
  // when it built any.
  bool buildAll() {
    std::unique_lock lock(s_.builder, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    bool any = false;
    const std::size_t perEnvelope =
        std::clamp<std::size_t>(s_.options.settings.envelopeCfes, 1, formats::kMaxCfesPerEnvelope);
    for (const std::string& ruc : store_->issuersWithQueuedCfes()) {
      if (!s_.contexts.fixedRuc().empty() && ruc != s_.contexts.fixedRuc()) continue;
      std::string problem;
      std::shared_ptr<xCryptoUtils> context = s_.contexts.get(*store_, ruc, &problem);
      if (!context) continue;
      const ComposeEnvelope compose = [&context](const std::vector<QueuedCfe>& cfes, std::uint64_t idemisor,
                                                 std::string& why) -> std::optional<std::string> {
        formats::CfeBatch batch;
        batch.encoding = cfes.empty() ? "UTF-8" : cfes.front().encoding;
        for (const QueuedCfe& c : cfes)
          batch.cfes.push_back({c.bytes, "", std::to_string(c.tipo), c.serie, std::to_string(c.nro)});
        std::vector<formats::Envelope> envelopes = formats::composeEnvelopes(*context, batch, idemisor, {}, &why);
        if (envelopes.size() != 1) return std::nullopt;
        return std::move(envelopes.front().text);
      };
      for (;;) {
        BuildOutcome b = store_->buildEnvelope(ruc, perEnvelope, compose);
        if (!b.ok) {
          (void)store_->setIssuerProblem(ruc, "cannot build an envelope: " + b.why);
          break;
        }
        if (b.envelopeId == 0 || s_.stopping()) break;
        any = true;
        s_.count(&Progress::built);
      }
    }
    return any;
  }

  // --- One step of an envelope ---------------------------------------------------------

  Transition from(const ClaimedEnvelope& e) const {
    Transition t;
    t.envelopeId = e.id;
    t.worker = s_.worker;
    t.state = e.state;
    t.tries = e.tries;
    t.delivered = e.delivered;
    t.doubt = e.doubt;
    t.nextAt = isoTime(Clock::now());
    return t;
  }

  double jitterUnit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }

  // putOff gives the transition that tries the same step again later.
  Transition putOff(const ClaimedEnvelope& e, std::string action, std::string outcome, std::string detail) {
    s_.count(&Progress::retries);
    Transition t = from(e);
    t.tries = e.tries + 1;
    t.nextAt = isoTime(after(Clock::now(), backoffDelay(s_.options.settings, t.tries, jitterUnit())));
    detail = oneLine(std::move(detail));
    t.lastError = outcome + (detail.empty() ? "" : ": " + detail);
    t.attempt = Attempt{std::move(action), std::move(outcome), std::move(detail)};
    return t;
  }

  // retryNote gives the line that tells of a failed step put off, or an
  // empty text.
  static std::string retryNote(const std::string& what, const std::optional<Attempt>& attempt,
                               const std::string& lastError, const std::string& nextAt, bool unknownNow, int tries) {
    if (!attempt || lastError.empty()) return {};
    const auto at = parseTime(nextAt);
    const double in = at ? std::max(0.0, std::chrono::duration<double>(*at - Clock::now()).count()) : 0.0;
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.1f s", in);
    return what + ": " + attempt->action + " " + attempt->outcome +
           (attempt->detail.empty() ? "" : ": " + attempt->detail) + "; " +
           (unknownNow ? "delivery unknown: DGI is asked in " + std::string(delay)
                       : "tried again in " + std::string(delay) + " (failure " + std::to_string(tries) + ")");
  }

  void commit(const Transition& t) {
    std::string why;
    if (store_->apply(t, &why)) {
      if (current_ != nullptr && t.state != EnvelopeState::kBurnt) {  // a number given up tells of itself
        const std::string line =
            retryNote(current_->ruc + " envelope " + std::to_string(current_->idemisor), t.attempt, t.lastError,
                      t.nextAt, t.state == EnvelopeState::kUnknown && current_->state != EnvelopeState::kUnknown, t.tries);
        if (!line.empty()) s_.note(line);
      }
      std::size_t finals = 0;
      for (const CfeResult& r : t.cfes) finals += isFinalCfeState(r.state) ? 1 : 0;
      if (finals > 0) s_.count(&Progress::finals, finals);
      return;
    }
    // The lease was lost (another worker has the envelope now) or the store
    // failed: what was learnt is asked again by whoever holds it.
    if (why.find("lease") == std::string::npos) s_.failStore(why);
  }

  void process(const ClaimedEnvelope& e) {
    current_ = &e;
    struct Clear {
      const ClaimedEnvelope*& p;
      ~Clear() { p = nullptr; }
    } clear{current_};
    std::string problem;
    std::shared_ptr<xCryptoUtils> context = s_.contexts.get(*store_, e.ruc, &problem);
    if (!context) {
      // The issuer waits; the envelope is looked at again later.
      Transition t = from(e);
      t.nextAt = isoTime(after(Clock::now(), std::max(60.0, s_.options.settings.pollSeconds)));
      t.lastError = "the issuer cannot be worked: " + problem;
      commit(t);
      return;
    }
    if (e.state == EnvelopeState::kBuilt) return post(e, *context);
    if (e.state == EnvelopeState::kPosting) return recover(e);
    if (e.state == EnvelopeState::kUnknown) return resolve(e, *context);
    if (e.state == EnvelopeState::kReceived) return ask(e, *context);
  }

  // recover takes an envelope whose post began and was never recorded (its
  // worker died or lost its lease): its delivery is unknown.
  void recover(const ClaimedEnvelope& e) {
    Transition t = from(e);
    t.state = EnvelopeState::kUnknown;
    t.doubt = true;
    auto posted = parseTime(e.postedAt).value_or(Clock::now());
    t.nextAt = isoTime(std::max(Clock::now(), after(posted, s_.options.settings.resolveSeconds)));
    t.lastError = "the post begun at " + e.postedAt + " was never recorded: DGI is asked before anything is sent again";
    t.attempt = Attempt{"recover", "unknown", t.lastError};
    commit(t);
  }

  // payloadOf gives the envelope as the "sobre" request carries it: UTF-8,
  // in canonical form.
  static std::optional<std::string> payloadOf(const std::string& bytes, std::string* why) {
    std::string text = bytes;
    const size_t declarationEnd = text.starts_with("<?xml") ? text.find("?>") : std::string::npos;
    const size_t declared = declarationEnd != std::string::npos ? text.find("encoding=\"", 0) : std::string::npos;
    if (declared != std::string::npos && declared < declarationEnd) {
      const size_t from = declared + 10, end = text.find('"', from);
      const std::string encoding = text.substr(from, end - from);
      if (encoding != "UTF-8") {
        // A single-byte document: converted once, and its declaration says so.
        text = ConvertUTF8(std::string_view(text).substr(end));
        text = bytes.substr(0, from) + "UTF-8" + text;
      }
    }
    std::optional<std::string> canonical = canonicalSoapPayload(text, "sobre");
    if (!canonical && why != nullptr) *why = "the envelope cannot be signed as a request: " + lastSigningError();
    return canonical;
  }

  void post(const ClaimedEnvelope& e, xCryptoUtils& context) {
    std::string why;
    std::optional<std::string> payload = payloadOf(e.bytes, &why);
    if (!payload) return commit(putOff(e, "sobre", "not sent", why));
    // The post is recorded before it is made: a worker that dies during it
    // leaves an envelope that says its delivery is unknown.
    const auto start = Clock::now();
    Transition posting = from(e);
    posting.state = EnvelopeState::kPosting;
    posting.postedAt = isoTime(start);
    posting.leaseUntil = isoTime(after(start, s_.leaseSeconds));
    posting.nextAt = posting.leaseUntil;
    posting.attempt = Attempt{"sobre", "posting", "Idemisor " + std::to_string(e.idemisor)};
    if (!store_->apply(posting, &why)) {
      if (why.find("lease") == std::string::npos) s_.failStore(why);
      return;
    }
    s_.count(&Progress::posted);
    ClaimedEnvelope sent = e;
    sent.state = EnvelopeState::kPosting;
    std::string answer;
    try {
      answer = xcall(context, "sobre", *payload);
    } catch (const BridgeError& b) {
      if (!b.requestSent()) return commit(notSent(sent, "transport", b.what()));
      return commit(unknown(sent, "transport", b.what()));
    } catch (const std::exception& x) {
      return commit(unknown(sent, "transport", x.what()));
    }
    if (answer.empty()) {
      const CallDetail d = lastCallDetail();
      // Nothing left, or DGI's service refused it before taking it. Any other
      // answer without an acknowledgement leaves the delivery open.
      if (notReceivedFailure())
        return commit(notSent(sent, d.answered ? "HTTP " + std::to_string(d.httpStatus) : "not sent", callFailure()));
      return commit(unknown(sent, "no acknowledgement", callFailure()));
    }
    const formats::DgiAnswer a = formats::readDgiAnswer(answer);
    if (a.kind == formats::AnswerKind::kServiceException && !a.exceptions.empty()) {
      const formats::AnswerReason& x = a.exceptions.front();
      if (among(x.code, kAlreadyReceived)) return commit(alreadyReceived(sent, x.code + " " + x.gloss));
      if (x.code == "11") return commit(rejected(sent, {{x.code, x.gloss, x.detail}}, x.code));
      return commit(notSent(sent, x.code, x.gloss + (x.detail.empty() ? "" : ": " + x.detail)));
    }
    if (a.kind != formats::AnswerKind::kAckSobre || !a.sobre.signature.trusted())
      return commit(unknown(sent, "unreadable answer",
                            a.kind == formats::AnswerKind::kNone ? a.error : formats::answerSummary(a)));
    const formats::AckSobre& ack = a.sobre;
    // DGI's word about another envelope (another issuer's, number or count)
    // tells nothing of this one.
    if (const formats::AnswerMatch m = formats::matchAckSobre(ack, sentOf(e)); !m.matches())
      return commit(unknown(sent, std::string(kNotTheAnswer), differences(m) + " (" + formats::answerSummary(a) + ")"));
    if (ack.estado == "AS") {
      Transition t = from(sent);
      t.state = EnvelopeState::kReceived;
      t.delivered = true;
      t.tries = 0;
      t.lastError.clear();
      t.idReceptor = ack.idReceptor;
      t.token = ack.token;
      t.fechahora = ack.fechahora;
      const auto askFrom = parseTime(ack.fechahora).value_or(Clock::now());
      t.nextAt = isoTime(std::max(askFrom, Clock::now()));
      t.attempt = Attempt{"sobre", "AS", oneLine(formats::answerSummary(a))};
      return commit(t);
    }
    if (ack.estado == "BS" && hasCode(ack.reasons, "S08")) return repeatedNumber(sent, context, a);
    if (ack.estado == "BS") return commit(rejected(sent, reasonsOf(ack.reasons), "BS"));
    commit(unknown(sent, "unreadable answer", formats::answerSummary(a)));
  }

  // notSent: DGI does not have it; the same envelope is posted again later.
  Transition notSent(const ClaimedEnvelope& e, std::string outcome, std::string detail) {
    Transition t = putOff(e, "sobre", std::move(outcome), std::move(detail));
    t.state = EnvelopeState::kBuilt;
    return t;
  }

  // unknown: DGI may have it; it is asked once the post can have ended there.
  Transition unknown(const ClaimedEnvelope& e, std::string outcome, std::string detail) {
    Transition t = putOff(e, "sobre", std::move(outcome), std::move(detail));
    t.state = EnvelopeState::kUnknown;
    t.doubt = true;
    t.tries = e.tries;
    t.nextAt = isoTime(after(Clock::now(), s_.options.settings.resolveSeconds));
    t.lastError = "delivery unknown: " + t.lastError;
    return t;
  }

  // alreadyReceived: DGI has it from an earlier post; its CFEs' states are asked.
  Transition alreadyReceived(const ClaimedEnvelope& e, std::string outcome) {
    Transition t = from(e);
    t.state = EnvelopeState::kUnknown;
    t.delivered = true;
    t.doubt = true;
    const bool asked = outcome == "held";
    t.attempt = Attempt{asked ? "statcfe" : "sobre", std::move(outcome),
                        asked ? "DGI holds a CFE of the envelope it answered S08: its CFEs' states are asked"
                              : "DGI already holds the envelope: its CFEs' states are asked"};
    return t;
  }

  // repeatedNumber: DGI answered S08, it accepted an envelope of the issuer
  // with that number before. When a post of this envelope may have reached
  // DGI before (doubt), it is the one DGI holds, and its CFEs' states are
  // asked. Otherwise DGI is asked once about each of its CFEs (the answer
  // recorded first, the lease kept): if it holds one, the envelope is the one
  // DGI received (a store put back from a backup) and its CFEs' states are
  // asked; if it holds none, the number was used before, by another store of
  // the issuer or by a tool outside it: the envelope is given up (burnt) and
  // its CFEs go in a new one with the issuer's next number. A question
  // without an answer puts the post off, under the back-off of posts.
  void repeatedNumber(const ClaimedEnvelope& e, xCryptoUtils& context, const formats::DgiAnswer& a) {
    if (e.doubt) return commit(alreadyReceived(e, "BS S08"));
    Transition answered = from(e);
    answered.state = EnvelopeState::kBuilt;
    answered.leaseUntil = isoTime(after(Clock::now(), s_.leaseSeconds));
    answered.attempt = Attempt{"sobre", "BS S08", oneLine(formats::answerSummary(a))};
    std::string why;
    if (!store_->apply(answered, &why)) {
      if (why.find("lease") == std::string::npos) s_.failStore(why);
      return;
    }
    ClaimedEnvelope held = e;
    held.state = answered.state;
    std::size_t asked = 0;
    for (const EnvelopeCfe& c : e.cfes) {
      if (isFinalCfeState(c.state)) continue;
      if (++asked > 1 && !store_->renewLease(e.id, s_.worker, isoTime(after(Clock::now(), s_.leaseSeconds)))) return;
      const QueriedCfe q = query(context, c);
      if (!q.answered)
        return commit(putOff(held, "statcfe", "no answer", "after S08, CFE " + nameOf(c) + ": " + q.error));
      if (stateOfDgi(q.estado).has_value()) return commit(alreadyReceived(held, "held"));
    }
    Transition t = from(held);
    t.state = EnvelopeState::kBurnt;
    t.requeueCfes = true;
    t.tries = 0;
    t.lastError = "Idemisor " + std::to_string(e.idemisor) + " was used before (DGI: S08) and DGI holds none of its " +
                  std::to_string(asked) + " CFEs: they went in a new envelope with the issuer's next number";
    t.attempt = Attempt{"statcfe", "number used", t.lastError};
    commit(t);
    s_.note(e.ruc + " envelope " + std::to_string(e.idemisor) + ": " + t.lastError);
  }

  Transition rejected(const ClaimedEnvelope& e, std::vector<Reason> reasons, std::string outcome) {
    Transition t = from(e);
    t.state = EnvelopeState::kRejected;
    t.reasons = std::move(reasons);
    t.heldCfesState = CfeState::kHeld;
    t.lastError.clear();
    std::string detail = reasonsText(t.reasons);
    if (!detail.empty()) detail.pop_back();
    for (const Reason& r : t.reasons) outcome += outcome.ends_with(r.code) ? "" : " " + r.code;
    t.attempt = Attempt{"sobre", std::move(outcome), oneLine(detail)};
    return t;
  }

  // --- Asking ---------------------------------------------------------------------------

  QueriedCfe query(xCryptoUtils& context, const EnvelopeCfe& c) {
    QueriedCfe q;
    std::string answer;
    try {
      answer = xStatCFE(context, c.tipo, c.serie, static_cast<double>(c.nro));
    } catch (const std::exception& x) {
      q.error = oneLine(x.what());
      return q;
    }
    s_.count(&Progress::asked);
    if (answer.empty()) {
      q.error = callFailure();
      return q;
    }
    q.answered = true;
    const std::string utf8 = ConvertUTF8(answer);
    q.estado = trimmed(valueOf(utf8, "Estado"));
    q.reason = {trimmed(valueOf(utf8, "Motivo")), trimmed(valueOf(utf8, "Glosa")), {}};
    q.idReceptor = trimmed(valueOf(utf8, "IDReceptor"));
    return q;
  }

  // sentOf gives what the envelope sent, as DGI's acknowledgements of it
  // repeat it: its issuer, number, count and CFEs in their order.
  static formats::SentEnvelope sentOf(const ClaimedEnvelope& e) {
    formats::SentEnvelope sent;
    sent.rucEmisor = e.ruc;
    sent.idemisor = std::to_string(e.idemisor);
    sent.cantCfe = std::to_string(e.cfes.size());
    for (const EnvelopeCfe& c : e.cfes) sent.cfes.push_back({std::to_string(c.tipo), c.serie, std::to_string(c.nro)});
    return sent;
  }

  static std::string nameOf(const EnvelopeCfe& c) {
    return std::to_string(c.tipo) + " " + c.serie + " " + std::to_string(c.nro);
  }

  // dgiCertificateSet tells whether DGI's certificate is configured: only
  // DGI's signed word then makes a CFE accepted or rejected.
  static bool dgiCertificateSet() { return !platform::snapshotSettings().dgiCertificate.empty(); }

  // resultOf gives what a query's answer makes of a CFE that DGI holds. The
  // answer is not signed: with DGI's certificate configured it tells only
  // that DGI holds the CFE (unconfirmed, DGI's state as the answer gave it).
  static CfeResult resultOf(const EnvelopeCfe& c, const QueriedCfe& q) {
    CfeResult r;
    r.cfeId = c.id;
    r.ordinal = c.ordinal;
    r.dgiState = q.estado;
    r.basis = std::string(kBasisStatcfe);
    if (!q.reason.code.empty()) r.reasons.push_back(q.reason);
    CfeState state = stateOfDgi(q.estado).value_or(CfeState::kEnveloped);  // asked only of a CFE DGI holds
    if (state == CfeState::kRejected && q.reason.code == "E02") state = CfeState::kDuplicate;
    if (dgiCertificateSet()) state = CfeState::kUnconfirmed;
    r.state = state;
    return r;
  }

  // resolve asks DGI about each CFE of an envelope whose delivery is
  // unknown: none held (and the envelope not known to be delivered) means it
  // never arrived, and the same envelope is posted again; those held get
  // their state.
  void resolve(const ClaimedEnvelope& e, xCryptoUtils& context) {
    Transition t = from(e);
    std::size_t missing = 0, open = 0;
    std::string idReceptor;
    for (const EnvelopeCfe& c : e.cfes) {
      if (isFinalCfeState(c.state)) continue;
      ++open;
      if (open > 1 && !store_->renewLease(e.id, s_.worker, isoTime(after(Clock::now(), s_.leaseSeconds)))) return;
      const QueriedCfe q = query(context, c);
      if (!q.answered) return commit(putOff(e, "statcfe", "no answer", "CFE " + nameOf(c) + ": " + q.error));
      const bool held = stateOfDgi(q.estado).has_value();
      if (!held && open == 1 && !e.delivered) {
        // Not at DGI: the envelope never arrived, and is posted again as it was.
        t.state = EnvelopeState::kBuilt;
        t.doubt = true;
        t.attempt = Attempt{"statcfe", "not received",
                            "CFE " + nameOf(c) + ": DGI holds no such CFE (" + q.estado +
                                "): the same envelope is posted again"};
        t.lastError.clear();
        return commit(t);
      }
      if (!held) {
        ++missing;
        continue;
      }
      if (idReceptor.empty()) idReceptor = q.idReceptor;
      t.cfes.push_back(resultOf(c, q));
    }
    if (!idReceptor.empty()) t.idReceptor = idReceptor;
    t.delivered = true;
    if (missing == 0) {
      t.state = EnvelopeState::kFinal;
      t.tries = 0;
      t.lastError.clear();
      t.attempt = Attempt{"statcfe", "final",
                          std::to_string(t.cfes.size()) +
                              (dgiCertificateSet()
                                   ? " CFEs held by DGI, as its unsigned query says: unconfirmed, not DGI's signed word"
                                   : " CFEs' states from DGI's query")};
      return commit(t);
    }
    Transition later = putOff(e, "statcfe", "not all held",
                              std::to_string(missing) + " of its CFEs are not yet in DGI's records; asked again later");
    later.cfes = std::move(t.cfes);
    later.delivered = true;
    later.idReceptor = t.idReceptor;
    commit(later);
  }

  // recordAnswers puts in `t` DGI's answer about each CFE of the envelope
  // not yet final that ACKCFE answers for (detailOf: its ACKCFE_Det), and
  // counts those answered and those open.
  void recordAnswers(const ClaimedEnvelope& e, xCryptoUtils& context, const formats::AckCfe& ack,
                     const std::vector<const formats::CfeState*>& detailOf, Transition& t, std::size_t& answered,
                     std::size_t& open) {
    for (std::size_t i = 0; i < e.cfes.size(); ++i) {
      const EnvelopeCfe& c = e.cfes[i];
      if (isFinalCfeState(c.state)) continue;
      ++open;
      const formats::CfeState* s = detailOf[i];
      if (s == nullptr || !stateOfDgi(s->estado)) continue;
      CfeResult r;
      r.cfeId = c.id;
      r.ordinal = c.ordinal;
      r.dgiState = s->estado;
      r.reasons = reasonsOf(s->reasons);
      r.state = *stateOfDgi(s->estado);
      const bool signedAck = ack.signature.state == formats::SignatureState::kHeld;
      r.basis = std::string(signedAck ? kBasisSignedAck : kBasisUncheckedAck);
      if (r.state == CfeState::kRejected && hasCode(s->reasons, "E02") && e.doubt) {
        // Already in DGI's records, from an earlier post whose outcome was
        // unknown: that reception's state is the CFE's.
        const QueriedCfe q = query(context, c);
        if (q.answered && stateOfDgi(q.estado).has_value() && !(q.estado == "BE" && q.reason.code == "E02")) {
          r = resultOf(c, q);
        } else {
          r.state = CfeState::kDuplicate;
        }
      }
      ++answered;
      t.cfes.push_back(std::move(r));
    }
  }

  // ask sends the state request with the envelope's token and records each
  // CFE's state.
  void ask(const ClaimedEnvelope& e, xCryptoUtils& context) {
    const std::string body = formats::consultaCfe(e.idReceptor, e.token);
    if (body.empty()) {
      // No token to ask with (DGI's acknowledgement was lost): its CFEs are queried.
      Transition t = from(e);
      t.state = EnvelopeState::kUnknown;
      t.delivered = true;
      return commit(t);
    }
    std::string answer;
    try {
      answer = xcall(context, "estado", body);
    } catch (const std::exception& x) {
      return commit(putOff(e, "estado", "transport", x.what()));
    }
    s_.count(&Progress::asked);
    if (answer.empty()) return commit(putOff(e, "estado", "no answer", callFailure()));
    const formats::DgiAnswer a = formats::readDgiAnswer(answer);
    if (a.kind == formats::AnswerKind::kServiceException && !a.exceptions.empty()) {
      const formats::AnswerReason& x = a.exceptions.front();
      const std::string detail = x.gloss + (x.detail.empty() ? "" : ": " + x.detail);
      if (among(x.code, kNotYet)) return commit(putOff(e, "estado", x.code, detail));
      if (x.code == "104") {
        // DGI knows no envelope by that number: its CFEs tell.
        Transition t = putOff(e, "estado", x.code, detail);
        t.state = EnvelopeState::kUnknown;
        return commit(t);
      }
      return commit(putOff(e, "estado", x.code, detail));
    }
    if (a.kind != formats::AnswerKind::kAckCfe || !a.cfe.signature.trusted())
      return commit(putOff(e, "estado", "unreadable answer",
                           a.kind == formats::AnswerKind::kNone ? a.error : formats::answerSummary(a)));
    // Each ACKCFE_Det answers for the CFE of its Nro_ordinal, its place in
    // the envelope; an answer about another envelope changes nothing.
    formats::SentEnvelope asked = sentOf(e);
    asked.idReceptor = e.idReceptor;
    const formats::AnswerMatch match = formats::matchAckCfe(a.cfe, asked);
    if (!match.matches())
      return commit(putOff(e, "estado", std::string(kNotTheAnswer), differences(match)));
    std::vector<const formats::CfeState*> detailOf(e.cfes.size(), nullptr);
    for (std::size_t k = 0; k < match.cfeOfDetail.size(); ++k) detailOf[match.cfeOfDetail[k]] = &a.cfe.cfes[k];
    Transition t = from(e);
    std::size_t answered = 0, open = 0;
    recordAnswers(e, context, a.cfe, detailOf, t, answered, open);
    if (answered == open) {
      t.state = EnvelopeState::kFinal;
      t.tries = 0;
      t.lastError.clear();
      t.attempt = Attempt{"estado", "ACKCFE", oneLine(formats::answerSummary(a), 300)};
      return commit(t);
    }
    Transition later = putOff(e, "estado", "partial answer",
                              std::to_string(open - answered) + " of its CFEs are not answered yet");
    later.cfes = std::move(t.cfes);
    commit(later);
  }

  Shared& s_;
  std::unique_ptr<Store> store_;
  bool reaper_;
  Clock::time_point nextReap_{};
  std::mt19937_64 rng_;
  const ClaimedEnvelope* current_ = nullptr;  // the envelope being worked
};

}  // namespace

std::optional<RunSettings> runSettingsFromEnvironment(std::string* why) {
  RunSettings s;
  for (const NumberSetting& n : kNumberSettings) {
    const char* value = std::getenv(std::string(n.variable).c_str());
    if (value == nullptr) continue;
    std::optional<double> v = positive(value);
    if (!v) {
      if (why != nullptr) *why = std::string(n.variable) + " is not a positive number of seconds";
      return std::nullopt;
    }
    s.*n.field = *v;
  }
  for (const auto& [variable, apply] :
       {std::pair<std::string_view, int>{"XCRYPTO_OUTBOX_ENVELOPE_CFES", 0}, {"XCRYPTO_OUTBOX_STUCK_AFTER", 1}}) {
    const char* value = std::getenv(std::string(variable).c_str());
    if (value == nullptr) continue;
    long n = 0;
    const char* end = value + std::char_traits<char>::length(value);
    auto [ptr, ec] = std::from_chars(value, end, n);
    const long most = apply == 0 ? static_cast<long>(formats::kMaxCfesPerEnvelope) : 1000000;
    if (ec != std::errc() || ptr != end || n < 1 || n > most) {
      if (why != nullptr) *why = std::string(variable) + " is not a whole number from 1 to " + std::to_string(most);
      return std::nullopt;
    }
    if (apply == 0) s.envelopeCfes = static_cast<std::size_t>(n);
    else s.stuckAfter = static_cast<int>(n);
  }
  return s;
}

double leaseSecondsOf(const RunSettings& settings) {
  if (settings.leaseSeconds > 0) return settings.leaseSeconds;
  const platform::Settings transport = platform::snapshotSettings();
  return static_cast<double>(transport.connectTimeoutSeconds + transport.timeoutSeconds + 30);
}

double backoffDelay(const RunSettings& settings, int failures, double unit) {
  const int doublings = std::clamp(failures - 1, 0, 40);
  const double delay = std::min(settings.backoffMaxSeconds, settings.backoffSeconds * std::ldexp(1.0, doublings));
  return delay * (0.5 + 0.5 * std::clamp(unit, 0.0, 1.0));
}

std::size_t reapDeadWorkers(Store& store) {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) std::snprintf(name, sizeof name, "localhost");
  auto alive = [](long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; };
  return store.reapDeadLeases(name, alive, isoTime(Clock::now()));
}

std::string workerName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) std::snprintf(name, sizeof name, "localhost");
  std::mt19937_64 rng(std::random_device{}());
  char tag[16];
  std::snprintf(tag, sizeof tag, "%06llx", static_cast<unsigned long long>(rng() & 0xFFFFFF));
  return std::string(name) + ":" + std::to_string(::getpid()) + ":" + tag;
}

RunSummary runOutbox(const RunOptions& options, IssuerContexts& contexts) {
  RunSummary summary;
  Shared shared(options, contexts, options.worker.empty() ? workerName() : options.worker);
  shared.leaseSeconds = leaseSecondsOf(options.settings);
  const int jobs = std::clamp(options.jobs, 1, 64);
  if (platform::snapshotSettings().dgiCertificate.empty() && options.note)
    options.note(std::string(kUncheckedRunNote));
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < jobs; ++i) {
    std::string why;
    std::unique_ptr<Store> store = openStore(options.storeUrl, &why);
    if (!store) {
      summary.storeFailed = true;
      summary.why = why;
      return summary;
    }
    workers.push_back(std::make_unique<Worker>(shared, std::move(store), i == 0));
  }
  try {
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers.size(); ++i) threads.emplace_back([&w = *workers[i]] { w.loop(); });
    workers[0]->loop();
    for (std::thread& t : threads) t.join();
  } catch (const std::exception& x) {
    shared.failStore(std::string("the run stopped: ") + x.what());
  }
  summary.progress = shared.progress;
  summary.storeFailed = shared.storeFailed;
  summary.why = shared.why;
  std::string why;
  if (std::unique_ptr<Store> store = openStore(options.storeUrl, &why)) {
    for (const Issuer& i : store->issuers())
      if (!i.problem.empty() && (contexts.fixedRuc().empty() || i.ruc == contexts.fixedRuc()) &&
          contexts.blocked(i.ruc))
        summary.problems.push_back(i.ruc + ": " + i.problem);
  }
  return summary;
}

}  // namespace xc::outbox
