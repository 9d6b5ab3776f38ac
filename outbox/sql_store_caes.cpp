// The store's CAEs and the numbers they hand out: each operation a few
// statements in one transaction, the CAEs' rows locked while a number is
// taken.
#include <charconv>

#include "outbox/sql_rows.h"
#include "outbox/sql_store.h"
#include "outbox/sql_texts.h"

namespace xc::outbox::sql {
namespace {

// Binds an unsigned number as the signed 64-bit integer the statements take. The value must not
// exceed 9223372036854775807, or it would not come back from its column as the same number.
std::int64_t big(std::uint64_t v) { return static_cast<std::int64_t>(v); }
// Reads a column back as unsigned. A negative stored value becomes 0 here instead of wrapping to a
// huge number in the range comparisons and the subtraction of caes.
std::uint64_t unsignedNum(const Row& r, std::size_t i) {
  const std::int64_t v = num(r, i);
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Wording shared by the reasons of addCae and takeNumbers, so that a series is named the same way
// in both.
std::string seriesName(std::string_view ruc, int tipo, std::string_view serie) {
  return "type " + std::to_string(tipo) + " series " + std::string(serie) + " of " + std::string(ruc);
}

// The words "the number " at the front are 11 characters long, and useNumber cuts exactly that
// many off to reuse the rest after "no CFE". Changing this prefix means changing that count too.
std::string numberName(std::string_view ruc, int tipo, std::string_view serie, std::uint64_t nro) {
  return "the number " + std::to_string(tipo) + " " + std::string(serie) + " " + std::to_string(nro) + " of " +
         std::string(ruc);
}

// The pid of a taker's name HOST:PID:TAG on `host`; 0 when it is another
// host's or no such name.
long pidOn(std::string_view taker, std::string_view host) {
  // With no colon at all, first is npos and first + 1 wraps to 0, so the second search is still
  // well defined and also finds nothing.
  const size_t first = taker.find(':'), second = taker.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos || taker.substr(0, first) != host) return 0;
  long pid = 0;
  auto [end, ec] = std::from_chars(taker.data() + first + 1, taker.data() + second, pid);
  // The whole text between the two colons must be a positive number. For host "a", "a:4312:x"
  // gives 4312, while "a:43z:x" gives 0 because parsing stops before the second colon. Zero can
  // thus serve as "not ours to judge" in annulAbandoned.
  return ec != std::errc() || end != taker.data() + second || pid <= 0 ? 0 : pid;
}

}  // namespace

// Works inside the caller's transaction and never commits, so caes and takeNumbers must commit for
// the annulments to last. On a failed statement it returns false at once, and the caller then
// gives up the whole transaction.
bool SqlStore::annulExpired(std::string_view today, std::string& why) {
  std::vector<Row> rows;
  if (!c_->run(statement(kExpiredCaes, c_->dialect()), {text(today)}, &rows, &why)) return false;
  const std::string at = now();
  for (const Row& r : rows) {
    const std::string reason = "its CAE expired on " + str(r, 6) + " with the numbers left";
    const std::string_view annulled = "annulled";
    // One row records the entire remainder as a range, from column 4 to column 5, rather than one
    // row for each number. The CAE is then advanced to one past its last number: if 41-100 were
    // left, next becomes 101 and caes computes nothing left. Both statements belong together,
    // otherwise numbers would be annulled and still on offer.
    if (!c_->run(kInsertNumber,
                 {text(str(r, 1)), integer(num(r, 2)), text(str(r, 3)), integer(num(r, 4)), integer(num(r, 5)),
                  integer(num(r, 0)), text(annulled), text(""), text(at), text(at), text(reason)},
                 nullptr, &why) ||
        !c_->run(kAdvanceCae, {integer(num(r, 0)), integer(num(r, 5) + 1)}, nullptr, &why))
      return false;
  }
  return true;
}

// The checks run from cheapest answer to insert: issuer, same NA, overlapping range. Only kAdded
// follows a commit; the other verdicts return before anything is written or when the insert made
// no row. When a statement fails, the outcome returned is the default one with its reason filled
// in.
CaeOutcome SqlStore::addCae(const KeptCae& cae) {
  CaeOutcome out;
  Tx tx(*c_);
  std::vector<Row> issuers, same, overlap, made;
  if (!tx.begin(&out.why) || !c_->run(kIssuerCount, {text(cae.ruc)}, &issuers, &out.why) ||
      !c_->run(kCaeByNa, {text(cae.na)}, &same, &out.why))
    return out;
  const std::string name = "the CAE NA " + cae.na + " (" + seriesName(cae.ruc, cae.tipo, cae.serie) + ", " +
                           std::to_string(cae.desde) + "-" + std::to_string(cae.hasta) + ")";
  // The refusal needs a first count above zero, so a store whose first count is still zero accepts
  // a CAE for any issuer.
  if (!issuers.empty() && num(issuers[0], 0) > 0 && num(issuers[0], 1) == 0)
    return {CaeVerdict::kRefused, name + " is not of an issuer this store works"};
  // Adding the same CAE twice is harmless: if issuer, type, series and both ends of the range
  // agree, the answer is kAlreadyKept. The same NA with any of these different is refused. This
  // must come before the overlap check, since a CAE added again covers its own range and would be
  // refused there.
  if (!same.empty()) {
    const Row& r = same[0];
    if (str(r, 0) == cae.ruc && num(r, 1) == cae.tipo && str(r, 2) == cae.serie && unsignedNum(r, 3) == cae.desde &&
        unsignedNum(r, 4) == cae.hasta)
      return {CaeVerdict::kAlreadyKept, {}};
    return {CaeVerdict::kRefused, name + ": the store keeps another CAE numbered " + cae.na};
  }
  if (!c_->run(kCaeOverlap,
               {text(cae.ruc), integer(cae.tipo), text(cae.serie), integer(big(cae.desde)), integer(big(cae.hasta))},
               &overlap, &out.why))
    return out;
  if (!overlap.empty())
    return {CaeVerdict::kRefused, name + " overlaps the CAE NA " + str(overlap[0], 0) + " kept (" +
                                      str(overlap[0], 1) + "-" + str(overlap[0], 2) + "): a number is never used twice"};
  if (!c_->run(kInsertCae,
               {text(cae.ruc), integer(cae.tipo), text(cae.serie), text(cae.na), integer(big(cae.desde)),
                integer(big(cae.hasta)), text(cae.fa), text(cae.fvd), bytes(cae.document), text(now())},
               &made, &out.why))
    return out;
  // An insert that returns no row is answered like the NA conflict above, so kAdded is given only
  // for a row really made.
  if (made.empty()) return {CaeVerdict::kRefused, name + ": the store keeps another CAE numbered " + cae.na};
  if (!tx.commit(&out.why)) return out;
  return {CaeVerdict::kAdded, {}};
}

// Although it reads, this method also writes: expired remainders are recorded first, in the same
// transaction, so that the counts read afterwards already include them as annulled. That is why it
// needs the commit before it returns anything.
std::optional<std::vector<CaeUse>> SqlStore::caes(std::string_view ruc, std::string_view today, std::string* why) {
  std::string reason;
  std::vector<Row> rows;
  Tx tx(*c_);
  if (!tx.begin(&reason) || !annulExpired(today, reason) ||
      !c_->run(kCaes, {text(ruc), integer(ruc.empty() ? 0 : 1)}, &rows, &reason) || !tx.commit(&reason)) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  }
  std::vector<CaeUse> out;
  for (const Row& r : rows) {
    CaeUse u;
    u.cae = {str(r, 1), static_cast<int>(num(r, 2)), str(r, 3), str(r, 4), unsignedNum(r, 5), unsignedNum(r, 6),
             str(r, 7), str(r, 8), {}};
    u.next = unsignedNum(r, 9);
    u.addedAt = str(r, 10);
    u.used = unsignedNum(r, 11);
    u.taken = unsignedNum(r, 12);
    u.annulled = unsignedNum(r, 13);
    // The next number is itself still free, hence the + 1: with next 41 and hasta 100, 60 are
    // left. Once next is 101 the test gives 0, where the unsigned subtraction would wrap.
    u.left = u.next <= u.cae.hasta ? u.cae.hasta - u.next + 1 : 0;
    out.push_back(std::move(u));
  }
  return out;
}

