// The outbox's store: every CFE handed to the outbox, the envelopes they
// travel in, DGI's answer about each, every attempt and the daily reports,
// kept durably so that a crash at any point loses nothing and sends nothing
// twice.
//
// One interface, two backends: SQLite, one file on this machine
// (outbox/sqlite_store.h), and PostgreSQL, shared by workers on several
// machines (outbox/postgres_store.h). openStore chooses by the store's URL.
// The SQL is the same for both (parameters always bound, never written into
// the text); each change of state is one transaction, committed before the
// call to DGI that depends on it.
//
// Work is claimed under a lease: a worker's name and a time until which the
// envelope is the worker's alone. A worker that dies leaves its leases to
// expire; one on this machine whose process is gone is seen at once
// (reapDeadLeases).
//
// The store never holds a password or a key: an issuer's row names its
// certificate file and where its password comes from.
//
// Threads. A Store is one connection: use it from one thread at a time, and
// open one a thread (openStore) for workers that run at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outbox/states.h"

namespace xc::outbox {

// --- Times ----------------------------------------------------------------------
// Times are texts "2026-12-22T13:15:00.123Z" (UTC, milliseconds), which sort
// as they compare, in both backends and for a person reading the store.

using Clock = std::chrono::system_clock;

// isoTime gives the text of a time.
std::string isoTime(Clock::time_point t);
// parseTime reads a time as DGI writes it ("2026-12-22T10:15:00-03:00",
// "2026-12-22T13:15:00Z", with or without fractions of a second; without a
// zone it is taken as UTC) or as isoTime writes it. No value when it cannot.
std::optional<Clock::time_point> parseTime(std::string_view text);

// --- States -----------------------------------------------------------------------

// The states of CFEs, envelopes and daily reports, their words and
// transitions: outbox/states.h.

// What a CFE's recorded state rests on (CfeResult::basis).
inline constexpr std::string_view kBasisSignedAck = "DGI's signed ACKCFE";
inline constexpr std::string_view kBasisUncheckedAck = "an ACKCFE whose signature was not checked (no DGI certificate)";
inline constexpr std::string_view kBasisStatcfe = "an unsigned statcfe answer";

// --- Records ----------------------------------------------------------------------

// One reason of DGI's: a code (S04, E02, 105), its gloss and a detail.
struct Reason {
  std::string code, gloss, detail;
};

// reasonsText writes reasons one a line, "CODE gloss: detail"; readReasons
// reads them back.
std::string reasonsText(const std::vector<Reason>& reasons);
std::vector<Reason> readReasons(std::string_view text);

// An issuer the outbox works: its certificate file and where its password
// comes from (a variable's name or a file's path), never the password.
struct Issuer {
  std::string ruc;           // twelve digits
  std::string certFile;      // the certificate (PEM, its PKCS#12 key file beside it); empty: given at run time
  std::string passwordEnv;   // the variable that holds the password, or empty
  std::string passwordFile;  // the file whose first line is the password, or empty
  std::uint64_t nextIdemisor = 1;
  std::string problem;       // why the outbox could not work it lately; empty when it could
};

// One amount of a CFE's Totales, by its element's name (MntTotal,
// MntIVATasaBasica, ...), as written in the CFE.
struct Amount {
  std::string name, value;
};

// A checked, signed CFE to be kept (outbox/intake.h makes them).
struct NewCfe {
  std::string ruc;  // RUCEmisor
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
  std::string fecha;       // FchEmis, YYYY-MM-DD
  std::string sucursal;    // CdgDGISucur
  std::string moneda;      // TpoMoneda
  std::string tipoCambio;  // TpoCambio
  std::string tmstFirma;
  std::string digest;    // the DigestValue of its signature
  std::string encoding;  // of its document: UTF-8, ISO-8859-1 or windows-1252
  std::string bytes;     // the CFE element, byte for byte as signed
  std::vector<Amount> amounts;
  bool pagCta3ros = false;  // IndPagCta3ros 1
};

enum class AddVerdict {
  kAdded,        // kept, queued for sending
  kAlreadyHeld,  // the store holds the same bytes already: nothing done
  kConflict,     // the store holds another CFE of that type, series and number: refused
  kFailed,       // the store could not be read or written: why says
};

struct AddOutcome {
  AddVerdict verdict = AddVerdict::kFailed;
  std::string why;  // kConflict, kFailed: one line
};

// A queued CFE as an envelope takes it.
struct QueuedCfe {
  std::int64_t id = 0;
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
  std::string encoding;
  std::string bytes;
};

// ComposeEnvelope writes the envelope of `cfes` numbered `idemisor`; no value
// (with `why`) when it cannot.
using ComposeEnvelope =
    std::function<std::optional<std::string>(const std::vector<QueuedCfe>& cfes, std::uint64_t idemisor,
                                              std::string& why)>;

struct BuildOutcome {
  bool ok = false;              // false: the store failed or the envelope could not be composed (why)
  std::int64_t envelopeId = 0;  // 0: no CFE was queued
  std::uint64_t idemisor = 0;
  std::size_t cfes = 0;
  std::string why;
};

// A CFE of a claimed envelope.
struct EnvelopeCfe {
  std::int64_t id = 0;
  int ordinal = 0;  // its place in the envelope, from 1
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
  CfeState state = CfeState::kEnveloped;
};

// An envelope claimed by a worker, with what its next step needs.
struct ClaimedEnvelope {
  std::int64_t id = 0;
  std::string ruc;
  std::uint64_t idemisor = 0;
  EnvelopeState state = EnvelopeState::kBuilt;
  std::string bytes;
  std::string idReceptor, token, fechahora;
  std::string postedAt;   // when the last post began
  std::string leaseUntil;
  int tries = 0;           // failed attempts since the last progress
  bool delivered = false;  // DGI is known to hold it
  bool doubt = false;      // a post's outcome was once unknown
  std::vector<EnvelopeCfe> cfes;
};

// DGI's answer about one CFE.
struct CfeResult {
  std::int64_t cfeId = 0;
  int ordinal = 0;       // its place in the envelope; 0: not given
  CfeState state = CfeState::kEnveloped;
  std::string dgiState;  // AE, BE, CE as DGI said (or empty)
  std::vector<Reason> reasons;
  std::string basis;     // what the state rests on: one of the kBasis texts
};

// One attempt at an envelope: a post, a state request, a query.
struct Attempt {
  std::string action;   // sobre, estado, statcfe, recover
  std::string outcome;  // AS, BS S04, 105, transport, unknown, ...
  std::string detail;   // one line: the transport's or DGI's words
};

// Transition is one change of an envelope, applied in one transaction: its
// new state and fields, DGI's answers about its CFEs, and the attempt that
// brought it. With a worker, it is applied only while that worker holds the
// envelope's lease.
struct Transition {
  std::int64_t envelopeId = 0;
  std::string worker;  // the lease's holder; empty: no lease is checked
  EnvelopeState state = EnvelopeState::kBuilt;  // the envelope's new state
  std::string nextAt;  // when its next step is due
  int tries = 0;
  bool delivered = false, doubt = false;
  std::string lastError;
  std::optional<std::string> idReceptor, token, fechahora, postedAt;  // set when given
  std::vector<Reason> reasons;  // the envelope's (BS); empty leaves them
  std::string leaseUntil;       // the lease kept until then; empty: released
  std::vector<CfeResult> cfes;  // DGI's answer about each of these CFEs
  std::optional<CfeState> heldCfesState;  // given: every CFE of the envelope not yet final takes this state
  bool requeueCfes = false;     // every CFE of the envelope not yet final goes back to the queue, for a new one
  std::optional<Attempt> attempt;
};

// What is left to do, for a worker deciding whether to wait or to stop.
struct PendingWork {
  std::size_t queuedCfes = 0;     // CFEs in no envelope
  std::size_t openEnvelopes = 0;  // envelopes neither final nor rejected
  std::size_t openReports = 0;    // daily reports with a step left
  std::string nextAt;             // the earliest time one of them is due (empty: none)
};

// --- Daily reports -----------------------------------------------------------------

// A CFE of a day as the daily report sums it.
struct DayCfe {
  std::int64_t id = 0;
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
  std::string fecha, sucursal, moneda, tipoCambio;
  CfeState state = CfeState::kQueued;
  std::string dgiState;
  std::vector<Reason> reasons;
  std::vector<Amount> amounts;
  std::string reportDay;            // the date of its TmstFirma, as written
  std::string finalAt;              // when DGI's last word was recorded (isoTime), or empty
  std::optional<bool> pagCta3ros;   // IndPagCta3ros 1; no value: kept before the store held it (read `bytes`)
  std::string encoding, bytes;      // its bytes, only when pagCta3ros has no value
};

// A daily report of an issuer: its bytes, what DGI said of it, and its next
// step.
struct DailyReport {
  std::string ruc, fecha;  // fecha: YYYY-MM-DD
  int secuencia = 1;
  std::string bytes;
  ReportState state = ReportState::kBuilt;
  std::string idReceptor, token;
  std::vector<Reason> reasons;
  std::string builtAt, sentAt;  // sentAt: when DGI's answer was recorded
  std::int64_t id = 0;          // the store's, once kept
  std::string postedAt;         // when the last post began
  std::string nextAt;           // when its next step is due
  int tries = 0;                // failed attempts since the last progress
  bool doubt = false;           // a post's outcome was once unknown
  std::string lastError, leaseOwner, leaseUntil;
  std::size_t cfes = 0;         // CantComprobantes
};

// ReportTransition is one change of a daily report, applied in one
// transaction with the attempt that brought it, only while `worker` holds
// its lease (empty: no lease is checked).
struct ReportTransition {
  std::int64_t reportId = 0;
  std::string worker;
  ReportState state = ReportState::kBuilt;
  std::string nextAt;
  int tries = 0;
  bool doubt = false;
  std::string lastError;
  std::optional<std::string> idReceptor, postedAt, sentAt;  // set when given
  std::optional<std::vector<Reason>> reasons;               // replaced when given
  std::string leaseUntil;                                   // empty: released
  std::optional<Attempt> attempt;
};

// --- Status -----------------------------------------------------------------------

struct StateCount {
  std::string ruc, state;
  std::size_t count = 0;
};

// A CFE that needs its issuer: rejected (to be annulled), or held by a
// rejected envelope.
struct CfeAttention {
  std::string ruc;
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
  std::string state, dgiState;
  std::vector<Reason> reasons;
  std::uint64_t idemisor = 0;  // of its envelope; 0: none
};

// An envelope still open, with its next step.
struct EnvelopeAttention {
  std::string ruc;
  std::uint64_t idemisor = 0;
  std::string state;
  std::size_t cfes = 0;
  int tries = 0;
  bool doubt = false;
  std::string nextAt, lastError, leaseOwner, leaseUntil;
  std::string postedAt;  // when its last post began, or empty
};

struct StatusData {
  std::vector<StateCount> cfeCounts, envelopeCounts;
  std::vector<Issuer> issuers;
  std::vector<CfeAttention> cfes;            // rejected and held CFEs, the first `limit`
  std::size_t cfesNeedingUser = 0;           // all of them
  std::vector<EnvelopeAttention> envelopes;  // open envelopes, the earliest due first, the first `limit`
  std::size_t openEnvelopes = 0;
  // The envelopes given up because their number was used before (burnt),
  // the latest first, the first `limit`, with what became of their CFEs in
  // lastError.
  std::vector<EnvelopeAttention> burnt;
  // The daily reports: every open one and the latest of each issuer's last
  // days, the latest date first, the first `limit` (bytes left out).
  std::vector<DailyReport> reports;
  std::size_t openReports = 0;
};

// --- History -----------------------------------------------------------------------

// One attempt at an envelope, as a history lists it.
struct HistoryEntry {
  std::string at;              // isoTime
  std::uint64_t idemisor = 0;  // the envelope's number
  std::string action, outcome, detail;
};

// An envelope and every attempt at it, oldest first.
struct EnvelopeHistory {
  std::string ruc;
  std::uint64_t idemisor = 0;
  std::string state;
  std::size_t cfes = 0;
  std::string builtAt, lastError;
  std::vector<HistoryEntry> attempts;
};

// A CFE, its state, and every attempt at each envelope it went in (a CFE
// held by a rejected envelope, or whose number DGI had seen, goes in
// another), oldest first.
struct CfeHistory {
  std::string ruc;
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
  std::string state, dgiState;
  std::vector<Reason> reasons;
  std::string addedAt, finalAt;
  std::string basis;  // what its state rests on (a kBasis text), empty before DGI's word
  std::vector<HistoryEntry> attempts;
};

// --- CAEs and numbers ------------------------------------------------------------------
// A CAE is DGI's authorisation of a range of numbers (DNro to HNro) of one
// issuer's CFE type and series, usable from FA to FVD. The store hands its
// numbers out one at a time, lowest first, and records each number taken:
// taken (handed out, no CFE yet), used (by the CFE the store keeps with that
// type, series and number) or annulled (never to be used: refused after
// it was taken, abandoned by a process that died, or left when its CAE
// expired), so that no number is given twice and none goes unaccounted.

// A CAE as the store keeps it (outbox/caes.h reads and checks DGI's document).
struct KeptCae {
  std::string ruc;   // RucE
  int tipo = 0;      // TCFE
  std::string serie;
  std::string na;    // NA: the CAE's number (CAE_ID in a CFE's CAEData)
  std::uint64_t desde = 0, hasta = 0;  // DNro, HNro
  std::string fa, fvd;                 // YYYY-MM-DD
  std::string document;                // DGI's signed document, byte for byte
};

enum class CaeVerdict {
  kAdded,        // kept
  kAlreadyKept,  // the store keeps this CAE (the same NA and range) already: nothing done
  kRefused,      // another issuer's, or its range overlaps one kept: why
  kFailed,       // the store could not be read or written: why
};

struct CaeOutcome {
  CaeVerdict verdict = CaeVerdict::kFailed;
  std::string why;  // kRefused, kFailed: one line
};

// A kept CAE and how far its numbers went.
struct CaeUse {
  KeptCae cae;                 // document left out
  std::uint64_t next = 0;      // the next number it hands out (hasta + 1: none left)
  std::uint64_t used = 0;      // numbers used by a kept CFE
  std::uint64_t taken = 0;     // numbers taken and not yet used nor annulled
  std::uint64_t annulled = 0;  // numbers annulled (its expired remainder too)
  std::uint64_t left = 0;      // numbers never handed out (0 once expired)
  std::string addedAt;
};

// A number taken, and the CAE's data a CFE numbered with it writes (CAEData).
struct TakenNumber {
  std::string ruc;
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
  std::string na;                      // CAE_ID
  std::uint64_t desde = 0, hasta = 0;  // DNro, HNro
  std::string fvd;                     // FecVenc
};

// A number (or a range of them) annulled, as the daily report counts it.
struct AnnulledNumbers {
  int tipo = 0;
  std::string serie;
  std::uint64_t desde = 0, hasta = 0;
  std::string at;   // when it was annulled (isoTime)
  std::string why;
};

// --- The interface ------------------------------------------------------------------


// --- Envelopes received from other companies (outbox/received.h) ---------------------------

// One envelope received: its answers kept with it, so that answers not yet
// delivered (a crash between keeping and writing them) are given again as
// they were, never made twice.
struct ReceivedEnvelope {
  std::int64_t id = 0;       // our number for it: the answers' IDReceptor
  std::string rucEmisor;     // the sender, as its cover writes it
  std::string rutReceptor;   // as its cover writes it
  std::string idemisor;      // the sender's number, as written
  std::string digest;        // SHA-256 of its bytes, hexadecimal
  std::string fileName;      // the file it came in, or empty
  std::string receivedAt;    // ISO time
  std::string state;         // "received", "rejected" or "duplicate" (its bytes not kept again)
  std::string reasons;       // the S codes of a rejection, "CODE detail" a line
  int cfeCount = 0;
  std::string bytes;         // empty for a duplicate
  std::string ackSobre, ackCfe;  // our signed answers (ackCfe empty when rejected)
  bool answered = false;     // the answers were delivered (written out)
};

// One CFE of an envelope sent to another company, and its receiver's word.
struct SentCfe {
  int ordinal = 0;
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
  std::string state = "sent";  // "sent" (no answer yet), "accepted" or "rejected" by its receiver
  std::string answer;          // the receiver's answer: "AE", or "BE E21 ..."
};

// One envelope sent to another company.
struct SentEnvelope {
  std::int64_t id = 0;
  std::string rucEmisor, rucReceptor;
  std::uint64_t idemisor = 0;  // its number to that receiver
  std::string fileName;        // as DGI names it: Sob_RUC_AAAAMMDD_IDEMISOR.xml
  std::string sentAt;          // ISO time
  std::string sentTo;          // where it went: the addresses, or the service's URL
  std::string state = "sent";  // "sent" (no answer yet), "unsent" (its sending failed), "received" (AS), "rejected" (BS)
  std::string answer;          // the receiver's ACKSobre: "AS", or "BS S04 ..."
  std::string bytes;           // the envelope as it left
  std::vector<SentCfe> cfes;
};

// One CFE of an envelope received (a duplicate of one kept is not kept again).
struct ReceivedCfe {
  std::int64_t id = 0, envelopeId = 0;
  int ordinal = 0;
  std::string rucEmisor;
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
  std::string fecha, tmstFirma, moneda, total, amounts;
  std::string state;   // "accepted", "rejected" (commercially), "refused" (not a valid CFE), "annulled"
  std::string answer;  // "AE", or "BE" and the codes: "BE E21"
  std::string receivedAt, annulledAt;
};

// Makes an envelope's answers once its number is known, within the
// transaction that keeps it: false, with `why`, aborts the keeping.
using AnswerReceived = std::function<bool(std::int64_t id, std::string& ackSobre, std::string& ackCfe, std::string& why)>;

class Store {
 public:
  virtual ~Store() = default;

