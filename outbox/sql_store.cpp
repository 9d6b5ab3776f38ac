// The store's issuers, CFEs and envelopes: each operation a few statements
// in one transaction.
#include "outbox/sql_store.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "formats/envelope.h"
#include "outbox/envelope_frame.h"
#include "outbox/sql_rows.h"
#include "outbox/sql_schema.h"
#include "outbox/sql_texts.h"

namespace xc::outbox::sql {

using formats::kMaxIdemisor;

SqlStore::SqlStore(std::unique_ptr<Connection> c) : c_(std::move(c)) {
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
  envelopeStateOf_ = statement(kEnvelopeStateOf, d);
  reportStateOf_ = statement(kReportStateOf, d);
}

bool SqlStore::migrate(std::string* why) { return sql::migrate(*c_, why); }

int SqlStore::schemaVersion() { return storedSchemaVersion(*c_); }

bool SqlStore::putIssuer(const Issuer& i, std::string* why) {
  std::string reason;
  const std::string at = now();
  const bool ok =
      c_->run(kPutIssuer, {text(i.ruc), text(i.certFile), text(i.passwordEnv), text(i.passwordFile), text(at)}, nullptr,
              &reason);
  if (!ok && why != nullptr) *why = reason;
  return ok;
}

std::vector<Issuer> SqlStore::issuers(std::string* why) {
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

bool SqlStore::setIssuerProblem(std::string_view ruc, std::string_view problem) {
  std::string why;
  return c_->run(kIssuerProblem, {text(ruc), text(problem)}, nullptr, &why);
}

std::optional<std::uint64_t> SqlStore::reserveIdemisor(std::string_view ruc, std::size_t count,
                                                       std::optional<std::uint64_t> first, std::string* why) {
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

bool SqlStore::setNextIdemisor(std::string_view ruc, std::uint64_t next, std::string* why) {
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
      *why = "the store may have given the numbers of " + std::string(ruc) + " up to " + std::to_string(*current - 1) +
             " already: its next number is " + std::to_string(*current) + " or more (it never goes back)";
    return false;
  }
  if (!c_->run(kNextIdemisor, {text(ruc), integer(static_cast<std::int64_t>(next))}, nullptr, &reason) ||
      !tx.commit(&reason)) {
    if (why != nullptr) *why = reason;
    return false;
  }
  return true;
}

// lockedNextIdemisor gives the issuer's next envelope number within the
// transaction begun, its row made when missing and locked.
std::optional<std::uint64_t> SqlStore::lockedNextIdemisor(std::string_view ruc, std::string& why) {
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

namespace {

// keyOf names a CFE by its issuer, type, series and number.
std::string keyOf(std::string_view ruc, std::string_view tipo, std::string_view serie, std::string_view nro) {
  std::string key(ruc);
  for (std::string_view part : {tipo, serie, nro}) (key += '\0') += part;
  return key;
}

}  // namespace

// The CFEs of one addCfes call: the first of each issuer, type, series and
// number is inserted; one given again is judged against it.
struct AddPlan {
  std::vector<std::string> keys;                       // each CFE's key
  std::unordered_map<std::string, size_t> firstOf;     // the first CFE of each key
  std::vector<size_t> inserted;                        // those first CFEs, in order
  std::unordered_map<std::string, std::int64_t> idOf;  // the keys kept by this call, their ids
  bool numbered = false;                               // the store has numbers of CAEs recorded
  std::unordered_map<std::string, std::string> annulled;  // the keys whose number was annulled, why

  explicit AddPlan(const std::vector<NewCfe>& cfes) : keys(cfes.size()) {
    for (size_t k = 0; k < cfes.size(); ++k) {
      const NewCfe& c = cfes[k];
      keys[k] = keyOf(c.ruc, std::to_string(c.tipo), c.serie, std::to_string(c.nro));
      if (firstOf.emplace(keys[k], k).second) inserted.push_back(k);
    }
  }
};

std::vector<AddOutcome> SqlStore::addCfes(const std::vector<NewCfe>& cfes) {
  std::vector<AddOutcome> out(cfes.size());
  std::string why;
  auto failAll = [&](const std::string& reason) {
    for (AddOutcome& o : out) o = {AddVerdict::kFailed, reason};
    return out;
  };
  Tx tx(*c_);
  if (!tx.begin(&why)) return failAll(why);
  const std::string at = now();
  AddPlan plan(cfes);
  if (!ensureIssuers(cfes, at, why) || !screenNumbers(cfes, plan, why) || !insertCfeRows(cfes, plan, at, why) ||
      !insertCfeBytesRows(cfes, plan, why) || !useNumbers(cfes, plan, at, why) || !judgeCfes(cfes, plan, out, why) ||
      !tx.commit(&why))
    return failAll(why);
  return out;
}

bool SqlStore::ensureIssuers(const std::vector<NewCfe>& cfes, const std::string& at, std::string& why) {
  std::vector<std::string> issuersMade;
  for (const NewCfe& cfe : cfes)
    if (std::find(issuersMade.begin(), issuersMade.end(), cfe.ruc) == issuersMade.end()) {
      if (!c_->run(kEnsureIssuer, {text(cfe.ruc), text(at)}, nullptr, &why)) return false;
      issuersMade.push_back(cfe.ruc);
    }
  return true;
}

bool SqlStore::insertCfeRows(const std::vector<NewCfe>& cfes, AddPlan& plan, const std::string& at, std::string& why) {
  std::vector<std::string> amounts(cfes.size());
  for (size_t k : plan.inserted) amounts[k] = amountsText(cfes[k].amounts);
  const std::string_view queued = stateText(CfeState::kQueued);
  for (size_t from = 0; from < plan.inserted.size();) {
    const size_t n = rowsOf(plan.inserted.size() - from);
    std::vector<Param> params;
    params.reserve(16 * n);
    for (size_t r = 0; r < n; ++r) {
      const size_t k = plan.inserted[from + r];
      const NewCfe& c = cfes[k];
      params.insert(
          params.end(),
          {text(c.ruc), integer(c.tipo), text(c.serie), integer(static_cast<std::int64_t>(c.nro)), text(c.fecha),
           text(c.sucursal), text(c.moneda), text(c.tipoCambio), text(c.tmstFirma), text(c.digest), text(c.encoding),
           text(at), text(queued), text(std::string_view(c.tmstFirma).substr(0, 10)), integer(c.pagCta3ros ? 1 : 0),
           text(amounts[k])});
    }
    std::vector<Row> rows;
    if (!c_->run(insertCfes(n), params, &rows, &why)) return false;
    for (const Row& r : rows) plan.idOf.emplace(keyOf(str(r, 1), str(r, 2), str(r, 3), str(r, 4)), num(r, 0));
    from += n;
  }
  return true;
}

bool SqlStore::insertCfeBytesRows(const std::vector<NewCfe>& cfes, const AddPlan& plan, std::string& why) {
  std::vector<std::pair<std::int64_t, const NewCfe*>> kept;
  for (size_t k : plan.inserted)
    if (auto id = plan.idOf.find(plan.keys[k]); id != plan.idOf.end()) kept.emplace_back(id->second, &cfes[k]);
  for (size_t from = 0; from < kept.size();) {
    const size_t n = rowsOf(kept.size() - from);
    std::vector<Param> params;
    params.reserve(2 * n);
    for (size_t r = 0; r < n; ++r)
      params.insert(params.end(), {integer(kept[from + r].first), bytes(kept[from + r].second->bytes)});
    if (!c_->run(insertCfeBytes(n), params, nullptr, &why)) return false;
    from += n;
  }
  return true;
}

// judgeCfes gives each CFE its verdict: kept now, or, for the others, the
// same bytes as the CFE held (a no-op) or a conflict.
bool SqlStore::judgeCfes(const std::vector<NewCfe>& cfes, const AddPlan& plan, std::vector<AddOutcome>& out,
                         std::string& why) {
  struct Held {
    std::string encoding, bytes, state;
  };
  std::unordered_map<std::string, Held> held;
  for (size_t k = 0; k < cfes.size(); ++k) {
    const NewCfe& cfe = cfes[k];
    const std::string& key = plan.keys[k];
    const size_t first = plan.firstOf.at(key);
    const bool keptNow = plan.idOf.count(key) != 0;
    if (auto annulled = plan.annulled.find(key); annulled != plan.annulled.end()) {
      out[k] = {AddVerdict::kConflict, "the number " + std::to_string(cfe.tipo) + " " + cfe.serie + " " +
                                           std::to_string(cfe.nro) + " of " + cfe.ruc + " was annulled (" +
                                           annulled->second + "): an annulled number is never used"};
      continue;
    }
    if (first == k && keptNow) {
      out[k] = {AddVerdict::kAdded, {}};
      continue;
    }
    auto found = held.find(key);
    if (found == held.end() && keptNow) {
      // Given before in this call, and kept now.
      const NewCfe& kept = cfes[first];
      found = held.emplace(key, Held{kept.encoding, kept.bytes, std::string(stateText(CfeState::kQueued))}).first;
    } else if (found == held.end()) {
      std::vector<Row> rows;
      if (!c_->run(kHeldCfe,
                   {text(cfe.ruc), integer(cfe.tipo), text(cfe.serie), integer(static_cast<std::int64_t>(cfe.nro))},
                   &rows, &why) ||
          rows.empty()) {
        if (why.empty()) why = "the store lost a CFE it held";
        return false;
      }
      found = held.emplace(key, Held{str(rows[0], 0), str(rows[0], 1), str(rows[0], 2)}).first;
    }
    const Held& h = found->second;
    if (h.bytes == cfe.bytes && h.encoding == cfe.encoding)
      out[k] = {AddVerdict::kAlreadyHeld, {}};
    else
      out[k] = {AddVerdict::kConflict, "the store holds another CFE " + std::to_string(cfe.tipo) + " " + cfe.serie +
                                           " " + std::to_string(cfe.nro) + " of " + cfe.ruc + " (" + h.state +
                                           "): a number is never used twice"};
  }
  return true;
}

// screenNumbers and useNumbers: the CFEs' numbers, when the store hands numbers
// out of CAEs.
bool SqlStore::screenNumbers(const std::vector<NewCfe>& cfes, AddPlan& plan, std::string& why) {
  std::vector<Row> any;
  if (!c_->run(kAnyNumber, {}, &any, &why)) return false;
  plan.numbered = !any.empty();
  if (!plan.numbered) return true;
  std::vector<size_t> kept;
  for (size_t k : plan.inserted) {
    const NewCfe& c = cfes[k];
    std::vector<Row> rows;
    if (!c_->run(kNumberState, {text(c.ruc), integer(c.tipo), text(c.serie), integer(static_cast<std::int64_t>(c.nro))}, &rows, &why))
      return false;
    if (!rows.empty() && str(rows[0], 0) == "annulled")
      plan.annulled.emplace(plan.keys[k], str(rows[0], 1));
    else
      kept.push_back(k);
  }
  plan.inserted = std::move(kept);
  return true;
}

bool SqlStore::useNumbers(const std::vector<NewCfe>& cfes, const AddPlan& plan, const std::string& at,
                          std::string& why) {
  if (!plan.numbered) return true;
  for (size_t k : plan.inserted) {
    auto id = plan.idOf.find(plan.keys[k]);
    if (id == plan.idOf.end()) continue;
    const NewCfe& c = cfes[k];
    if (!c_->run(kUseNumber,
                 {text(c.ruc), integer(c.tipo), text(c.serie), integer(static_cast<std::int64_t>(c.nro)), integer(id->second), text(at)},
                 nullptr, &why))
      return false;
  }
  return true;
}

BuildOutcome SqlStore::buildEnvelope(std::string_view ruc, std::size_t maxCfes, const ComposeEnvelope& compose) {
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
    cfes.push_back({num(r, 0), static_cast<int>(num(r, 1)), str(r, 2), static_cast<std::uint64_t>(num(r, 3)), str(r, 4),
                    str(r, 5)});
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

std::optional<std::size_t> SqlStore::requeueHeld(std::string_view ruc, std::string* why) {
  std::vector<Row> rows;
  std::string reason;
  if (!c_->run(kRequeueHeld, {text(ruc), integer(ruc.empty() ? 0 : 1)}, &rows, &reason)) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  }
  return rows.size();
}

std::vector<std::string> SqlStore::issuersWithQueuedCfes() {
  std::vector<Row> rows;
  std::string why;
  std::vector<std::string> out;
  if (c_->run(kQueuedIssuers, {}, &rows, &why))
    for (const Row& r : rows) out.push_back(str(r, 0));
  return out;
}

std::vector<ClaimedEnvelope> SqlStore::claim(std::string_view worker, std::string_view nowText,
                                             std::string_view leaseUntil, std::string_view ruc, std::size_t limit) {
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
    const std::optional<EnvelopeState> state = envelopeState(str(e, 3));
    if (!state) continue;  // a state this outbox does not know: left as it is, status shows it
    c.state = *state;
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
    bool known = true;
    for (const Row& f : cfes) {
      const std::optional<CfeState> cfe = cfeState(str(f, 5));
      known = known && cfe.has_value();
      if (cfe)
        c.cfes.push_back({num(f, 0), static_cast<int>(num(f, 1)), static_cast<int>(num(f, 2)), str(f, 3),
                          static_cast<std::uint64_t>(num(f, 4)), *cfe});
    }
    if (known) out.push_back(std::move(c));
  }
  return out;
}

bool SqlStore::renewLease(std::int64_t envelopeId, std::string_view worker, std::string_view leaseUntil) {
  std::vector<Row> rows;
  std::string why;
  return c_->run(kRenew, {integer(envelopeId), text(worker), text(leaseUntil)}, &rows, &why) && !rows.empty();
}

bool SqlStore::apply(const Transition& t, std::string* why) {
  std::string reason;
  const bool ok = applyOnce(t, reason);
  if (!ok && why != nullptr) *why = reason;
  return ok;
}

bool SqlStore::applyOnce(const Transition& t, std::string& why) {
  Tx tx(*c_);
  if (!tx.begin(&why)) return false;
  const std::string at = now();
  if (!envelopeChangeAllowed(t.envelopeId, t.state, why)) return false;
  const bool closing = !isOpenEnvelopeState(t.state);
  const std::string reasons = reasonsText(t.reasons);
  auto flag = [](bool b) { return integer(b ? 1 : 0); };
  const std::string none;
  std::vector<Row> changed;
  if (!c_->run(kApply,
               {integer(t.envelopeId),
                text(stateText(t.state)),
                text(t.nextAt),
                integer(t.tries),
                flag(t.delivered),
                flag(t.doubt),
                text(t.lastError),
                text(t.idReceptor.value_or(none)),
                flag(t.idReceptor.has_value()),
                text(t.token.value_or(none)),
                flag(t.token.has_value()),
                text(t.fechahora.value_or(none)),
                flag(t.fechahora.has_value()),
                text(t.postedAt.value_or(none)),
                flag(t.postedAt.has_value()),
                text(reasons),
                flag(!t.reasons.empty()),
                text(t.leaseUntil),
                flag(closing),
                text(at),
                text(t.worker),
                flag(!t.worker.empty())},
               &changed, &why))
    return false;
  if (changed.empty()) {
    why = "the envelope's lease is no longer " + t.worker + "'s";
    return false;
  }
  if (!writeCfeResults(t, at, why)) return false;
  if (t.heldCfesState && !c_->run(kHoldCfes, {integer(t.envelopeId), text(stateText(*t.heldCfesState))}, nullptr, &why))
    return false;
  if (t.requeueCfes && !c_->run(kRequeueEnvelopeCfes, {integer(t.envelopeId)}, nullptr, &why)) return false;
  if (t.attempt && !c_->run(kAttempt,
                            {integer(t.envelopeId), text(at), text(t.attempt->action), text(t.attempt->outcome),
                             text(t.attempt->detail), text(t.worker)},
                            nullptr, &why))
    return false;
  return tx.commit(&why);
}

bool SqlStore::writeCfeResults(const Transition& t, const std::string& at, std::string& why) {
  const std::string none;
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
                      {integer(t.envelopeId), text(stateText(r.state)), text(r.dgiState), text(rt), text(finalAt),
                       integer(r.ordinal), integer(r.ordinal + static_cast<int>(end - k) - 1), text(r.basis)},
                      nullptr, &why)
            : c_->run(kCfeResult,
                      {integer(r.cfeId), text(stateText(r.state)), text(r.dgiState), text(rt), text(finalAt),
                       integer(t.envelopeId), text(r.basis)},
                      nullptr, &why);
    if (!ok) return false;
    k = end;
  }
  return true;
}

bool SqlStore::envelopeChangeAllowed(std::int64_t id, EnvelopeState to, std::string& why) {
  std::vector<Row> rows;
  if (!c_->run(envelopeStateOf_, {integer(id)}, &rows, &why)) return false;
  if (rows.empty()) return true;
  const std::optional<EnvelopeState> from = envelopeState(str(rows[0], 0));
  if (!from) {
    why = "the envelope's stored state \"" + str(rows[0], 0) + "\" is none this outbox knows";
    return false;
  }
  if (envelopeChange(*from, to) != nullptr) return true;
  why = "an envelope does not go from " + std::string(stateText(*from)) + " to " + std::string(stateText(to));
  return false;
}

std::size_t SqlStore::reapDeadLeases(std::string_view host, const std::function<bool(long)>& alive,
                                     std::string_view nowText) {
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
