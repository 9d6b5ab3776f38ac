// The store's SQL, once for both backends: the schema and its migrations,
// and each operation of the Store interface as a few statements in one
// transaction.
#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "formats/envelope.h"
#include "outbox/sql_connection.h"

namespace xc::outbox::sql {
namespace {

using formats::kMaxIdemisor;

// --- The schema ---------------------------------------------------------------------
// {id}, {bigint} and {blob} are the dialect's words. One migration a version;
// a store is brought from its version to the last, each step in the same
// transaction as the row that records it.

constexpr std::string_view kMigration1 = R"(
CREATE TABLE issuer (
  ruc TEXT PRIMARY KEY,
  cert_file TEXT NOT NULL DEFAULT '',
  password_env TEXT NOT NULL DEFAULT '',
  password_file TEXT NOT NULL DEFAULT '',
  next_idemisor {bigint} NOT NULL DEFAULT 1,
  problem TEXT NOT NULL DEFAULT '',
  added_at TEXT NOT NULL
);
CREATE TABLE cfe (
  id {id},
  ruc TEXT NOT NULL,
  tipo INTEGER NOT NULL,
  serie TEXT NOT NULL,
  nro {bigint} NOT NULL,
  fecha TEXT NOT NULL,
  sucursal TEXT NOT NULL,
  moneda TEXT NOT NULL,
  tipo_cambio TEXT NOT NULL,
  tmst_firma TEXT NOT NULL,
  digest TEXT NOT NULL,
  encoding TEXT NOT NULL,
  added_at TEXT NOT NULL,
  state TEXT NOT NULL,
  envelope_id {bigint},
  ordinal INTEGER,
  dgi_state TEXT NOT NULL DEFAULT '',
  reasons TEXT NOT NULL DEFAULT '',
  final_at TEXT NOT NULL DEFAULT '',
  UNIQUE (ruc, tipo, serie, nro)
);
CREATE INDEX cfe_by_state ON cfe (state, ruc);
CREATE INDEX cfe_by_day ON cfe (ruc, fecha);
CREATE INDEX cfe_by_envelope ON cfe (envelope_id, ordinal);
CREATE TABLE cfe_bytes (
  cfe_id {bigint} PRIMARY KEY,
  bytes {blob} NOT NULL
);
CREATE TABLE cfe_amount (
  cfe_id {bigint} NOT NULL,
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (cfe_id, name)
);
CREATE TABLE envelope (
  id {id},
  ruc TEXT NOT NULL,
  idemisor {bigint} NOT NULL,
  encoding TEXT NOT NULL,
  cfe_count INTEGER NOT NULL,
  state TEXT NOT NULL,
  built_at TEXT NOT NULL,
  posted_at TEXT NOT NULL DEFAULT '',
  id_receptor TEXT NOT NULL DEFAULT '',
  token TEXT NOT NULL DEFAULT '',
  fechahora TEXT NOT NULL DEFAULT '',
  reasons TEXT NOT NULL DEFAULT '',
  delivered INTEGER NOT NULL DEFAULT 0,
  doubt INTEGER NOT NULL DEFAULT 0,
  tries INTEGER NOT NULL DEFAULT 0,
  next_at TEXT NOT NULL,
  last_error TEXT NOT NULL DEFAULT '',
  lease_owner TEXT NOT NULL DEFAULT '',
  lease_until TEXT NOT NULL DEFAULT '',
  final_at TEXT NOT NULL DEFAULT '',
  UNIQUE (ruc, idemisor)
);
CREATE INDEX envelope_due ON envelope (state, next_at);
CREATE TABLE envelope_bytes (
  envelope_id {bigint} PRIMARY KEY,
  bytes {blob} NOT NULL
);
CREATE INDEX envelope_by_lease ON envelope (lease_until);
CREATE TABLE attempt (
  id {id},
  envelope_id {bigint} NOT NULL,
  at TEXT NOT NULL,
  action TEXT NOT NULL,
  outcome TEXT NOT NULL,
  detail TEXT NOT NULL,
  worker TEXT NOT NULL
);
CREATE INDEX attempt_by_envelope ON attempt (envelope_id);
CREATE TABLE daily_report (
  id {id},
  ruc TEXT NOT NULL,
  fecha TEXT NOT NULL,
  secuencia INTEGER NOT NULL,
  bytes {blob} NOT NULL,
  state TEXT NOT NULL,
  id_receptor TEXT NOT NULL DEFAULT '',
  token TEXT NOT NULL DEFAULT '',
  reasons TEXT NOT NULL DEFAULT '',
  built_at TEXT NOT NULL,
  sent_at TEXT NOT NULL DEFAULT '',
  UNIQUE (ruc, fecha, secuencia)
);
)";

// Version 2: what the daily report needs of each CFE without reading its
// bytes (the day of its signature, IndPagCta3ros; unknown for CFEs kept
// before, whose bytes tell), and each daily report's steps, leases and
// attempts as an envelope's; an envelope's bytes kept as its frame, the text
// around its CFEs, whose bytes are kept once (envelope_frame; an envelope
// whose text does not hold its CFEs' bytes as they are keeps its own in
// envelope_bytes).
constexpr std::string_view kMigration2 = R"(
ALTER TABLE cfe ADD COLUMN report_day TEXT NOT NULL DEFAULT '';
UPDATE cfe SET report_day = substr(tmst_firma, 1, 10);
ALTER TABLE cfe ADD COLUMN pag_cta3ros INTEGER;
DROP INDEX cfe_by_day;
CREATE INDEX cfe_by_report_day ON cfe (ruc, report_day);
ALTER TABLE daily_report ADD COLUMN posted_at TEXT NOT NULL DEFAULT '';
ALTER TABLE daily_report ADD COLUMN next_at TEXT NOT NULL DEFAULT '';
ALTER TABLE daily_report ADD COLUMN tries INTEGER NOT NULL DEFAULT 0;
ALTER TABLE daily_report ADD COLUMN doubt INTEGER NOT NULL DEFAULT 0;
ALTER TABLE daily_report ADD COLUMN last_error TEXT NOT NULL DEFAULT '';
ALTER TABLE daily_report ADD COLUMN lease_owner TEXT NOT NULL DEFAULT '';
ALTER TABLE daily_report ADD COLUMN lease_until TEXT NOT NULL DEFAULT '';
ALTER TABLE daily_report ADD COLUMN cfe_count INTEGER NOT NULL DEFAULT 0;
CREATE INDEX daily_report_due ON daily_report (state, next_at);
CREATE TABLE envelope_frame (
  envelope_id {bigint} PRIMARY KEY,
  frame {blob} NOT NULL
);
CREATE TABLE report_attempt (
  id {id},
  report_id {bigint} NOT NULL,
  at TEXT NOT NULL,
  action TEXT NOT NULL,
  outcome TEXT NOT NULL,
  detail TEXT NOT NULL,
  worker TEXT NOT NULL
);
CREATE INDEX report_attempt_by_report ON report_attempt (report_id);
)";

// Version 3: a CFE's amounts in its own row ("NAME=VALUE" a line), written
// with it, in place of a row of cfe_amount each; those of CFEs kept before
// stay in cfe_amount, where they are read. The queued CFEs of an issuer
// found, the oldest first, by an index of their own: an envelope's build
// does not go through those sent before it. The CFEs' bytes are kept as
// they are from then on ({plainBytes}).
constexpr std::string_view kMigration3 = R"(
ALTER TABLE cfe ADD COLUMN amounts TEXT;
CREATE INDEX cfe_queued ON cfe (ruc, id) WHERE state = 'queued';
{plainBytes}
)";

// Version 4: each envelope a CFE went in (cfe_trip), kept when the CFE goes
// back to the queue for another (its envelope rejected, or its number seen
// by DGI before), so that a CFE's history lists the attempts at all of them.
// The CFEs in an envelope now are its first trips.
constexpr std::string_view kMigration4 = R"(
CREATE TABLE cfe_trip (
  cfe_id {bigint} NOT NULL,
  envelope_id {bigint} NOT NULL,
  ordinal INTEGER NOT NULL,
  PRIMARY KEY (cfe_id, envelope_id)
);
INSERT INTO cfe_trip (cfe_id, envelope_id, ordinal)
  SELECT id, envelope_id, ordinal FROM cfe WHERE envelope_id IS NOT NULL;
)";

// Version 5: what each CFE's recorded state rests on (DGI's signed
// acknowledgement, one not checked, an unsigned consultation answer); empty
// for those recorded before.
constexpr std::string_view kMigration5 = R"(
ALTER TABLE cfe ADD COLUMN basis TEXT NOT NULL DEFAULT '';
)";

constexpr std::string_view kMigrations[] = {kMigration1, kMigration2, kMigration3, kMigration4,
                                            kMigration5};
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

