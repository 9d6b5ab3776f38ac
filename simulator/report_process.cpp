/*
 * Sets a daily report against the CFEs received and words each difference as one line of text.
 * processReport groups the records by type, adding up their amounts, then walks the report types
 * in the order of their table and lets compareType judge one at a time. Nothing is kept between
 * calls, and an empty list is the sign of agreement.
 */
#include "simulator/report_process.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace dgi {
namespace {

namespace f = xc::formats;

// At most this many CFEs are named of one type's ranges; the rest counted.
constexpr std::size_t kNamedPerType = 3;

// Has no value unless the whole text is one number, so a malformed type is told apart from type 0.
std::optional<int> typeOf(std::string_view text) {
  int out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// A number beyond 4294967295 does not fit and has no value; compareType then counts that CFE as
// outside the report's ranges.
std::optional<std::uint32_t> numberOf(std::string_view text) {
  std::uint32_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// amountsOf reads CfeRecord::amounts; no value when it holds none.
std::optional<f::Amounts> amountsOf(std::string_view text) {
  f::Amounts out{};
  std::size_t k = 0;
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    const std::string_view one = text.substr(0, blank);
    // Stops before a surplus amount would be written past the end of the array.
    if (k == out.size()) return std::nullopt;
    auto [end, ec] = std::from_chars(one.data(), one.data() + one.size(), out[k]);
    if (one.empty() || ec != std::errc() || end != one.data() + one.size()) return std::nullopt;
    ++k;
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  }
  // Too few amounts count as unknown, the empty text included, so a partial record is not summed
  // as if the rest were zero.
  if (k != out.size()) return std::nullopt;
  return out;
}

// Both ends of a range belong to it, and the series must match exactly.
bool within(const std::vector<f::NumberRange>& ranges, std::string_view serie, std::uint32_t nro) {
  for (const f::NumberRange& r : ranges)
    if (r.serie == serie && nro >= r.desde && nro <= r.hasta) return true;
  return false;
}

// Counts in 64 bits so that a full 32-bit range does not wrap. A range from 1 to 50 gives 50, a
// reversed one nothing, and overlapping ranges are counted once for each.
std::uint64_t numbersIn(const std::vector<f::NumberRange>& ranges) {
  std::uint64_t n = 0;
  for (const f::NumberRange& r : ranges)
    if (r.hasta >= r.desde) n += std::uint64_t{r.hasta} - r.desde + 1;
  return n;
}

// What the service received of one type.
struct Received {
  // Points into the vector given to processReport, so a Received must not outlive that call.
  std::vector<const CfeRecord*> cfes;
  f::Amounts sums{};
  // One record with unreadable amounts makes the type's sum incomplete, so it switches off the
  // amount comparison for the whole type.
  bool amountsKnown = true;
};

void compareType(const f::ReportType& type, const f::TypeSummary& summary, const Received& got,
                 std::string_view fecha, std::vector<std::string>& out) {
  const std::string name(type.element);
  const std::string tipo = std::to_string(type.tipo);
  const std::uint64_t emitted = type.contingency ? summary.cantCfcEmi : summary.cantDocsEmi;
  if (emitted != got.cfes.size())
    out.push_back(name + (type.contingency ? " CantCFCEmi: " : " CantDocsEmi: ") + std::to_string(emitted) +
                  " in the report, " + std::to_string(got.cfes.size()) + " CFEs of type " + tipo +
                  " received signed " + std::string(fecha));
  if (type.montos == f::MontosKind::kFyT && got.amountsKnown) {
    f::Amounts reported{};
    for (const f::MontosItem& item : summary.montos)
      for (std::size_t k = 0; k < reported.size(); ++k) reported[k] += item.amounts[k];
    for (const f::AmountField& field : f::kAmountFields) {
      const std::size_t k = f::amountIndex(field.amount);
      if (reported[k] != got.sums[k])
        out.push_back(name + " " + std::string(field.report) + ": " + f::formatAmount(reported[k]) +
                      " in the report, " + f::formatAmount(got.sums[k]) + " summed from the CFEs received");
    }
  }
  // Contingency types end here: their count has been compared, their number ranges are not.
  if (type.contingency) return;
  std::size_t outside = 0;
  std::string named;
  for (const CfeRecord* c : got.cfes) {
    const std::optional<std::uint32_t> nro = numberOf(c->nro);
    const bool used = nro && within(summary.rngDocsUtil, c->serie, *nro);
    const bool annulled = nro && within(summary.rngDocsAnulados, c->serie, *nro);
    // A number listed as used and also as annulled still counts as a finding.
    if (used && !annulled) continue;
    // The counter goes up for each finding but only the first three are named: with 5 outside, the
    // line names three and ends with "and 2 more".
    if (++outside <= kNamedPerType)
      named += (named.empty() ? "" : ", ") + c->serie + " " + c->nro + (annulled ? " (annulled)" : "");
  }
  if (outside > 0)
    out.push_back(name + " RngDocsUtil: " + named + (outside > kNamedPerType ? " and " + std::to_string(outside - kNamedPerType) + " more" : "") +
                  " received, not among the report's numbers used");
  const std::uint64_t used = numbersIn(summary.rngDocsUtil), annulled = numbersIn(summary.rngDocsAnulados);
  // Runs only when no CFE lies outside, since the totals would otherwise differ for a reason
  // already given. With a range of 1 to 50, 48 CFEs received and 1 annulled, 50 is set against 49
  // and a line is added.
  if (outside == 0 && used != got.cfes.size() + annulled)
    out.push_back(name + " RngDocsUtil: " + std::to_string(used) + " numbers in the report's ranges, " +
                  std::to_string(got.cfes.size()) + " CFEs received and " + std::to_string(annulled) + " annulled");
}

}  // namespace

std::vector<std::string> processReport(const f::DailyReport& report, const std::vector<CfeRecord>& received) {
  std::map<int, Received> byType;
  for (const CfeRecord& c : received) {
    const std::optional<int> tipo = typeOf(c.tipo);
    if (!tipo || f::reportTypeOf(*tipo) == nullptr) continue;
    Received& r = byType[*tipo];
    // Recorded before the amounts are read, so a CFE with unknown amounts still takes part in the
    // count and the ranges.
    r.cfes.push_back(&c);
    const std::optional<f::Amounts> amounts = amountsOf(c.amounts);
    if (!amounts) {
      r.amountsKnown = false;
      continue;
    }
    for (std::size_t k = 0; k < r.sums.size(); ++k) r.sums[k] += (*amounts)[k];
  }
  std::vector<std::string> out;
  static const Received kNone;
  for (const f::ReportType& type : f::kReportTypes) {
    const f::TypeSummary* summary = nullptr;
    // If the report holds a type twice, the last summary is the one compared.
    for (const f::TypeSummary& s : report.types)
      if (s.tipo == type.tipo) summary = &s;
    const auto got = byType.find(type.tipo);
    // A type on one side only is still compared, with an empty summary or no CFEs on the other; a
    // type on neither side gives no line.
    if (summary == nullptr && got == byType.end()) continue;
    f::TypeSummary empty;
    empty.tipo = type.tipo;
    compareType(type, summary != nullptr ? *summary : empty, got != byType.end() ? got->second : kNone,
                report.fechaResumen, out);
  }
  return out;
}

}  // namespace dgi