  // kind gives "sqlite" or "postgresql"; where gives the store's file or its
  // URL without a password.
  virtual std::string_view kind() const = 0;
  virtual std::string where() const = 0;
  // schemaVersion gives the version of the store's schema.
  virtual int schemaVersion() = 0;

  // putIssuer adds an issuer or replaces its certificate and password source
  // (its envelope numbers stay). It gives false, with `why`, when the store
  // fails.
  [[nodiscard]] virtual bool putIssuer(const Issuer& issuer, std::string* why) = 0;
  // issuers gives every issuer, by RUC; an empty list when the store fails
  // (with `why`).
  virtual std::vector<Issuer> issuers(std::string* why = nullptr) = 0;
  // setIssuerProblem records why the issuer could not be worked (empty: it
  // could). False when the store fails.
  virtual bool setIssuerProblem(std::string_view ruc, std::string_view problem) = 0;

  // reserveIdemisor gives the first of `count` consecutive envelope numbers
  // of the issuer, from the counter the outbox's envelopes take theirs from
  // (its row is made when missing): the issuer's next number, or `first`
  // when given; the counter then follows the last of them unless it is
  // higher already, so that it never gives one of them again. One
  // transaction, under the issuer's lock: tools and workers at once never get
  // the same number. No value, with `why`, when the numbers would pass
  // 9999999999 (DGI's ten digits) or the store fails.
  virtual std::optional<std::uint64_t> reserveIdemisor(std::string_view ruc, std::size_t count,
                                                       std::optional<std::uint64_t> first, std::string* why) = 0;
  // setNextIdemisor makes `next` the issuer's next envelope number (its row
  // is made when missing), carrying on from numbers given outside this store
  // (another store, a counter file). It never goes back: a number below the
  // next one may have been given already, and DGI refuses a number twice
  // (S08). False, with `why`, when `next` is below the issuer's next number,
  // is 0 or above 9999999999, or the store fails.
  [[nodiscard]] virtual bool setNextIdemisor(std::string_view ruc, std::uint64_t next, std::string* why) = 0;

