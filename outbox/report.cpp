#include "outbox/report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

#include "formats/answers.h"
#include "outbox/caes.h"
#include "outbox/calls.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "services/bridge.h"
#include "services/dgi_call.h"
#include "services/queries.h"
#include "signing/context.h"
#include "signing/soap_signature.h"

namespace xc::outbox {
namespace {

// DGI's service exception for a report of a date and sequence it holds.
constexpr std::string_view kReportRepeated = "109";
// The rejections after which a CFE's number is not annulled: DGI holds the
// CFE (E02), or the number is not of the issuer's CAE (E09).
constexpr std::string_view kHeldByDgi = "E02";
constexpr std::string_view kNotTheIssuers = "E09";

// The bounds of DGI's schema the rows are read within, as formats reads a CFE.
constexpr std::uint64_t kMaxNro = 9999999;
constexpr int kMaxSucursal = 9999;
constexpr std::int64_t kMaxRate = 999999;           // 999.999, in thousandths
constexpr std::int64_t kMaxExchangeRate = 9999999;  // 9999.999, in thousandths
constexpr int kMaxSecuencia = 99;

__extension__ typedef __int128 Wide;  // products of amounts and rates

bool hasReason(const DayCfe& c, std::string_view code) {
  return std::any_of(c.reasons.begin(), c.reasons.end(), [&](const Reason& r) { return r.code == code; });
}

// localDate gives the local date (YYYY-MM-DD) of a time the store wrote, or
// an empty text.
std::string localDate(std::string_view at) {
  const std::optional<Clock::time_point> t = parseTime(at);
  if (!t) return {};
  const std::time_t seconds = Clock::to_time_t(*t);
  std::tm tm{};
  if (localtime_r(&seconds, &tm) == nullptr) return {};
  char text[16];
  return std::strftime(text, sizeof text, "%Y-%m-%d", &tm) == 10 ? std::string(text) : std::string();
}

// inPesos converts hundredths of another currency at a rate in thousandths,
// rounded half away from zero, as the report's reader of a CFE does.
std::optional<std::int64_t> inPesos(std::int64_t hundredths, std::int64_t rate) {
  const Wide product = static_cast<Wide>(hundredths) * rate;
  const Wide magnitude = product < 0 ? -product : product;
  const Wide rounded = (magnitude + 500) / 1000;
  if (rounded > formats::kMaxAmount) return std::nullopt;
  return static_cast<std::int64_t>(product < 0 ? -rounded : rounded);
}

std::string nameOf(const DayCfe& c) {
  return "CFE " + std::to_string(c.tipo) + " " + c.serie + " " + std::to_string(c.nro);
}

const std::string* amountNamed(const DayCfe& c, std::string_view name) {
  for (const Amount& a : c.amounts)
    if (a.name == name) return &a.value;
  return nullptr;
}

// entryOf gives the report's facts of one CFE from its rows.
std::optional<formats::ReportEntry> entryOf(std::string_view ruc, const DayCfe& c, std::string& why) {
  auto fail = [&](std::string text) -> std::optional<formats::ReportEntry> {
    why = nameOf(c) + ": " + text;
    return std::nullopt;
  };
  if (!c.pagCta3ros) {
    // Kept before the store held IndPagCta3ros: its bytes tell all.
    std::string reason;
    std::optional<formats::ReportEntry> e = formats::readReportEntry(c.bytes, c.encoding, &reason);
    if (!e) return fail(reason);
    return e;
  }
  formats::ReportEntry e;
  e.tipo = c.tipo;
  e.serie = c.serie;
  if (c.nro < 1 || c.nro > kMaxNro) return fail("its Nro is not 1 to 9999999");
  e.nro = static_cast<std::uint32_t>(c.nro);
  e.reportDay = c.reportDay;
  e.fecha = c.fecha;
  int sucursal = -1;
  auto [end, ec] = std::from_chars(c.sucursal.data(), c.sucursal.data() + c.sucursal.size(), sucursal);
  if (ec != std::errc() || end != c.sucursal.data() + c.sucursal.size() || sucursal < 0 || sucursal > kMaxSucursal)
    return fail("its CdgDGISucur " + c.sucursal + " is not 0 to 9999");
  e.sucursal = sucursal;
  e.rucEmisor = std::string(ruc);
  e.pagCta3ros = *c.pagCta3ros;
  std::int64_t rate = 1000;  // pesos
  if (!c.moneda.empty() && c.moneda != "UYU") {
    const std::optional<std::int64_t> r = formats::parseDecimal(c.tipoCambio, 3, kMaxExchangeRate);
    if (!r || *r <= 0) return fail("its TpoMoneda " + c.moneda + " comes without a TpoCambio of up to three decimals");
    rate = *r;
  }
  for (const formats::AmountField& f : formats::kAmountFields) {
    const std::string* text = amountNamed(c, f.cfe);
    if (text == nullptr) continue;
    std::optional<std::int64_t> value = formats::parseAmount(*text);
    if (!value) return fail("its Totales/" + std::string(f.cfe) + " is not an amount of up to two decimals");
    if (rate != 1000) value = inPesos(*value, rate);
    if (!value) return fail("its Totales/" + std::string(f.cfe) + " in pesos passes the largest amount");
    e.amounts[formats::amountIndex(f.amount)] = *value;
  }
  for (const auto& [name, member] : {std::pair<std::string_view, std::int32_t formats::ReportEntry::*>{
                                         "IVATasaMin", &formats::ReportEntry::ivaTasaMin},
                                     {"IVATasaBasica", &formats::ReportEntry::ivaTasaBas}}) {
    const std::string* text = amountNamed(c, name);
    if (text == nullptr) continue;
    const std::optional<std::int64_t> value = formats::parseDecimal(*text, 3, kMaxRate);
    if (!value || *value <= 0) return fail("its Totales/" + std::string(name) + " is not a rate above 0");
    e.*member = static_cast<std::int32_t>(*value);
  }
  return e;
}

// --- The steps of a report ------------------------------------------------------------------

class Stepper {
 public:
  Stepper(Store& store, xCryptoUtils& context, const DailyReport& claimed, std::string_view worker,
          const RunSettings& settings, double leaseSeconds, double unit)
      : store_(store),
        context_(context),
        cur_(claimed),
        worker_(worker),
        settings_(settings),
        leaseSeconds_(leaseSeconds),
        unit_(unit) {}

