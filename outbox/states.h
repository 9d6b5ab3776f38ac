// The states of the outbox's CFEs, envelopes and daily reports, the words
// the store writes for them, and the transitions of an envelope and of a
// daily report with the function that makes each.
//
// The words are the store's: its rows and the JSON status hold them, and
// stored files and C and Python callers read them, so they never change.
// Reading a word the table does not hold (a store written by a newer outbox,
// a row mended by hand) gives no value, never a state.
//
// Everything here is constant data and pure functions: thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace xc::outbox {

enum class CfeState {
  kQueued,     // in the store, in no envelope yet
  kEnveloped,  // in an envelope not yet answered for it
  kAccepted,   // DGI: AE
  kObserved,   // DGI: CE (a paper contingency document)
  kRejected,   // DGI: BE; to be annulled unless E02 or E09
  kDuplicate,  // DGI already held it (E02 after an unknown delivery)
  kHeld,       // its envelope was rejected (BS): needs the user
  // DGI holds it, as an unsigned statcfe answer says (its dgi_state), while
  // DGI's certificate is configured: only DGI's signed word makes a CFE
  // accepted or rejected then, and no signed answer can be asked for any more
  // (the envelope's token was never had). The outbox asks nothing more of it;
  // the issuer sees DGI's state of it on DGI's site.
  kUnconfirmed,
};

enum class EnvelopeState {
  kBuilt,     // composed, to be posted
  kPosting,   // a post began (committed before it)
  kUnknown,   // a post's outcome is unknown: to be asked
  kReceived,  // AS: DGI's token, to ask from Fechahora
  kFinal,     // every CFE has DGI's answer
  kRejected,  // BS: DGI did not take it
  kBurnt,     // BS S08 and DGI holds none of its CFEs: its number was used before (another store, a
              // tool); its CFEs went in a new envelope
};

enum class ReportState {
  kBuilt,       // signed and kept, to be posted
  kPosting,     // a post began (committed before it)
  kUnknown,     // a post's outcome is unknown: to be asked
  kReceived,    // DGI: AR
  kRejected,    // DGI: BR, with its reasons
  kSuperseded,  // never received: DGI holds another of its date and sequence (109); the next one follows
};

// --- The words ----------------------------------------------------------------------
// One row a state, in the enum's order.

struct CfeStateWord {
  CfeState state;
  std::string_view word;
  bool final;  // DGI's last word about the CFE
};
inline constexpr CfeStateWord kCfeStateWords[] = {
    {CfeState::kQueued, "queued", false},      {CfeState::kEnveloped, "enveloped", false},
    {CfeState::kAccepted, "accepted", true},   {CfeState::kObserved, "observed", true},
    {CfeState::kRejected, "rejected", true},   {CfeState::kDuplicate, "duplicate", true},
    {CfeState::kHeld, "held", false},          {CfeState::kUnconfirmed, "unconfirmed", true},
};

struct EnvelopeStateWord {
  EnvelopeState state;
  std::string_view word;
  bool open;  // a worker has a step left to do (claim takes it)
};
inline constexpr EnvelopeStateWord kEnvelopeStateWords[] = {
    {EnvelopeState::kBuilt, "built", true},      {EnvelopeState::kPosting, "posting", true},
    {EnvelopeState::kUnknown, "unknown", true},  {EnvelopeState::kReceived, "received", true},
    {EnvelopeState::kFinal, "final", false},     {EnvelopeState::kRejected, "rejected", false},
    {EnvelopeState::kBurnt, "burnt", false},
};

struct ReportStateWord {
  ReportState state;
  std::string_view word;
  bool open;  // a worker has a step left to do
};
inline constexpr ReportStateWord kReportStateWords[] = {
    {ReportState::kBuilt, "built", true},         {ReportState::kPosting, "posting", true},
    {ReportState::kUnknown, "unknown", true},     {ReportState::kReceived, "received", false},
    {ReportState::kRejected, "rejected", false},  {ReportState::kSuperseded, "superseded", false},
};

// stateText gives the store's word for a state (empty for a value outside
// the enum).
std::string_view stateText(CfeState state);
std::string_view stateText(EnvelopeState state);
std::string_view stateText(ReportState state);