  // addCfes keeps each CFE, queued for sending, with its amounts, all in
  // one transaction committed before it gives; an issuer's row is made when
  // missing. A CFE of the same issuer, type, series and number already kept
  // (or given before in `cfes`) makes it a no-op when its bytes are the same,
  // a conflict when they are not. It gives one outcome a CFE, in order; every
  // one kFailed (nothing kept) when the store fails.
  virtual std::vector<AddOutcome> addCfes(const std::vector<NewCfe>& cfes) = 0;

  // buildEnvelope takes up to `maxCfes` queued CFEs of the issuer (the
  // oldest first, of one encoding), gives them the issuer's next envelope
  // number, has `compose` write the envelope and keeps it, built and due now,
  // with the CFEs enveloped, all in one transaction. No envelope (id 0) when
  // nothing is queued. Between workers, one issuer's numbers are given out one
  // at a time.
  virtual BuildOutcome buildEnvelope(std::string_view ruc, std::size_t maxCfes, const ComposeEnvelope& compose) = 0;

  // requeueHeld puts the CFEs held by an envelope DGI rejected (kCfeHeld)
  // of the issuer `ruc` (of every issuer when empty) back in the queue, to
  // be sent in new envelopes once the cause is mended: DGI never received
  // them, so their numbers stand. The rejected envelope keeps its record and
  // attempts. It gives how many; no value, with `why`, when the store fails.
  virtual std::optional<std::size_t> requeueHeld(std::string_view ruc, std::string* why) = 0;

