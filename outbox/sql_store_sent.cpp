// The store's envelopes sent to other companies: each receiver's counter of
// our envelopes' numbers, the envelopes and their CFEs, and what each
// receiver answered.
#include "outbox/sql_rows.h"
#include "outbox/sql_store.h"

namespace xc::outbox::sql {
namespace {

// Keeps what was sent to each receiver and what came back. takeExchangeIdemisor hands out the next
// number for a pair of issuer and receiver, keepSent stores the envelope under such a number with
// its CFEs, and recordSentAnswer later finds it by the same pair and number to write the answer.
// sentEnvelopes reads it all back. Each writing method works in one transaction and commits last,
// so an early return leaves no partial change committed.
constexpr std::uint64_t kMaxExchangeIdemisor = 9999999999ULL;

// The first envelope of a pair inserts the counter at 1, and each later one adds 1 in the same
// statement, so two senders cannot read the same value. The table name before last_idemisor tells
// the stored value from the one proposed for insertion.
constexpr std::string_view kTakeExchangeIdemisor =
    "INSERT INTO exchange_counter (ruc_emisor, ruc_receptor, last_idemisor) VALUES ($1, $2, 1) "
    "ON CONFLICT (ruc_emisor, ruc_receptor) DO UPDATE SET last_idemisor = exchange_counter.last_idemisor + 1 "
    "RETURNING last_idemisor";
constexpr std::string_view kKeepSent =
    "INSERT INTO sent_envelope (ruc_emisor, ruc_receptor, idemisor, file_name, sent_at, sent_to, state, answer, bytes) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id";
constexpr std::string_view kKeepSentCfe =
    "INSERT INTO sent_cfe (envelope_id, ordinal, tipo, serie, nro, state, answer) VALUES ($1, $2, $3, $4, $5, $6, $7)";
// An empty $1 lists every receiver. The bytes are not selected, so a listed envelope comes without
// them.
constexpr std::string_view kSentEnvelopes =
    "SELECT id, ruc_emisor, ruc_receptor, idemisor, file_name, sent_at, sent_to, state, answer FROM sent_envelope "
    "WHERE ($1 = '' OR ruc_receptor = $1) ORDER BY id DESC";
constexpr std::string_view kSentCfes =
    "SELECT ordinal, tipo, serie, nro, state, answer FROM sent_cfe WHERE envelope_id = $1 ORDER BY ordinal";
constexpr std::string_view kSentEnvelopeId =
    "SELECT id FROM sent_envelope WHERE ruc_emisor = $1 AND ruc_receptor = $2 AND idemisor = $3";
constexpr std::string_view kSentEnvelopeAnswer = "UPDATE sent_envelope SET state = $2, answer = $3 WHERE id = $1";
// An answer finds its CFE by tipo, serie and nro within the envelope; the ordinal plays no part.
constexpr std::string_view kSentCfeAnswer =
    "UPDATE sent_cfe SET state = $5, answer = $6 WHERE envelope_id = $1 AND tipo = $2 AND serie = $3 AND nro = $4";

void failWith(std::string* why, std::string reason) {
  if (why != nullptr) *why = std::move(reason);
}

}  // namespace

// Returns the number only once the counter's step is committed. A number given out is not given
// again, even if no envelope is kept under it.
std::optional<std::uint64_t> SqlStore::takeExchangeIdemisor(std::string_view rucEmisor, std::string_view rucReceptor,
                                                            std::string* why) {
  std::string reason;
  std::vector<Row> rows;
  Tx tx(*c_);
  if (!tx.begin(&reason) || !c_->run(kTakeExchangeIdemisor, {text(rucEmisor), text(rucReceptor)}, &rows, &reason)) {
    failWith(why, reason);
    return std::nullopt;
  }
  // The sign is tested before the cast, since a negative value would turn into a huge unsigned
  // one. With 9999999999 stored, the update yields 10000000000 and this returns before the commit,
  // so the step past the limit is not committed.
  if (rows.empty() || num(rows[0], 0) <= 0 || static_cast<std::uint64_t>(num(rows[0], 0)) > kMaxExchangeIdemisor) {
    failWith(why, rows.empty() ? "the store gave no envelope number"
                               : "the envelope numbers of " + std::string(rucEmisor) + " to " + std::string(rucReceptor) +
                                     " would pass 9999999999, the largest DGI's format takes");
    return std::nullopt;
  }
  if (!tx.commit(&reason)) {
    failWith(why, reason);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(num(rows[0], 0));
}

// Stores the envelope and all its CFEs, or none of it, and returns the envelope's id. An empty
// sentAt is replaced by the present time.
std::optional<std::int64_t> SqlStore::keepSent(const SentEnvelope& e, std::string* why) {
  std::string reason;
  std::vector<Row> made;
  Tx tx(*c_);
  if (!tx.begin(&reason) ||
      !c_->run(kKeepSent,
               {text(e.rucEmisor), text(e.rucReceptor), integer(static_cast<std::int64_t>(e.idemisor)), text(e.fileName),
                text(e.sentAt.empty() ? now() : e.sentAt), text(e.sentTo), text(e.state), text(e.answer), bytes(e.bytes)},
               &made, &reason) ||
      made.empty()) {
    // The reason is still empty when the insert ran without error but returned no id, hence the
    // text of its own.
    failWith(why, reason.empty() ? "the envelope sent was not kept" : reason);
    return std::nullopt;
  }
  const std::int64_t id = num(made[0], 0);
  for (const SentCfe& c : e.cfes)
    if (!c_->run(kKeepSentCfe,
                 {integer(id), integer(c.ordinal), integer(c.tipo), text(c.serie),
                  integer(static_cast<std::int64_t>(c.nro)), text(c.state), text(c.answer)},
                 nullptr, &reason)) {
      failWith(why, reason);
      return std::nullopt;
    }
  if (!tx.commit(&reason)) {
    failWith(why, reason);
    return std::nullopt;
  }
  return id;
}

// Lists envelopes newest first, each with its CFEs by ordinal. An empty list means none was sent;
// nullopt means a statement failed, and then the envelopes already read are dropped too.
std::optional<std::vector<SentEnvelope>> SqlStore::sentEnvelopes(std::string_view rucReceptor, std::string* why) {
  std::vector<Row> rows;
  std::string reason;
  if (!c_->run(kSentEnvelopes, {text(rucReceptor)}, &rows, &reason)) {
    failWith(why, reason);
    return std::nullopt;
  }
  std::vector<SentEnvelope> out;
  for (const Row& r : rows) {
    SentEnvelope e;
    e.id = num(r, 0);
    e.rucEmisor = str(r, 1);
    e.rucReceptor = str(r, 2);
    e.idemisor = static_cast<std::uint64_t>(num(r, 3));
    e.fileName = str(r, 4);
    e.sentAt = str(r, 5);
    e.sentTo = str(r, 6);
    e.state = str(r, 7);
    e.answer = str(r, 8);
    std::vector<Row> cfes;
    // One further query runs for each envelope, so the cost grows with the length of the list.
    if (!c_->run(kSentCfes, {integer(e.id)}, &cfes, &reason)) {
      failWith(why, reason);
      return std::nullopt;
    }
    for (const Row& c : cfes) {
      SentCfe cfe;
      cfe.ordinal = static_cast<int>(num(c, 0));
      cfe.tipo = static_cast<int>(num(c, 1));
      cfe.serie = str(c, 2);
      cfe.nro = static_cast<std::uint64_t>(num(c, 3));
      cfe.state = str(c, 4);
      cfe.answer = str(c, 5);
      e.cfes.push_back(std::move(cfe));
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Gives three results: true when the answer is committed, false when no envelope has that issuer,
// receiver and number, and nullopt when the store failed. A later answer overwrites an earlier
// one.
std::optional<bool> SqlStore::recordSentAnswer(const SentEnvelope& a, std::string* why) {
  std::string reason;
  std::vector<Row> rows;
  Tx tx(*c_);
  if (!tx.begin(&reason) ||
      !c_->run(kSentEnvelopeId, {text(a.rucEmisor), text(a.rucReceptor), integer(static_cast<std::int64_t>(a.idemisor))},
               &rows, &reason)) {
    failWith(why, reason);
    return std::nullopt;
  }
  if (rows.empty()) return false;
  const std::int64_t id = num(rows[0], 0);
  // An empty state means the answer speaks of CFEs alone, and the envelope keeps both the state
  // and the answer it had.
  if (!a.state.empty() && !c_->run(kSentEnvelopeAnswer, {integer(id), text(a.state), text(a.answer)}, nullptr, &reason)) {
    failWith(why, reason);
    return std::nullopt;
  }
  // Every CFE listed is written with the state and text it carries, empty or not, so the caller
  // should list just those that were answered.
  for (const SentCfe& c : a.cfes)
    if (!c_->run(kSentCfeAnswer,
                 {integer(id), integer(c.tipo), text(c.serie), integer(static_cast<std::int64_t>(c.nro)), text(c.state),
                  text(c.answer)},
                 nullptr, &reason)) {
      failWith(why, reason);
      return std::nullopt;
    }
  if (!tx.commit(&reason)) {
    failWith(why, reason);
    return std::nullopt;
  }
  return true;
}

}  // namespace xc::outbox::sql