// Asks takeNumbers for a single number. An empty result covers both a database failure and a
// series with no number left; the text in `why` tells them apart.
std::optional<TakenNumber> SqlStore::takeNumber(std::string_view ruc, int tipo, std::string_view serie,
                                                std::string_view today, std::string_view taker, std::string* why) {
  std::vector<TakenNumber> taken = takeNumbers(ruc, tipo, serie, today, taker, 1, why);
  if (taken.empty()) return std::nullopt;
  return std::move(taken.front());
}

// A database failure yields an empty vector and no commit, even if some numbers were already
// picked. Running out of numbers is different: those found are committed and returned, with `why`
// set, so callers must compare the size with `count`. A count of 0 still records expired
// remainders.
std::vector<TakenNumber> SqlStore::takeNumbers(std::string_view ruc, int tipo, std::string_view serie,
                                               std::string_view today, std::string_view taker, std::size_t count,
                                               std::string* why) {
  std::string reason;
  std::vector<TakenNumber> out;
  auto fail = [&](std::string text) -> std::vector<TakenNumber> {
    if (why != nullptr) *why = std::move(text);
    return {};
  };
  Tx tx(*c_);
  if (!tx.begin(&reason) || !annulExpired(today, reason)) return fail(reason);
  const std::string at = now();
  std::string none;
  while (out.size() < count) {
    std::vector<Row> rows;
    // The query is repeated for each number because the previous turn advanced a CAE in this same
    // transaction; rows read earlier would offer the number just taken again.
    if (!c_->run(statement(kCaesInForce, c_->dialect()), {text(ruc), integer(tipo), text(serie), text(today)}, &rows,
                 &reason))
      return fail(reason);
    // The lowest number left, of the CAE of the lowest range first; a number
    // the store holds a CFE of already (kept without taking it) is recorded
    // used by that CFE and passed over.
    bool took = false;
    for (const Row& r : rows) {
      const std::int64_t caeId = num(r, 0), hasta = num(r, 3);
      std::int64_t next = num(r, 5);
      // For example, with next at 7 and CFEs already held for 7 and 8, both are recorded used and
      // linked to their CFEs, the loop stops at 9, and the CAE is later advanced to 10.
      for (; next <= hasta; ++next) {
        std::vector<Row> held;
        if (!c_->run(kCfeIdOf, {text(ruc), integer(tipo), text(serie), integer(next)}, &held, &reason))
          return fail(reason);
        if (held.empty()) break;
        const std::string_view used = "used";
        if (!c_->run(kInsertNumber,
                     {text(ruc), integer(tipo), text(serie), integer(next), integer(next), integer(caeId), text(used),
                      text(taker), text(at), text(at), text("")},
                     nullptr, &reason) ||
            !c_->run(kSetNumberCfe, {text(ruc), integer(tipo), text(serie), integer(next), integer(num(held[0], 0))},
                     nullptr, &reason))
          return fail(reason);
      }
      // Every remaining number of this CAE was passed over. Its position is saved only if it
      // moved, and the search goes on with the next CAE in force.
      if (next > hasta) {
        if (next != num(r, 5) && !c_->run(kAdvanceCae, {integer(caeId), integer(next)}, nullptr, &reason))
          return fail(reason);
        continue;
      }
      TakenNumber t{std::string(ruc), tipo, std::string(serie), static_cast<std::uint64_t>(next), str(r, 1),
                    unsignedNum(r, 2), unsignedNum(r, 3), str(r, 4)};
      const std::string_view taken = "taken";
      // Advancing to next + 1 also covers the numbers passed over before it, which need no advance
      // of their own.
      if (!c_->run(kAdvanceCae, {integer(caeId), integer(next + 1)}, nullptr, &reason) ||
          !c_->run(kInsertNumber,
                   {text(ruc), integer(tipo), text(serie), integer(next), integer(next), integer(caeId), text(taken),
                    text(taker), text(at), text(""), text("")},
                   nullptr, &reason))
        return fail(reason);
      out.push_back(std::move(t));
      took = true;
      break;
    }
    if (took) continue;
    // No more: the expired remainders and the numbers passed over as used
    // are recorded all the same, with those taken.
    none = rows.empty() ? "no CAE of " + seriesName(ruc, tipo, serie) + " is in force on " + std::string(today) +
                              ": add DGI's CAE (xcrypto cae add)"
                        : "no CAE of " + seriesName(ruc, tipo, serie) + " in force on " + std::string(today) +
                              " has a number left (" + std::to_string(rows.size()) +
                              " in force, every number handed out): add DGI's next CAE (xcrypto cae add)";
    break;
  }
  if (!tx.commit(&reason)) return fail(reason);
  if (out.size() < count && why != nullptr) *why = none;
  return out;
}