  // issuersWithQueuedCfes gives the RUCs that have CFEs in no envelope.
  virtual std::vector<std::string> issuersWithQueuedCfes() = 0;

  // claim leases to `worker`, until `leaseUntil`, up to `limit` envelopes due
  // at `now` (built, posting, unknown or received) whose lease is free or
  // expired, of the issuer `ruc` (empty: of any), the earliest due first.
  // Each claim is committed before it is given. An empty list when none is
  // due or the store fails.
  virtual std::vector<ClaimedEnvelope> claim(std::string_view worker, std::string_view now,
                                             std::string_view leaseUntil, std::string_view ruc, std::size_t limit) = 0;

  // renewLease keeps the envelope's lease until `leaseUntil`; false when the
  // worker no longer holds it or the store fails.
  virtual bool renewLease(std::int64_t envelopeId, std::string_view worker, std::string_view leaseUntil) = 0;

  // apply makes the transition in one transaction. It gives false, with
  // `why`, when the worker no longer holds the lease, when the envelope's
  // change of state is not one of kEnvelopeTransitions (outbox/states.h) or
  // its stored state is no state's word (nothing is changed), or the store
  // fails.
  [[nodiscard]] virtual bool apply(const Transition& transition, std::string* why) = 0;

  // reapDeadLeases ends the leases held by workers of `host` whose process
  // `alive` says is gone, so that their envelopes and daily reports may be
  // claimed at once. It gives how many it freed.
  virtual std::size_t reapDeadLeases(std::string_view host, const std::function<bool(long pid)>& alive,
                                     std::string_view now) = 0;