std::string expanded(std::string_view text, const Dialect& d) {
  static constexpr std::pair<std::string_view, std::string_view Dialect::*> kWords[] = {
      {"{id}", &Dialect::idColumn},
      {"{bigint}", &Dialect::bigint},
      {"{blob}", &Dialect::blob},
      {"{plainBytes}", &Dialect::plainBytes}};
  std::string out(text);
  for (const auto& [word, field] : kWords)
    for (size_t at; (at = out.find(word)) != std::string::npos;) out.replace(at, word.size(), d.*field);
  return out;
}

// --- The statements -----------------------------------------------------------------
// {lockRow} and {lockRows} are the dialect's row locks (none in SQLite, whose
// write transaction holds the whole file).

constexpr std::string_view kOpenStates = "('built','posting','unknown','received')";
constexpr std::string_view kOpenReportStates = "('built','posting','unknown')";

constexpr std::string_view kPutIssuer =
    "INSERT INTO issuer (ruc, cert_file, password_env, password_file, added_at) VALUES ($1, $2, $3, $4, $5) "
    "ON CONFLICT (ruc) DO UPDATE SET cert_file = excluded.cert_file, password_env = excluded.password_env, "
    "password_file = excluded.password_file";
constexpr std::string_view kEnsureIssuer =
    "INSERT INTO issuer (ruc, added_at) VALUES ($1, $2) ON CONFLICT (ruc) DO NOTHING";
constexpr std::string_view kIssuers =
    "SELECT ruc, cert_file, password_env, password_file, next_idemisor, problem FROM issuer ORDER BY ruc";
constexpr std::string_view kIssuerProblem = "UPDATE issuer SET problem = $2 WHERE ruc = $1";

// Rows are inserted many to a statement: rowsOf gives how many the next
// statement takes of `left`, a power of two up to kRowsAtOnce, so that few
// statements of a few shapes are prepared.
constexpr size_t kRowsAtOnce = 128;
size_t rowsOf(size_t left) {
  size_t n = 1;
  while (n * 2 <= left && n * 2 <= kRowsAtOnce) n *= 2;
  return n;
}

// values gives " VALUES ($1, ...), (...)" for `rows` rows of `columns`
// parameters each.
std::string values(size_t rows, size_t columns) {
  std::string out = " VALUES ";
  size_t k = 1;
  for (size_t r = 0; r < rows; ++r) {
    out += r == 0 ? "(" : ", (";
    for (size_t i = 0; i < columns; ++i, ++k) {
      if (i != 0) out.append(", ");
      out.append("$").append(std::to_string(k));
    }
    out += ")";
  }
  return out;
}

// The CFEs, their bytes and amounts, many rows a statement.
std::string insertCfes(size_t rows) {
  return "INSERT INTO cfe (ruc, tipo, serie, nro, fecha, sucursal, moneda, tipo_cambio, tmst_firma, digest, encoding, "
         "added_at, state, report_day, pag_cta3ros, amounts)" +
         values(rows, 16) +
         " ON CONFLICT (ruc, tipo, serie, nro) DO NOTHING RETURNING id, ruc, tipo, serie, nro";
}
std::string insertCfeBytes(size_t rows) {
  return "INSERT INTO cfe_bytes (cfe_id, bytes)" + values(rows, 2);
}

// amountsText writes a CFE's amounts one a line, "NAME=VALUE" (an element's
// name holds no "=", a number no line end); readAmounts reads them back, by
// name.
std::string amountsText(const std::vector<Amount>& amounts) {
  std::string out;
  for (const Amount& a : amounts) out.append(a.name).append("=").append(a.value).append("\n");
  return out;
}
std::vector<Amount> readAmounts(std::string_view text) {
  std::vector<Amount> out;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos)
      out.push_back({std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))});
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  // By name, as those of cfe_amount are read.
  std::stable_sort(out.begin(), out.end(), [](const Amount& a, const Amount& b) { return a.name < b.name; });
  return out;
}
constexpr std::string_view kHeldCfe =
    "SELECT c.encoding, b.bytes, c.state FROM cfe c JOIN cfe_bytes b ON b.cfe_id = c.id "
    "WHERE c.ruc = $1 AND c.tipo = $2 AND c.serie = $3 AND c.nro = $4";

constexpr std::string_view kIssuerForBuild = "SELECT next_idemisor FROM issuer WHERE ruc = $1{lockRow}";
constexpr std::string_view kOldestQueued =
    "SELECT encoding FROM cfe WHERE ruc = $1 AND state = 'queued' ORDER BY id LIMIT 1";
constexpr std::string_view kQueued =
    "SELECT c.id, c.tipo, c.serie, c.nro, c.encoding, b.bytes FROM cfe c JOIN cfe_bytes b ON b.cfe_id = c.id "
    "WHERE c.ruc = $1 AND c.state = 'queued' AND c.encoding = $3 ORDER BY c.id LIMIT $2{lockRows}";
constexpr std::string_view kInsertEnvelope =
    "INSERT INTO envelope (ruc, idemisor, encoding, cfe_count, state, built_at, next_at) "
    "VALUES ($1, $2, $3, $4, 'built', $5, $5) RETURNING id";
constexpr std::string_view kInsertEnvelopeBytes = "INSERT INTO envelope_bytes (envelope_id, bytes) VALUES ($1, $2)";
constexpr std::string_view kInsertEnvelopeFrame = "INSERT INTO envelope_frame (envelope_id, frame) VALUES ($1, $2)";
constexpr std::string_view kEnvelopeCfeBytes =
    "SELECT b.bytes FROM cfe c JOIN cfe_bytes b ON b.cfe_id = c.id WHERE c.envelope_id = $1 ORDER BY c.ordinal";

// frameOf gives the frame of an envelope's text: the text before, between
// and after its CFEs' bytes, each piece as its length, ":" and itself; no
// value when the text does not hold the CFEs' bytes, as they are, in order.
std::optional<std::string> frameOf(std::string_view text, const std::vector<QueuedCfe>& cfes) {
  std::string frame;
  size_t at = 0;
  auto piece = [&](std::string_view p) { frame.append(std::to_string(p.size())).append(":").append(p); };
  for (const QueuedCfe& c : cfes) {
    const size_t found = c.bytes.empty() ? std::string_view::npos : text.find(c.bytes, at);
    if (found == std::string_view::npos) return std::nullopt;
    piece(text.substr(at, found - at));
    at = found + c.bytes.size();
  }
  piece(text.substr(at));
  return frame;
}

// framed gives the envelope's text from its frame and its CFEs' bytes in
// order; no value when they do not fit.
std::optional<std::string> framed(std::string_view frame, const std::vector<std::string>& cfes) {
  std::string out;
  size_t at = 0;
  for (size_t k = 0; k <= cfes.size(); ++k) {
    const size_t colon = frame.find(':', at);
    size_t length = 0;
    auto [end, ec] = std::from_chars(frame.data() + at, frame.data() + (colon == std::string_view::npos ? at : colon),
                                     length);
    if (colon == std::string_view::npos || ec != std::errc() || end != frame.data() + colon ||
        length > frame.size() - colon - 1)
      return std::nullopt;
    out.append(frame.substr(colon + 1, length));
    at = colon + 1 + length;
    if (k < cfes.size()) out.append(cfes[k]);
  }
  if (at != frame.size()) return std::nullopt;
  return out;
}
constexpr std::string_view kRecordTrips =
    "INSERT INTO cfe_trip (cfe_id, envelope_id, ordinal) SELECT id, envelope_id, ordinal FROM cfe "
    "WHERE envelope_id = $1";
constexpr std::string_view kRequeueHeld =
    "UPDATE cfe SET state = 'queued', envelope_id = NULL, ordinal = NULL, dgi_state = '', reasons = '', "
    "final_at = '' WHERE state = 'held' AND ($2 = 0 OR ruc = $1) RETURNING id";
constexpr std::string_view kNextIdemisor = "UPDATE issuer SET next_idemisor = $2 WHERE ruc = $1";
constexpr std::string_view kQueuedIssuers = "SELECT DISTINCT ruc FROM cfe WHERE state = 'queued' ORDER BY ruc";

constexpr std::string_view kDue =
    "SELECT id FROM envelope WHERE state IN {open} AND next_at <= $1 AND lease_until < $1 "
    "AND ($3 = 0 OR ruc = $2) ORDER BY next_at LIMIT $4{lockRows}";
constexpr std::string_view kLease = "UPDATE envelope SET lease_owner = $2, lease_until = $3 WHERE id = $1";
constexpr std::string_view kClaimed =
    "SELECT e.id, e.ruc, e.idemisor, e.state, b.bytes, e.id_receptor, e.token, e.fechahora, e.posted_at, "
    "e.lease_until, e.tries, e.delivered, e.doubt, f.frame FROM envelope e LEFT JOIN envelope_bytes b "
    "ON b.envelope_id = e.id AND e.state = 'built' LEFT JOIN envelope_frame f ON f.envelope_id = e.id AND "
    "e.state = 'built' WHERE e.id = $1";
