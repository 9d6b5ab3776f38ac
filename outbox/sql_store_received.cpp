// The store's envelopes received from other companies and their CFEs.
#include "outbox/sql_rows.h"
#include "outbox/sql_store.h"

namespace xc::outbox::sql {
namespace {

// Rows marked duplicate are left out, so a repeated delivery finds the envelope that holds the
// original answers, and the newest one if several match. The envelope's own bytes are not
// selected. receivedByDigest reads these columns by position.
constexpr std::string_view kReceivedByDigest =
    "SELECT id, ruc_emisor, rut_receptor, idemisor, digest, file_name, received_at, state, reasons, cfe_count, "
    "ack_sobre, ack_cfe, answered FROM received_envelope WHERE digest = $1 AND state <> 'duplicate' "
    "ORDER BY id DESC LIMIT 1";
// Only an envelope in state 'received' makes its number known; a row in another state does not
// block the same number from coming again.
constexpr std::string_view kReceivedEnvelopeKnown =
    "SELECT id FROM received_envelope WHERE ruc_emisor = $1 AND idemisor = $2 AND state = 'received' LIMIT 1";
// A refused CFE does not count as known, so it can be sent again. An annulled one still counts.
constexpr std::string_view kReceivedCfeKnown =
    "SELECT id FROM received_cfe WHERE ruc_emisor = $1 AND tipo = $2 AND serie = $3 AND nro = $4 "
    "AND state <> 'refused' LIMIT 1";
// Parameter $11 fills both acknowledgement columns, because the answers need the id this insert
// returns. kReceivedAnswers overwrites them in the same transaction.
constexpr std::string_view kKeepReceived =
    "INSERT INTO received_envelope (ruc_emisor, rut_receptor, idemisor, digest, file_name, received_at, state, "
    "reasons, cfe_count, bytes, ack_sobre, ack_cfe) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $11) "
    "RETURNING id";
constexpr std::string_view kReceivedAnswers =
    "UPDATE received_envelope SET ack_sobre = $2, ack_cfe = $3 WHERE id = $1";
constexpr std::string_view kKeepReceivedCfe =
    "INSERT INTO received_cfe (envelope_id, ordinal, ruc_emisor, tipo, serie, nro, fecha, tmst_firma, moneda, total, "
    "amounts, state, answer, received_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)";
constexpr std::string_view kMarkAnswered = "UPDATE received_envelope SET answered = 1 WHERE id = $1";
// Only accepted or rejected CFEs can change. A second annulment therefore matches no row and the
// first annulled_at stays.
constexpr std::string_view kAnnulReceived =
    "UPDATE received_cfe SET state = 'annulled', annulled_at = $5 WHERE ruc_emisor = $1 AND tipo = $2 AND serie = $3 "
    "AND nro = $4 AND state IN ('accepted', 'rejected') RETURNING id";
// An empty parameter switches its filter off: with a fecha alone, the CFEs of that day from all
// issuers are listed, newest row first.
constexpr std::string_view kReceivedCfes =
    "SELECT id, envelope_id, ordinal, ruc_emisor, tipo, serie, nro, fecha, tmst_firma, moneda, total, amounts, state, "
    "answer, received_at, annulled_at FROM received_cfe WHERE ($1 = '' OR ruc_emisor = $1) AND ($2 = '' OR fecha = $2) "
    "ORDER BY id DESC";

// Lets callers pass a null `why` when they do not want the reason.
void fail(std::string* why, const std::string& reason) {
  if (why != nullptr) *why = reason;
}

}  // namespace

// Returns nullopt both when no envelope matches and when the query fails. Only a failure writes
// `why`, so a caller that must tell them apart should pass in an empty string.
std::optional<ReceivedEnvelope> SqlStore::receivedByDigest(std::string_view digest, std::string* why) {
  std::vector<Row> rows;
  std::string reason;
  if (!c_->run(kReceivedByDigest, {text(digest)}, &rows, &reason)) {
    fail(why, reason);
    return std::nullopt;
  }
  if (rows.empty()) return std::nullopt;
  const Row& r = rows[0];
  ReceivedEnvelope e;
  e.id = num(r, 0);
  e.rucEmisor = str(r, 1);
  e.rutReceptor = str(r, 2);
  e.idemisor = str(r, 3);
  e.digest = str(r, 4);
  e.fileName = str(r, 5);
  e.receivedAt = str(r, 6);
  e.state = str(r, 7);
  e.reasons = str(r, 8);
  e.cfeCount = static_cast<int>(num(r, 9));
  e.ackSobre = str(r, 10);
  e.ackCfe = str(r, 11);
  e.answered = num(r, 12) != 0;
  return e;
}

// False means either that no such envelope was found or that the query failed; the reason of a
// failure is not handed on. receivedCfeKnown answers in the same way.
bool SqlStore::receivedEnvelopeKnown(std::string_view rucEmisor, std::string_view idemisor) {
  std::vector<Row> rows;
  std::string why;
  return c_->run(kReceivedEnvelopeKnown, {text(rucEmisor), text(idemisor)}, &rows, &why) && !rows.empty();
}

bool SqlStore::receivedCfeKnown(std::string_view rucEmisor, int tipo, std::string_view serie, std::uint64_t nro) {
  std::vector<Row> rows;
  std::string why;
  return c_->run(kReceivedCfeKnown, {text(rucEmisor), integer(tipo), text(serie), integer(static_cast<std::int64_t>(nro))},
                 &rows, &why) &&
         !rows.empty();
}

// Keeps the envelope, its acknowledgements and its CFEs together or not at all. The order is fixed
// by the id: the envelope's insert creates it, `answer` builds the acknowledgements with it, and
// the CFE rows refer to it.
std::optional<std::int64_t> SqlStore::keepReceived(const ReceivedEnvelope& e, const std::vector<ReceivedCfe>& cfes,
                                                   const AnswerReceived& answer, std::string* why) {
  std::string reason;
  Tx tx(*c_);
  std::vector<Row> made;
  // One time is used for the envelope and all its CFEs, so their received_at values agree even
  // when the caller gave none.
  const std::string at = e.receivedAt.empty() ? now() : e.receivedAt;
  if (!tx.begin(&reason) ||
      !c_->run(kKeepReceived,
               {text(e.rucEmisor), text(e.rutReceptor), text(e.idemisor), text(e.digest), text(e.fileName), text(at),
                text(e.state), text(e.reasons), integer(e.cfeCount), bytes(e.bytes), bytes("")},
               &made, &reason)) {
    fail(why, reason);
    return std::nullopt;
  }
  if (made.empty()) {
    fail(why, "the envelope received was not kept");
    return std::nullopt;
  }
  const std::int64_t id = num(made[0], 0);
  std::string ackSobre, ackCfe;
  // The callback runs while the transaction is open, and returning false abandons the envelope
  // with the callback's reason. A later step may still fail, so the acknowledgements count as kept
  // only once this method has returned an id.
  if (!answer(id, ackSobre, ackCfe, reason) ||
      !c_->run(kReceivedAnswers, {integer(id), bytes(ackSobre), bytes(ackCfe)}, nullptr, &reason)) {
    fail(why, reason);
    return std::nullopt;
  }
  for (const ReceivedCfe& c : cfes)
    if (!c_->run(kKeepReceivedCfe,
                 {integer(id), integer(c.ordinal), text(c.rucEmisor), integer(c.tipo), text(c.serie),
                  integer(static_cast<std::int64_t>(c.nro)), text(c.fecha), text(c.tmstFirma), text(c.moneda),
                  text(c.total), text(c.amounts), text(c.state), text(c.answer), text(at)},
                 nullptr, &reason)) {
      fail(why, reason);
      return std::nullopt;
    }
  if (!tx.commit(&reason)) {
    fail(why, reason);
    return std::nullopt;
  }
  return id;
}

// True tells that the update ran, not that a row had this id. Marking the same envelope again
// changes nothing further.
bool SqlStore::markAnswered(std::int64_t id, std::string* why) {
  std::string reason;
  if (c_->run(kMarkAnswered, {integer(id)}, nullptr, &reason)) return true;
  fail(why, reason);
  return false;
}

// The result is the number of rows annulled: 0 when no accepted or rejected CFE has this key,
// nullopt when the statement failed.
std::optional<std::size_t> SqlStore::annulReceived(std::string_view rucEmisor, int tipo, std::string_view serie,
                                                   std::uint64_t nro, std::string_view at, std::string* why) {
  std::vector<Row> rows;
  std::string reason;
  if (!c_->run(kAnnulReceived,
               {text(rucEmisor), integer(tipo), text(serie), integer(static_cast<std::int64_t>(nro)), text(at)}, &rows,
               &reason)) {
    fail(why, reason);
    return std::nullopt;
  }
  return rows.size();
}

std::optional<std::vector<ReceivedCfe>> SqlStore::receivedCfes(std::string_view rucEmisor, std::string_view fecha,
                                                               std::string* why) {
  std::vector<Row> rows;
  std::string reason;
  if (!c_->run(kReceivedCfes, {text(rucEmisor), text(fecha)}, &rows, &reason)) {
    fail(why, reason);
    return std::nullopt;
  }
  std::vector<ReceivedCfe> out;
  // Columns are read by their position in kReceivedCfes, so a column added to that query belongs
  // at its end, or the indexes here must move with it.
  for (const Row& r : rows) {
    ReceivedCfe c;
    c.id = num(r, 0);
    c.envelopeId = num(r, 1);
    c.ordinal = static_cast<int>(num(r, 2));
    c.rucEmisor = str(r, 3);
    c.tipo = static_cast<int>(num(r, 4));
    c.serie = str(r, 5);
    c.nro = static_cast<std::uint64_t>(num(r, 6));
    c.fecha = str(r, 7);
    c.tmstFirma = str(r, 8);
    c.moneda = str(r, 9);
    c.total = str(r, 10);
    c.amounts = str(r, 11);
    c.state = str(r, 12);
    c.answer = str(r, 13);
    c.receivedAt = str(r, 14);
    c.annulledAt = str(r, 15);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace xc::outbox::sql