  // pending gives what is left to do for the issuer `ruc` (empty: any).
  virtual std::optional<PendingWork> pending(std::string_view ruc) = 0;

  // status gives the counts per state, the issuers, and the first `limit`
  // CFEs and envelopes that need attention, of `ruc` (empty: every issuer).
  // No value, with `why`, when the store fails.
  virtual std::optional<StatusData> status(std::string_view ruc, std::size_t limit, std::string* why) = 0;

  // attempts gives the attempts at the envelope of that issuer and number,
  // oldest first, as "AT ACTION OUTCOME: DETAIL" lines.
  virtual std::vector<std::string> attempts(std::string_view ruc, std::uint64_t idemisor) = 0;

  // envelopeHistory gives the envelopes numbered `idemisor` of the issuer
  // `ruc` (of every issuer when empty), by RUC, each with its attempts;
  // cfeHistory the CFEs of that type, series and number, each with the
  // attempts at every envelope it went in. An empty list when there is none;
  // no value, with `why`, when the store fails.
  virtual std::optional<std::vector<EnvelopeHistory>> envelopeHistory(std::string_view ruc, std::uint64_t idemisor,
                                                                      std::string* why) = 0;
  virtual std::optional<std::vector<CfeHistory>> cfeHistory(std::string_view ruc, int tipo, std::string_view serie,
                                                            std::uint64_t nro, std::string* why) = 0;

