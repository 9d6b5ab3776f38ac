// The store over a connection (internal): the Store interface as the SQL of
// outbox/sql_texts.h, the same for both dialects, each change of state one
// transaction. Its methods are in sql_store.cpp (issuers, CFEs, envelopes),
// sql_store_views.cpp (what is pending, status, histories) and
// sql_store_reports.cpp (daily reports). One thread at a time, as its
// connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outbox/sql_connection.h"
#include "outbox/store.h"

namespace xc::outbox::sql {

struct AddPlan;

class SqlStore final : public Store {
 public:
  explicit SqlStore(std::unique_ptr<Connection> c);

  // migrate brings the store's schema to the current version (sql_schema.h).
  bool migrate(std::string* why);

  std::string_view kind() const override { return c_->dialect().name; }
  std::string where() const override { return c_->where(); }

  int schemaVersion() override;
  bool putIssuer(const Issuer& i, std::string* why) override;
  std::vector<Issuer> issuers(std::string* why) override;
  bool setIssuerProblem(std::string_view ruc, std::string_view problem) override;
  std::optional<std::uint64_t> reserveIdemisor(std::string_view ruc, std::size_t count,
                                               std::optional<std::uint64_t> first, std::string* why) override;
  bool setNextIdemisor(std::string_view ruc, std::uint64_t next, std::string* why) override;
  std::vector<AddOutcome> addCfes(const std::vector<NewCfe>& cfes) override;
  BuildOutcome buildEnvelope(std::string_view ruc, std::size_t maxCfes, const ComposeEnvelope& compose) override;
  std::optional<std::size_t> requeueHeld(std::string_view ruc, std::string* why) override;
  std::vector<std::string> issuersWithQueuedCfes() override;
  std::vector<ClaimedEnvelope> claim(std::string_view worker, std::string_view nowText, std::string_view leaseUntil,
                                     std::string_view ruc, std::size_t limit) override;
  bool renewLease(std::int64_t envelopeId, std::string_view worker, std::string_view leaseUntil) override;
  bool apply(const Transition& t, std::string* why) override;
  std::size_t reapDeadLeases(std::string_view host, const std::function<bool(long)>& alive,
                             std::string_view nowText) override;
  std::optional<PendingWork> pending(std::string_view ruc) override;
  std::optional<StatusData> status(std::string_view ruc, std::size_t limit, std::string* why) override;
  std::vector<std::string> attempts(std::string_view ruc, std::uint64_t idemisor) override;
  std::optional<std::vector<EnvelopeHistory>> envelopeHistory(std::string_view ruc, std::uint64_t idemisor,
                                                              std::string* why) override;
  std::optional<std::vector<CfeHistory>> cfeHistory(std::string_view ruc, int tipo, std::string_view serie,
                                                    std::uint64_t nro, std::string* why) override;
  std::vector<DayCfe> cfesOfDay(std::string_view ruc, std::string_view fecha) override;
  bool putDailyReport(const DailyReport& r, std::string* why) override;
  std::optional<std::int64_t> addDailyReport(const DailyReport& r, bool* taken, std::string* why) override;
  std::vector<DailyReport> dailyReports(std::string_view ruc, std::string_view fecha) override;
  std::vector<DailyReport> claimReports(std::string_view worker, std::string_view nowText, std::string_view leaseUntil,
                                        std::string_view ruc, std::int64_t reportId, std::size_t limit) override;
  bool applyReport(const ReportTransition& t, std::string* why) override;
  std::vector<std::string> reportAttempts(std::string_view ruc, std::string_view fecha, int secuencia) override;
  CaeOutcome addCae(const KeptCae& cae) override;
  std::optional<std::vector<CaeUse>> caes(std::string_view ruc, std::string_view today, std::string* why) override;
  std::optional<TakenNumber> takeNumber(std::string_view ruc, int tipo, std::string_view serie, std::string_view today,
                                        std::string_view taker, std::string* why) override;
  std::vector<TakenNumber> takeNumbers(std::string_view ruc, int tipo, std::string_view serie, std::string_view today,
                                       std::string_view taker, std::size_t count, std::string* why) override;
  bool useNumber(std::string_view ruc, int tipo, std::string_view serie, std::uint64_t nro, std::string* why) override;
  bool annulNumber(std::string_view ruc, int tipo, std::string_view serie, std::uint64_t nro, std::string_view reason,
                   std::string* why) override;
  std::optional<std::size_t> annulAbandoned(std::string_view host, const std::function<bool(long)>& alive,
                                            std::string* why) override;
  std::optional<std::vector<AnnulledNumbers>> annulledNumbers(std::string_view ruc, std::string_view from,
                                                              std::string_view to, std::string* why) override;

