// The store's daily reports, and the CFEs of a day they sum.
#include <chrono>
#include <unordered_map>

#include "outbox/sql_rows.h"
#include "outbox/sql_store.h"
#include "outbox/sql_texts.h"

namespace xc::outbox::sql {

// Reads and writes a day's reports and gathers the CFEs they sum, all through the one connection
// c_. cfesOfDay supplies the figures, addDailyReport stores a new report as built, claimReports
// leases the due ones to a worker, and applyReport records what came of one, with
// reportChangeAllowed checking the move inside the same transaction. The methods that return a
// plain list give an empty one on failure too, while the writing methods hand the store's reason
// to the caller through why.
std::vector<DayCfe> SqlStore::cfesOfDay(std::string_view ruc, std::string_view fecha) {
  std::vector<Row> rows, amounts;
  std::string why;
  std::vector<DayCfe> out;
  // Rejections recorded from the day before to the day after, in UTC.
  const std::optional<Clock::time_point> day = parseTime(std::string(fecha) + "T00:00:00Z");
  if (!day) return out;
  // For a day D the window runs from 00:00 UTC of D-1 up to, but not including, 00:00 UTC of D+2.
  // These three whole days take in a rejection near local midnight on whichever side of the UTC
  // date it fell.
  const std::string from = isoTime(*day - std::chrono::hours(24)), to = isoTime(*day + std::chrono::hours(48));
  // One list serves both statements: the {day} subquery they share uses $1 to $4, and neither adds
  // a parameter of its own.
  const std::vector<Param> params = {text(ruc), text(fecha), text(from), text(to)};
  if (!c_->run(dayCfes_, params, &rows, &why) || !c_->run(dayAmounts_, params, &amounts, &why)) return out;
  for (const Row& r : rows) {
    DayCfe d;
    // The indexes follow the column order of kDayCfes, so a column added there anywhere but at the
    // end shifts the reads below.
    d.id = num(r, 0);
    d.tipo = static_cast<int>(num(r, 1));
    d.serie = str(r, 2);
    d.nro = static_cast<std::uint64_t>(num(r, 3));
    d.fecha = str(r, 4);
    d.sucursal = str(r, 5);
    d.moneda = str(r, 6);
    d.tipoCambio = str(r, 7);
    const std::optional<CfeState> state = cfeState(str(r, 8));
    if (!state) return {};  // a state this outbox does not know: the day cannot be summed
    d.state = *state;
    d.dgiState = str(r, 9);
    d.reasons = readReasons(str(r, 10));
    d.reportDay = str(r, 11);
    d.finalAt = str(r, 12);
    // A NULL here leaves the field at its default. kDayCfes joins the CFE's bytes just for such
    // rows, so the bytes read below are there when the flag was not stored.
    if (r.size() > 13 && r[13]) d.pagCta3ros = num(r, 13) != 0;
    d.encoding = str(r, 14);
    d.bytes = str(r, 15);
    if (r.size() > 16 && r[16]) d.amounts = readAmounts(*r[16]);
    out.push_back(std::move(d));
  }
  // Amounts can come from the CFE's own row, read above, or from cfe_amount, one row a name. The
  // second kind is matched by id to a position in out, and a row whose id is not in out is passed
  // over.
  std::unordered_map<std::int64_t, size_t> byId;
  for (size_t k = 0; k < out.size(); ++k) byId.emplace(out[k].id, k);
  for (const Row& a : amounts)
    if (auto found = byId.find(num(a, 0)); found != byId.end())
      out[found->second].amounts.push_back({str(a, 1), str(a, 2)});
  return out;
}

// Writes the report whole, replacing the one with the same ruc, fecha and secuencia. The state is
// stored as given: neither reportChangeAllowed nor a lease is consulted, unlike in applyReport.
bool SqlStore::putDailyReport(const DailyReport& r, std::string* why) {
  std::string reason;
  const std::string reasons = reasonsText(r.reasons);
  // kDueReports picks by next_at, so a report with no next time of its own counts as due from the
  // moment it was built.
  const std::string nextAt = r.nextAt.empty() ? r.builtAt : r.nextAt;
  const bool ok = c_->run(
      kPutReport,
      {text(r.ruc), text(r.fecha), integer(r.secuencia), bytes(r.bytes), text(stateText(r.state)), text(r.idReceptor),
       text(r.token), text(reasons), text(r.builtAt), text(r.sentAt), text(r.postedAt), text(nextAt), integer(r.tries),
       integer(r.doubt ? 1 : 0), text(r.lastError), integer(static_cast<std::int64_t>(r.cfes))},
      nullptr, &reason);
  if (!ok && why != nullptr) *why = reason;
  return ok;
}

// Inserts a report only if its ruc, fecha and secuencia are free, and returns the new row's id.
// Both a failure and a key already in use give nullopt; taken is true just for the second, so a
// caller can tell them apart.
std::optional<std::int64_t> SqlStore::addDailyReport(const DailyReport& r, bool* taken, std::string* why) {
  std::vector<Row> made;
  std::string reason;
  if (taken != nullptr) *taken = false;
  // The same time is stored as built_at and next_at, which makes the new report due at once.
  const std::string at = r.builtAt.empty() ? now() : r.builtAt;
  if (!c_->run(kAddReport,
               {text(r.ruc), text(r.fecha), integer(r.secuencia), bytes(r.bytes), text(at),
                integer(static_cast<std::int64_t>(r.cfes))},
               &made, &reason)) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  }
  // ON CONFLICT DO NOTHING returns no row when the key exists, so a statement that succeeded
  // without a row means the sequence is in use.
  if (made.empty()) {
    if (taken != nullptr) *taken = true;
    if (why != nullptr)
      *why = "the store holds a daily report of " + r.ruc + " for " + r.fecha + " with the sequence " +
             std::to_string(r.secuencia) + " already";
    return std::nullopt;
  }
  return num(made[0], 0);
}