// Links a taken number to its CFE, so the CFE must already be in the store. False has three
// causes, told apart by `why`: a failed statement, no such CFE, or a number that is not in the
// taken state.
bool SqlStore::useNumber(std::string_view ruc, int tipo, std::string_view serie, std::uint64_t nro, std::string* why) {
  std::string reason;
  std::vector<Row> cfe, used;
  Tx tx(*c_);
  if (!tx.begin(&reason) ||
      !c_->run(kCfeIdOf, {text(ruc), integer(tipo), text(serie), integer(big(nro))}, &cfe, &reason)) {
    if (why != nullptr) *why = reason;
    return false;
  }
  if (cfe.empty()) {
    if (why != nullptr) *why = "the store keeps no CFE " + numberName(ruc, tipo, serie, nro).substr(11);
    return false;
  }
  // The commit is tried only when a row changed. With no row changed there is nothing to keep, and
  // the method goes on to report that the number is not taken.
  if (!c_->run(kUseNumber,
               {text(ruc), integer(tipo), text(serie), integer(big(nro)), integer(num(cfe[0], 0)), text(now())}, &used,
               &reason) ||
      (!used.empty() && !tx.commit(&reason))) {
    if (why != nullptr) *why = reason;
    return false;
  }
  if (used.empty() && why != nullptr) *why = numberName(ruc, tipo, serie, nro) + " is not taken";
  return !used.empty();
}