  // cfesOfDay gives, by type, series and number, with their amounts and
  // states, the issuer's CFEs that the daily report of `fecha` may take:
  // those signed that day (reportDay), and those rejected whose final time
  // lies within a day of it, for the caller to place by its local date (a
  // number annulled counts on the day it was). An empty list when the store
  // fails.
  virtual std::vector<DayCfe> cfesOfDay(std::string_view ruc, std::string_view fecha) = 0;

  // putDailyReport keeps a daily report, or replaces the one of that issuer,
  // date and sequence. False with `why` when the store fails.
  [[nodiscard]] virtual bool putDailyReport(const DailyReport& report, std::string* why) = 0;
  // addDailyReport keeps a new daily report, due now; it gives its id, or
  // no value, with `why`, when the issuer's date and sequence are taken
  // already (`taken` set) or the store fails.
  virtual std::optional<std::int64_t> addDailyReport(const DailyReport& report, bool* taken, std::string* why) = 0;
  // dailyReports gives the issuer's reports of a date, by sequence.
  virtual std::vector<DailyReport> dailyReports(std::string_view ruc, std::string_view fecha) = 0;

  // claimReports leases to `worker` up to `limit` daily reports with a step
  // due at `now` whose lease is free or expired, of the issuer `ruc` (empty:
  // of any), or the one of `reportId` (not 0), the earliest due first. Each
  // claim is committed before it is given.
  virtual std::vector<DailyReport> claimReports(std::string_view worker, std::string_view now,
                                                std::string_view leaseUntil, std::string_view ruc,
                                                std::int64_t reportId, std::size_t limit) = 0;
  // applyReport makes the transition in one transaction. False, with `why`,
  // when the worker no longer holds the lease, the report's change of state
  // is not one of kReportTransitions (outbox/states.h) or its stored state
  // is no state's word (nothing changed), or the store fails.
  [[nodiscard]] virtual bool applyReport(const ReportTransition& transition, std::string* why) = 0;
  // reportAttempts gives the attempts at a daily report, oldest first, as
  // "AT ACTION OUTCOME: DETAIL" lines.
  virtual std::vector<std::string> reportAttempts(std::string_view ruc, std::string_view fecha, int secuencia) = 0;

