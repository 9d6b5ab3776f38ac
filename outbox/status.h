// What the outbox has and what it waits for, for a person (text) or a
// program (JSON): the counts per state of each issuer's CFEs and envelopes,
// the CFEs that need their issuer (rejected by DGI and to be annulled, with
// DGI's reasons; held by a rejected envelope), the envelopes stuck or of
// unknown delivery, and the next action of each open envelope and when, with
// the reason of its last failure; the envelopes whose number was given up
// (S08); the daily reports, open and latest, with DGI's word or their next
// step; and the history of an envelope or a CFE, every attempt at it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "outbox/store.h"

namespace xc::outbox {

struct StatusOptions {
  std::string ruc;         // one issuer; empty: every one
  std::size_t limit = 20;  // CFEs and envelopes listed at most
  int stuckAfter = 8;      // failures in a row that make an envelope stuck
  // DGI's certificate is configured (XCRYPTO_DGI_CERT), so that the outbox
  // checks DGI's signature on its answers; false: the status says they are
  // taken unchecked.
  bool answersChecked = true;
};

// kUncheckedAnswers is the line that tells DGI's answers are not checked.
inline constexpr std::string_view kUncheckedAnswers =
    "DGI's answers are not checked: XCRYPTO_DGI_CERT (DGI's certificate) is not set, so any answer is taken as "
    "DGI's word";

// nextAction gives what the outbox does next with an open envelope, in a
// few words ("post", "ask its state", ...).
std::string nextAction(const EnvelopeAttention& e, std::string_view now);

// nextReportAction gives what the outbox does next with an open daily
// report, in a few words (empty for a report with no step left).
std::string nextReportAction(const DailyReport& r, std::string_view now);

// annulmentNeeded tells whether a CFE DGI rejected must be annulled: every
// rejection but E02 and E09.
bool annulmentNeeded(const CfeAttention& cfe);

// jsonText gives a text as a JSON string (base/json.h's jsonString: quoted,
// '"', '\\' and the control characters escaped, a byte that begins no UTF-8
// sequence as U+FFFD). Thread-safe.
std::string jsonText(std::string_view text);

// statusText and statusJson write the status of `data` at the time `now`
// (isoTime) as lines of text and as one JSON object. Thread-safe.
std::string statusText(const StatusData& data, const StatusOptions& options, std::string_view now);
std::string statusJson(const StatusData& data, const StatusOptions& options, std::string_view now);

// historyText and historyJson write the histories of envelopes and CFEs
// (Store::envelopeHistory, cfeHistory): each one's state, then its attempts
// oldest first, a line each (time, action, outcome and reason; for a CFE
// the envelope of each), as lines of text and as one JSON object
// {"envelopes":[...],"cfes":[...]}. Thread-safe.
std::string historyText(const std::vector<EnvelopeHistory>& envelopes, const std::vector<CfeHistory>& cfes);
std::string historyJson(const std::vector<EnvelopeHistory>& envelopes, const std::vector<CfeHistory>& cfes);

}  // namespace xc::outbox
