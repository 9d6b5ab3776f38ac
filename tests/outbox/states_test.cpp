// The states' words, as the store keeps them, and the table of transitions.
#include "outbox/states.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace xc::outbox {
namespace {

// The words stored files, the JSON status and C and Python callers read:
// they never change.
TEST(OutboxStates, EachStateHasTheWordTheStoreKeeps) {
  const std::pair<CfeState, std::string_view> cfes[] = {
      {CfeState::kQueued, "queued"},     {CfeState::kEnveloped, "enveloped"},    {CfeState::kAccepted, "accepted"},
      {CfeState::kObserved, "observed"}, {CfeState::kRejected, "rejected"},      {CfeState::kDuplicate, "duplicate"},
      {CfeState::kHeld, "held"},         {CfeState::kUnconfirmed, "unconfirmed"}};
  for (const auto& [state, word] : cfes) {
    EXPECT_EQ(stateText(state), word);
    EXPECT_EQ(cfeState(word), state) << word;
  }
  const std::pair<EnvelopeState, std::string_view> envelopes[] = {
      {EnvelopeState::kBuilt, "built"},     {EnvelopeState::kPosting, "posting"},
      {EnvelopeState::kUnknown, "unknown"}, {EnvelopeState::kReceived, "received"},
      {EnvelopeState::kFinal, "final"},     {EnvelopeState::kRejected, "rejected"},
      {EnvelopeState::kBurnt, "burnt"}};
  for (const auto& [state, word] : envelopes) {
    EXPECT_EQ(stateText(state), word);
    EXPECT_EQ(envelopeState(word), state) << word;
  }
  const std::pair<ReportState, std::string_view> reports[] = {
      {ReportState::kBuilt, "built"},       {ReportState::kPosting, "posting"},
      {ReportState::kUnknown, "unknown"},   {ReportState::kReceived, "received"},
      {ReportState::kRejected, "rejected"}, {ReportState::kSuperseded, "superseded"}};
  for (const auto& [state, word] : reports) {
    EXPECT_EQ(stateText(state), word);
    EXPECT_EQ(reportState(word), state) << word;
  }
  EXPECT_EQ(std::size(kCfeStateWords), std::size(cfes));
  EXPECT_EQ(std::size(kEnvelopeStateWords), std::size(envelopes));
  EXPECT_EQ(std::size(kReportStateWords), std::size(reports));
}

TEST(OutboxStates, AWordOfNoStateGivesNoValue) {
  for (std::string_view word : {"", "Built", "queued ", "done", "final\n"}) {
    EXPECT_FALSE(cfeState(word)) << word;
    EXPECT_FALSE(envelopeState(word)) << word;
    EXPECT_FALSE(reportState(word)) << word;
  }
  EXPECT_EQ(stateText(static_cast<EnvelopeState>(99)), "");
}

TEST(OutboxStates, FinalAndOpenStatesAreTheTablesOnes) {
  std::set<std::string_view> finals, open, openReports;
  for (const auto& row : kCfeStateWords)
    if (isFinalCfeState(row.state)) finals.insert(row.word);
  for (const auto& row : kEnvelopeStateWords)
    if (isOpenEnvelopeState(row.state)) open.insert(row.word);
  for (const auto& row : kReportStateWords)
    if (isOpenReportState(row.state)) openReports.insert(row.word);
  EXPECT_EQ(finals, (std::set<std::string_view>{"accepted", "observed", "rejected", "duplicate", "unconfirmed"}));
  EXPECT_EQ(open, (std::set<std::string_view>{"built", "posting", "unknown", "received"}));
  EXPECT_EQ(openReports, (std::set<std::string_view>{"built", "posting", "unknown"}));
}

// Each transition is listed once, names the function that makes it, and
// leaves only open states: nothing changes an envelope DGI has answered for.
TEST(OutboxStates, EachTransitionIsListedOnceFromAnOpenState) {
  std::set<std::pair<EnvelopeState, EnvelopeState>> seen;
  for (const EnvelopeChange& c : kEnvelopeTransitions) {
    EXPECT_TRUE(seen.insert({c.from, c.to}).second) << stateText(c.from) << " to " << stateText(c.to);
    EXPECT_TRUE(isOpenEnvelopeState(c.from)) << stateText(c.from);
    EXPECT_TRUE(c.by.starts_with("Worker::")) << c.by;
    EXPECT_EQ(envelopeChange(c.from, c.to), &c);
  }
  std::set<std::pair<ReportState, ReportState>> seenReports;
  for (const ReportChange& c : kReportTransitions) {
    EXPECT_TRUE(seenReports.insert({c.from, c.to}).second) << stateText(c.from) << " to " << stateText(c.to);
    EXPECT_TRUE(isOpenReportState(c.from)) << stateText(c.from);
    EXPECT_TRUE(c.by.starts_with("Stepper::")) << c.by;
    EXPECT_EQ(reportChange(c.from, c.to), &c);
  }
  EXPECT_EQ(envelopeChange(EnvelopeState::kBuilt, EnvelopeState::kFinal), nullptr);
  EXPECT_EQ(envelopeChange(EnvelopeState::kFinal, EnvelopeState::kBuilt), nullptr);
  EXPECT_EQ(reportChange(ReportState::kReceived, ReportState::kBuilt), nullptr);
}

}  // namespace
}  // namespace xc::outbox