constexpr std::string_view kEnvelopeCfes =
    "SELECT id, ordinal, tipo, serie, nro, state FROM cfe WHERE envelope_id = $1 ORDER BY ordinal";
constexpr std::string_view kRenew =
    "UPDATE envelope SET lease_until = $3 WHERE id = $1 AND lease_owner = $2 RETURNING id";

constexpr std::string_view kApply =
    "UPDATE envelope SET state = $2, next_at = $3, tries = $4, delivered = $5, doubt = $6, last_error = $7, "
    "id_receptor = CASE WHEN $9 = 1 THEN $8 ELSE id_receptor END, "
    "token = CASE WHEN $11 = 1 THEN $10 ELSE token END, "
    "fechahora = CASE WHEN $13 = 1 THEN $12 ELSE fechahora END, "
    "posted_at = CASE WHEN $15 = 1 THEN $14 ELSE posted_at END, "
    "reasons = CASE WHEN $17 = 1 THEN $16 ELSE reasons END, "
    "lease_until = $18, final_at = CASE WHEN $19 = 1 THEN $20 ELSE final_at END "
    "WHERE id = $1 AND ($22 = 0 OR lease_owner = $21) RETURNING id";
constexpr std::string_view kCfeResult =
    "UPDATE cfe SET state = $2, dgi_state = $3, reasons = $4, final_at = $5, basis = $7 WHERE id = $1 AND "
    "envelope_id = $6";
constexpr std::string_view kCfeResults =
    "UPDATE cfe SET state = $2, dgi_state = $3, reasons = $4, final_at = $5, basis = $8 WHERE envelope_id = $1 AND "
    "ordinal >= $6 AND ordinal <= $7";
constexpr std::string_view kHoldCfes =
    "UPDATE cfe SET state = $2 WHERE envelope_id = $1 AND state = 'enveloped'";
constexpr std::string_view kRequeueEnvelopeCfes =
    "UPDATE cfe SET state = 'queued', envelope_id = NULL, ordinal = NULL WHERE envelope_id = $1 AND "
    "state = 'enveloped'";
constexpr std::string_view kAttempt =
    "INSERT INTO attempt (envelope_id, at, action, outcome, detail, worker) VALUES ($1, $2, $3, $4, $5, $6)";

constexpr std::string_view kLeaseOwners =
    "SELECT DISTINCT lease_owner FROM envelope WHERE lease_owner <> '' AND lease_until >= $1 UNION "
    "SELECT DISTINCT lease_owner FROM daily_report WHERE lease_owner <> '' AND lease_until >= $1";
constexpr std::string_view kEndLeases =
    "UPDATE envelope SET lease_until = '', next_at = CASE WHEN next_at > $2 THEN $2 ELSE next_at END "
    "WHERE lease_owner = $1 AND lease_until >= $2 RETURNING id";
constexpr std::string_view kEndReportLeases =
    "UPDATE daily_report SET lease_until = '', next_at = CASE WHEN next_at > $2 THEN $2 ELSE next_at END "
    "WHERE lease_owner = $1 AND lease_until >= $2 RETURNING id";

constexpr std::string_view kQueuedCount = "SELECT COUNT(*) FROM cfe WHERE state = 'queued' AND ($2 = 0 OR ruc = $1)";
constexpr std::string_view kOpenCount =
    "SELECT COUNT(*), MIN(CASE WHEN lease_until > next_at THEN lease_until ELSE next_at END) FROM envelope "
    "WHERE state IN {open} AND ($2 = 0 OR ruc = $1)";
constexpr std::string_view kOpenReportCount =
    "SELECT COUNT(*), MIN(CASE WHEN lease_until > next_at THEN lease_until ELSE next_at END) FROM daily_report "
    "WHERE state IN {openReports} AND ($2 = 0 OR ruc = $1)";

constexpr std::string_view kCfeCounts =
    "SELECT ruc, state, COUNT(*) FROM cfe WHERE ($2 = 0 OR ruc = $1) GROUP BY ruc, state ORDER BY ruc, state";
constexpr std::string_view kEnvelopeCounts =
    "SELECT ruc, state, COUNT(*) FROM envelope WHERE ($2 = 0 OR ruc = $1) GROUP BY ruc, state ORDER BY ruc, state";
constexpr std::string_view kAttentionCfes =
    "SELECT c.ruc, c.tipo, c.serie, c.nro, c.state, c.dgi_state, c.reasons, e.idemisor FROM cfe c "
    "LEFT JOIN envelope e ON e.id = c.envelope_id WHERE c.state IN ('rejected','held') AND ($2 = 0 OR c.ruc = $1) "
    "ORDER BY c.ruc || '', c.tipo, c.serie, c.nro LIMIT $3";  // sorted after the state's index found them
constexpr std::string_view kAttentionCfeCount =
    "SELECT COUNT(*) FROM cfe WHERE state IN ('rejected','held') AND ($2 = 0 OR ruc = $1)";
constexpr std::string_view kOpenEnvelopes =
    "SELECT ruc, idemisor, state, cfe_count, tries, doubt, next_at, last_error, lease_owner, lease_until, posted_at "
    "FROM envelope WHERE state IN {open} AND ($2 = 0 OR ruc = $1) ORDER BY next_at, ruc, idemisor LIMIT $3";
constexpr std::string_view kBurntEnvelopes =
    "SELECT ruc, idemisor, state, cfe_count, tries, doubt, next_at, last_error, lease_owner, lease_until, posted_at "
    "FROM envelope WHERE state = 'burnt' AND ($2 = 0 OR ruc = $1) ORDER BY final_at DESC, ruc, idemisor LIMIT $3";
constexpr std::string_view kAttempts =
    "SELECT a.at, a.action, a.outcome, a.detail FROM attempt a JOIN envelope e ON e.id = a.envelope_id "
    "WHERE e.ruc = $1 AND e.idemisor = $2 ORDER BY a.id";

constexpr std::string_view kEnvelopesNumbered =
    "SELECT id, ruc, idemisor, state, cfe_count, built_at, last_error FROM envelope WHERE idemisor = $1 AND "
    "($3 = 0 OR ruc = $2) ORDER BY ruc";
constexpr std::string_view kEnvelopeAttempts =
    "SELECT at, action, outcome, detail FROM attempt WHERE envelope_id = $1 ORDER BY id";
constexpr std::string_view kCfesNamed =
    "SELECT id, ruc, tipo, serie, nro, state, dgi_state, reasons, added_at, final_at FROM cfe WHERE tipo = $1 AND "
    "serie = $2 AND nro = $3 AND ($5 = 0 OR ruc = $4) ORDER BY ruc";
constexpr std::string_view kCfeAttempts =
    "SELECT a.at, e.idemisor, a.action, a.outcome, a.detail FROM cfe_trip t JOIN envelope e ON e.id = t.envelope_id "
    "JOIN attempt a ON a.envelope_id = e.id WHERE t.cfe_id = $1 ORDER BY a.id";

// The CFEs a day's report may take: signed that day, or rejected within a
// day of it ($3 to $4).
constexpr std::string_view kDayIds =
    "SELECT id FROM cfe WHERE ruc = $1 AND report_day = $2 UNION "
    "SELECT id FROM cfe WHERE state = 'rejected' AND ruc = $1 AND final_at >= $3 AND final_at < $4";
constexpr std::string_view kDayCfes =
    "SELECT c.id, c.tipo, c.serie, c.nro, c.fecha, c.sucursal, c.moneda, c.tipo_cambio, c.state, c.dgi_state, "
    "c.reasons, c.report_day, c.final_at, c.pag_cta3ros, c.encoding, b.bytes, c.amounts FROM cfe c LEFT JOIN "
    "cfe_bytes b "
    "ON b.cfe_id = c.id AND c.pag_cta3ros IS NULL WHERE c.id IN ({day}) ORDER BY c.tipo, c.serie, c.nro";
// The amounts of the day's CFEs kept before they were held in their rows.
constexpr std::string_view kDayAmounts =
    "SELECT cfe_id, name, value FROM cfe_amount WHERE cfe_id IN ({day}) ORDER BY cfe_id, name";
constexpr std::string_view kReportColumns =
    "ruc, fecha, secuencia, bytes, state, id_receptor, token, reasons, built_at, sent_at, id, posted_at, next_at, "
    "tries, doubt, last_error, lease_owner, lease_until, cfe_count";
constexpr std::string_view kPutReport =
    "INSERT INTO daily_report (ruc, fecha, secuencia, bytes, state, id_receptor, token, reasons, built_at, sent_at, "
    "posted_at, next_at, tries, doubt, last_error, cfe_count) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16) "
    "ON CONFLICT (ruc, fecha, secuencia) DO UPDATE SET "
    "bytes = excluded.bytes, state = excluded.state, id_receptor = excluded.id_receptor, token = excluded.token, "
    "reasons = excluded.reasons, built_at = excluded.built_at, sent_at = excluded.sent_at, "
    "posted_at = excluded.posted_at, next_at = excluded.next_at, tries = excluded.tries, doubt = excluded.doubt, "
    "last_error = excluded.last_error, cfe_count = excluded.cfe_count";
