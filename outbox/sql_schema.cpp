// The store's schema and its migrations, one a version, and the step that
// brings a store from its version to the last.
#include "outbox/sql_schema.h"

#include <iterator>
#include <utility>

#include "outbox/sql_rows.h"

namespace xc::outbox::sql {
namespace {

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

// Version 6: DGI's CAEs, each with the next number it hands out, and every
// number handed out (cae_number): taken, used by a CFE, or annulled, with
// when and why; an expired CAE's remainder is one row from nro to nro_last.
constexpr std::string_view kMigration6 = R"(
CREATE TABLE cae (
  id {id},
  ruc TEXT NOT NULL,
  tipo INTEGER NOT NULL,
  serie TEXT NOT NULL,
  na TEXT NOT NULL UNIQUE,
  desde {bigint} NOT NULL,
  hasta {bigint} NOT NULL,
  fa TEXT NOT NULL,
  fvd TEXT NOT NULL,
  document {blob} NOT NULL,
  next_nro {bigint} NOT NULL,
  added_at TEXT NOT NULL
);
CREATE INDEX cae_by_series ON cae (ruc, tipo, serie, desde);
CREATE TABLE cae_number (
  id {id},
  ruc TEXT NOT NULL,
  tipo INTEGER NOT NULL,
  serie TEXT NOT NULL,
  nro {bigint} NOT NULL,
  nro_last {bigint} NOT NULL,
  cae_id {bigint} NOT NULL,
  state TEXT NOT NULL,
  cfe_id {bigint},
  taker TEXT NOT NULL DEFAULT '',
  taken_at TEXT NOT NULL,
  changed_at TEXT NOT NULL DEFAULT '',
  why TEXT NOT NULL DEFAULT '',
  UNIQUE (ruc, tipo, serie, nro)
);
CREATE INDEX cae_number_by_cae ON cae_number (cae_id, state);
CREATE INDEX cae_number_by_state ON cae_number (state, ruc, changed_at);
)";

// The envelopes received from other companies, with our answers to each,
// and their CFEs. A CFE refused (not a valid CFE: its signature, its form)
// does not hold its number against the genuine one sent again.
constexpr std::string_view kMigrationReceived = R"(
CREATE TABLE IF NOT EXISTS received_envelope (
  id {id},
  ruc_emisor TEXT NOT NULL,
  rut_receptor TEXT NOT NULL,
  idemisor TEXT NOT NULL,
  digest TEXT NOT NULL,
  file_name TEXT NOT NULL,
  received_at TEXT NOT NULL,
  state TEXT NOT NULL,
  reasons TEXT NOT NULL,
  cfe_count INTEGER NOT NULL,
  bytes {blob} NOT NULL,
  ack_sobre {blob} NOT NULL,
  ack_cfe {blob} NOT NULL,
  answered INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS received_envelope_by_digest ON received_envelope (digest);
CREATE INDEX IF NOT EXISTS received_envelope_by_number ON received_envelope (ruc_emisor, idemisor);
CREATE TABLE IF NOT EXISTS received_cfe (
  id {id},
  envelope_id {bigint} NOT NULL,
  ordinal INTEGER NOT NULL,
  ruc_emisor TEXT NOT NULL,
  tipo INTEGER NOT NULL,
  serie TEXT NOT NULL,
  nro {bigint} NOT NULL,
  fecha TEXT NOT NULL,
  tmst_firma TEXT NOT NULL,
  moneda TEXT NOT NULL,
  total TEXT NOT NULL,
  amounts TEXT NOT NULL,
  state TEXT NOT NULL,
  answer TEXT NOT NULL,
  received_at TEXT NOT NULL,
  annulled_at TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX IF NOT EXISTS received_cfe_number ON received_cfe (ruc_emisor, tipo, serie, nro) WHERE state <> 'refused';
CREATE INDEX IF NOT EXISTS received_cfe_by_envelope ON received_cfe (envelope_id);
CREATE INDEX IF NOT EXISTS received_cfe_by_day ON received_cfe (fecha);
)";

// The envelopes sent to other companies: each sender's counter of its
// envelopes' numbers (Idemisor) to each receiver, the envelopes sent and
// their CFEs, each with what its receiver answered.
constexpr std::string_view kMigrationSent = R"(
CREATE TABLE IF NOT EXISTS exchange_counter (
  ruc_emisor TEXT NOT NULL,
  ruc_receptor TEXT NOT NULL,
  last_idemisor {bigint} NOT NULL,
  PRIMARY KEY (ruc_emisor, ruc_receptor)
);
CREATE TABLE IF NOT EXISTS sent_envelope (
  id {id},
  ruc_emisor TEXT NOT NULL,
  ruc_receptor TEXT NOT NULL,
  idemisor {bigint} NOT NULL,
  file_name TEXT NOT NULL,
  sent_at TEXT NOT NULL,
  sent_to TEXT NOT NULL,
  state TEXT NOT NULL,
  answer TEXT NOT NULL DEFAULT '',
  bytes {blob} NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS sent_envelope_number ON sent_envelope (ruc_emisor, ruc_receptor, idemisor);
CREATE TABLE IF NOT EXISTS sent_cfe (
  id {id},
  envelope_id {bigint} NOT NULL,
  ordinal INTEGER NOT NULL,
  tipo INTEGER NOT NULL,
  serie TEXT NOT NULL,
  nro {bigint} NOT NULL,
  state TEXT NOT NULL,
  answer TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS sent_cfe_by_envelope ON sent_cfe (envelope_id);
)";

// Version 7: the envelopes received (kMigrationReceived); 8: those sent
// (kMigrationSent).
constexpr std::string_view kMigrations[] = {kMigration1, kMigration2, kMigration3, kMigration4, kMigration5,
                                            kMigration6, kMigrationReceived, kMigrationSent};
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

// migrateLocked makes the steps from the store's version to the last, with
// the lock that serialises migrations held.
bool migrateLocked(Connection& c, std::string* why) {
  Tx tx(c);
  std::vector<Row> rows;
  if (!tx.begin(why) || !c.script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", why) ||
      !c.run("SELECT MAX(version) FROM schema_version", {}, &rows, why))
    return false;
  const int version = rows.empty() ? 0 : static_cast<int>(num(rows[0], 0));
  if (version > kSchemaVersion) {
    *why = "the store " + c.where() + " has the schema version " + std::to_string(version) +
           ", newer than this outbox's " + std::to_string(kSchemaVersion);
    return false;
  }
  for (int v = version + 1; v <= kSchemaVersion; ++v)
    if (!c.script(expanded(kMigrations[v - 1], c.dialect()), why) ||
        !c.run("INSERT INTO schema_version (version) VALUES ($1)", {integer(v)}, nullptr, why))
      return false;
  return tx.commit(why);
}

}  // namespace

int currentSchemaVersion() { return kSchemaVersion; }

bool migrate(Connection& c, std::string* why) {
  if (!c.lockSchema(why)) return false;
  const bool ok = migrateLocked(c, why);
  c.unlockSchema();
  return ok;
}

int storedSchemaVersion(Connection& c) {
  std::vector<Row> rows;
  std::string why;
  if (!c.run("SELECT MAX(version) FROM schema_version", {}, &rows, &why) || rows.empty()) return 0;
  return static_cast<int>(num(rows[0], 0));
}

}  // namespace xc::outbox::sql
