// Envelopes received from other companies, through the store (internal):
// judged (receive/receive.h), kept with both signed answers in one
// transaction, and the answers delivered once. An envelope kept whose
// answers were never delivered (the process ended between) gives the same
// answers again; one delivered and received again is a duplicate (S20). A
// provider's annulment notice marks the CFEs it names annulled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outbox/store.h"
#include "receive/receive.h"

namespace xc {
class xCryptoUtils;
}  // namespace xc

namespace xc::outbox {

struct ReceiveOutcome {
  receive::EnvelopeJudgement judgement;
  std::int64_t id = 0;         // the envelope's number in the store (its answers' IDReceptor)
  std::string ackSobre, ackCfe;  // the signed answers (ackCfe empty for a rejected envelope)
  bool resumed = false;        // kept before, its answers not yet delivered: those answers again
  std::string why;             // why nothing could be answered, one line; empty on success
  bool ok() const { return why.empty() && !ackSobre.empty(); }
};

// receiveEnvelope judges the envelope for the context's company (its
// certificate's RUC), the store telling duplicates, and keeps it, its CFEs
// (those not kept before) and both answers signed with the context; then
// the caller delivers the answers and calls markAnswered. Never throws. The
// store's thread rules apply.
ReceiveOutcome receiveEnvelope(Store& store, xCryptoUtils& context, std::string_view envelope, std::string_view fileName,
                               receive::ReceiveOptions options);

// answerFileNames gives the names DGI's format gives the two answers:
// M_<IDRespuesta>_Sob_<RUC>_<AAAAMMDD>_<Idemisor>.xml and the same with ME_,
// the RUC, date (of the envelope's Fecha, or of reception) and Idemisor of
// the envelope answered; a value not of digits is written 0.
std::vector<std::string> answerFileNames(const ReceiveOutcome& outcome);

// receivedListing writes the CFEs kept: one line each, "RUC TIPO SERIE NRO
// FECHA MONEDA TOTAL STATE ANSWER" ("-" for an empty value), or with `json`
// a JSON array of objects (rucEmisor, tipo, serie, nro, fecha, moneda,
// total, state, answer, envelope, receivedAt, annulledAt). Thread-safe.
std::string receivedListing(const std::vector<ReceivedCfe>& cfes, bool json);

struct AnnulOutcome {
  receive::AnnulmentNotice notice;
  std::size_t annulled = 0;  // CFEs kept that are now annulled
  std::size_t unknown = 0;   // CFEs named that the store does not hold (or annulled before)
  std::string why;           // why not applied; empty on success
  bool ok() const { return why.empty(); }
};

// applyAnnulment reads a provider's notice (receive::readAnnulmentNotice,
// for the context's RUC) and marks each CFE it names annulled. Never throws.
AnnulOutcome applyAnnulment(Store& store, xCryptoUtils& context, std::string_view notice,
                            const std::optional<std::string>& caFile = std::nullopt);

// --- Our envelopes sent to other companies, and their answers -------------------------------

struct SentAnswerOutcome {
  receive::PartyAnswer answer;
  bool known = false;  // the store holds the envelope it answers
  std::string why;     // why not recorded; empty on success
  bool ok() const { return why.empty(); }
};

// applySentAnswer reads a receiver's answer to one of our envelopes
// (receive::readPartyAnswer, for the context's RUC) and records it against
// the envelope kept as sent (ACKSobre: its state "received" or "rejected"
// and the answer) or each of its CFEs (ACKCFE: "accepted" or "rejected",
// "AE" or "BE CODE..."). An answer to an envelope the store does not hold
// changes nothing (known false). Never throws.
SentAnswerOutcome applySentAnswer(Store& store, xCryptoUtils& context, std::string_view answer,
                                  const std::optional<std::string>& caFile = std::nullopt);

// sentListing gives the envelopes sent and each CFE's receiver state, one
// line each: "RUCRECEPTOR IDEMISOR FILE STATE ANSWER" and below it
// "  TYPE SERIE NRO STATE ANSWER". Thread-safe.
std::string sentListing(const std::vector<SentEnvelope>& envelopes);

}  // namespace xc::outbox