  ReportStep run() {
    try {
      if (cur_.state == ReportState::kBuilt) post();
      else if (cur_.state == ReportState::kPosting) recover();
      else if (cur_.state == ReportState::kUnknown) resolve();
    } catch (const std::exception& x) {
      out_.storeFailed = true;
      out_.why = std::string("the report's step stopped: ") + x.what();
    }
    return out_;
  }

 private:
  std::string name() const { return "FechaResumen " + cur_.fecha + " SecEnvio " + std::to_string(cur_.secuencia); }

  ReportTransition from() const {
    ReportTransition t;
    t.reportId = cur_.id;
    t.worker = std::string(worker_);
    t.state = cur_.state;
    t.nextAt = isoTime(Clock::now());
    t.tries = cur_.tries;
    t.doubt = cur_.doubt;
    t.lastError = cur_.lastError;
    return t;
  }

  ReportTransition putOff(std::string action, std::string outcome, std::string detail) {
    out_.putOff = true;
    ReportTransition t = from();
    t.tries = cur_.tries + 1;
    t.nextAt = isoTime(after(Clock::now(), backoffDelay(settings_, t.tries, unit_)));
    detail = oneLine(std::move(detail));
    t.lastError = outcome + (detail.empty() ? "" : ": " + detail);
    t.attempt = Attempt{std::move(action), std::move(outcome), std::move(detail)};
    return t;
  }

  void commit(const ReportTransition& t) {
    std::string why;
    if (store_.applyReport(t, &why)) {
      if (t.attempt && !t.lastError.empty()) {
        const auto at = parseTime(t.nextAt);
        const double in = at ? std::max(0.0, std::chrono::duration<double>(*at - Clock::now()).count()) : 0.0;
        char delay[32];
        std::snprintf(delay, sizeof delay, "%.1f s", in);
        const bool unknownNow = t.state == ReportState::kUnknown && cur_.state != ReportState::kUnknown;
        out_.note = cur_.ruc + " report " + cur_.fecha + " #" + std::to_string(cur_.secuencia) + ": " +
                    t.attempt->action + " " + t.attempt->outcome +
                    (t.attempt->detail.empty() ? "" : ": " + t.attempt->detail) + "; " +
                    (unknownNow ? "delivery unknown: DGI is asked in " + std::string(delay)
                                : "tried again in " + std::string(delay) + " (failure " + std::to_string(t.tries) + ")");
      }
      return;
    }
    // A lost lease leaves what was learnt to whoever holds the report now.
    if (why.find("lease") == std::string::npos) out_.storeFailed = true, out_.why = why;
  }

