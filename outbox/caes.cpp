// DGI's CAEs read, checked and kept; the kept ones listed and warned of.
#include "outbox/caes.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <chrono>
#include <ctime>

#include "base/json.h"
#include "formats/cae.h"
#include "formats/verify_document.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace xc::outbox {
namespace {

template <typename T>
std::optional<T> wholeNumber(std::string_view text) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// dayNumber gives the days since 1970-01-01 of a date YYYY-MM-DD.
std::optional<long> dayNumber(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const auto y = wholeNumber<int>(date.substr(0, 4));
  const auto m = wholeNumber<unsigned>(date.substr(5, 2));
  const auto d = wholeNumber<unsigned>(date.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{*y}, std::chrono::month{*m}, std::chrono::day{*d}};
  if (!ymd.ok()) return std::nullopt;
  return static_cast<long>(std::chrono::sys_days{ymd}.time_since_epoch().count());
}

}  // namespace

std::optional<KeptCae> keptCaeOf(std::string_view document, const CaeAddOptions& options, std::string* why,
                                 bool* signerChecked) {
  std::string reason;
  const std::optional<formats::Cae> cae = formats::readCae(document, &reason);
  auto fail = [&](std::string text) -> std::optional<KeptCae> {
    if (why != nullptr) *why = std::move(text);
    return std::nullopt;
  };
  if (!cae) return fail(reason);
  const std::optional<int> tipo = wholeNumber<int>(cae->tipo);
  if (!tipo) return fail("its TCFE " + cae->tipo + " is no CFE type");
  const std::string dgi =
      options.dgiCertificate ? *options.dgiCertificate : platform::snapshotSettings().dgiCertificate;
  if (signerChecked != nullptr) *signerChecked = !dgi.empty();
  if (!dgi.empty()) {
    formats::DocumentVerifyOptions verify;
    verify.dgiCertificate = dgi;
    const formats::DocumentCheck check = formats::verifyDocument(document, verify, &reason);
    if (!check.authenticated) return fail(check.reason.empty() ? "its signer is not DGI's: " + reason : check.reason);
  }
  return KeptCae{cae->rucEmisor, *tipo,        cae->serie, cae->numero,         cae->desde,
                 cae->hasta,     cae->autorizado, cae->vence, std::string(document)};
}

CaeAddResult addCaeFiles(Store& store, const std::vector<std::string>& files, const CaeAddOptions& options) {
  CaeAddResult out;
  for (const std::string& file : files) {
    CaeLine line;
    line.source = file;
    std::string why;
    const std::optional<std::string> text = platform::readDocumentFile(file, &why);
    std::optional<KeptCae> cae;
    if (!text)
      line.why = "cannot be read: " + why;
    else if (!(cae = keptCaeOf(*text, options, &why, &line.signerChecked)))
      line.why = why;
    const std::string today = options.today.empty() ? localDay(Clock::now()) : options.today;
    if (cae && cae->fvd < today) {
      line.why = "expired on " + cae->fvd + ": none of its numbers may be used";
      line.cae = "NA " + cae->na + " TCFE " + std::to_string(cae->tipo) + " Serie " + cae->serie + " " +
                 std::to_string(cae->desde) + "-" + std::to_string(cae->hasta) + " of " + cae->ruc;
      cae.reset();
    }
    if (cae) {
      line.cae = "NA " + cae->na + " TCFE " + std::to_string(cae->tipo) + " Serie " + cae->serie + " " +
                 std::to_string(cae->desde) + "-" + std::to_string(cae->hasta) + " of " + cae->ruc;
      const CaeOutcome kept = store.addCae(*cae);
      switch (kept.verdict) {
        case CaeVerdict::kAdded: line.kind = CaeLine::Kind::kAdded; break;
        case CaeVerdict::kAlreadyKept: line.kind = CaeLine::Kind::kAlreadyKept; break;
        case CaeVerdict::kRefused: line.why = kept.why; break;
        case CaeVerdict::kFailed:
          line.why = "the store failed: " + kept.why;
          out.storeFailed = true;
          break;
      }
    }
    (line.kind == CaeLine::Kind::kAdded         ? out.added
     : line.kind == CaeLine::Kind::kAlreadyKept ? out.alreadyKept
                                                : out.refused) += 1;
    out.lines.push_back(std::move(line));
  }
  return out;
}

std::optional<std::size_t> annulAbandonedHere(Store& store, std::string* why) {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) std::snprintf(name, sizeof name, "localhost");
  auto alive = [](long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; };
  return store.annulAbandoned(name, alive, why);
}