constexpr std::string_view kAddReport =
    "INSERT INTO daily_report (ruc, fecha, secuencia, bytes, state, built_at, next_at, cfe_count) "
    "VALUES ($1, $2, $3, $4, 'built', $5, $5, $6) ON CONFLICT (ruc, fecha, secuencia) DO NOTHING RETURNING id";
constexpr std::string_view kReports =
    "SELECT {reportColumns} FROM daily_report WHERE ruc = $1 AND fecha = $2 ORDER BY secuencia";
constexpr std::string_view kDueReports =
    "SELECT id FROM daily_report WHERE state IN {openReports} AND next_at <= $1 AND lease_until < $1 "
    "AND ($3 = 0 OR ruc = $2) AND ($5 = 0 OR id = $5) ORDER BY next_at LIMIT $4{lockRows}";
constexpr std::string_view kLeaseReport = "UPDATE daily_report SET lease_owner = $2, lease_until = $3 WHERE id = $1";
constexpr std::string_view kReportById = "SELECT {reportColumns} FROM daily_report WHERE id = $1";
constexpr std::string_view kApplyReport =
    "UPDATE daily_report SET state = $2, next_at = $3, tries = $4, doubt = $5, last_error = $6, "
    "id_receptor = CASE WHEN $8 = 1 THEN $7 ELSE id_receptor END, "
    "posted_at = CASE WHEN $10 = 1 THEN $9 ELSE posted_at END, "
    "sent_at = CASE WHEN $12 = 1 THEN $11 ELSE sent_at END, "
    "reasons = CASE WHEN $14 = 1 THEN $13 ELSE reasons END, "
    "lease_until = $15 WHERE id = $1 AND ($17 = 0 OR lease_owner = $16) RETURNING id";
constexpr std::string_view kReportAttempt =
    "INSERT INTO report_attempt (report_id, at, action, outcome, detail, worker) VALUES ($1, $2, $3, $4, $5, $6)";
constexpr std::string_view kReportAttempts =
    "SELECT a.at, a.action, a.outcome, a.detail FROM report_attempt a JOIN daily_report r ON r.id = a.report_id "
    "WHERE r.ruc = $1 AND r.fecha = $2 AND r.secuencia = $3 ORDER BY a.id";
// The reports status lists: the open ones, then the latest of each issuer
// and date, the latest date first.
constexpr std::string_view kStatusReports =
    "SELECT {reportColumns} FROM daily_report r WHERE ($2 = 0 OR ruc = $1) AND (state IN {openReports} OR "
    "secuencia = (SELECT MAX(secuencia) FROM daily_report l WHERE l.ruc = r.ruc AND l.fecha = r.fecha)) "
    "ORDER BY CASE WHEN state IN {openReports} THEN 0 ELSE 1 END, fecha DESC, ruc, secuencia LIMIT $3";

std::string statement(std::string_view text, const Dialect& d) {
  std::string out(text);
  const std::pair<std::string_view, std::string_view> words[] = {
      {"{lockRow}", d.lockRow},       {"{lockRows}", d.lockRows},          {"{open}", kOpenStates},
      {"{openReports}", kOpenReportStates}, {"{reportColumns}", kReportColumns}, {"{day}", kDayIds}};
  for (const auto& [word, value] : words)
    for (size_t at; (at = out.find(word)) != std::string::npos;) out.replace(at, word.size(), value);
  return out;
}

// --- Reading rows -------------------------------------------------------------------------

const std::string& str(const Row& row, size_t i) {
  static const std::string kEmpty;
  return i < row.size() && row[i] ? *row[i] : kEmpty;
}