  // notSent: DGI does not have it; the same report is posted again later.
  ReportTransition notSent(std::string outcome, std::string detail) {
    ReportTransition t = putOff("reporte", std::move(outcome), std::move(detail));
    t.state = ReportState::kBuilt;
    return t;
  }

  // unknown: DGI may have it; it is asked once the post can have ended there.
  ReportTransition unknown(std::string outcome, std::string detail) {
    ReportTransition t = putOff("reporte", std::move(outcome), std::move(detail));
    t.state = ReportState::kUnknown;
    t.doubt = true;
    t.tries = cur_.tries;
    t.nextAt = isoTime(after(Clock::now(), settings_.resolveSeconds));
    t.lastError = "delivery unknown: " + t.lastError;
    return t;
  }

  ReportTransition received(const std::string& idReceptor, Attempt attempt) {
    ReportTransition t = from();
    t.state = ReportState::kReceived;
    t.tries = 0;
    t.lastError.clear();
    t.idReceptor = idReceptor;
    t.sentAt = isoTime(Clock::now());
    t.reasons = std::vector<Reason>{};
    t.attempt = std::move(attempt);
    return t;
  }

  ReportTransition rejected(const std::string& idReceptor, std::vector<Reason> reasons, std::string action) {
    ReportTransition t = from();
    t.state = ReportState::kRejected;
    t.tries = 0;
    t.lastError.clear();
    t.idReceptor = idReceptor;
    t.sentAt = isoTime(Clock::now());
    std::string outcome = "BR", detail = reasonsText(reasons);
    for (const Reason& r : reasons) outcome += " " + r.code;
    if (!detail.empty()) detail.pop_back();
    t.reasons = std::move(reasons);
    t.attempt = Attempt{std::move(action), std::move(outcome), oneLine(detail)};
    return t;
  }

  void post() {
    std::optional<std::string> payload = canonicalSoapPayload(cur_.bytes, "reporte");
    if (!payload)
      return commit(putOff("reporte", "not sent", "the report cannot be signed as a request: " + lastSigningError()));
    // The post is recorded before it is made: a worker that dies during it
    // leaves a report whose delivery is unknown.
    const auto start = Clock::now();
    ReportTransition posting = from();
    posting.state = ReportState::kPosting;
    posting.postedAt = isoTime(start);
    posting.leaseUntil = isoTime(after(start, leaseSeconds_));
    posting.nextAt = posting.leaseUntil;
    posting.attempt = Attempt{"reporte", "posting", name()};
    std::string why;
    if (!store_.applyReport(posting, &why)) {
      if (why.find("lease") == std::string::npos) out_.storeFailed = true, out_.why = why;
      return;
    }
    out_.posted = true;
    cur_.state = ReportState::kPosting;
    std::string answer;
    try {
      answer = xcall(context_, "reporte", *payload);
    } catch (const BridgeError& b) {
      if (!b.requestSent()) return commit(notSent("transport", b.what()));
      return commit(unknown("transport", b.what()));
    } catch (const std::exception& x) {
      return commit(unknown("transport", x.what()));
    }
    if (answer.empty()) {
      const CallDetail d = lastCallDetail();
      if (notReceivedFailure())
        return commit(notSent(d.answered ? "HTTP " + std::to_string(d.httpStatus) : "not sent", callFailure()));
      return commit(unknown("no acknowledgement", callFailure()));
    }
    const formats::DgiAnswer a = formats::readDgiAnswer(answer);
    if (a.kind == formats::AnswerKind::kServiceException && !a.exceptions.empty()) {
      const formats::AnswerReason& x = a.exceptions.front();
      const std::string detail = x.gloss + (x.detail.empty() ? "" : ": " + x.detail);
      if (x.code != kReportRepeated) return commit(notSent(x.code, detail));
      // DGI holds a report of this date and sequence: an earlier post of
      // this one (its outcome unknown, or sent again by the transport on a
      // fresh connection), or another sent by other means. Its receptions
      // tell which.
      ReportTransition t = from();
      t.state = ReportState::kUnknown;
      t.doubt = true;
      t.attempt = Attempt{"reporte", x.code, oneLine(detail) + ": DGI holds a report of " + name() +
                                                 "; its receptions are asked"};
      return commit(t);
    }
    if (a.kind != formats::AnswerKind::kAckRepDiario || !a.reporte.signature.trusted())
      return commit(unknown("unreadable answer",
                            a.kind == formats::AnswerKind::kNone ? a.error : formats::answerSummary(a)));
    const formats::AckRepDiario& ack = a.reporte;
    if (ack.estado == "AR")
      return commit(received(ack.idReceptor, Attempt{"reporte", "AR", oneLine(formats::answerSummary(a))}));
    if (ack.estado == "BR") return commit(rejected(ack.idReceptor, reasonsOf(ack.reasons), "reporte"));
    commit(unknown("unreadable answer", formats::answerSummary(a)));
  }

