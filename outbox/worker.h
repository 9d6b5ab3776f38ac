// The outbox's worker: it builds envelopes of the queued CFEs, posts them,
// records DGI's acknowledgement, waits until the time DGI gave, asks the
// state with the token and records each CFE's result. It retries transport
// failures and DGI's "not processed yet" with exponential back-off and
// jitter, bounded and recorded; a post whose outcome is unknown is never
// sent again blindly: DGI is asked first (its query of each CFE's state),
// and a resend answered "already received" (S08, 108, E02) is taken as such.
//
// Every change of state is committed before the call to DGI that depends on
// it, so a worker killed at any point leaves the store telling what was
// done, and the next worker goes on from there.
//
// Each issuer is worked with its own crypto context (outbox/issuers.h); one
// that cannot be opened or has expired is left with its problem, and the
// others go on.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "outbox/issuers.h"
#include "outbox/store.h"

namespace xc::outbox {

// The settings of a run, with the variables that give them.
//   envelopeCfes     XCRYPTO_OUTBOX_ENVELOPE_CFES   250   CFEs an envelope holds at most
//   leaseSeconds     XCRYPTO_OUTBOX_LEASE           0     a claim's length; 0: both time-outs and 30 s more
//   resolveSeconds   XCRYPTO_OUTBOX_RESOLVE_DELAY   60    how long after a post of unknown outcome DGI is asked
//   backoffSeconds   XCRYPTO_OUTBOX_BACKOFF         2     the first retry's delay, doubled each failure
//   backoffMaxSeconds XCRYPTO_OUTBOX_BACKOFF_MAX    600   the longest delay
//   stuckAfter       XCRYPTO_OUTBOX_STUCK_AFTER     8     failures in a row after which status shows it stuck
//   pollSeconds      XCRYPTO_OUTBOX_POLL            5     how often a run without end looks for new CFEs
//   clockSkewSeconds XCRYPTO_OUTBOX_CLOCK_SKEW      300   how far DGI's clock may be behind this one, when the
//                                                         time of a reception tells whether it can be a report's
struct RunSettings {
  std::size_t envelopeCfes = 250;
  double leaseSeconds = 0;
  double resolveSeconds = 60;
  double backoffSeconds = 2;
  double backoffMaxSeconds = 600;
  int stuckAfter = 8;
  double pollSeconds = 5;
  double clockSkewSeconds = 300;
};

// runSettingsFromEnvironment gives the settings with the values of the
// variables that are set. No value, with `why` naming the variable, when one
// is not a positive number.
std::optional<RunSettings> runSettingsFromEnvironment(std::string* why);

// leaseSecondsOf gives the length of a claim: the setting, or when it is 0
// both of the transport's time-outs and 30 seconds more.
double leaseSecondsOf(const RunSettings& settings);

// backoffDelay gives the delay before the retry that follows `failures`
// failures in a row (1 or more): the first delay doubled each time, at most
// the longest, then drawn between half and all of it (jitter). `unit` is a
// number in [0, 1) that draws it.
double backoffDelay(const RunSettings& settings, int failures, double unit);

// What a run has done so far, for a progress line.
struct Progress {
  std::size_t built = 0;     // envelopes built
  std::size_t posted = 0;    // posts made
  std::size_t asked = 0;     // state requests and queries
  std::size_t finals = 0;    // CFEs that reached a final state
  std::size_t retries = 0;   // steps that failed and were put off
  std::size_t queued = 0, open = 0;  // left, at the last look
};

enum class RunMode {
  kForever,    // until stopped: waits for new CFEs
  kOnce,       // every step due now, once
  kUntilIdle,  // until nothing is left but what needs the user
};

struct RunOptions {
  RunMode mode = RunMode::kForever;
  int jobs = 1;               // envelopes worked at once, each by a thread with a store connection of its own
  std::string storeUrl;       // as openStore takes it
  RunSettings settings;
  std::string worker;         // the worker's name in leases; empty: HOST:PID:TAG
  // progress gets what was done after each step, and after each look at
  // what is left (so a run without end that waits for new CFEs gives one
  // every poll interval); on any thread, one at a time.
  std::function<void(const Progress&)> progress;
  // note gets a line for each step that failed and was put off, or whose
  // delivery became unknown, with when it is tried again (any thread, one at
  // a time).
  std::function<void(const std::string&)> note;
  // stopRequested is asked between steps and, while the run waits for the
  // next step due or for new CFEs, every 50 ms: true ends the run once the
  // step in hand is recorded.
  std::function<bool()> stopRequested;
};

struct RunSummary {
  Progress progress;
  bool storeFailed = false;
  std::string why;                      // storeFailed: why
  std::vector<std::string> problems;    // "RUC: problem" of each issuer that could not be worked
  bool ok() const { return !storeFailed && problems.empty(); }
};

// workerName gives HOST:PID:TAG, the name a worker's leases carry.
std::string workerName();

// reapDeadWorkers ends the leases of this machine's workers whose process is
// gone (Store::reapDeadLeases), and gives how many it freed.
std::size_t reapDeadWorkers(Store& store);

// runOutbox works the store until the mode says to stop. The contexts say
// which issuers: the one given, or those of the store's table. It gives what
// was done and the problems left. Never throws.
RunSummary runOutbox(const RunOptions& options, IssuerContexts& contexts);

}  // namespace xc::outbox
