// The states' words and transitions, read from their tables.
#include "outbox/states.h"

namespace xc::outbox {
namespace {

// The scan goes in table order, so the first row wins if a state is listed twice. The result
// points into the table itself, not to a copy, and is null when no row has the state.
template <typename Row, std::size_t N, typename State>
const Row* rowOf(const Row (&table)[N], State state) {
  for (const Row& row : table)
    if (row.state == state) return &row;
  return nullptr;
}

// The word must match exactly, letter case included; nothing is trimmed or folded first.
template <typename Row, std::size_t N>
const Row* rowNamed(const Row (&table)[N], std::string_view word) {
  for (const Row& row : table)
    if (row.word == word) return &row;
  return nullptr;
}

// Direction counts: a row from A to B does not answer for B to A, and staying in the same state is
// found only if the table lists it.
template <typename Row, std::size_t N, typename State>
const Row* changeOf(const Row (&table)[N], State from, State to) {
  for (const Row& row : table)
    if (row.from == from && row.to == to) return &row;
  return nullptr;
}

}  // namespace

// A state without a row gives an empty view rather than an error, so a caller that needs a word
// must check for it.
std::string_view stateText(CfeState state) {
  const auto* row = rowOf(kCfeStateWords, state);
  return row != nullptr ? row->word : std::string_view();
}
std::string_view stateText(EnvelopeState state) {
  const auto* row = rowOf(kEnvelopeStateWords, state);
  return row != nullptr ? row->word : std::string_view();
}
std::string_view stateText(ReportState state) {
  const auto* row = rowOf(kReportStateWords, state);
  return row != nullptr ? row->word : std::string_view();
}

// An unknown word comes back as nullopt, never as some default state.
std::optional<CfeState> cfeState(std::string_view word) {
  const auto* row = rowNamed(kCfeStateWords, word);
  return row != nullptr ? std::optional(row->state) : std::nullopt;
}
std::optional<EnvelopeState> envelopeState(std::string_view word) {
  const auto* row = rowNamed(kEnvelopeStateWords, word);
  return row != nullptr ? std::optional(row->state) : std::nullopt;
}
std::optional<ReportState> reportState(std::string_view word) {
  const auto* row = rowNamed(kReportStateWords, word);
  return row != nullptr ? std::optional(row->state) : std::nullopt;
}

// A state missing from the table counts as not final.
bool isFinalCfeState(CfeState state) {
  const auto* row = rowOf(kCfeStateWords, state);
  return row != nullptr && row->final;
}
// False covers both a row that is not open and a state with no row at all, so it does not prove
// the state is a known one.
bool isOpenEnvelopeState(EnvelopeState state) {
  const auto* row = rowOf(kEnvelopeStateWords, state);
  return row != nullptr && row->open;
}
bool isOpenReportState(ReportState state) {
  const auto* row = rowOf(kReportStateWords, state);
  return row != nullptr && row->open;
}

// Null means the table does not list the change; otherwise the caller gets the matching row
// itself.
const EnvelopeChange* envelopeChange(EnvelopeState from, EnvelopeState to) {
  return changeOf(kEnvelopeTransitions, from, to);
}
const ReportChange* reportChange(ReportState from, ReportState to) { return changeOf(kReportTransitions, from, to); }

}  // namespace xc::outbox