  // recover takes a report whose post began and was never recorded.
  void recover() {
    ReportTransition t = from();
    t.state = ReportState::kUnknown;
    t.doubt = true;
    const auto posted = parseTime(cur_.postedAt).value_or(Clock::now());
    t.nextAt = isoTime(std::max(Clock::now(), after(posted, settings_.resolveSeconds)));
    t.lastError = "the post begun at " + cur_.postedAt + " was never recorded: DGI is asked before it is sent again";
    t.attempt = Attempt{"recover", "unknown", t.lastError};
    commit(t);
  }

  // resolve asks DGI which receptions it has of the report's date and
  // sequence: one received (AR) since the report was built is the report's;
  // one rejected (BR) is, with its reasons from resprep; one received before
  // it was built is another report's, which this one cannot follow under
  // that sequence (superseded); none means it never arrived, and it is
  // posted again as it is.
  void resolve() {
    std::string answer;
    try {
      answer = xStatRep(context_, cur_.fecha, std::to_string(cur_.secuencia));
    } catch (const std::exception& x) {
      return commit(putOff("statrep", "transport", x.what()));
    }
    ++out_.asked;
    if (answer.empty()) return commit(putOff("statrep", "no answer", callFailure()));
    const std::string utf8 = ConvertUTF8(answer);
    // A reception from before this report was built (DGI's clock allowed to
    // be that far behind) is another report's.
    const Clock::time_point built = parseTime(cur_.builtAt).value_or(Clock::time_point{});
    const Clock::time_point oldest = built - std::chrono::milliseconds(
                                                 static_cast<long long>(settings_.clockSkewSeconds * 1000));
    std::string accepted, refused, other;
    ElementScanner envios(utf8, "Envio");
    while (std::optional<ElementSpan> span = envios.next()) {
      const std::string_view envio = std::string_view(utf8).substr(span->begin, span->size());
      const std::string id = trimmed(getvalue(gettoken(envio, "IDReceptor", 1)));
      const std::string estado = trimmed(getvalue(gettoken(envio, "Estado", 1)));
      const std::string at = trimmed(getvalue(gettoken(envio, "FecHRecibido", 1)));
      const std::optional<Clock::time_point> received = parseTime(at);
      if (received && *received < oldest) {
        if (estado == "AR" && other.empty()) other = "IDReceptor " + id + ", received " + at;
        continue;
      }
      if (estado == "AR" && accepted.empty()) accepted = id;
      if (estado == "BR") refused = id;
    }
    if (!accepted.empty())
      return commit(received(accepted, Attempt{"statrep", "AR", "IDReceptor " + accepted + ": DGI received " + name()}));
    if (!refused.empty()) return answerOf(refused);
    if (!other.empty()) {
      ReportTransition t = from();
      t.state = ReportState::kSuperseded;
      t.tries = 0;
      t.lastError.clear();
      t.sentAt = isoTime(Clock::now());
      const std::string detail = "DGI holds another report of " + name() + " (" + other + ", before this one was built " +
                                 cur_.builtAt + "): the next sequence follows";
      t.reasons = std::vector<Reason>{{std::string(kReportRepeated), "Reporte duplicado", detail}};
      t.attempt = Attempt{"statrep", "superseded", detail};
      return commit(t);
    }
    ReportTransition t = from();
    t.state = ReportState::kBuilt;
    t.doubt = true;
    t.lastError.clear();
    t.attempt = Attempt{"statrep", "not received",
                        "DGI holds no report of " + name() + ": the same report is posted again"};
    commit(t);
  }

