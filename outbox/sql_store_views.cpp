// What the store shows: the work pending, the status, the histories of
// envelopes and CFEs.
#include "outbox/sql_rows.h"
#include "outbox/sql_store.h"
#include "outbox/sql_texts.h"

namespace xc::outbox::sql {

// Answers questions about the store without changing it. pending sums up the work left and when
// the next of it falls due, status gathers counts and capped lists, and the rest tell the history
// of an envelope or a CFE from its recorded attempts. An empty ruc means every issuer, except in
// attempts: the statements get the ruc with a flag of 0 or 1 that turns the filter off or on.
// Where the result is optional, nullopt stands for a failed read and an empty list for nothing
// found.
std::optional<PendingWork> SqlStore::pending(std::string_view ruc) {
  std::vector<Row> queued, open, reports;
  std::string why;
  const std::vector<Param> filter = {text(ruc), integer(ruc.empty() ? 0 : 1)};
  // A COUNT without GROUP BY gives one row even for an empty table, so a result without rows is
  // treated as a failure, not as zero.
  if (!c_->run(kQueuedCount, filter, &queued, &why) || !c_->run(openCount_, filter, &open, &why) ||
      !c_->run(openReportCount_, filter, &reports, &why) || queued.empty() || open.empty() || reports.empty())
    return std::nullopt;
  PendingWork p;
  p.queuedCfes = static_cast<std::size_t>(num(queued[0], 0));
  p.openEnvelopes = static_cast<std::size_t>(num(open[0], 0));
  p.openReports = static_cast<std::size_t>(num(reports[0], 0));
  // Column 1 is the earliest time an open envelope can be taken, with its lease allowed for.
  // Queued CFEs carry no such time and count only in queuedCfes.
  p.nextAt = str(open[0], 1);
  const std::string& reportAt = str(reports[0], 1);
  // Times are compared as text, which works because they share one ISO shape. With envelopes next
  // at 10:05 and reports at 10:02, the result is 10:02; an empty time means there is none and must
  // not win as the smallest text.
  if (!reportAt.empty() && (p.nextAt.empty() || reportAt < p.nextAt)) p.nextAt = reportAt;
  return p;
}

// Runs every statement first and fills the result only if all of them succeed. The limit cuts the
// lists but not the counts: with a limit of 20 and 57 CFEs rejected or held, 20 are listed and
// cfesNeedingUser is 57.
std::optional<StatusData> SqlStore::status(std::string_view ruc, std::size_t limit, std::string* why) {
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
  // issuers takes no ruc, so the filter the statements apply in SQL is applied here by hand.
  for (Issuer& i : issuers(&reason))
    if (ruc.empty() || i.ruc == ruc) s.issuers.push_back(std::move(i));
  // The fields are filled by position, so the columns of kAttentionCfes and the members of the
  // struct must keep the same order.
  for (const Row& r : cfes)
    s.cfes.push_back({str(r, 0), static_cast<int>(num(r, 1)), str(r, 2), static_cast<std::uint64_t>(num(r, 3)),
                      str(r, 4), str(r, 5), readReasons(str(r, 6)), static_cast<std::uint64_t>(num(r, 7))});
  s.cfesNeedingUser = cfeCount.empty() ? 0 : static_cast<std::size_t>(num(cfeCount[0], 0));
  // One reader serves open and burnt envelopes, because kOpenEnvelopes and kBurntEnvelopes select
  // the same eleven columns in the same order. A change to one needs the same change in the other
  // and here.
  auto envelopeOf = [](const Row& r) {
    return EnvelopeAttention{str(r, 0),
                             static_cast<std::uint64_t>(num(r, 1)),
                             str(r, 2),
                             static_cast<std::size_t>(num(r, 3)),
                             static_cast<int>(num(r, 4)),
                             num(r, 5) != 0,
                             str(r, 6),
                             str(r, 7),
                             str(r, 8),
                             str(r, 9),
                             str(r, 10)};
  };
  for (const Row& r : envelopes) s.envelopes.push_back(envelopeOf(r));
  for (const Row& r : burnt) s.burnt.push_back(envelopeOf(r));
  s.openEnvelopes = openCount.empty() ? 0 : static_cast<std::size_t>(num(openCount[0], 0));
  for (const Row& r : reports) {
    std::optional<DailyReport> d = reportOf(r);
    if (!d) continue;  // a state this outbox does not know
    // The shared column list brings the report's bytes along; they are dropped so that the status
    // does not carry each report's contents.
    d->bytes.clear();
    s.reports.push_back(std::move(*d));
  }
  s.openReports = reportCount.empty() ? 0 : static_cast<std::size_t>(num(reportCount[0], 0));
  return s;
}

// Needs the exact issuer, as there is no flag here to widen the search. Lines come oldest first,
// with the detail after a colon when there is one.
std::vector<std::string> SqlStore::attempts(std::string_view ruc, std::uint64_t idemisor) {
  std::vector<Row> rows;
  std::string why;
  std::vector<std::string> out;
  if (c_->run(kAttempts, {text(ruc), integer(static_cast<std::int64_t>(idemisor))}, &rows, &why))
    for (const Row& r : rows)
      out.push_back(str(r, 0) + " " + str(r, 1) + " " + str(r, 2) + (str(r, 3).empty() ? "" : ": " + str(r, 3)));
  return out;
}

// Each issuer numbers its own envelopes, so without a ruc one number can match several, and the
// result is a list ordered by issuer.
std::optional<std::vector<EnvelopeHistory>> SqlStore::envelopeHistory(std::string_view ruc, std::uint64_t idemisor,
                                                                      std::string* why) {
  std::vector<Row> rows;
  std::string reason;
  std::vector<EnvelopeHistory> out;
  if (!c_->run(kEnvelopesNumbered,
               {integer(static_cast<std::int64_t>(idemisor)), text(ruc), integer(ruc.empty() ? 0 : 1)}, &rows,
               &reason)) {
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
    // Column 0 is the row's id, used just to fetch the attempts and not shown in the history.
    if (!c_->run(kEnvelopeAttempts, {integer(num(r, 0))}, &attempts, &reason)) {
      if (why != nullptr) *why = reason;
      return std::nullopt;
    }
    for (const Row& a : attempts) h.attempts.push_back({str(a, 0), h.idemisor, str(a, 1), str(a, 2), str(a, 3)});
    out.push_back(std::move(h));
  }
  return out;
}

// Finds the CFE by type, series and number, for one issuer or for all. Its attempts are those of
// each envelope it is recorded as having travelled in, not just the present one.
std::optional<std::vector<CfeHistory>> SqlStore::cfeHistory(std::string_view ruc, int tipo, std::string_view serie,
                                                            std::uint64_t nro, std::string* why) {
  std::vector<Row> rows;
  std::string reason;
  std::vector<CfeHistory> out;
  if (!c_->run(kCfesNamed,
               {integer(tipo), text(serie), integer(static_cast<std::int64_t>(nro)), text(ruc),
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
    h.basis = str(r, 10);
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

}  // namespace xc::outbox::sql