// Unlike useNumber it looks for no CFE; the statement itself decides by returning a row or none.
// `reasonGiven` is stored with the number, while the local `reason` carries database errors.
bool SqlStore::annulNumber(std::string_view ruc, int tipo, std::string_view serie, std::uint64_t nro,
                           std::string_view reasonGiven, std::string* why) {
  std::string reason;
  std::vector<Row> annulled;
  Tx tx(*c_);
  if (!tx.begin(&reason) ||
      !c_->run(kAnnulNumber,
               {text(ruc), integer(tipo), text(serie), integer(big(nro)), text(now()), text(reasonGiven)}, &annulled,
               &reason) ||
      (!annulled.empty() && !tx.commit(&reason))) {
    if (why != nullptr) *why = reason;
    return false;
  }
  if (annulled.empty() && why != nullptr) *why = numberName(ruc, tipo, serie, nro) + " is not taken";
  return !annulled.empty();
}

// Annuls what ended processes of this host took and did not use. All takers are handled in one
// transaction, so a failure at any of them leaves none of the annulments committed.
std::optional<std::size_t> SqlStore::annulAbandoned(std::string_view host, const std::function<bool(long)>& alive,
                                                    std::string* why) {
  std::string reason;
  std::vector<Row> takers;
  std::size_t count = 0;
  Tx tx(*c_);
  if (!tx.begin(&reason) || !c_->run(kTakers, {}, &takers, &reason)) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  }
  const std::string at = now();
  for (const Row& r : takers) {
    const std::string& taker = str(r, 0);
    const long pid = pidOn(taker, host);
    // A taker on another host, or one whose name holds no pid, is skipped, because `alive` can
    // only judge processes of this host.
    if (pid == 0 || alive(pid)) continue;
    std::vector<Row> annulled;
    if (!c_->run(kAnnulTakenBy,
                 {text(taker), text(at), text("taken by " + taker + ", which ended before a CFE was kept with it")},
                 &annulled, &reason)) {
      if (why != nullptr) *why = reason;
      return std::nullopt;
    }
    count += annulled.size();
  }
  if (!tx.commit(&reason)) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  }
  return count;
}

// Only reads, and does not call annulExpired: the remainder of an expired CAE shows up once a call
// that does, such as caes or takeNumbers, has committed it. An empty list means nothing matched,
// and nullopt a failed query.
std::optional<std::vector<AnnulledNumbers>> SqlStore::annulledNumbers(std::string_view ruc, std::string_view from,
                                                                      std::string_view to, std::string* why) {
  std::string reason;
  std::vector<Row> rows;
  if (!c_->run(kAnnulledNumbers, {text(ruc), text(from), text(to)}, &rows, &reason)) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  }
  std::vector<AnnulledNumbers> out;
  for (const Row& r : rows)
    out.push_back({static_cast<int>(num(r, 0)), str(r, 1), unsignedNum(r, 2), unsignedNum(r, 3), str(r, 4), str(r, 5)});
  return out;
}

}  // namespace xc::outbox::sql