std::int64_t num(const Row& row, size_t i) {
  const std::string& s = str(row, i);
  std::int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::string now() { return isoTime(Clock::now()); }

// reportOf reads a row of kReportColumns.
DailyReport reportOf(const Row& r) {
  DailyReport d;
  d.ruc = str(r, 0);
  d.fecha = str(r, 1);
  d.secuencia = static_cast<int>(num(r, 2));
  d.bytes = str(r, 3);
  d.state = str(r, 4);
  d.idReceptor = str(r, 5);
  d.token = str(r, 6);
  d.reasons = readReasons(str(r, 7));
  d.builtAt = str(r, 8);
  d.sentAt = str(r, 9);
  d.id = num(r, 10);
  d.postedAt = str(r, 11);
  d.nextAt = str(r, 12);
  d.tries = static_cast<int>(num(r, 13));
  d.doubt = num(r, 14) != 0;
  d.lastError = str(r, 15);
  d.leaseOwner = str(r, 16);
  d.leaseUntil = str(r, 17);
  d.cfes = static_cast<std::size_t>(num(r, 18));
  return d;
}

// Tx is one write transaction: begun by begin, ended by commit, rolled back
// when it ends otherwise.
class Tx {
 public:
  explicit Tx(Connection& c) : c_(c) {}
  ~Tx() {
    if (open_) {
      std::string ignored;
      (void)c_.script("ROLLBACK", &ignored);
    }
  }
  bool begin(std::string* why) { return open_ = c_.script(c_.dialect().beginWrite, why); }
  bool commit(std::string* why) {
    open_ = false;
    if (c_.script("COMMIT", why)) return true;
    std::string ignored;
    (void)c_.script("ROLLBACK", &ignored);
    return false;
  }

 private:
  Connection& c_;
  bool open_ = false;
};

class SqlStore final : public Store {
 public:
  explicit SqlStore(std::unique_ptr<Connection> c) : c_(std::move(c)) {
    const Dialect& d = c_->dialect();
    issuerForBuild_ = statement(kIssuerForBuild, d);
    queued_ = statement(kQueued, d);
    due_ = statement(kDue, d);
    openCount_ = statement(kOpenCount, d);
    openEnvelopes_ = statement(kOpenEnvelopes, d);
    openReportCount_ = statement(kOpenReportCount, d);
    dayCfes_ = statement(kDayCfes, d);
    dayAmounts_ = statement(kDayAmounts, d);
    reports_ = statement(kReports, d);
    dueReports_ = statement(kDueReports, d);
    reportById_ = statement(kReportById, d);
    statusReports_ = statement(kStatusReports, d);
  }

  bool migrate(std::string* why) {
    if (!c_->lockSchema(why)) return false;
    bool ok = migrateLocked(why);
    c_->unlockSchema();
    return ok;
  }

  std::string_view kind() const override { return c_->dialect().name; }
  std::string where() const override { return c_->where(); }

  int schemaVersion() override {
    std::vector<Row> rows;
    std::string why;
    if (!c_->run("SELECT MAX(version) FROM schema_version", {}, &rows, &why) || rows.empty()) return 0;
    return static_cast<int>(num(rows[0], 0));
  }

  bool putIssuer(const Issuer& i, std::string* why) override {
    std::string reason;
    const std::string at = now();
    const bool ok = c_->run(kPutIssuer,
                            {text(i.ruc), text(i.certFile), text(i.passwordEnv), text(i.passwordFile), text(at)},
                            nullptr, &reason);
    if (!ok && why != nullptr) *why = reason;
    return ok;
  }

  std::vector<Issuer> issuers(std::string* why) override {
    std::vector<Row> rows;
    std::string reason;
    std::vector<Issuer> out;
    if (!c_->run(kIssuers, {}, &rows, &reason)) {
      if (why != nullptr) *why = reason;
      return out;
    }
    for (const Row& r : rows)
      out.push_back({str(r, 0), str(r, 1), str(r, 2), str(r, 3), static_cast<std::uint64_t>(num(r, 4)), str(r, 5)});
    return out;
  }

  bool setIssuerProblem(std::string_view ruc, std::string_view problem) override {
    std::string why;
    return c_->run(kIssuerProblem, {text(ruc), text(problem)}, nullptr, &why);
  }

  std::optional<std::uint64_t> reserveIdemisor(std::string_view ruc, std::size_t count,
                                               std::optional<std::uint64_t> first, std::string* why) override {
    std::string reason;
    std::optional<std::uint64_t> next;
    Tx tx(*c_);
    if (!tx.begin(&reason) || !(next = lockedNextIdemisor(ruc, reason))) {
      if (why != nullptr) *why = reason;
      return std::nullopt;
    }
    const std::uint64_t start = first.value_or(*next);
    if (count == 0 || start == 0 || start > kMaxIdemisor || count - 1 > kMaxIdemisor - start) {
      if (why != nullptr)
        *why = "the envelope numbers of " + std::string(ruc) + " from " + std::to_string(start) +
               " would pass 9999999999, the largest DGI takes";
      return std::nullopt;
    }
    const std::uint64_t following = start + count;
    if ((following > *next &&
         !c_->run(kNextIdemisor, {text(ruc), integer(static_cast<std::int64_t>(following))}, nullptr, &reason)) ||
        !tx.commit(&reason)) {
      if (why != nullptr) *why = reason;
      return std::nullopt;
    }
    return start;
  }

  bool setNextIdemisor(std::string_view ruc, std::uint64_t next, std::string* why) override {
    std::string reason;
    std::optional<std::uint64_t> current;
    Tx tx(*c_);
    if (!tx.begin(&reason) || !(current = lockedNextIdemisor(ruc, reason))) {
      if (why != nullptr) *why = reason;
      return false;
    }
    if (next == 0 || next > kMaxIdemisor) {
      if (why != nullptr) *why = "an envelope number is a whole number from 1 to 9999999999";
      return false;
    }
    if (next < *current) {
      if (why != nullptr)
        *why = "the store may have given the numbers of " + std::string(ruc) + " up to " +
               std::to_string(*current - 1) + " already: its next number is " + std::to_string(*current) +
               " or more (it never goes back)";
      return false;
    }
    if (!c_->run(kNextIdemisor, {text(ruc), integer(static_cast<std::int64_t>(next))}, nullptr, &reason) ||
        !tx.commit(&reason)) {
      if (why != nullptr) *why = reason;
      return false;
    }
    return true;
  }

  std::vector<AddOutcome> addCfes(const std::vector<NewCfe>& cfes) override {
    std::vector<AddOutcome> out(cfes.size());
    std::string why;
    auto failAll = [&](const std::string& reason) {
      for (AddOutcome& o : out) o = {AddVerdict::kFailed, reason};
      return out;
    };
    Tx tx(*c_);
    if (!tx.begin(&why)) return failAll(why);
    const std::string at = now();
    std::vector<std::string> issuersMade;
    for (const NewCfe& cfe : cfes)
      if (std::find(issuersMade.begin(), issuersMade.end(), cfe.ruc) == issuersMade.end()) {
        if (!c_->run(kEnsureIssuer, {text(cfe.ruc), text(at)}, nullptr, &why)) return failAll(why);
        issuersMade.push_back(cfe.ruc);
      }
    // The first CFE of each issuer, type, series and number is inserted; one
    // given again is judged against it.
    auto keyOf = [](std::string_view ruc, std::string_view tipo, std::string_view serie, std::string_view nro) {
      std::string key(ruc);
      for (std::string_view part : {tipo, serie, nro}) (key += '\0') += part;
      return key;
    };
    std::vector<std::string> keys(cfes.size());
    std::unordered_map<std::string, size_t> firstOf;
    std::vector<size_t> inserted;
    for (size_t k = 0; k < cfes.size(); ++k) {
      const NewCfe& c = cfes[k];
      keys[k] = keyOf(c.ruc, std::to_string(c.tipo), c.serie, std::to_string(c.nro));
      if (firstOf.emplace(keys[k], k).second) inserted.push_back(k);
    }
    std::unordered_map<std::string, std::int64_t> idOf;
    std::vector<std::string> amounts(cfes.size());
    for (size_t k : inserted) amounts[k] = amountsText(cfes[k].amounts);
    for (size_t from = 0; from < inserted.size();) {
      const size_t n = rowsOf(inserted.size() - from);
      std::vector<Param> params;
      params.reserve(16 * n);
      for (size_t r = 0; r < n; ++r) {
        const size_t k = inserted[from + r];
        const NewCfe& c = cfes[k];
        params.insert(params.end(),
                      {text(c.ruc), integer(c.tipo), text(c.serie), integer(static_cast<std::int64_t>(c.nro)),
                       text(c.fecha), text(c.sucursal), text(c.moneda), text(c.tipoCambio), text(c.tmstFirma),
                       text(c.digest), text(c.encoding), text(at), text(kCfeQueued),
                       text(std::string_view(c.tmstFirma).substr(0, 10)), integer(c.pagCta3ros ? 1 : 0),
                       text(amounts[k])});
      }
      std::vector<Row> rows;
      if (!c_->run(insertCfes(n), params, &rows, &why)) return failAll(why);
      for (const Row& r : rows) idOf.emplace(keyOf(str(r, 1), str(r, 2), str(r, 3), str(r, 4)), num(r, 0));
      from += n;
    }
    // Their bytes.
    std::vector<std::pair<std::int64_t, const NewCfe*>> kept;
    for (size_t k : inserted)
      if (auto id = idOf.find(keys[k]); id != idOf.end()) kept.emplace_back(id->second, &cfes[k]);
    for (size_t from = 0; from < kept.size();) {
      const size_t n = rowsOf(kept.size() - from);
      std::vector<Param> params;
      params.reserve(2 * n);
      for (size_t r = 0; r < n; ++r)
        params.insert(params.end(), {integer(kept[from + r].first), bytes(kept[from + r].second->bytes)});
      if (!c_->run(insertCfeBytes(n), params, nullptr, &why)) return failAll(why);
      from += n;
    }
    // The others: the same bytes as the CFE held (a no-op), or a conflict.
    struct Held {
      std::string encoding, bytes, state;
    };
    std::unordered_map<std::string, Held> held;
    for (size_t k = 0; k < cfes.size(); ++k) {
      const NewCfe& cfe = cfes[k];
      const size_t first = firstOf[keys[k]];
      if (first == k && idOf.count(keys[k]) != 0) {
        out[k] = {AddVerdict::kAdded, {}};
        continue;
      }
      auto found = held.find(keys[k]);
      if (found == held.end()) {
        if (idOf.count(keys[k]) != 0) {
          // Given before in this call, and kept now.
          const NewCfe& kept = cfes[first];
          found = held.emplace(keys[k], Held{kept.encoding, kept.bytes, std::string(kCfeQueued)}).first;
        } else {
          std::vector<Row> rows;
          if (!c_->run(kHeldCfe,
                       {text(cfe.ruc), integer(cfe.tipo), text(cfe.serie), integer(static_cast<std::int64_t>(cfe.nro))},
                       &rows, &why) ||
              rows.empty())
            return failAll(why.empty() ? "the store lost a CFE it held" : why);
          found = held.emplace(keys[k], Held{str(rows[0], 0), str(rows[0], 1), str(rows[0], 2)}).first;
        }
      }
      const Held& h = found->second;
      if (h.bytes == cfe.bytes && h.encoding == cfe.encoding)
        out[k] = {AddVerdict::kAlreadyHeld, {}};
      else
        out[k] = {AddVerdict::kConflict, "the store holds another CFE " + std::to_string(cfe.tipo) + " " + cfe.serie +
                                             " " + std::to_string(cfe.nro) + " of " + cfe.ruc + " (" + h.state +
                                             "): a number is never used twice"};
    }
    if (!tx.commit(&why)) return failAll(why);
    return out;
  }

  BuildOutcome buildEnvelope(std::string_view ruc, std::size_t maxCfes, const ComposeEnvelope& compose) override {
    BuildOutcome out;
    Tx tx(*c_);
    std::vector<Row> issuer, oldest, queued;
    if (!tx.begin(&out.why) || !c_->run(issuerForBuild_, {text(ruc)}, &issuer, &out.why) ||
        !c_->run(kOldestQueued, {text(ruc)}, &oldest, &out.why))
      return out;
    if (oldest.empty()) {
      out.ok = true;
      return out;
    }
    const std::string encoding = str(oldest[0], 0);
    const std::vector<Param> selection = {text(ruc), integer(static_cast<std::int64_t>(maxCfes)), text(encoding)};
    if (!c_->run(queued_, selection, &queued, &out.why)) return out;
    const std::uint64_t idemisor = issuer.empty() ? 1 : static_cast<std::uint64_t>(num(issuer[0], 0));
    std::vector<QueuedCfe> cfes;
    for (const Row& r : queued) {
      cfes.push_back({num(r, 0), static_cast<int>(num(r, 1)), str(r, 2), static_cast<std::uint64_t>(num(r, 3)),
                      str(r, 4), str(r, 5)});
    }
    if (cfes.empty()) {  // those queued are another worker's now: nothing to build
      out.ok = true;
      return out;
    }
    std::optional<std::string> text = compose(cfes, idemisor, out.why);
    if (!text) return out;
    std::vector<Row> made;
    const std::string at = now();
    if (!c_->run(kInsertEnvelope,
                 {sql::text(ruc), integer(static_cast<std::int64_t>(idemisor)), sql::text(encoding),
                  integer(static_cast<std::int64_t>(cfes.size())), sql::text(at)},
                 &made, &out.why) ||
        made.empty())
      return out;
    const std::int64_t envelopeId = num(made[0], 0);
    // The frame alone when the CFEs' bytes stand in the text as they are kept.
    const std::optional<std::string> frame = frameOf(*text, cfes);
    if (!(frame ? c_->run(kInsertEnvelopeFrame, {integer(envelopeId), bytes(*frame)}, nullptr, &out.why)
                : c_->run(kInsertEnvelopeBytes, {integer(envelopeId), bytes(*text)}, nullptr, &out.why)))
      return out;
    // Numbered in the order they were composed, in one statement.
    const Dialect& d = c_->dialect();
    std::string list(d.listOpen);
    for (size_t k = 0; k < cfes.size(); ++k) {
      if (k != 0) list += ',';
      list += std::to_string(cfes[k].id);
    }
    list.append(d.listClose);
    if (!c_->run(d.envelopeCfes, {integer(envelopeId), sql::text(list)}, nullptr, &out.why) ||
        !c_->run(kRecordTrips, {integer(envelopeId)}, nullptr, &out.why))
      return out;
    if (issuer.empty() && !c_->run(kEnsureIssuer, {sql::text(ruc), sql::text(at)}, nullptr, &out.why)) return out;
    if (!c_->run(kNextIdemisor, {sql::text(ruc), integer(static_cast<std::int64_t>(idemisor + 1))}, nullptr, &out.why) ||
        !tx.commit(&out.why))
      return out;
    out.ok = true;
    out.envelopeId = envelopeId;
    out.idemisor = idemisor;
    out.cfes = cfes.size();
    return out;
  }

  std::optional<std::size_t> requeueHeld(std::string_view ruc, std::string* why) override {
    std::vector<Row> rows;
    std::string reason;
    if (!c_->run(kRequeueHeld, {text(ruc), integer(ruc.empty() ? 0 : 1)}, &rows, &reason)) {
      if (why != nullptr) *why = reason;
      return std::nullopt;
    }
    return rows.size();
  }

  std::vector<std::string> issuersWithQueuedCfes() override {
    std::vector<Row> rows;
    std::string why;
    std::vector<std::string> out;
    if (c_->run(kQueuedIssuers, {}, &rows, &why))
      for (const Row& r : rows) out.push_back(str(r, 0));
    return out;
  }

  std::vector<ClaimedEnvelope> claim(std::string_view worker, std::string_view nowText, std::string_view leaseUntil,
                                     std::string_view ruc, std::size_t limit) override {
    std::vector<ClaimedEnvelope> out;
    std::string why;
    std::vector<Row> due;
    {
      Tx tx(*c_);
      if (!tx.begin(&why) ||
          !c_->run(due_,
                   {text(nowText), text(ruc), integer(ruc.empty() ? 0 : 1), integer(static_cast<std::int64_t>(limit))},
                   &due, &why))
        return out;
      if (due.empty()) return out;
      for (const Row& r : due)
        if (!c_->run(kLease, {integer(num(r, 0)), text(worker), text(leaseUntil)}, nullptr, &why)) return out;
      if (!tx.commit(&why)) return out;
    }
    for (const Row& r : due) {
      std::vector<Row> rows, cfes;
      const std::int64_t id = num(r, 0);
      if (!c_->run(kClaimed, {integer(id)}, &rows, &why) || rows.empty() ||
          !c_->run(kEnvelopeCfes, {integer(id)}, &cfes, &why))
        continue;  // claimed; its lease runs out and it is claimed again
      const Row& e = rows[0];
      ClaimedEnvelope c;
      c.id = id;
      c.ruc = str(e, 1);
      c.idemisor = static_cast<std::uint64_t>(num(e, 2));
      c.state = str(e, 3);
      c.bytes = str(e, 4);
      c.idReceptor = str(e, 5);
      c.token = str(e, 6);
      c.fechahora = str(e, 7);
      c.postedAt = str(e, 8);
      c.leaseUntil = str(e, 9);
      c.tries = static_cast<int>(num(e, 10));
      c.delivered = num(e, 11) != 0;
      c.doubt = num(e, 12) != 0;
      if (e.size() > 13 && e[13]) {
        // Its text is its frame around its CFEs' bytes.
        std::vector<Row> kept;
        if (!c_->run(kEnvelopeCfeBytes, {integer(id)}, &kept, &why)) continue;
        std::vector<std::string> parts;
        parts.reserve(kept.size());
        for (Row& k : kept) parts.push_back(k.empty() || !k[0] ? std::string() : std::move(*k[0]));
        std::optional<std::string> text = framed(*e[13], parts);
        if (!text) continue;  // never so: its lease runs out, and status shows it due
        c.bytes = std::move(*text);
      }
      for (const Row& f : cfes)
        c.cfes.push_back({num(f, 0), static_cast<int>(num(f, 1)), static_cast<int>(num(f, 2)), str(f, 3),
                          static_cast<std::uint64_t>(num(f, 4)), str(f, 5)});
      out.push_back(std::move(c));
    }
    return out;
  }

  bool renewLease(std::int64_t envelopeId, std::string_view worker, std::string_view leaseUntil) override {
    std::vector<Row> rows;
    std::string why;
    return c_->run(kRenew, {integer(envelopeId), text(worker), text(leaseUntil)}, &rows, &why) && !rows.empty();
  }

  bool apply(const Transition& t, std::string* why) override {
    std::string reason;
    const bool ok = applyOnce(t, reason);
    if (!ok && why != nullptr) *why = reason;
    return ok;
  }

  std::size_t reapDeadLeases(std::string_view host, const std::function<bool(long)>& alive,
                             std::string_view nowText) override {
    std::vector<Row> owners;
    std::string why;
    std::size_t freed = 0;
    if (!c_->run(kLeaseOwners, {text(nowText)}, &owners, &why)) return 0;
    for (const Row& r : owners) {
      // A worker's name: HOST:PID:TAG.
      const std::string& owner = str(r, 0);
      const size_t first = owner.find(':'), second = owner.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos || owner.compare(0, first, host) != 0 ||
          first != host.size())
        continue;
      long pid = 0;
      auto [end, ec] = std::from_chars(owner.data() + first + 1, owner.data() + second, pid);
      if (ec != std::errc() || end != owner.data() + second || pid <= 0 || alive(pid)) continue;
      std::vector<Row> ended;
      if (c_->run(kEndLeases, {text(owner), text(nowText)}, &ended, &why)) freed += ended.size();
      ended.clear();
      if (c_->run(kEndReportLeases, {text(owner), text(nowText)}, &ended, &why)) freed += ended.size();
    }
    return freed;
  }

  std::optional<PendingWork> pending(std::string_view ruc) override {
    std::vector<Row> queued, open, reports;
    std::string why;
    const std::vector<Param> filter = {text(ruc), integer(ruc.empty() ? 0 : 1)};
    if (!c_->run(kQueuedCount, filter, &queued, &why) || !c_->run(openCount_, filter, &open, &why) ||
        !c_->run(openReportCount_, filter, &reports, &why) || queued.empty() || open.empty() || reports.empty())
      return std::nullopt;
    PendingWork p;
    p.queuedCfes = static_cast<std::size_t>(num(queued[0], 0));
    p.openEnvelopes = static_cast<std::size_t>(num(open[0], 0));
    p.openReports = static_cast<std::size_t>(num(reports[0], 0));
    p.nextAt = str(open[0], 1);
    const std::string& reportAt = str(reports[0], 1);
    if (!reportAt.empty() && (p.nextAt.empty() || reportAt < p.nextAt)) p.nextAt = reportAt;
    return p;
  }

  std::optional<StatusData> status(std::string_view ruc, std::size_t limit, std::string* why) override {
    StatusData s;
    std::string reason;
    std::vector<Row> cfeCounts, envelopeCounts, cfes, cfeCount, envelopes, openCount, reports, reportCount, burnt;
    const std::vector<Param> filter = {text(ruc), integer(ruc.empty() ? 0 : 1)};
    const std::vector<Param> limited = {text(ruc), integer(ruc.empty() ? 0 : 1),
                                        integer(static_cast<std::int64_t>(limit))};
    if (!c_->run(kCfeCounts, filter, &cfeCounts, &reason) ||
        !c_->run(kEnvelopeCounts, filter, &envelopeCounts, &reason) ||
        !c_->run(kAttentionCfes, limited, &cfes, &reason) || !c_->run(kAttentionCfeCount, filter, &cfeCount, &reason) ||
        !c_->run(openEnvelopes_, limited, &envelopes, &reason) || !c_->run(openCount_, filter, &openCount, &reason) ||
        !c_->run(statusReports_, limited, &reports, &reason) ||
        !c_->run(openReportCount_, filter, &reportCount, &reason) ||
        !c_->run(kBurntEnvelopes, limited, &burnt, &reason)) {
      if (why != nullptr) *why = reason;
      return std::nullopt;
    }
    for (const Row& r : cfeCounts) s.cfeCounts.push_back({str(r, 0), str(r, 1), static_cast<std::size_t>(num(r, 2))});
    for (const Row& r : envelopeCounts)
      s.envelopeCounts.push_back({str(r, 0), str(r, 1), static_cast<std::size_t>(num(r, 2))});
    for (Issuer& i : issuers(&reason))
      if (ruc.empty() || i.ruc == ruc) s.issuers.push_back(std::move(i));
    for (const Row& r : cfes)
      s.cfes.push_back({str(r, 0), static_cast<int>(num(r, 1)), str(r, 2), static_cast<std::uint64_t>(num(r, 3)),
                        str(r, 4), str(r, 5), readReasons(str(r, 6)), static_cast<std::uint64_t>(num(r, 7))});
    s.cfesNeedingUser = cfeCount.empty() ? 0 : static_cast<std::size_t>(num(cfeCount[0], 0));
    auto envelopeOf = [](const Row& r) {
      return EnvelopeAttention{str(r, 0),  static_cast<std::uint64_t>(num(r, 1)),
                               str(r, 2),  static_cast<std::size_t>(num(r, 3)),
                               static_cast<int>(num(r, 4)), num(r, 5) != 0,
                               str(r, 6),  str(r, 7),
                               str(r, 8),  str(r, 9),
                               str(r, 10)};
    };
    for (const Row& r : envelopes) s.envelopes.push_back(envelopeOf(r));
    for (const Row& r : burnt) s.burnt.push_back(envelopeOf(r));
    s.openEnvelopes = openCount.empty() ? 0 : static_cast<std::size_t>(num(openCount[0], 0));
    for (const Row& r : reports) {
      s.reports.push_back(reportOf(r));
      s.reports.back().bytes.clear();
    }
    s.openReports = reportCount.empty() ? 0 : static_cast<std::size_t>(num(reportCount[0], 0));
    return s;
  }

  std::vector<std::string> attempts(std::string_view ruc, std::uint64_t idemisor) override {
    std::vector<Row> rows;
    std::string why;
    std::vector<std::string> out;
    if (c_->run(kAttempts, {text(ruc), integer(static_cast<std::int64_t>(idemisor))}, &rows, &why))
      for (const Row& r : rows)
        out.push_back(str(r, 0) + " " + str(r, 1) + " " + str(r, 2) + (str(r, 3).empty() ? "" : ": " + str(r, 3)));
    return out;
  }

  std::optional<std::vector<EnvelopeHistory>> envelopeHistory(std::string_view ruc, std::uint64_t idemisor,
                                                              std::string* why) override {
    std::vector<Row> rows;
    std::string reason;
    std::vector<EnvelopeHistory> out;
    if (!c_->run(kEnvelopesNumbered, {integer(static_cast<std::int64_t>(idemisor)), text(ruc),
                                      integer(ruc.empty() ? 0 : 1)},
                 &rows, &reason)) {
      if (why != nullptr) *why = reason;
      return std::nullopt;
    }
    for (const Row& r : rows) {
      EnvelopeHistory h;
      h.ruc = str(r, 1);
      h.idemisor = static_cast<std::uint64_t>(num(r, 2));
      h.state = str(r, 3);
      h.cfes = static_cast<std::size_t>(num(r, 4));
      h.builtAt = str(r, 5);
      h.lastError = str(r, 6);
      std::vector<Row> attempts;
      if (!c_->run(kEnvelopeAttempts, {integer(num(r, 0))}, &attempts, &reason)) {
        if (why != nullptr) *why = reason;
        return std::nullopt;
      }
      for (const Row& a : attempts) h.attempts.push_back({str(a, 0), h.idemisor, str(a, 1), str(a, 2), str(a, 3)});
      out.push_back(std::move(h));
    }
    return out;
  }

  std::optional<std::vector<CfeHistory>> cfeHistory(std::string_view ruc, int tipo, std::string_view serie,
                                                    std::uint64_t nro, std::string* why) override {
    std::vector<Row> rows;
    std::string reason;
    std::vector<CfeHistory> out;
    if (!c_->run(kCfesNamed, {integer(tipo), text(serie), integer(static_cast<std::int64_t>(nro)), text(ruc),
                              integer(ruc.empty() ? 0 : 1)},
                 &rows, &reason)) {
      if (why != nullptr) *why = reason;
      return std::nullopt;
    }
    for (const Row& r : rows) {
      CfeHistory h;
      h.ruc = str(r, 1);
      h.tipo = static_cast<int>(num(r, 2));
      h.serie = str(r, 3);
      h.nro = static_cast<std::uint64_t>(num(r, 4));
      h.state = str(r, 5);
      h.dgiState = str(r, 6);
      h.reasons = readReasons(str(r, 7));
      h.addedAt = str(r, 8);
      h.finalAt = str(r, 9);
      std::vector<Row> attempts;
      if (!c_->run(kCfeAttempts, {integer(num(r, 0))}, &attempts, &reason)) {
        if (why != nullptr) *why = reason;
        return std::nullopt;
      }
      for (const Row& a : attempts)
        h.attempts.push_back({str(a, 0), static_cast<std::uint64_t>(num(a, 1)), str(a, 2), str(a, 3), str(a, 4)});
      out.push_back(std::move(h));
    }
    return out;
  }

  std::vector<DayCfe> cfesOfDay(std::string_view ruc, std::string_view fecha) override {
    std::vector<Row> rows, amounts;
    std::string why;
    std::vector<DayCfe> out;
    // Rejections recorded from the day before to the day after, in UTC.
    const std::optional<Clock::time_point> day = parseTime(std::string(fecha) + "T00:00:00Z");
    if (!day) return out;
    const std::string from = isoTime(*day - std::chrono::hours(24)), to = isoTime(*day + std::chrono::hours(48));
    const std::vector<Param> params = {text(ruc), text(fecha), text(from), text(to)};
    if (!c_->run(dayCfes_, params, &rows, &why) || !c_->run(dayAmounts_, params, &amounts, &why)) return out;
    for (const Row& r : rows) {
      DayCfe d;
      d.id = num(r, 0);
      d.tipo = static_cast<int>(num(r, 1));
      d.serie = str(r, 2);
      d.nro = static_cast<std::uint64_t>(num(r, 3));
      d.fecha = str(r, 4);
      d.sucursal = str(r, 5);
      d.moneda = str(r, 6);
      d.tipoCambio = str(r, 7);
      d.state = str(r, 8);
      d.dgiState = str(r, 9);
      d.reasons = readReasons(str(r, 10));
      d.reportDay = str(r, 11);
      d.finalAt = str(r, 12);
      if (r.size() > 13 && r[13]) d.pagCta3ros = num(r, 13) != 0;
      d.encoding = str(r, 14);
      d.bytes = str(r, 15);
      if (r.size() > 16 && r[16]) d.amounts = readAmounts(*r[16]);
      out.push_back(std::move(d));
    }
    std::unordered_map<std::int64_t, size_t> byId;
    for (size_t k = 0; k < out.size(); ++k) byId.emplace(out[k].id, k);
    for (const Row& a : amounts)
      if (auto found = byId.find(num(a, 0)); found != byId.end())
        out[found->second].amounts.push_back({str(a, 1), str(a, 2)});
    return out;
  }

  bool putDailyReport(const DailyReport& r, std::string* why) override {
    std::string reason;
    const std::string reasons = reasonsText(r.reasons);
    const std::string nextAt = r.nextAt.empty() ? r.builtAt : r.nextAt;
    const bool ok = c_->run(kPutReport,
                            {text(r.ruc), text(r.fecha), integer(r.secuencia), bytes(r.bytes), text(r.state),
                             text(r.idReceptor), text(r.token), text(reasons), text(r.builtAt), text(r.sentAt),
                             text(r.postedAt), text(nextAt), integer(r.tries), integer(r.doubt ? 1 : 0),
                             text(r.lastError), integer(static_cast<std::int64_t>(r.cfes))},
                            nullptr, &reason);
    if (!ok && why != nullptr) *why = reason;
    return ok;
  }

  std::optional<std::int64_t> addDailyReport(const DailyReport& r, bool* taken, std::string* why) override {
    std::vector<Row> made;
    std::string reason;
    if (taken != nullptr) *taken = false;
    const std::string at = r.builtAt.empty() ? now() : r.builtAt;
    if (!c_->run(kAddReport,
                 {text(r.ruc), text(r.fecha), integer(r.secuencia), bytes(r.bytes), text(at),
                  integer(static_cast<std::int64_t>(r.cfes))},
                 &made, &reason)) {
      if (why != nullptr) *why = reason;
      return std::nullopt;
    }
    if (made.empty()) {
      if (taken != nullptr) *taken = true;
      if (why != nullptr)
        *why = "the store holds a daily report of " + r.ruc + " for " + r.fecha + " with the sequence " +
               std::to_string(r.secuencia) + " already";
      return std::nullopt;
    }
    return num(made[0], 0);
  }

  std::vector<DailyReport> dailyReports(std::string_view ruc, std::string_view fecha) override {
    std::vector<Row> rows;
    std::string why;
    std::vector<DailyReport> out;
    if (c_->run(reports_, {text(ruc), text(fecha)}, &rows, &why))
      for (const Row& r : rows) out.push_back(reportOf(r));
    return out;
  }

  std::vector<DailyReport> claimReports(std::string_view worker, std::string_view nowText, std::string_view leaseUntil,
                                        std::string_view ruc, std::int64_t reportId, std::size_t limit) override {
    std::vector<DailyReport> out;
    std::string why;
    std::vector<Row> due;
    {
      Tx tx(*c_);
      if (!tx.begin(&why) ||
          !c_->run(dueReports_,
                   {text(nowText), text(ruc), integer(ruc.empty() ? 0 : 1), integer(static_cast<std::int64_t>(limit)),
                    integer(reportId)},
                   &due, &why))
        return out;
      if (due.empty()) return out;
      for (const Row& r : due)
        if (!c_->run(kLeaseReport, {integer(num(r, 0)), text(worker), text(leaseUntil)}, nullptr, &why)) return out;
      if (!tx.commit(&why)) return out;
    }
    for (const Row& r : due) {
      std::vector<Row> rows;
      if (c_->run(reportById_, {integer(num(r, 0))}, &rows, &why) && !rows.empty()) out.push_back(reportOf(rows[0]));
    }
    return out;
  }

  bool applyReport(const ReportTransition& t, std::string* why) override {
    std::string reason;
    Tx tx(*c_);
    auto flag = [](bool b) { return integer(b ? 1 : 0); };
    const std::string none;
    const std::string reasons = t.reasons ? reasonsText(*t.reasons) : none;
    std::vector<Row> changed;
    const std::string at = now();
    bool ok = tx.begin(&reason) &&
              c_->run(kApplyReport,
                      {integer(t.reportId), text(t.state), text(t.nextAt), integer(t.tries), flag(t.doubt),
                       text(t.lastError), text(t.idReceptor.value_or(none)), flag(t.idReceptor.has_value()),
                       text(t.postedAt.value_or(none)), flag(t.postedAt.has_value()), text(t.sentAt.value_or(none)),
                       flag(t.sentAt.has_value()), text(reasons), flag(t.reasons.has_value()), text(t.leaseUntil),
                       text(t.worker), flag(!t.worker.empty())},
                      &changed, &reason);
    if (ok && changed.empty()) {
      reason = "the daily report's lease is no longer " + t.worker + "'s";
      ok = false;
    }
    ok = ok && (!t.attempt || c_->run(kReportAttempt,
                                      {integer(t.reportId), text(at), text(t.attempt->action),
                                       text(t.attempt->outcome), text(t.attempt->detail), text(t.worker)},
                                      nullptr, &reason));
    ok = ok && tx.commit(&reason);
    if (!ok && why != nullptr) *why = reason;
    return ok;
  }

  std::vector<std::string> reportAttempts(std::string_view ruc, std::string_view fecha, int secuencia) override {
    std::vector<Row> rows;
    std::string why;
    std::vector<std::string> out;
    if (c_->run(kReportAttempts, {text(ruc), text(fecha), integer(secuencia)}, &rows, &why))
      for (const Row& r : rows)
        out.push_back(str(r, 0) + " " + str(r, 1) + " " + str(r, 2) + (str(r, 3).empty() ? "" : ": " + str(r, 3)));
    return out;
  }

 private:
  // lockedNextIdemisor gives the issuer's next envelope number within the
  // transaction begun, its row made when missing and locked.
  std::optional<std::uint64_t> lockedNextIdemisor(std::string_view ruc, std::string& why) {
    std::vector<Row> rows;
    if (!c_->run(kEnsureIssuer, {text(ruc), text(now())}, nullptr, &why) ||
        !c_->run(issuerForBuild_, {text(ruc)}, &rows, &why))
      return std::nullopt;
    if (rows.empty()) {
      why = "the store lost the issuer " + std::string(ruc);
      return std::nullopt;
    }
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(num(rows[0], 0)));
  }

  bool migrateLocked(std::string* why) {
    Tx tx(*c_);
    std::vector<Row> rows;
    if (!tx.begin(why) || !c_->script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", why) ||
        !c_->run("SELECT MAX(version) FROM schema_version", {}, &rows, why))
      return false;
    const int version = rows.empty() ? 0 : static_cast<int>(num(rows[0], 0));
    if (version > kSchemaVersion) {
      *why = "the store " + c_->where() + " has the schema version " + std::to_string(version) +
             ", newer than this outbox's " + std::to_string(kSchemaVersion);
      return false;
    }
    for (int v = version + 1; v <= kSchemaVersion; ++v)
      if (!c_->script(expanded(kMigrations[v - 1], c_->dialect()), why) ||
          !c_->run("INSERT INTO schema_version (version) VALUES ($1)", {integer(v)}, nullptr, why))
        return false;
    return tx.commit(why);
  }

  bool applyOnce(const Transition& t, std::string& why) {
    Tx tx(*c_);
    if (!tx.begin(&why)) return false;
    const std::string at = now();
    const bool closing = t.state == kEnvelopeFinal || t.state == kEnvelopeRejected || t.state == kEnvelopeBurnt;
    const std::string reasons = reasonsText(t.reasons);
    auto flag = [](bool b) { return integer(b ? 1 : 0); };
    const std::string none;
    std::vector<Row> changed;
    if (!c_->run(kApply,
                 {integer(t.envelopeId), text(t.state), text(t.nextAt), integer(t.tries), flag(t.delivered),
                  flag(t.doubt), text(t.lastError), text(t.idReceptor.value_or(none)), flag(t.idReceptor.has_value()),
                  text(t.token.value_or(none)), flag(t.token.has_value()), text(t.fechahora.value_or(none)),
                  flag(t.fechahora.has_value()), text(t.postedAt.value_or(none)), flag(t.postedAt.has_value()),
                  text(reasons), flag(!t.reasons.empty()), text(t.leaseUntil), flag(closing), text(at),
                  text(t.worker), flag(!t.worker.empty())},
                 &changed, &why))
      return false;
    if (changed.empty()) {
      why = "the envelope's lease is no longer " + t.worker + "'s";
      return false;
    }
    // Results alike for CFEs that follow each other in the envelope are
    // written by one statement.
    for (size_t k = 0; k < t.cfes.size();) {
      const CfeResult& r = t.cfes[k];
      const std::string rt = reasonsText(r.reasons);
      const std::string finalAt = isFinalCfeState(r.state) ? at : none;
      size_t end = k + 1;
      if (r.ordinal > 0)
        while (end < t.cfes.size() && t.cfes[end].ordinal == r.ordinal + static_cast<int>(end - k) &&
               t.cfes[end].state == r.state && t.cfes[end].dgiState == r.dgiState && t.cfes[end].basis == r.basis &&
               t.cfes[end].reasons.empty() && r.reasons.empty())
          ++end;
      const bool ok =
          r.ordinal > 0
              ? c_->run(kCfeResults,
                        {integer(t.envelopeId), text(r.state), text(r.dgiState), text(rt), text(finalAt),
                         integer(r.ordinal), integer(r.ordinal + static_cast<int>(end - k) - 1), text(r.basis)},
                        nullptr, &why)
              : c_->run(kCfeResult,
                        {integer(r.cfeId), text(r.state), text(r.dgiState), text(rt), text(finalAt),
                         integer(t.envelopeId), text(r.basis)},
                        nullptr, &why);
      if (!ok) return false;
      k = end;
    }
    if (!t.heldCfesState.empty() &&
        !c_->run(kHoldCfes, {integer(t.envelopeId), text(t.heldCfesState)}, nullptr, &why))
      return false;
    if (t.requeueCfes && !c_->run(kRequeueEnvelopeCfes, {integer(t.envelopeId)}, nullptr, &why)) return false;
    if (t.attempt &&
        !c_->run(kAttempt,
                 {integer(t.envelopeId), text(at), text(t.attempt->action), text(t.attempt->outcome),
                  text(t.attempt->detail), text(t.worker)},
                 nullptr, &why))
      return false;
    return tx.commit(&why);
  }

  std::unique_ptr<Connection> c_;
  std::string issuerForBuild_, queued_, due_, openCount_, openEnvelopes_, openReportCount_, dayCfes_, dayAmounts_,
      reports_, dueReports_, reportById_, statusReports_;
};

}  // namespace

std::unique_ptr<Store> makeStore(std::unique_ptr<Connection> connection, std::string* why) {
  auto store = std::make_unique<SqlStore>(std::move(connection));
  std::string reason;
  if (!store->migrate(&reason)) {
    if (why != nullptr) *why = reason;
    return nullptr;
  }
  return store;
}

}  // namespace xc::outbox::sql