  // --- CAEs and numbers (see "CAEs and numbers" above) ---
  // `today` is the local date (YYYY-MM-DD) a CAE's FA and FVD are compared
  // with. Each call is one transaction.

  // addCae keeps a CAE whose document the caller has checked. It is
  // refused when the store knows issuers and the CAE's RUC is none of them,
  // or when its range overlaps one kept of the same issuer, type and
  // series; a CAE of the same NA and range is kAlreadyKept (of another
  // range: refused).
  virtual CaeOutcome addCae(const KeptCae& cae) = 0;
  // caes gives the kept CAEs of `ruc` (every issuer's when empty), by
  // issuer, type, series and range, with their use; first the remainders of
  // those expired before `today` are recorded annulled. No value, with
  // `why`, when the store fails.
  virtual std::optional<std::vector<CaeUse>> caes(std::string_view ruc, std::string_view today, std::string* why) = 0;
  // takeNumber gives the lowest number left of the issuer's CAEs of that
  // type and series in force `today` (FA <= today <= FVD), the CAE of the
  // lowest range first, and records it taken by `taker` (HOST:PID:TAG, as
  // workerName), in one transaction under the CAEs' row locks: processes
  // and workers at once never get the same number. Expired CAEs'
  // remainders are recorded annulled first. No value, with `why`, when no
  // CAE in force has a number left (nothing is taken) or the store fails.
  virtual std::optional<TakenNumber> takeNumber(std::string_view ruc, int tipo, std::string_view serie,
                                                std::string_view today, std::string_view taker, std::string* why) = 0;
  // takeNumbers takes up to `count` numbers as takeNumber does, one after
  // the other, in one transaction (the next CAE when one runs out). It
  // gives those taken, in order; fewer than `count`, with `why`, when the
  // CAEs in force ran out (those taken stay taken); none, with `why`, when
  // the store fails (nothing is taken).
  virtual std::vector<TakenNumber> takeNumbers(std::string_view ruc, int tipo, std::string_view serie,
                                               std::string_view today, std::string_view taker, std::size_t count,
                                               std::string* why) = 0;
  // useNumber records a taken number used by the kept CFE of that issuer,
  // type, series and number (addCfes does it for each CFE it keeps, in its
  // transaction). annulNumber records a taken number annulled for `reason`.
  // Each gives false, with `why`, when the number is not taken (never
  // taken, used or annulled already), useNumber when no such CFE is kept,
  // or the store fails.
  [[nodiscard]] virtual bool useNumber(std::string_view ruc, int tipo, std::string_view serie, std::uint64_t nro,
                                       std::string* why) = 0;
  [[nodiscard]] virtual bool annulNumber(std::string_view ruc, int tipo, std::string_view serie, std::uint64_t nro,
                                         std::string_view reason, std::string* why) = 0;
  // annulAbandoned records annulled the numbers still taken by takers of
  // `host` whose process `alive` says is gone (a crash between taking a
  // number and keeping its CFE). It gives how many; no value when the store
  // fails.
  virtual std::optional<std::size_t> annulAbandoned(std::string_view host, const std::function<bool(long pid)>& alive,
                                                    std::string* why) = 0;
  // annulledNumbers gives the issuer's numbers annulled from `from` to
  // before `to` (isoTime texts), as ranges, by type, series and number.
  // No value, with `why`, when the store fails.
  virtual std::optional<std::vector<AnnulledNumbers>> annulledNumbers(std::string_view ruc, std::string_view from,
                                                                      std::string_view to, std::string* why) = 0;
  // --- Envelopes received from other companies --------------------------------------------
  // receivedByDigest gives the last envelope kept (received or rejected, not
  // a duplicate's row) with that digest, or no value (`why` set on failure).
  virtual std::optional<ReceivedEnvelope> receivedByDigest(std::string_view digest, std::string* why) = 0;
  // receivedEnvelopeKnown tells whether an envelope of that sender and
  // number was received (not rejected) before.
  virtual bool receivedEnvelopeKnown(std::string_view rucEmisor, std::string_view idemisor) = 0;
  // receivedCfeKnown tells whether that CFE of that issuer is kept (not
  // refused).
  virtual bool receivedCfeKnown(std::string_view rucEmisor, int tipo, std::string_view serie, std::uint64_t nro) = 0;
  // keepReceived keeps the envelope and its CFEs (their envelopeId set) in
  // one transaction, with the answers `answer` makes for its number; it
  // gives the number, or no value with `why` (nothing kept).
  virtual std::optional<std::int64_t> keepReceived(const ReceivedEnvelope& envelope, const std::vector<ReceivedCfe>& cfes,
                                                   const AnswerReceived& answer, std::string* why) = 0;
  // markAnswered records that the envelope's answers were delivered.
  [[nodiscard]] virtual bool markAnswered(std::int64_t id, std::string* why) = 0;
  // annulReceived marks that kept CFE annulled at `at` (the provider's
  // notice); it gives how many rows changed (0: none kept, or annulled
  // before), no value on failure.
  virtual std::optional<std::size_t> annulReceived(std::string_view rucEmisor, int tipo, std::string_view serie,
                                                   std::uint64_t nro, std::string_view at, std::string* why) = 0;
  // receivedCfes gives the CFEs kept, by sender (empty: any) and day of
  // issue FchEmis (empty: any), the newest first.
  virtual std::optional<std::vector<ReceivedCfe>> receivedCfes(std::string_view rucEmisor, std::string_view fecha,
                                                               std::string* why) = 0;

