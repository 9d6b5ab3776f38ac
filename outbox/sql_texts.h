// The store's SQL statements (internal), once for both dialects, as named
// texts. {lockRow} and {lockRows} are the dialect's row locks, {open},
// {openReports}, {reportColumns} and {day} pieces the statements share:
// statement() writes them in. Parameters are always bound ($1, $2, ...),
// never written into the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "outbox/sql_connection.h"

namespace xc::outbox::sql {

// --- The statements -----------------------------------------------------------------
// {lockRow} and {lockRows} are the dialect's row locks (none in SQLite, whose
// write transaction holds the whole file).

inline constexpr std::string_view kOpenStates = "('built','posting','unknown','received')";
// The parentheses are part of the text, ready to follow IN. A received envelope still counts as
// open, but a received report does not, so it is no longer due.
inline constexpr std::string_view kOpenReportStates = "('built','posting','unknown')";

// Storing an issuer again replaces its certificate and password settings alone; added_at,
// next_idemisor and problem stay, so its numbering goes on.
inline constexpr std::string_view kPutIssuer =
    "INSERT INTO issuer (ruc, cert_file, password_env, password_file, added_at) VALUES ($1, $2, $3, $4, $5) "
    "ON CONFLICT (ruc) DO UPDATE SET cert_file = excluded.cert_file, password_env = excluded.password_env, "
    "password_file = excluded.password_file";
// Makes sure the row exists without touching the settings of an issuer already there.
inline constexpr std::string_view kEnsureIssuer =
    "INSERT INTO issuer (ruc, added_at) VALUES ($1, $2) ON CONFLICT (ruc) DO NOTHING";
inline constexpr std::string_view kIssuers =
    "SELECT ruc, cert_file, password_env, password_file, next_idemisor, problem FROM issuer ORDER BY ruc";
inline constexpr std::string_view kIssuerProblem = "UPDATE issuer SET problem = $2 WHERE ruc = $1";

// The inner join gives no row for a CFE whose bytes are not stored, the same as for one that does
// not exist.
inline constexpr std::string_view kHeldCfe =
    "SELECT c.encoding, b.bytes, c.state FROM cfe c JOIN cfe_bytes b ON b.cfe_id = c.id "
    "WHERE c.ruc = $1 AND c.tipo = $2 AND c.serie = $3 AND c.nro = $4";

// The lock makes a second builder for the same issuer wait, where the dialect has row locks, so
// that both do not read one next_idemisor before kNextIdemisor moves it on.
inline constexpr std::string_view kIssuerForBuild = "SELECT next_idemisor FROM issuer WHERE ruc = $1{lockRow}";
// An envelope row has a single encoding. This gives that of the oldest queued CFE, in the form
// kQueued takes as $3.
inline constexpr std::string_view kOldestQueued =
    "SELECT encoding FROM cfe WHERE ruc = $1 AND state = 'queued' ORDER BY id LIMIT 1";
// The limit is $2 and the encoding $3, although they appear in the text the other way round.
inline constexpr std::string_view kQueued =
    "SELECT c.id, c.tipo, c.serie, c.nro, c.encoding, b.bytes FROM cfe c JOIN cfe_bytes b ON b.cfe_id = c.id "
    "WHERE c.ruc = $1 AND c.state = 'queued' AND c.encoding = $3 ORDER BY c.id LIMIT $2{lockRows}";
// $5 fills both built_at and next_at, so a new envelope is due at once.
inline constexpr std::string_view kInsertEnvelope =
    "INSERT INTO envelope (ruc, idemisor, encoding, cfe_count, state, built_at, next_at) "
    "VALUES ($1, $2, $3, $4, 'built', $5, $5) RETURNING id";
inline constexpr std::string_view kInsertEnvelopeBytes = "INSERT INTO envelope_bytes (envelope_id, bytes) VALUES ($1, $2)";
inline constexpr std::string_view kInsertEnvelopeFrame = "INSERT INTO envelope_frame (envelope_id, frame) VALUES ($1, $2)";
// The order by ordinal gives the CFEs' bytes in their order within the envelope.
inline constexpr std::string_view kEnvelopeCfeBytes =
    "SELECT b.bytes FROM cfe c JOIN cfe_bytes b ON b.cfe_id = c.id WHERE c.envelope_id = $1 ORDER BY c.ordinal";

// Copies the link between the CFEs and their envelope. It has to run while they still point to it,
// because the requeue statements set envelope_id to NULL; kCfeAttempts relies on these copies.
inline constexpr std::string_view kRecordTrips =
    "INSERT INTO cfe_trip (cfe_id, envelope_id, ordinal) SELECT id, envelope_id, ordinal FROM cfe "
    "WHERE envelope_id = $1";
// Clears the envelope and the earlier verdict, so the CFE queues like a new one. With $2 at 0 the
// held CFEs of every issuer go back.
inline constexpr std::string_view kRequeueHeld =
    "UPDATE cfe SET state = 'queued', envelope_id = NULL, ordinal = NULL, dgi_state = '', reasons = '', "
    "final_at = '' WHERE state = 'held' AND ($2 = 0 OR ruc = $1) RETURNING id";
inline constexpr std::string_view kNextIdemisor = "UPDATE issuer SET next_idemisor = $2 WHERE ruc = $1";
inline constexpr std::string_view kQueuedIssuers = "SELECT DISTINCT ruc FROM cfe WHERE state = 'queued' ORDER BY ruc";

// An empty lease_until sorts before any time, so an envelope without a lease passes. A lease until
// 10:05:00 still holds at that very moment and has ended a second later. The row locks keep the
// chosen envelopes from another claimer until kLease has marked them.
inline constexpr std::string_view kDue =
    "SELECT id FROM envelope WHERE state IN {open} AND next_at <= $1 AND lease_until < $1 "
    "AND ($3 = 0 OR ruc = $2) ORDER BY next_at LIMIT $4{lockRows}";
// Sets the lease without a condition, so it must run in the transaction in which kDue chose and
// locked the envelope.
inline constexpr std::string_view kLease = "UPDATE envelope SET lease_owner = $2, lease_until = $3 WHERE id = $1";
// The condition on the state stands in the joins, not in WHERE: an envelope in any other state
// still gives its row, with NULL for bytes and frame, and the large contents are not read for it.
inline constexpr std::string_view kClaimed =
    "SELECT e.id, e.ruc, e.idemisor, e.state, b.bytes, e.id_receptor, e.token, e.fechahora, e.posted_at, "
    "e.lease_until, e.tries, e.delivered, e.doubt, f.frame FROM envelope e LEFT JOIN envelope_bytes b "
    "ON b.envelope_id = e.id AND e.state = 'built' LEFT JOIN envelope_frame f ON f.envelope_id = e.id AND "
    "e.state = 'built' WHERE e.id = $1";
inline constexpr std::string_view kEnvelopeCfes =
    "SELECT id, ordinal, tipo, serie, nro, state FROM cfe WHERE envelope_id = $1 ORDER BY ordinal";
// The state an envelope (a daily report) is in, as its change is applied.
inline constexpr std::string_view kEnvelopeStateOf = "SELECT state FROM envelope WHERE id = $1{lockRow}";
// The lock holds the state until the transaction ends, so what reportChangeAllowed approved is
// still true when kApplyReport writes.
inline constexpr std::string_view kReportStateOf = "SELECT state FROM daily_report WHERE id = $1{lockRow}";
// No row back means another worker holds the lease now. The end time is not tested, so an expired
// lease that no one else took can still be renewed.
inline constexpr std::string_view kRenew =
    "UPDATE envelope SET lease_until = $3 WHERE id = $1 AND lease_owner = $2 RETURNING id";

// For the columns with a CASE, the flag after each value tells whether to write it or keep the old
// one. The last two parameters are the worker and its flag; with the flag at 0 the lease's owner
// is not checked. An empty result means that nothing changed.
inline constexpr std::string_view kApply =
    "UPDATE envelope SET state = $2, next_at = $3, tries = $4, delivered = $5, doubt = $6, last_error = $7, "
    "id_receptor = CASE WHEN $9 = 1 THEN $8 ELSE id_receptor END, "
    "token = CASE WHEN $11 = 1 THEN $10 ELSE token END, "
    "fechahora = CASE WHEN $13 = 1 THEN $12 ELSE fechahora END, "
    "posted_at = CASE WHEN $15 = 1 THEN $14 ELSE posted_at END, "
    "reasons = CASE WHEN $17 = 1 THEN $16 ELSE reasons END, "
    "lease_until = $18, final_at = CASE WHEN $19 = 1 THEN $20 ELSE final_at END "
    "WHERE id = $1 AND ($22 = 0 OR lease_owner = $21) RETURNING id";
// The test on envelope_id keeps a late result for one envelope from changing a CFE that has since
// moved to another.
inline constexpr std::string_view kCfeResult =
    "UPDATE cfe SET state = $2, dgi_state = $3, reasons = $4, final_at = $5, basis = $7 WHERE id = $1 AND "
    "envelope_id = $6";
// Gives one result to a run of CFEs, both ends included: ordinals 1 to 250 with the same outcome
// take one update instead of 250.
inline constexpr std::string_view kCfeResults =
    "UPDATE cfe SET state = $2, dgi_state = $3, reasons = $4, final_at = $5, basis = $8 WHERE envelope_id = $1 AND "
    "ordinal >= $6 AND ordinal <= $7";
// Touches just the CFEs still in 'enveloped', so those that already have a result keep it.
inline constexpr std::string_view kHoldCfes =
    "UPDATE cfe SET state = $2 WHERE envelope_id = $1 AND state = 'enveloped'";
// Frees the unanswered CFEs for another envelope. Since the link is lost here, kRecordTrips has to
// come first if the trip is to stay in their history.
inline constexpr std::string_view kRequeueEnvelopeCfes =
    "UPDATE cfe SET state = 'queued', envelope_id = NULL, ordinal = NULL WHERE envelope_id = $1 AND "
    "state = 'enveloped'";
inline constexpr std::string_view kAttempt =
    "INSERT INTO attempt (envelope_id, at, action, outcome, detail, worker) VALUES ($1, $2, $3, $4, $5, $6)";

// A worker with leases on both envelopes and reports is named once, since UNION drops duplicates.
// The >= is the counterpart of the < in kDue: a lease is either live here or free there.
inline constexpr std::string_view kLeaseOwners =
    "SELECT DISTINCT lease_owner FROM envelope WHERE lease_owner <> '' AND lease_until >= $1 UNION "
    "SELECT DISTINCT lease_owner FROM daily_report WHERE lease_owner <> '' AND lease_until >= $1";
// Frees the live leases of one worker and brings the next time forward, never back: at 10:00 an
// envelope waiting until 10:30 becomes due now, while one due since 09:50 keeps its place in the
// order.
inline constexpr std::string_view kEndLeases =
    "UPDATE envelope SET lease_until = '', next_at = CASE WHEN next_at > $2 THEN $2 ELSE next_at END "
    "WHERE lease_owner = $1 AND lease_until >= $2 RETURNING id";
inline constexpr std::string_view kEndReportLeases =
    "UPDATE daily_report SET lease_until = '', next_at = CASE WHEN next_at > $2 THEN $2 ELSE next_at END "
    "WHERE lease_owner = $1 AND lease_until >= $2 RETURNING id";

inline constexpr std::string_view kQueuedCount = "SELECT COUNT(*) FROM cfe WHERE state = 'queued' AND ($2 = 0 OR ruc = $1)";
// An envelope can be taken at the later of its next time and its lease's end, and MIN gives the
// first such moment. With one next at 10:00 but leased until 10:05, and another free at 10:03, the
// answer is 10:03. With no open envelope the count is 0 and the time NULL.
inline constexpr std::string_view kOpenCount =
    "SELECT COUNT(*), MIN(CASE WHEN lease_until > next_at THEN lease_until ELSE next_at END) FROM envelope "
    "WHERE state IN {open} AND ($2 = 0 OR ruc = $1)";
inline constexpr std::string_view kOpenReportCount =
    "SELECT COUNT(*), MIN(CASE WHEN lease_until > next_at THEN lease_until ELSE next_at END) FROM daily_report "
    "WHERE state IN {openReports} AND ($2 = 0 OR ruc = $1)";

inline constexpr std::string_view kCfeCounts =
    "SELECT ruc, state, COUNT(*) FROM cfe WHERE ($2 = 0 OR ruc = $1) GROUP BY ruc, state ORDER BY ruc, state";
inline constexpr std::string_view kEnvelopeCounts =
    "SELECT ruc, state, COUNT(*) FROM envelope WHERE ($2 = 0 OR ruc = $1) GROUP BY ruc, state ORDER BY ruc, state";
// The left join keeps a CFE that belongs to no envelope, with NULL for the number.
inline constexpr std::string_view kAttentionCfes =
    "SELECT c.ruc, c.tipo, c.serie, c.nro, c.state, c.dgi_state, c.reasons, e.idemisor FROM cfe c "
    "LEFT JOIN envelope e ON e.id = c.envelope_id WHERE c.state IN ('rejected','held') AND ($2 = 0 OR c.ruc = $1) "
    "ORDER BY c.ruc || '', c.tipo, c.serie, c.nro LIMIT $3";  // sorted after the state's index found them
inline constexpr std::string_view kAttentionCfeCount =
    "SELECT COUNT(*) FROM cfe WHERE state IN ('rejected','held') AND ($2 = 0 OR ruc = $1)";
inline constexpr std::string_view kOpenEnvelopes =
    "SELECT ruc, idemisor, state, cfe_count, tries, doubt, next_at, last_error, lease_owner, lease_until, posted_at "
    "FROM envelope WHERE state IN {open} AND ($2 = 0 OR ruc = $1) ORDER BY next_at, ruc, idemisor LIMIT $3";
// Lists the most recently burnt first. The columns match those of kOpenEnvelopes because one
// reader in status takes both.
inline constexpr std::string_view kBurntEnvelopes =
    "SELECT ruc, idemisor, state, cfe_count, tries, doubt, next_at, last_error, lease_owner, lease_until, posted_at "
    "FROM envelope WHERE state = 'burnt' AND ($2 = 0 OR ruc = $1) ORDER BY final_at DESC, ruc, idemisor LIMIT $3";
inline constexpr std::string_view kAttempts =
    "SELECT a.at, a.action, a.outcome, a.detail FROM attempt a JOIN envelope e ON e.id = a.envelope_id "
    "WHERE e.ruc = $1 AND e.idemisor = $2 ORDER BY a.id";

inline constexpr std::string_view kEnvelopesNumbered =
    "SELECT id, ruc, idemisor, state, cfe_count, built_at, last_error FROM envelope WHERE idemisor = $1 AND "
    "($3 = 0 OR ruc = $2) ORDER BY ruc";
inline constexpr std::string_view kEnvelopeAttempts =
    "SELECT at, action, outcome, detail FROM attempt WHERE envelope_id = $1 ORDER BY id";
inline constexpr std::string_view kCfesNamed =
    "SELECT id, ruc, tipo, serie, nro, state, dgi_state, reasons, added_at, final_at, basis FROM cfe WHERE "
    "tipo = $1 AND serie = $2 AND nro = $3 AND ($5 = 0 OR ruc = $4) ORDER BY ruc";
// Goes through cfe_trip rather than the CFE's envelope_id, so attempts made before a requeue are
// found as well.
inline constexpr std::string_view kCfeAttempts =
    "SELECT a.at, e.idemisor, a.action, a.outcome, a.detail FROM cfe_trip t JOIN envelope e ON e.id = t.envelope_id "
    "JOIN attempt a ON a.envelope_id = e.id WHERE t.cfe_id = $1 ORDER BY a.id";

// The CFEs a day's report may take: signed that day, or rejected within a
// day of it ($3 to $4).
inline constexpr std::string_view kDayIds =
    "SELECT id FROM cfe WHERE ruc = $1 AND report_day = $2 UNION "
    "SELECT id FROM cfe WHERE state = 'rejected' AND ruc = $1 AND final_at >= $3 AND final_at < $4";
// {day} becomes a UNION, so a CFE both reported on the day and rejected near it appears once. The
// bytes are joined only where pag_cta3ros is NULL, which spares reading them for the other CFEs.
inline constexpr std::string_view kDayCfes =
    "SELECT c.id, c.tipo, c.serie, c.nro, c.fecha, c.sucursal, c.moneda, c.tipo_cambio, c.state, c.dgi_state, "
    "c.reasons, c.report_day, c.final_at, c.pag_cta3ros, c.encoding, b.bytes, c.amounts FROM cfe c LEFT JOIN "
    "cfe_bytes b "
    "ON b.cfe_id = c.id AND c.pag_cta3ros IS NULL WHERE c.id IN ({day}) ORDER BY c.tipo, c.serie, c.nro";
// The amounts of the day's CFEs kept before they were held in their rows.
inline constexpr std::string_view kDayAmounts =
    "SELECT cfe_id, name, value FROM cfe_amount WHERE cfe_id IN ({day}) ORDER BY cfe_id, name";
// The one column list of the statements whose rows go to reportOf. A new column changes the rows
// of all of them, so this list and that reader have to change together.
inline constexpr std::string_view kReportColumns =
    "ruc, fecha, secuencia, bytes, state, id_receptor, token, reasons, built_at, sent_at, id, posted_at, next_at, "
    "tries, doubt, last_error, lease_owner, lease_until, cfe_count";
// On a conflict every column given is replaced, but lease_owner and lease_until are not named and
// stay as they were.
inline constexpr std::string_view kPutReport =
    "INSERT INTO daily_report (ruc, fecha, secuencia, bytes, state, id_receptor, token, reasons, built_at, sent_at, "
    "posted_at, next_at, tries, doubt, last_error, cfe_count) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16) "
    "ON CONFLICT (ruc, fecha, secuencia) DO UPDATE SET "
    "bytes = excluded.bytes, state = excluded.state, id_receptor = excluded.id_receptor, token = excluded.token, "
    "reasons = excluded.reasons, built_at = excluded.built_at, sent_at = excluded.sent_at, "
    "posted_at = excluded.posted_at, next_at = excluded.next_at, tries = excluded.tries, doubt = excluded.doubt, "
    "last_error = excluded.last_error, cfe_count = excluded.cfe_count";
// Returns no row when the sequence is already stored, which is how addDailyReport recognises it.
inline constexpr std::string_view kAddReport =
    "INSERT INTO daily_report (ruc, fecha, secuencia, bytes, state, built_at, next_at, cfe_count) "
    "VALUES ($1, $2, $3, $4, 'built', $5, $5, $6) ON CONFLICT (ruc, fecha, secuencia) DO NOTHING RETURNING id";
inline constexpr std::string_view kReports =
    "SELECT {reportColumns} FROM daily_report WHERE ruc = $1 AND fecha = $2 ORDER BY secuencia";
// Two filters can be turned off: $3 at 0 takes every issuer, and $5 at 0 takes any report. Naming
// a report does not override the rest; it must still be open, due and without a live lease.
inline constexpr std::string_view kDueReports =
    "SELECT id FROM daily_report WHERE state IN {openReports} AND next_at <= $1 AND lease_until < $1 "
    "AND ($3 = 0 OR ruc = $2) AND ($5 = 0 OR id = $5) ORDER BY next_at LIMIT $4{lockRows}";
inline constexpr std::string_view kLeaseReport = "UPDATE daily_report SET lease_owner = $2, lease_until = $3 WHERE id = $1";
inline constexpr std::string_view kReportById = "SELECT {reportColumns} FROM daily_report WHERE id = $1";
// The lease is checked by its owner, not by its end, so a worker whose lease ran out can still
// record its result as long as no one else has claimed the report.
inline constexpr std::string_view kApplyReport =
    "UPDATE daily_report SET state = $2, next_at = $3, tries = $4, doubt = $5, last_error = $6, "
    "id_receptor = CASE WHEN $8 = 1 THEN $7 ELSE id_receptor END, "
    "posted_at = CASE WHEN $10 = 1 THEN $9 ELSE posted_at END, "
    "sent_at = CASE WHEN $12 = 1 THEN $11 ELSE sent_at END, "
    "reasons = CASE WHEN $14 = 1 THEN $13 ELSE reasons END, "
    "lease_until = $15 WHERE id = $1 AND ($17 = 0 OR lease_owner = $16) RETURNING id";
inline constexpr std::string_view kReportAttempt =
    "INSERT INTO report_attempt (report_id, at, action, outcome, detail, worker) VALUES ($1, $2, $3, $4, $5, $6)";
inline constexpr std::string_view kReportAttempts =
    "SELECT a.at, a.action, a.outcome, a.detail FROM report_attempt a JOIN daily_report r ON r.id = a.report_id "
    "WHERE r.ruc = $1 AND r.fecha = $2 AND r.secuencia = $3 ORDER BY a.id";
// The reports status lists: the open ones, then the latest of each issuer
// and date, the latest date first.
inline constexpr std::string_view kStatusReports =
    "SELECT {reportColumns} FROM daily_report r WHERE ($2 = 0 OR ruc = $1) AND (state IN {openReports} OR "
    "secuencia = (SELECT MAX(secuencia) FROM daily_report l WHERE l.ruc = r.ruc AND l.fecha = r.fecha)) "
    "ORDER BY CASE WHEN state IN {openReports} THEN 0 ELSE 1 END, fecha DESC, ruc, secuencia LIMIT $3";

// --- CAEs and numbers ---
inline constexpr std::string_view kCaeByNa = "SELECT ruc, tipo, serie, desde, hasta FROM cae WHERE na = $1";
// One pass tells how many issuers there are and whether $1 is among them. In an empty table the
// count is 0 but the sum is NULL.
inline constexpr std::string_view kIssuerCount = "SELECT COUNT(*), SUM(CASE WHEN ruc = $1 THEN 1 ELSE 0 END) FROM issuer";
// Two ranges overlap when each starts no later than the other ends. Against a stored 101 to 200, a
// new 150 to 250 is found, while 201 to 300 is not, since 200 is below 201.
inline constexpr std::string_view kCaeOverlap =
    "SELECT na, desde, hasta FROM cae WHERE ruc = $1 AND tipo = $2 AND serie = $3 AND desde <= $5 AND hasta >= $4 "
    "ORDER BY desde LIMIT 1";
// $5 serves as both desde and next_nro, so numbering starts at the first of the range. If na is
// already stored, nothing is inserted and no id comes back.
inline constexpr std::string_view kInsertCae =
    "INSERT INTO cae (ruc, tipo, serie, na, desde, hasta, fa, fvd, document, next_nro, added_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $5, $10) ON CONFLICT (na) DO NOTHING RETURNING id";
// An annulled row can cover a run of numbers, so its length is summed: 5 to 9 counts as 5.
// COALESCE turns the sum over no rows into 0, and the cast brings PostgreSQL's wider sum type back
// to an integer.
inline constexpr std::string_view kCaes =
    "SELECT c.id, c.ruc, c.tipo, c.serie, c.na, c.desde, c.hasta, c.fa, c.fvd, c.next_nro, c.added_at, "
    "(SELECT COUNT(*) FROM cae_number n WHERE n.cae_id = c.id AND n.state = 'used'), "
    "(SELECT COUNT(*) FROM cae_number n WHERE n.cae_id = c.id AND n.state = 'taken'), "
    "(SELECT CAST(COALESCE(SUM(n.nro_last - n.nro + 1), 0) AS BIGINT) FROM cae_number n WHERE n.cae_id = c.id AND "
    "n.state = 'annulled') FROM cae c WHERE ($2 = 0 OR c.ruc = $1) ORDER BY c.ruc, c.tipo, c.serie, c.desde";
// Expired CAEs with numbers left, and those in force of a type and series,
// locked for the transaction that hands their numbers out.
inline constexpr std::string_view kExpiredCaes =
    "SELECT id, ruc, tipo, serie, next_nro, hasta, fvd FROM cae WHERE fvd < $1 AND next_nro <= hasta ORDER BY id{lockRow}";
// Both end days count as in force, which fits kExpiredCaes, where a CAE expires only after fvd.
// Ranges already used up are returned too, so the caller has to compare next_nro with hasta.
inline constexpr std::string_view kCaesInForce =
    "SELECT id, na, desde, hasta, fvd, next_nro FROM cae WHERE ruc = $1 AND tipo = $2 AND serie = $3 "
    "AND fa <= $4 AND fvd >= $4 ORDER BY desde{lockRow}";
// A range is used up once next_nro passes hasta: for 1 to 100 that is 101. The new value replaces
// the old without a check, so the row should be held by the lock of the select that read it.
inline constexpr std::string_view kAdvanceCae = "UPDATE cae SET next_nro = $2 WHERE id = $1";
// One row covers the numbers from nro to nro_last, so a whole run can be recorded at once; a
// single number has both ends equal.
inline constexpr std::string_view kInsertNumber =
    "INSERT INTO cae_number (ruc, tipo, serie, nro, nro_last, cae_id, state, taker, taken_at, changed_at, why) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)";
inline constexpr std::string_view kAnyNumber = "SELECT id FROM cae_number LIMIT 1";
// Finds the row whose run contains the number, not just one that starts with it. If several do,
// the one that starts latest is taken.
inline constexpr std::string_view kNumberState =
    "SELECT state, why FROM cae_number WHERE ruc = $1 AND tipo = $2 AND serie = $3 AND nro <= $4 AND nro_last >= $4 "
    "ORDER BY nro DESC LIMIT 1";
// Only a number in 'taken' can become used. No row back means it was not taken, was already used
// or was annulled, so a second use does not pass as a success.
inline constexpr std::string_view kUseNumber =
    "UPDATE cae_number SET state = 'used', cfe_id = $5, changed_at = $6 WHERE ruc = $1 AND tipo = $2 AND serie = $3 "
    "AND nro = $4 AND state = 'taken' RETURNING id";
// Sets the link to the CFE alone, whatever state the number is in.
inline constexpr std::string_view kSetNumberCfe =
    "UPDATE cae_number SET cfe_id = $5 WHERE ruc = $1 AND tipo = $2 AND serie = $3 AND nro = $4";
inline constexpr std::string_view kCfeIdOf =
    "SELECT id FROM cfe WHERE ruc = $1 AND tipo = $2 AND serie = $3 AND nro = $4";
// As with kUseNumber, only a taken number changes, so one already used cannot be annulled here.
inline constexpr std::string_view kAnnulNumber =
    "UPDATE cae_number SET state = 'annulled', changed_at = $5, why = $6 WHERE ruc = $1 AND tipo = $2 AND serie = $3 "
    "AND nro = $4 AND state = 'taken' RETURNING id";
inline constexpr std::string_view kTakers = "SELECT DISTINCT taker FROM cae_number WHERE state = 'taken'";
// Annuls in one statement all that a taker still holds, with one reason for all; numbers it has
// used are left alone.
inline constexpr std::string_view kAnnulTakenBy =
    "UPDATE cae_number SET state = 'annulled', changed_at = $2, why = $3 WHERE state = 'taken' AND taker = $1 "
    "RETURNING id";
// The start is included and the end is not, so consecutive periods neither miss nor repeat a
// number. The period goes by when the number was annulled, not when it was taken.
inline constexpr std::string_view kAnnulledNumbers =
    "SELECT tipo, serie, nro, nro_last, changed_at, why FROM cae_number WHERE state = 'annulled' AND ruc = $1 "
    "AND changed_at >= $2 AND changed_at < $3 ORDER BY tipo, serie, nro";


// statement gives the text with the dialect's words and the shared pieces
// written in. Thread-safe.
std::string statement(std::string_view text, const Dialect& d);

// Rows are inserted many to a statement: rowsOf gives how many the next
// statement takes of `left`, a power of two up to kRowsAtOnce, so that few
// statements of a few shapes are prepared.
inline constexpr std::size_t kRowsAtOnce = 128;
std::size_t rowsOf(std::size_t left);

// insertCfes and insertCfeBytes give the statements that insert `rows`
// CFEs (RETURNING id, ruc, tipo, serie, nro of those inserted) and their
// bytes.
std::string insertCfes(std::size_t rows);
// Takes two parameters a row, the id and the bytes, so the CFEs have to be inserted first for
// their ids to be known.
std::string insertCfeBytes(std::size_t rows);

}  // namespace xc::outbox::sql