std::string localDay(Clock::time_point t) {
  const std::time_t seconds = Clock::to_time_t(t);
  std::tm tm{};
  char text[16];
  if (localtime_r(&seconds, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d", &tm) != 10) return {};
  return text;
}

CaeThresholds caeThresholds() {
  const platform::Settings s = platform::snapshotSettings();
  CaeThresholds t;
  if (auto p = wholeNumber<unsigned>(s.caeWarnUsedPercent); p && *p <= 100) t.usedPercent = *p;
  if (auto d = wholeNumber<long>(s.caeWarnDays); d && *d >= 0) t.days = *d;
  return t;
}

std::vector<CaeListEntry> caeList(const std::vector<CaeUse>& caes, std::string_view today,
                                  const CaeThresholds& thresholds) {
  std::vector<CaeListEntry> out;
  const std::optional<long> now = dayNumber(today);
  for (const CaeUse& u : caes) {
    CaeListEntry e;
    e.use = u;
    const std::optional<long> fvd = dayNumber(u.cae.fvd);
    e.daysLeft = now && fvd ? *fvd - *now : 0;
    e.expired = e.daysLeft < 0;
    const std::uint64_t range = u.cae.hasta - u.cae.desde + 1;
    const std::uint64_t consumed = range - u.left;
    if (e.expired) {
      e.warnings.push_back("expired on " + u.cae.fvd + (u.annulled > 0 ? "; its numbers left were annulled" : ""));
    } else {
      if (u.left == 0)
        e.warnings.push_back("every number is used: add DGI's next CAE");
      else if (consumed * 100 >= range * thresholds.usedPercent)
        e.warnings.push_back(std::to_string(consumed * 100 / range) + " % of its numbers are used (" +
                             std::to_string(u.left) + " left)");
      if (e.daysLeft <= thresholds.days)
        e.warnings.push_back("expires on " + u.cae.fvd + ", in " + std::to_string(e.daysLeft) + " days");
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string caeListText(const std::vector<CaeListEntry>& list) {
  std::string out;
  for (const CaeListEntry& e : list) {
    const CaeUse& u = e.use;
    out += u.cae.ruc + " " + std::to_string(u.cae.tipo) + " " + u.cae.serie + " NA " + u.cae.na + " " +
           std::to_string(u.cae.desde) + "-" + std::to_string(u.cae.hasta) + " FA " + u.cae.fa + " FVD " + u.cae.fvd +
           ": used " + std::to_string(u.used) + ", taken " + std::to_string(u.taken) + ", annulled " +
           std::to_string(u.annulled) + ", left " + std::to_string(u.left) +
           (e.expired ? ", expired" : ", " + std::to_string(e.daysLeft) + " days to expiry") + "\n";
    for (const std::string& w : e.warnings) out += "  warning: " + w + "\n";
  }
  return out;
}

std::string caeListJson(const std::vector<CaeListEntry>& list) {
  using base::jsonString;
  std::string out = "[";
  for (size_t k = 0; k < list.size(); ++k) {
    const CaeListEntry& e = list[k];
    const CaeUse& u = e.use;
    out += k == 0 ? "\n  {" : ",\n  {";
    out += "\"ruc\": " + jsonString(u.cae.ruc) + ", \"tipo\": " + std::to_string(u.cae.tipo) +
           ", \"serie\": " + jsonString(u.cae.serie) + ", \"na\": " + jsonString(u.cae.na) +
           ", \"desde\": " + std::to_string(u.cae.desde) + ", \"hasta\": " + std::to_string(u.cae.hasta) +
           ", \"fa\": " + jsonString(u.cae.fa) + ", \"fvd\": " + jsonString(u.cae.fvd) +
           ", \"next\": " + std::to_string(u.next) + ", \"used\": " + std::to_string(u.used) +
           ", \"taken\": " + std::to_string(u.taken) + ", \"annulled\": " + std::to_string(u.annulled) +
           ", \"left\": " + std::to_string(u.left) + ", \"days_left\": " + std::to_string(e.daysLeft) +
           ", \"expired\": " + (e.expired ? "true" : "false") + ", \"warnings\": [";
    for (size_t w = 0; w < e.warnings.size(); ++w) out += (w == 0 ? "" : ", ") + jsonString(e.warnings[w]);
    out += "]}";
  }
  return out + (list.empty() ? "]\n" : "\n]\n");
}

}  // namespace xc::outbox