  // answerOf asks DGI's answer to the reception of that IDReceptor: its
  // reasons.
  void answerOf(const std::string& idReceptor) {
    std::string answer;
    try {
      answer = xRespRep(context_, idReceptor);
    } catch (const std::exception& x) {
      return commit(putOff("resprep", "transport", x.what()));
    }
    ++out_.asked;
    if (answer.empty()) return commit(putOff("resprep", "no answer", callFailure()));
    const std::string utf8 = ConvertUTF8(answer);
    if (trimmed(getvalue(gettoken(utf8, "Estado", 1))) != "BR")
      return commit(putOff("resprep", "unreadable answer", "IDReceptor " + idReceptor + ": no Estado BR"));
    std::vector<Reason> reasons;
    ElementScanner motivos(utf8, "MotivosRechazo");
    while (std::optional<ElementSpan> span = motivos.next()) {
      const std::string_view m = std::string_view(utf8).substr(span->begin, span->size());
      reasons.push_back({trimmed(getvalue(gettoken(m, "Motivo", 1))), trimmed(getvalue(gettoken(m, "Glosa", 1))),
                         trimmed(getvalue(gettoken(m, "Detalle", 1)))});
    }
    commit(rejected(idReceptor, std::move(reasons), "resprep"));
  }

  Store& store_;
  xCryptoUtils& context_;
  DailyReport cur_;
  std::string_view worker_;
  const RunSettings& settings_;
  double leaseSeconds_, unit_;
  ReportStep out_;
};

// sameReport tells whether two reports say the same, whenever and under
// whichever sequence they were signed.
bool sameReport(formats::DailyReport a, formats::DailyReport b) {
  a.tmstFirmaEnv = b.tmstFirmaEnv;
  a.secEnvio = b.secEnvio;
  return a == b;
}

std::string describe(const DailyReport& r);

void fill(ReportLine& line, const DailyReport& r) {
  line.secuencia = r.secuencia;
  line.state = r.state;
  line.cfes = r.cfes;
  line.idReceptor = r.idReceptor;
  line.reasons = r.reasons;
  line.detail = describe(r);
}

std::string describe(const DailyReport& r) {
  std::string out(stateText(r.state));
  if (r.state == ReportState::kReceived) out += " (AR), IDReceptor " + r.idReceptor;
  if (r.state == ReportState::kRejected) out += " (BR)";
  for (const Reason& reason : r.reasons)
    out += "; " + reason.code + " " + reason.gloss + (reason.detail.empty() ? "" : ": " + reason.detail);
  if (isOpenReportState(r.state))
    out += ", next step at " + r.nextAt + (r.lastError.empty() ? "" : "; last: " + r.lastError);
  return out;
}

}  // namespace

std::optional<std::vector<formats::ReportEntry>> reportEntries(std::string_view ruc, const std::vector<DayCfe>& cfes,
                                                               std::string_view fecha, std::string* why) {
  std::vector<formats::ReportEntry> out;
  std::string reason;
  for (const DayCfe& c : cfes) {
    bool annulled = false;
    if (c.state == CfeState::kRejected) {
      if (hasReason(c, kNotTheIssuers)) continue;
      annulled = !hasReason(c, kHeldByDgi);
    }
    if (annulled ? localDate(c.finalAt) != fecha : c.reportDay != fecha) continue;
    std::optional<formats::ReportEntry> e = entryOf(ruc, c, reason);
    if (!e) {
      if (why != nullptr) *why = reason;
      return std::nullopt;
    }
    if (annulled) {
      e->annulled = true;
      e->reportDay = std::string(fecha);
    }
    out.push_back(std::move(*e));
  }
  return out;
}

// The largest number of a CFE (NroCFEType, seven digits).
constexpr std::uint64_t kMaxCfeNumber = 9999999;

std::vector<formats::ReportEntry> annulledEntries(const std::vector<AnnulledNumbers>& annulled, std::string_view fecha) {
  std::vector<formats::ReportEntry> out;
  for (const AnnulledNumbers& a : annulled) {
    if (localDate(a.at) != fecha) continue;
    for (std::uint64_t nro = a.desde; nro <= a.hasta && nro <= kMaxCfeNumber; ++nro) {
      formats::ReportEntry e;
      e.tipo = a.tipo;
      e.serie = a.serie;
      e.nro = static_cast<std::uint32_t>(nro);
      e.reportDay = e.fecha = std::string(fecha);
      e.annulled = true;
      out.push_back(std::move(e));
    }
  }
  return out;
}

std::optional<std::vector<formats::ReportEntry>> reportEntries(Store& store, std::string_view ruc,
                                                               std::string_view fecha, std::string* why) {
  std::optional<std::vector<formats::ReportEntry>> entries =
      reportEntries(ruc, store.cfesOfDay(ruc, fecha), fecha, why);
  if (!entries) return entries;
  // The numbers annulled that day, local time: the UTC times of a day
  // before it to two days after hold them, whatever the zone.
  const std::optional<Clock::time_point> day = parseTime(std::string(fecha) + "T00:00:00Z");
  if (!day) return entries;
  if (!annulAbandonedHere(store, why)) return std::nullopt;
  const std::optional<std::vector<AnnulledNumbers>> annulled =
      store.annulledNumbers(ruc, isoTime(*day - std::chrono::hours(24)), isoTime(*day + std::chrono::hours(48)), why);
  if (!annulled) return std::nullopt;
  for (formats::ReportEntry& e : annulledEntries(*annulled, fecha)) entries->push_back(std::move(e));
  return entries;
}

ReportStep stepReport(Store& store, xCryptoUtils& context, const DailyReport& claimed, std::string_view worker,
                      const RunSettings& settings, double leaseSeconds, double unit) {
  return Stepper(store, context, claimed, worker, settings, leaseSeconds, unit).run();
}

bool ReportResult::ok() const {
  return !storeFailed && std::all_of(lines.begin(), lines.end(), [](const ReportLine& l) { return l.ok(); });
}

namespace {

// What building the next report of a day came to.
enum class BuildNext {
  kKept,     // kept (or another worker's kept meanwhile): the day's reports are read again
  kStop,     // nothing to build, or it cannot be built: the line says why
  kStoreFailed,
};

// buildNext builds and keeps the report that follows `latest` (the day's
// first when null): a correction of a received one whose CFEs changed, or
// the one after a sequence DGI holds from elsewhere.
BuildNext buildNext(Store& store, xCryptoUtils& context, const std::string& ruc, const DayReportOptions& options,
                    const DailyReport* latest, ReportLine& line, std::string& why) {
  const int secuencia = latest == nullptr ? 1 : latest->secuencia + 1;
  std::optional<std::vector<formats::ReportEntry>> entries =
      reportEntries(store, ruc, options.fecha, &why);
  if (!entries) {
    line.detail = "cannot be built: " + why;
    line.failed = true;
    return BuildNext::kStop;
  }
  formats::ReportOptions build;
  build.date = options.fecha;
  build.secEnvio = static_cast<unsigned>(std::min(secuencia, kMaxSecuencia));
  build.uiValue = options.uiValue;
  build.uiThreshold = options.uiThreshold;
  build.schemaDir = options.schemaDir;
  const formats::ReportBuild built = formats::buildReport(context, *entries, build);
  if (!built.ok()) {
    std::string refusals;
    for (const std::string& r : built.refusals) refusals += (refusals.empty() ? "" : "; ") + r;
    line.detail = "cannot be built: " + oneLine(refusals);
    line.failed = true;
    return BuildNext::kStop;
  }
  if (latest != nullptr && latest->state == ReportState::kReceived) {
    const std::optional<formats::DailyReport> kept = formats::readReport(latest->bytes);
    if (kept && sameReport(*kept, built.report)) {
      line.detail = describe(*latest) + ": the store's CFEs make the same report; nothing sent";
      return BuildNext::kStop;
    }
  }
  if (secuencia > kMaxSecuencia) {
    line.detail = "cannot be built: SecEnvio " + std::to_string(kMaxSecuencia) + " is the last of a day";
    line.failed = true;
    return BuildNext::kStop;
  }
  DailyReport fresh;
  fresh.ruc = ruc;
  fresh.fecha = options.fecha;
  fresh.secuencia = secuencia;
  fresh.bytes = built.text;
  fresh.state = ReportState::kBuilt;
  fresh.cfes = static_cast<std::size_t>(built.report.cantComprobantes);
  bool taken = false;
  if (!store.addDailyReport(fresh, &taken, &why) && !taken) return BuildNext::kStoreFailed;
  return BuildNext::kKept;
}

// waitForReport sleeps until the report is due or its lease ends, a fifth
// of a second at most.
void waitForReport(const DailyReport& report, const DayReportOptions& options) {
  double wait = std::min(0.2, options.settings.pollSeconds);
  const std::string& until = report.leaseUntil > report.nextAt ? report.leaseUntil : report.nextAt;
  if (auto at = parseTime(until))
    wait = std::clamp(std::chrono::duration<double>(*at - Clock::now()).count(), 0.01, wait);
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(wait * 1000)));
}