std::vector<DailyReport> SqlStore::dailyReports(std::string_view ruc, std::string_view fecha) {
  std::vector<Row> rows;
  std::string why;
  std::vector<DailyReport> out;
  if (c_->run(reports_, {text(ruc), text(fecha)}, &rows, &why))
    for (const Row& r : rows)
      if (std::optional<DailyReport> d = reportOf(r)) out.push_back(std::move(*d));
  return out;
}

// Selects the due reports and leases them in one transaction, then reads them in full. An empty
// ruc takes every issuer's reports and a reportId of 0 takes any report. Until the commit nothing
// is claimed, so each earlier exit returns an empty list.
std::vector<DailyReport> SqlStore::claimReports(std::string_view worker, std::string_view nowText,
                                                std::string_view leaseUntil, std::string_view ruc,
                                                std::int64_t reportId, std::size_t limit) {
  std::vector<DailyReport> out;
  std::string why;
  std::vector<Row> due;
  {
    Tx tx(*c_);
    if (!tx.begin(&why) || !c_->run(dueReports_,
                                    {text(nowText), text(ruc), integer(ruc.empty() ? 0 : 1),
                                     integer(static_cast<std::int64_t>(limit)), integer(reportId)},
                                    &due, &why))
      return out;
    if (due.empty()) return out;
    for (const Row& r : due)
      if (!c_->run(kLeaseReport, {integer(num(r, 0)), text(worker), text(leaseUntil)}, nullptr, &why)) return out;
    if (!tx.commit(&why)) return out;
  }
  // The contents are read after the commit, so the row locks last no longer than the leasing. From
  // here the lease, not a lock, keeps other claims away.
  for (const Row& r : due) {
    std::vector<Row> rows;
    if (c_->run(reportById_, {integer(num(r, 0))}, &rows, &why) && !rows.empty())
      if (std::optional<DailyReport> d = reportOf(rows[0])) out.push_back(std::move(*d));
  }
  return out;
}

// Applies one transition and its attempt together or not at all. Each step runs only if those
// before it succeeded, so reason keeps the first failure.
bool SqlStore::applyReport(const ReportTransition& t, std::string* why) {
  std::string reason;
  Tx tx(*c_);
  auto flag = [](bool b) { return integer(b ? 1 : 0); };
  const std::string none;
  const std::string reasons = t.reasons ? reasonsText(*t.reasons) : none;
  std::vector<Row> changed;
  const std::string at = now();
  bool ok =
      tx.begin(&reason) && reportChangeAllowed(t.reportId, t.state, reason) &&
      c_->run(kApplyReport,
              {integer(t.reportId), text(stateText(t.state)), text(t.nextAt), integer(t.tries), flag(t.doubt), text(t.lastError),
               text(t.idReceptor.value_or(none)), flag(t.idReceptor.has_value()), text(t.postedAt.value_or(none)),
               flag(t.postedAt.has_value()), text(t.sentAt.value_or(none)), flag(t.sentAt.has_value()), text(reasons),
               flag(t.reasons.has_value()), text(t.leaseUntil), text(t.worker), flag(!t.worker.empty())},
              &changed, &reason);
  // The update matches on the id and, when a worker is named, on the lease's owner. No row back
  // means the change was not made, so the attempt must not be recorded either.
  if (ok && changed.empty()) {
    reason = "the daily report's lease is no longer " + t.worker + "'s";
    ok = false;
  }
  ok = ok && (!t.attempt || c_->run(kReportAttempt,
                                    {integer(t.reportId), text(at), text(t.attempt->action), text(t.attempt->outcome),
                                     text(t.attempt->detail), text(t.worker)},
                                    nullptr, &reason));
  ok = ok && tx.commit(&reason);
  if (!ok && why != nullptr) *why = reason;
  return ok;
}

bool SqlStore::reportChangeAllowed(std::int64_t id, ReportState to, std::string& why) {
  std::vector<Row> rows;
  if (!c_->run(reportStateOf_, {integer(id)}, &rows, &why)) return false;
  // A missing report passes this check, because the update that follows matches no row and
  // applyReport then fails there.
  if (rows.empty()) return true;
  const std::optional<ReportState> from = reportState(str(rows[0], 0));
  if (!from) {
    why = "the daily report's stored state \"" + str(rows[0], 0) + "\" is none this outbox knows";
    return false;
  }
  // A null from reportChange means the table of moves has no step between the two states.
  if (reportChange(*from, to) != nullptr) return true;
  why = "a daily report does not go from " + std::string(stateText(*from)) + " to " + std::string(stateText(to));
  return false;
}

// Gives one line an attempt, oldest first, as time, action and outcome. The colon and detail
// follow only when there is a detail.
std::vector<std::string> SqlStore::reportAttempts(std::string_view ruc, std::string_view fecha, int secuencia) {
  std::vector<Row> rows;
  std::string why;
  std::vector<std::string> out;
  if (c_->run(kReportAttempts, {text(ruc), text(fecha), integer(secuencia)}, &rows, &why))
    for (const Row& r : rows)
      out.push_back(str(r, 0) + " " + str(r, 1) + " " + str(r, 2) + (str(r, 3).empty() ? "" : ": " + str(r, 3)));
  return out;
}

}  // namespace xc::outbox::sql