// cfeState, envelopeState and reportState read a word the store wrote; no
// value for a word that names no state.
std::optional<CfeState> cfeState(std::string_view word);
std::optional<EnvelopeState> envelopeState(std::string_view word);
std::optional<ReportState> reportState(std::string_view word);

// isFinalCfeState tells whether a CFE in that state has DGI's last word.
bool isFinalCfeState(CfeState state);
// isOpenEnvelopeState tells whether an envelope in that state has a step
// left (built, posting, unknown, received); isOpenReportState the same of a
// daily report (built, posting, unknown).
bool isOpenEnvelopeState(EnvelopeState state);
bool isOpenReportState(ReportState state);

// --- The transitions -----------------------------------------------------------------
// Each change of state the outbox makes, and the function that makes it
// (in outbox/worker.cpp for envelopes, outbox/report.cpp for daily
// reports). A step put off keeps the state it was in. The store's apply and
// applyReport refuse a change not listed here.

struct EnvelopeChange {
  EnvelopeState from, to;
  std::string_view by;
};
inline constexpr EnvelopeChange kEnvelopeTransitions[] = {
    // A step put off, or an issuer that cannot be worked yet, leaves the state.
    {EnvelopeState::kBuilt, EnvelopeState::kBuilt, "Worker::putOff, Worker::process"},
    {EnvelopeState::kPosting, EnvelopeState::kPosting, "Worker::process"},
    {EnvelopeState::kUnknown, EnvelopeState::kUnknown, "Worker::putOff, Worker::process"},
    {EnvelopeState::kReceived, EnvelopeState::kReceived, "Worker::putOff, Worker::process"},
    // Posting: recorded before the post is made.
    {EnvelopeState::kBuilt, EnvelopeState::kPosting, "Worker::post"},
    {EnvelopeState::kPosting, EnvelopeState::kBuilt, "Worker::notSent, Worker::repeatedNumber"},
    {EnvelopeState::kPosting, EnvelopeState::kUnknown, "Worker::unknown, Worker::alreadyReceived, Worker::recover"},
    {EnvelopeState::kPosting, EnvelopeState::kReceived, "Worker::post"},
    {EnvelopeState::kPosting, EnvelopeState::kRejected, "Worker::rejected"},
    // After S08, DGI asked about its CFEs.
    {EnvelopeState::kBuilt, EnvelopeState::kUnknown, "Worker::alreadyReceived"},
    {EnvelopeState::kBuilt, EnvelopeState::kBurnt, "Worker::repeatedNumber"},
    // A delivery unknown, asked.
    {EnvelopeState::kUnknown, EnvelopeState::kBuilt, "Worker::resolve"},
    {EnvelopeState::kUnknown, EnvelopeState::kFinal, "Worker::resolve"},
    // Received, its state asked with its token.
    {EnvelopeState::kReceived, EnvelopeState::kUnknown, "Worker::ask"},
    {EnvelopeState::kReceived, EnvelopeState::kFinal, "Worker::ask"},
};

struct ReportChange {
  ReportState from, to;
  std::string_view by;
};
inline constexpr ReportChange kReportTransitions[] = {
    {ReportState::kBuilt, ReportState::kBuilt, "Stepper::putOff"},
    {ReportState::kUnknown, ReportState::kUnknown, "Stepper::putOff"},
    {ReportState::kBuilt, ReportState::kPosting, "Stepper::post"},
    {ReportState::kPosting, ReportState::kBuilt, "Stepper::notSent"},
    {ReportState::kPosting, ReportState::kUnknown, "Stepper::unknown, Stepper::post, Stepper::recover"},
    {ReportState::kPosting, ReportState::kReceived, "Stepper::received"},
    {ReportState::kPosting, ReportState::kRejected, "Stepper::rejected"},
    {ReportState::kUnknown, ReportState::kBuilt, "Stepper::resolve"},
    {ReportState::kUnknown, ReportState::kReceived, "Stepper::received"},
    {ReportState::kUnknown, ReportState::kRejected, "Stepper::rejected"},
    {ReportState::kUnknown, ReportState::kSuperseded, "Stepper::resolve"},
};

// envelopeChange and reportChange give the row of the change from
// `from` to `to`; null when the outbox makes no such change.
const EnvelopeChange* envelopeChange(EnvelopeState from, EnvelopeState to);
const ReportChange* reportChange(ReportState from, ReportState to);

}  // namespace xc::outbox