// workIssuer builds and works one issuer's report of the day until DGI's
// answer (or one step, without options.wait); false, with result's why,
// when the store fails.
bool workIssuer(Store& store, xCryptoUtils& context, const std::string& worker, double lease, std::mt19937_64& rng,
                const DayReportOptions& options, ReportLine& line, ReportResult& result) {
  auto stopping = [&] { return options.stopRequested && options.stopRequested(); };
  const std::string& ruc = line.ruc;
  for (;;) {
    const std::vector<DailyReport> reports = store.dailyReports(ruc, options.fecha);
    const DailyReport* latest = reports.empty() ? nullptr : &reports.back();
    if (latest != nullptr) fill(line, *latest);
    if (latest != nullptr && latest->state == ReportState::kRejected) return true;  // DGI's reasons need the user
    if (latest == nullptr || !isOpenReportState(latest->state)) {
      std::string why;
      const BuildNext next = buildNext(store, context, ruc, options, latest, line, why);
      if (next == BuildNext::kStoreFailed) {
        result.storeFailed = true;
        result.why = why;
        return false;
      }
      if (next == BuildNext::kStop) return true;
      continue;  // read again: this one, or the one another worker built meanwhile
    }
    if (stopping()) return true;
    const std::vector<DailyReport> claimed =
        store.claimReports(worker, isoTime(Clock::now()), isoTime(after(Clock::now(), lease)), "", latest->id, 1);
    if (claimed.empty()) {
      if (!options.wait) return true;
      waitForReport(*latest, options);  // due later, or another worker's now
      continue;
    }
    const double unit = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    const ReportStep step = stepReport(store, context, claimed.front(), worker, options.settings, lease, unit);
    line.sent = true;
    if (!step.note.empty() && options.note) options.note(step.note);
    if (step.storeFailed) {
      result.storeFailed = true;
      result.why = step.why;
      return false;
    }
    const std::vector<DailyReport> now = store.dailyReports(ruc, options.fecha);
    if (now.empty()) continue;
    fill(line, now.back());
    if (now.back().state == ReportState::kReceived || now.back().state == ReportState::kRejected) return true;
    if (now.back().state == ReportState::kSuperseded) continue;  // the next sequence is built
    if (!options.wait) return true;
  }
}

}  // namespace