  // Envelopes received from other companies (sql_store_received.cpp).
  std::optional<ReceivedEnvelope> receivedByDigest(std::string_view digest, std::string* why) override;
  bool receivedEnvelopeKnown(std::string_view rucEmisor, std::string_view idemisor) override;
  bool receivedCfeKnown(std::string_view rucEmisor, int tipo, std::string_view serie, std::uint64_t nro) override;
  std::optional<std::int64_t> keepReceived(const ReceivedEnvelope& envelope, const std::vector<ReceivedCfe>& cfes,
                                           const AnswerReceived& answer, std::string* why) override;
  bool markAnswered(std::int64_t id, std::string* why) override;
  std::optional<std::size_t> annulReceived(std::string_view rucEmisor, int tipo, std::string_view serie, std::uint64_t nro,
                                           std::string_view at, std::string* why) override;
  std::optional<std::vector<ReceivedCfe>> receivedCfes(std::string_view rucEmisor, std::string_view fecha,
                                                       std::string* why) override;
  std::optional<std::uint64_t> takeExchangeIdemisor(std::string_view rucEmisor, std::string_view rucReceptor,
                                                    std::string* why) override;
  std::optional<std::int64_t> keepSent(const SentEnvelope& envelope, std::string* why) override;
  std::optional<std::vector<SentEnvelope>> sentEnvelopes(std::string_view rucReceptor, std::string* why) override;
  std::optional<bool> recordSentAnswer(const SentEnvelope& answer, std::string* why) override;

 private:
  // The steps of addCfes, within its transaction: the issuers' rows made
  // when missing, the CFEs' rows and their bytes inserted, and each CFE's
  // verdict.
  bool ensureIssuers(const std::vector<NewCfe>& cfes, const std::string& at, std::string& why);
  bool insertCfeRows(const std::vector<NewCfe>& cfes, AddPlan& plan, const std::string& at, std::string& why);
  bool insertCfeBytesRows(const std::vector<NewCfe>& cfes, const AddPlan& plan, std::string& why);
  bool judgeCfes(const std::vector<NewCfe>& cfes, const AddPlan& plan, std::vector<AddOutcome>& out, std::string& why);
  // lockedNextIdemisor gives the issuer's next envelope number within the
  // transaction begun, its row made when missing and locked.
  std::optional<std::uint64_t> lockedNextIdemisor(std::string_view ruc, std::string& why);
  // The numbers of the CFEs of addCfes, within its transaction: those the
  // store recorded annulled are not kept (plan.annulled), and each CFE kept
  // uses its number when it was taken.
  bool screenNumbers(const std::vector<NewCfe>& cfes, AddPlan& plan, std::string& why);
  bool useNumbers(const std::vector<NewCfe>& cfes, const AddPlan& plan, const std::string& at, std::string& why);
  // annulExpired records annulled, within the transaction begun, the
  // remainders of the CAEs expired before `today`.
  bool annulExpired(std::string_view today, std::string& why);
  bool applyOnce(const Transition& t, std::string& why);
  // writeCfeResults records DGI's answer about each CFE of the transition,
  // within the transaction begun, at `at`.
  bool writeCfeResults(const Transition& t, const std::string& at, std::string& why);
  // envelopeChangeAllowed and reportChangeAllowed read, within the
  // transaction begun, the state the envelope (the report) is in, and tell
  // whether its change to `to` is one of the transitions of outbox/states.h;
  // false, with `why`, when it is not or the stored state is no state's
  // word. A row not found is left to the lease's check.
  bool envelopeChangeAllowed(std::int64_t id, EnvelopeState to, std::string& why);
  bool reportChangeAllowed(std::int64_t id, ReportState to, std::string& why);

  std::unique_ptr<Connection> c_;
  // The statements with the dialect's words written in, once.
  std::string issuerForBuild_, queued_, due_, openCount_, openEnvelopes_, openReportCount_, dayCfes_, dayAmounts_,
      reports_, dueReports_, reportById_, statusReports_, envelopeStateOf_, reportStateOf_;
};

}  // namespace xc::outbox::sql
