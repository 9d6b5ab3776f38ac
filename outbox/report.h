// The daily report through the outbox: built from the store's CFEs of the
// day by formats/report.h's rule (a CFE counts in the report of the day of
// its TmstFirma; a number annulled, in the report of the day DGI's rejection
// was recorded, by the local date), signed with the issuer's context,
// validated against DGI's schema when a schema folder is set, kept with its
// sequence (per issuer and date, from 1), sent ("reporte") and DGI's
// ACKRepDiario recorded (AR, or BR with DGI's reasons).
//
// A report is sent with an envelope's care: its post is committed before it
// is made; a post of unknown outcome (a time-out after the request left, a
// cut, a crash) is never sent again blindly: DGI is asked first (its
// statrep query of the date and sequence, then resprep of the reception for
// DGI's reasons), and a post answered 109 ("Reporte duplicado") is taken as
// received and asked about the same way. Only a reception DGI dates before
// the report was built (allowing for DGI's clock, XCRYPTO_OUTBOX_CLOCK_SKEW)
// is taken as another report of that date and sequence, sent by other means:
// the report is then superseded and the next sequence is built.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/report.h"
#include "outbox/issuers.h"
#include "outbox/store.h"
#include "outbox/worker.h"

namespace xc::outbox {

// reportEntries gives the entries of the daily report of `fecha` from the
// store's rows of an issuer's CFEs (Store::cfesOfDay), without reading
// their bytes (but for CFEs kept before the store held IndPagCta3ros): each
// CFE signed that day emitted, amounts in another currency converted with
// its TpoCambio as formats::readReportEntry converts them; each CFE DGI
// rejected and to be annulled (every rejection but E02 and E09), annulled
// on the local date of its rejection's record, and left out of the day it
// was signed; a CFE rejected E09 (its number is not of the issuer's CAE)
// left out. No value, with `why`, when a row holds a value the report cannot
// take. Thread-safe.
std::optional<std::vector<formats::ReportEntry>> reportEntries(std::string_view ruc, const std::vector<DayCfe>& cfes,
                                                               std::string_view fecha, std::string* why);

// annulledEntries gives an annulled entry for each number of `annulled`
// (Store::annulledNumbers) annulled on the local date `fecha`.
// Thread-safe.
std::vector<formats::ReportEntry> annulledEntries(const std::vector<AnnulledNumbers>& annulled, std::string_view fecha);

// reportEntries gives the entries of the daily report of `fecha` from the
// store: those of its CFEs (as above) and the numbers of its CAEs annulled
// that day (annulledEntries), those abandoned by this machine's processes
// that are gone annulled first (annulAbandonedHere). No value, with `why`, when a row holds a value
// the report cannot take or the store fails.
std::optional<std::vector<formats::ReportEntry>> reportEntries(Store& store, std::string_view ruc,
                                                               std::string_view fecha, std::string* why);

// What a report step did.
struct ReportStep {
  bool storeFailed = false;  // the store could not record it: why
  std::string why;
  bool posted = false;       // a post was made
  std::size_t asked = 0;     // queries made
  bool putOff = false;       // it failed and is tried again later
  std::string note;          // putOff, or its delivery unknown: a line that says so, and when it is tried again
};

// stepReport makes the next step of a report `claimed` by `worker`: it
// posts a built one, finds an unrecorded post's outcome unknown, or asks DGI
// about one of unknown outcome, and records each change (the post's before
// it is made) with its attempt. `unit` (in [0, 1)) draws the back-off's
// jitter. Never throws; thread-safe as far as the store is this thread's.
ReportStep stepReport(Store& store, xCryptoUtils& context, const DailyReport& claimed, std::string_view worker,
                      const RunSettings& settings, double leaseSeconds, double unit);

struct DayReportOptions {
  std::string fecha;  // YYYY-MM-DD
  std::string ruc;    // one issuer; empty: the contexts' fixed one, else every issuer of the store
  std::optional<std::int64_t> uiValue;                    // as formats::ReportOptions
  std::uint32_t uiThreshold = formats::kDefaultUiThreshold;
  std::optional<std::string> schemaDir;                   // no value: the schemaDir setting; empty: none
  RunSettings settings;
  std::string worker;  // the name in leases; empty: workerName()
  bool wait = true;    // work each report until DGI's answer; false: one step, the rest left to outbox run
  std::function<bool()> stopRequested;
  std::function<void(const std::string&)> note;  // each step put off, as RunOptions::note
};

// What became of one issuer's report of the day.
struct ReportLine {
  std::string ruc, fecha;
  int secuencia = 0;       // 0: none was built
  std::optional<ReportState> state;  // no value when none could be built
  std::size_t cfes = 0;    // CantComprobantes
  std::string idReceptor;  // DGI's, once received
  std::vector<Reason> reasons;
  std::string detail;      // what happened, one line
  bool sent = false;       // this call sent or asked anything
  bool failed = false;     // no report could be built (detail says why)
  bool ok() const { return !failed && state == ReportState::kReceived; }
};

struct ReportResult {
  std::vector<ReportLine> lines;
  bool storeFailed = false;
  std::string why;
  bool ok() const;
};

// reportDay makes each issuer's daily report of options.fecha and works it:
// an open report of that day (built, posting, unknown) is worked as it is;
// a received one is left alone when the store's CFEs make the same report,
// and followed by a correction (the next sequence) when they do not; after a
// rejected or superseded one the next sequence is built. A day with no CFEs
// gets its report. Never throws.
ReportResult reportDay(Store& store, IssuerContexts& contexts, const DayReportOptions& options);

}  // namespace xc::outbox