ReportResult reportDay(Store& store, IssuerContexts& contexts, const DayReportOptions& options) {
  ReportResult result;
  const std::string worker = options.worker.empty() ? workerName() : options.worker;
  const double lease = leaseSecondsOf(options.settings);
  std::vector<std::string> rucs;
  if (!options.ruc.empty()) rucs.push_back(options.ruc);
  else if (!contexts.fixedRuc().empty()) rucs.push_back(contexts.fixedRuc());
  else
    for (const Issuer& i : store.issuers(&result.why)) rucs.push_back(i.ruc);
  if (!result.why.empty()) {
    result.storeFailed = true;
    return result;
  }
  // A report a worker of this machine left when it died is taken at once.
  reapDeadWorkers(store);
  std::mt19937_64 rng(std::random_device{}());
  for (const std::string& ruc : rucs) {
    ReportLine line;
    line.ruc = ruc;
    line.fecha = options.fecha;
    std::string problem;
    std::shared_ptr<xCryptoUtils> context = contexts.get(store, ruc, &problem);
    if (!context) {
      line.detail = "the issuer cannot be worked: " + problem;
      line.failed = true;
    } else if (!workIssuer(store, *context, worker, lease, rng, options, line, result)) {
      return result;
    }
    result.lines.push_back(std::move(line));
  }
  return result;
}

}  // namespace xc::outbox