  // --- Envelopes sent to other companies ------------------------------------------------------
  // takeExchangeIdemisor gives the next number of the sender's envelopes to
  // that receiver (1 for the first), its counter (one per receiver's RUC)
  // moved past it in the same transaction: tools and workers at once never
  // get the same number. No value, with `why`, when the store fails or the
  // numbers would pass 9999999999.
  virtual std::optional<std::uint64_t> takeExchangeIdemisor(std::string_view rucEmisor, std::string_view rucReceptor,
                                                            std::string* why) = 0;
  // keepSent keeps an envelope sent (or whose sending failed: state
  // "unsent") and its CFEs in one transaction; it gives its id, or no value
  // with `why` (nothing kept; an envelope of that sender, receiver and
  // number kept before is refused).
  virtual std::optional<std::int64_t> keepSent(const SentEnvelope& envelope, std::string* why) = 0;
  // sentEnvelopes gives the envelopes sent to that receiver (empty: any),
  // the newest first, each with its CFEs.
  virtual std::optional<std::vector<SentEnvelope>> sentEnvelopes(std::string_view rucReceptor, std::string* why) = 0;
  // recordSentAnswer records the receiver's answer to the envelope sent of
  // `answer`'s rucEmisor, rucReceptor and idemisor: its state and answer
  // when state is not empty, and each of its CFEs' (by type, series and
  // number) that `answer.cfes` gives. It gives whether that envelope is
  // kept (false: none sent of that number), no value with `why` on failure.
  virtual std::optional<bool> recordSentAnswer(const SentEnvelope& answer, std::string* why) = 0;
};

// The store's address, as XCRYPTO_STORE gives it: "sqlite:PATH" (or a bare
// path), or "postgresql://..." / "postgres://..." (libpq's URL).
inline constexpr std::string_view kStoreVariable = "XCRYPTO_STORE";
inline constexpr std::string_view kDefaultStoreFile = "xcrypto-outbox.db";

// storeUrl gives `url` when not empty, else $XCRYPTO_STORE, else
// "sqlite:xcrypto-outbox.db" (in the working directory).
std::string storeUrl(std::string_view url = {});

// openStore opens the store of that address, making its schema or bringing
// it to the current version (migrations run once, under a lock, whoever
// starts first). A new SQLite file is made readable and writable by its
// owner alone (0600) whatever the umask, and so are its log files. It gives null, with `why`, when the address names no store
// this build can open or the store cannot be opened. Thread-safe; the store
// given is for one thread at a time.
std::unique_ptr<Store> openStore(std::string_view url, std::string* why);

}  // namespace xc::outbox
