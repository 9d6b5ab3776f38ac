#include "outbox/status.h"

#include <map>

#include "base/json.h"

namespace xc::outbox {

std::string jsonText(std::string_view s) { return base::jsonString(s); }

namespace {

std::string json(std::string_view s) { return jsonText(s); }

bool postUnderWay(const EnvelopeAttention& e, std::string_view now) {
  return e.state == stateText(EnvelopeState::kPosting) && e.leaseUntil >= now;
}

// nextWhen tells when the next step of an open envelope comes: " now", " at
// T", or for a post under way when it began and how long its worker holds
// the envelope (the end of a lease is no time of a post).
std::string nextWhen(const EnvelopeAttention& e, std::string_view now) {
  if (postUnderWay(e, now))
    return (e.postedAt.empty() ? std::string() : " since " + e.postedAt) + ", its lease until " + e.leaseUntil;
  return e.nextAt <= now ? " now" : " at " + e.nextAt;
}

// lastFailure gives "; last failure: WHY" for an envelope whose last step
// failed, or an empty text.
std::string lastFailure(const EnvelopeAttention& e) {
  return e.lastError.empty() ? std::string() : "; last failure: " + e.lastError;
}

// The codes of DGI's rejections after which a CFE is not annulled.
constexpr std::string_view kNotAnnulled[] = {"E02", "E09"};

std::string cfeName(const CfeAttention& c) {
  return std::to_string(c.tipo) + " " + c.serie + " " + std::to_string(c.nro);
}

std::string reasonLine(const Reason& r) { return r.code + " " + r.gloss + (r.detail.empty() ? "" : ": " + r.detail); }

bool stuck(const EnvelopeAttention& e, const StatusOptions& o) { return e.tries >= o.stuckAfter; }

// What needs the user about an open envelope, or an empty text.
std::string concern(const EnvelopeAttention& e, const StatusOptions& o) {
  if (stuck(e, o)) return "stuck";
  if (e.state == stateText(EnvelopeState::kUnknown)) return "unknown delivery";
  return {};
}

struct IssuerCounts {
  std::map<std::string, std::size_t> cfes, envelopes;
  std::size_t totalCfes = 0;
};

std::map<std::string, IssuerCounts> countsOf(const StatusData& d) {
  std::map<std::string, IssuerCounts> out;
  for (const Issuer& i : d.issuers) out[i.ruc];
  for (const StateCount& c : d.cfeCounts) {
    out[c.ruc].cfes[c.state] += c.count;
    out[c.ruc].totalCfes += c.count;
  }
  for (const StateCount& c : d.envelopeCounts) out[c.ruc].envelopes[c.state] += c.count;
  return out;
}

std::string countsText(const std::map<std::string, std::size_t>& counts) {
  std::string out;
  for (const auto& [state, n] : counts) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + state;
  return out.empty() ? "none" : out;
}

std::string reasonsJson(const std::vector<Reason>& reasons) {
  std::string out = "[";
  bool first = true;
  for (const Reason& r : reasons) {
    out += std::string(first ? "" : ",") + "{\"code\":" + json(r.code) + ",\"gloss\":" + json(r.gloss) +
           ",\"detail\":" + json(r.detail) + "}";
    first = false;
  }
  return out + "]";
}

std::string reportName(const DailyReport& r) {
  return r.ruc + " report " + r.fecha + " #" + std::to_string(r.secuencia);
}

// What needs the user about a daily report, or an empty text.
std::string concern(const DailyReport& r, const StatusOptions& o) {
  if (r.state == ReportState::kRejected) return "rejected by DGI (BR): send it anew once the cause is mended";
  if (isOpenReportState(r.state) && r.tries >= o.stuckAfter) return "stuck";
  if (r.state == ReportState::kUnknown) return "unknown delivery";
  return {};
}

}  // namespace

std::string nextReportAction(const DailyReport& r, std::string_view now) {
  if (r.state == ReportState::kBuilt) return r.tries > 0 ? "post again" : "post";
  if (r.state == ReportState::kPosting)
    return r.leaseUntil >= now ? "posting (" + r.leaseOwner + ")" : "find out what became of its post";
  if (r.state == ReportState::kUnknown) return "ask DGI about its receptions";
  return {};
}

bool annulmentNeeded(const CfeAttention& cfe) {
  if (cfe.state != stateText(CfeState::kRejected)) return false;
  for (const Reason& r : cfe.reasons)
    for (std::string_view code : kNotAnnulled)
      if (r.code == code) return false;
  return true;
}

std::string nextAction(const EnvelopeAttention& e, std::string_view now) {
  if (e.state == stateText(EnvelopeState::kBuilt)) return e.tries > 0 ? "post again" : "post";
  if (e.state == stateText(EnvelopeState::kPosting))
    return e.leaseUntil >= now ? "its post is under way (" + e.leaseOwner + ")" : "find out what became of its post";
  if (e.state == stateText(EnvelopeState::kUnknown)) return "ask DGI about its CFEs";
  if (e.state == stateText(EnvelopeState::kReceived)) return "ask its state";
  return {};
}

std::string statusText(const StatusData& d, const StatusOptions& o, std::string_view now) {
  std::string out = o.answersChecked ? std::string() : std::string(kUncheckedAnswers) + "\n";
  const auto counts = countsOf(d);
  for (const auto& [ruc, c] : counts) {
    out += "issuer " + ruc + ": " + std::to_string(c.totalCfes) + " CFEs (" + countsText(c.cfes) + "); envelopes: " +
           countsText(c.envelopes) + "\n";
    for (const Issuer& i : d.issuers)
      if (i.ruc == ruc && !i.problem.empty()) out += "  problem: " + i.problem + "\n";
  }
  if (counts.empty()) out += "the outbox is empty\n";

  std::string needs;
  for (const CfeAttention& c : d.cfes) {
    std::string line = "  " + c.ruc + " CFE " + cfeName(c) + ": ";
    if (c.state == stateText(CfeState::kHeld)) {
      line += "its envelope " + std::to_string(c.idemisor) +
              " was rejected; once the cause is mended, outbox requeue sends it anew";
    } else {
      line += "rejected (" + c.dgiState + ")" + (annulmentNeeded(c) ? ", to be annulled" : ", not to be annulled");
    }
    for (const Reason& r : c.reasons) line += "; " + reasonLine(r);
    needs += line + "\n";
  }
  if (d.cfesNeedingUser > d.cfes.size())
    needs += "  and " + std::to_string(d.cfesNeedingUser - d.cfes.size()) + " more CFEs\n";
  for (const EnvelopeAttention& e : d.envelopes) {
    const std::string what = concern(e, o);
    if (what.empty()) continue;
    needs += "  " + e.ruc + " envelope " + std::to_string(e.idemisor) + ": " + what + " (" + e.state + ", " +
             std::to_string(e.tries) + " failed tries); next: " + nextAction(e, now) + nextWhen(e, now) +
             lastFailure(e) + "\n";
  }
  for (const DailyReport& r : d.reports) {
    const std::string what = concern(r, o);
    if (what.empty()) continue;
    needs += "  " + reportName(r) + ": " + what;
    if (isOpenReportState(r.state))
      needs += " (" + std::string(stateText(r.state)) + ", " + std::to_string(r.tries) + " failed tries); next: " + nextReportAction(r, now) +
               " at " + r.nextAt + (r.lastError.empty() ? "" : "; last: " + r.lastError);
    for (const Reason& reason : r.reasons) needs += "; " + reasonLine(reason);
    needs += "\n";
  }
  if (!needs.empty()) out += "needs you:\n" + needs;

  if (!d.envelopes.empty()) {
    out += "next:\n";
    for (const EnvelopeAttention& e : d.envelopes)
      out += "  " + e.ruc + " envelope " + std::to_string(e.idemisor) + " (" + std::to_string(e.cfes) +
             " CFEs, " + e.state + "): " + nextAction(e, now) + nextWhen(e, now) + lastFailure(e) + "\n";
    if (d.openEnvelopes > d.envelopes.size())
      out += "  and " + std::to_string(d.openEnvelopes - d.envelopes.size()) + " more open envelopes\n";
  }
  if (!d.burnt.empty()) {
    out += "numbers given up:\n";
    for (const EnvelopeAttention& e : d.burnt)
      out += "  " + e.ruc + " envelope " + std::to_string(e.idemisor) + " (Idemisor used before): " + e.lastError +
             "\n";
  }
  if (!d.reports.empty()) {
    out += "daily reports:\n";
    for (const DailyReport& r : d.reports) {
      out += "  " + reportName(r) + " (" + std::to_string(r.cfes) + " CFEs): " + std::string(stateText(r.state));
      if (r.state == ReportState::kReceived) out += " (AR), IDReceptor " + r.idReceptor;
      if (r.state == ReportState::kRejected) out += " (BR)";
      if (r.state == ReportState::kSuperseded) out += ": DGI holds another of its date and sequence";
      if (isOpenReportState(r.state))
        out += "; next: " + nextReportAction(r, now) + (r.nextAt <= now ? " now" : " at " + r.nextAt);
      out += "\n";
    }
  }
  return out;
}

std::string statusJson(const StatusData& d, const StatusOptions& o, std::string_view now) {
  std::string out = "{\"at\":" + json(now) + ",\"dgi_answers_checked\":" +
                    (o.answersChecked ? "true" : "false") + ",\"issuers\":[";
  bool first = true;
  for (const auto& [ruc, c] : countsOf(d)) {
    out += std::string(first ? "" : ",") + "{\"ruc\":" + json(ruc) + ",\"problem\":";
    std::string problem;
    for (const Issuer& i : d.issuers)
      if (i.ruc == ruc) problem = i.problem;
    out += json(problem) + ",\"cfes\":{";
    bool firstCount = true;
    for (const auto& [state, n] : c.cfes) out += (firstCount ? "" : ",") + json(state) + ":" + std::to_string(n), firstCount = false;
    out += "},\"envelopes\":{";
    firstCount = true;
    for (const auto& [state, n] : c.envelopes)
      out += (firstCount ? "" : ",") + json(state) + ":" + std::to_string(n), firstCount = false;
    out += "}}";
    first = false;
  }
  out += "],\"cfes_needing_user\":" + std::to_string(d.cfesNeedingUser) + ",\"cfes\":[";
  first = true;
  for (const CfeAttention& c : d.cfes) {
    out += std::string(first ? "" : ",") + "{\"ruc\":" + json(c.ruc) + ",\"tipo\":" + std::to_string(c.tipo) +
           ",\"serie\":" + json(c.serie) + ",\"nro\":" + std::to_string(c.nro) + ",\"state\":" + json(c.state) +
           ",\"dgi_state\":" + json(c.dgiState) + ",\"annul\":" + (annulmentNeeded(c) ? "true" : "false") +
           ",\"idemisor\":" + std::to_string(c.idemisor) + ",\"reasons\":[";
    bool firstReason = true;
    for (const Reason& r : c.reasons) {
      out += std::string(firstReason ? "" : ",") + "{\"code\":" + json(r.code) + ",\"gloss\":" + json(r.gloss) +
             ",\"detail\":" + json(r.detail) + "}";
      firstReason = false;
    }
    out += "]}";
    first = false;
  }
  out += "],\"open_envelopes\":" + std::to_string(d.openEnvelopes) + ",\"envelopes\":[";
  first = true;
  for (const EnvelopeAttention& e : d.envelopes) {
    out += std::string(first ? "" : ",") + "{\"ruc\":" + json(e.ruc) + ",\"idemisor\":" + std::to_string(e.idemisor) +
           ",\"state\":" + json(e.state) + ",\"cfes\":" + std::to_string(e.cfes) +
           ",\"tries\":" + std::to_string(e.tries) + ",\"concern\":" + json(concern(e, o)) +
           ",\"next\":" + json(nextAction(e, now)) +
           ",\"next_at\":" + json(postUnderWay(e, now) ? std::string() : e.nextAt) +
           ",\"posted_at\":" + json(e.postedAt) + ",\"lease_owner\":" + json(e.leaseOwner) +
           ",\"lease_until\":" + json(e.leaseUntil) + ",\"last_error\":" + json(e.lastError) + "}";
    first = false;
  }
  out += "],\"burnt_envelopes\":[";
  first = true;
  for (const EnvelopeAttention& e : d.burnt) {
    out += std::string(first ? "" : ",") + "{\"ruc\":" + json(e.ruc) + ",\"idemisor\":" + std::to_string(e.idemisor) +
           ",\"cfes\":" + std::to_string(e.cfes) + ",\"note\":" + json(e.lastError) + "}";
    first = false;
  }
  out += "],\"open_reports\":" + std::to_string(d.openReports) + ",\"reports\":[";
  first = true;
  for (const DailyReport& r : d.reports) {
    out += std::string(first ? "" : ",") + "{\"ruc\":" + json(r.ruc) + ",\"fecha\":" + json(r.fecha) +
           ",\"secuencia\":" + std::to_string(r.secuencia) + ",\"state\":" + json(std::string(stateText(r.state))) +
           ",\"cfes\":" + std::to_string(r.cfes) + ",\"id_receptor\":" + json(r.idReceptor) +
           ",\"tries\":" + std::to_string(r.tries) + ",\"concern\":" + json(concern(r, o)) +
           ",\"next\":" + json(nextReportAction(r, now)) + ",\"next_at\":" +
           json(isOpenReportState(r.state) ? r.nextAt : std::string()) + ",\"last_error\":" + json(r.lastError) +
           ",\"reasons\":" + reasonsJson(r.reasons) + "}";
    first = false;
  }
  return out + "]}\n";
}

namespace {

std::string attemptLine(const HistoryEntry& a) {
  return a.action + " " + a.outcome + (a.detail.empty() ? "" : ": " + a.detail);
}

std::string attemptsJson(const std::vector<HistoryEntry>& attempts) {
  std::string out = "[";
  bool first = true;
  for (const HistoryEntry& a : attempts) {
    out += std::string(first ? "" : ",") + "{\"at\":" + json(a.at) + ",\"idemisor\":" + std::to_string(a.idemisor) +
           ",\"action\":" + json(a.action) + ",\"outcome\":" + json(a.outcome) + ",\"detail\":" + json(a.detail) +
           "}";
    first = false;
  }
  return out + "]";
}

}  // namespace

std::string historyText(const std::vector<EnvelopeHistory>& envelopes, const std::vector<CfeHistory>& cfes) {
  std::string out;
  for (const EnvelopeHistory& e : envelopes) {
    out += e.ruc + " envelope " + std::to_string(e.idemisor) + " (" + std::to_string(e.cfes) + " CFEs, built " +
           e.builtAt + "): " + e.state + (e.lastError.empty() ? "" : "; " + e.lastError) + "\n";
    for (const HistoryEntry& a : e.attempts) out += "  " + a.at + " " + attemptLine(a) + "\n";
    if (e.attempts.empty()) out += "  no attempt yet\n";
  }
  for (const CfeHistory& c : cfes) {
    out += c.ruc + " CFE " + std::to_string(c.tipo) + " " + c.serie + " " + std::to_string(c.nro) + ": " + c.state +
           (c.dgiState.empty() ? "" : " (" + c.dgiState + ")");
    for (const Reason& r : c.reasons) out += "; " + reasonLine(r);
    out += "\n  " + c.addedAt + " kept in the outbox\n";
    for (const HistoryEntry& a : c.attempts)
      out += "  " + a.at + " envelope " + std::to_string(a.idemisor) + ": " + attemptLine(a) + "\n";
    if (!c.finalAt.empty())
      out += "  " + c.finalAt + " DGI's last word recorded" + (c.basis.empty() ? "" : ", on " + c.basis) + "\n";
  }
  return out;
}

std::string historyJson(const std::vector<EnvelopeHistory>& envelopes, const std::vector<CfeHistory>& cfes) {
  std::string out = "{\"envelopes\":[";
  bool first = true;
  for (const EnvelopeHistory& e : envelopes) {
    out += std::string(first ? "" : ",") + "{\"ruc\":" + json(e.ruc) + ",\"idemisor\":" + std::to_string(e.idemisor) +
           ",\"state\":" + json(e.state) + ",\"cfes\":" + std::to_string(e.cfes) + ",\"built_at\":" + json(e.builtAt) +
           ",\"last_error\":" + json(e.lastError) + ",\"attempts\":" + attemptsJson(e.attempts) + "}";
    first = false;
  }
  out += "],\"cfes\":[";
  first = true;
  for (const CfeHistory& c : cfes) {
    out += std::string(first ? "" : ",") + "{\"ruc\":" + json(c.ruc) + ",\"tipo\":" + std::to_string(c.tipo) +
           ",\"serie\":" + json(c.serie) + ",\"nro\":" + std::to_string(c.nro) + ",\"state\":" + json(c.state) +
           ",\"dgi_state\":" + json(c.dgiState) + ",\"reasons\":" + reasonsJson(c.reasons) +
           ",\"added_at\":" + json(c.addedAt) + ",\"final_at\":" + json(c.finalAt) + ",\"basis\":" + json(c.basis) +
           ",\"attempts\":" + attemptsJson(c.attempts) + "}";
    first = false;
  }
  return out + "]}\n";
}

}  // namespace xc::outbox
