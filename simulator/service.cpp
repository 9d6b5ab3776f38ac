#include "simulator/service.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "formats/codes.h"
#include "formats/report.h"
#include "formats/validation.h"
#include "httpserver/server.h"
#include "platform/clock.h"
#include "simulator/acks.h"
#include "simulator/report_process.h"
#include "simulator/library_internals.h"
#include "simulator/times.h"
#include "xcrypto.h"

namespace dgi {
namespace {

std::string soapEnvelope(std::string_view bodyContent) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
  out += bodyContent;
  out += "</s:Body></s:Envelope>";
  return out;
}

// response wraps an answer in the operation's response element.
std::string response(std::string_view operation, std::string_view ns, std::string_view content) {
  std::string out = "<" + std::string(operation) + "Response xmlns=\"" + escapeText(ns) + "\">";
  out += content;
  out += "</" + std::string(operation) + "Response>";
  return soapEnvelope(out);
}

// receptionAnswer puts an answer document into "xmlData", escaped as DGI's
// reception service returns it.
std::string receptionAnswer(std::string_view operation, std::string_view document) {
  std::string escaped;
  for (char c : document) {
    if (c == '<')
      escaped += "&lt;";
    else if (c == '&')
      escaped += "&amp;";
    else
      escaped += c;
  }
  return response(operation, xc::platform::defaultEnvironment()->settings().serviceNamespace,
                  "<Dataout><xmlData>" + escaped + "</xmlData></Dataout>");
}

Reply fault(std::string action, std::string_view reason) {
  return {500, soapFault(reason), std::move(action), "fault: " + std::string(reason)};
}

// notStored answers a submission that the store could not keep: a fault, so
// that the sender knows to send it again.
Reply notStored(std::string action, std::string_view why) {
  return fault(std::move(action), "the service could not store what was sent (" + std::string(why) +
                                      "): it was not received; send it again");
}

// motivos writes a stored reason for a consultation answer.
std::string motivos(std::string_view motivo, std::string_view glosa, std::string_view detalle) {
  if (motivo.empty()) return {};
  std::string out = "<MotivosRechazo>" + element("Motivo", motivo) + element("Glosa", glosa);
  if (!detalle.empty()) out += element("Detalle", detalle);
  return out + "</MotivosRechazo>";
}

// rejection gives the log's words for a rejection: its codes.
std::string rejection(const std::vector<Motive>& motives) {
  std::string out;
  for (const Motive& m : motives) out += (out.empty() ? "" : ",") + m.code;
  return out;
}

// positiveNumber reads an IDReceptor: digits, not zero.
std::optional<long> positiveNumber(std::string_view text) {
  long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n <= 0 || text[0] == '+')
    return std::nullopt;
  return n;
}

// payloadOf gives the unescaped document of a reception request.
std::string payloadOf(const DgiRequest& request) { return textOf(descendant(request.soap.operation, "xmlData")); }

// firstValue gives the trimmed content of the first element of any of the
// names in a document text.
std::string firstValue(std::string_view document, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    std::string token = xc::gettoken(document, name, 1);
    if (!token.empty()) return std::string(trimSpace(xc::getvalueView(token)));
  }
  return {};
}

bool isDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

std::string soapFault(std::string_view reason) {
  return soapEnvelope("<s:Fault><faultcode>s:Client</faultcode>" + element("faultstring", reason) + "</s:Fault>");
}

// --- Registry --------------------------------------------------------------------

Registry Registry::builtIn() {
  Registry r;
  for (const RegistryEntry& e : kRegistry)
    r.entries_.push_back(
        {std::string(e.ruc), std::string(e.mail), std::string(e.fechaInicio), std::string(e.denominacion)});
  return r;
}

bool Registry::load(const std::string& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read the registry " + file;
    return false;
  }
  entries_.clear();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string_view text = trimSpace(line);
    if (text.empty() || text.front() == '#') continue;
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t semicolon; (semicolon = text.find(';', from)) != std::string_view::npos; from = semicolon + 1)
      fields.emplace_back(trimSpace(text.substr(from, semicolon - from)));
    fields.emplace_back(trimSpace(text.substr(from)));
    if (fields.size() < 3 || fields.size() > 4 || fields[0].empty()) {
      *error = file + ":" + std::to_string(number) + ": expected RUC;MAIL;FECHA_INICIO;DENOMINACION";
      return false;
    }
    fields.resize(4);
    entries_.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return true;
}

const Registry::Entry* Registry::find(std::string_view ruc) const {
  for (const Entry& e : entries_)
    if (e.ruc == ruc) return &e;
  return nullptr;
}

// --- Requests --------------------------------------------------------------------

namespace {

// rulesWarned gives what --rules warn found, for the log line: the first
// finding and how many more, or an empty text.
std::string rulesWarned(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return {};
  std::string out = " rules (warn): " + warnings.front();
  if (warnings.size() > 1) out += " (and " + std::to_string(warnings.size() - 1) + " more)";
  return out;
}

EnvelopeRules rulesOf(const Options& options, const Trust& trust, std::vector<xc::formats::Cae> caes) {
  EnvelopeRules rules;
  rules.schemaDir = options.schemaDir;
  rules.caFile = trust.file();
  rules.clockSkewSeconds = options.clockSkewSeconds;
  rules.maxSigningAgeSeconds = options.maxSigningAgeSeconds;
  rules.maxBytes = options.maxEnvelopeBytes;
  rules.caes = std::move(caes);
  rules.rulesMode = options.rules;
  return rules;
}

}  // namespace

DgiService::DgiService(const Options& options, const Trust& trust, Store& store, Registry registry,
                       const DgiIdentity& identity, std::vector<xc::formats::Cae> caes)
    : options_(options),
      trust_(trust),
      store_(store),
      registry_(std::move(registry)),
      identity_(identity),
      judge_(rulesOf(options, trust, std::move(caes))),
      faults_(options.faults) {}

Reply DgiService::handle(const Endpoint& endpoint, const HttpRequest& request) {
  if (!endpoint.query.empty() && !request.hasQuery)
    return fault("", "this endpoint is reached with the query ?" + std::string(endpoint.query));
  switch (endpoint.service) {
    case Service::kExchangeRate:
      return exchangeRate(request);
    case Service::kInbox:
      return inbox(request);
    default:
      break;
  }
  const std::string_view action = actionOfSoapAction(request.soapAction);
  const FaultDecision f = faults_.onRequest(action);
  if (f.status == 503) return {503, soapFault("the service is unavailable"), std::string(action), f.note};
  if (f.status != 0) return {f.status, soapFault("the service failed (on purpose)"), std::string(action), f.note};
  // A slow answer: the request is processed (and kept) at once, its answer
  // given only after the delay, as when DGI's answer is slow to come back.
  Reply reply = dgi(endpoint.service, request);
  if (f.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
  if (f.cut) httpserver::abandonAnswer();
  if (!f.note.empty()) reply.result += " (" + f.note + ")";
  return reply;
}

Reply DgiService::dgi(Service service, const HttpRequest& http) {
  DgiRequest request;
  std::string why =
      checkDgiRequest(http.method, http.contentType, http.soapAction, http.body, service, trust_, request);
  std::string action = request.operation != nullptr ? std::string(request.operation->action) : std::string();
  if (!why.empty()) return fault(action, why);
  // One handler per operation of the table.
  static constexpr struct {
    std::string_view action;
    Reply (DgiService::*answer)(const DgiRequest&);
  } kHandlers[] = {
      {"sobre", &DgiService::sobre},     {"reporte", &DgiService::reporte}, {"estado", &DgiService::estado},
      {"ruc", &DgiService::ruc},         {"statcfe", &DgiService::statcfe}, {"envios", &DgiService::envios},
      {"statrep", &DgiService::statrep}, {"resprep", &DgiService::resprep}, {"diacfe", &DgiService::diacfe},
  };
  for (const auto& h : kHandlers)
    if (h.action == action) return (this->*h.answer)(request);
  return fault(action, "the operation is not answered here");
}

Reply DgiService::signedAnswer(const DgiRequest& request, const std::string& ack, std::string result) const {
  std::string why;
  const std::string signedAck = identity_.sign(ack, &why);
  const std::string action(request.operation->action);
  if (signedAck.empty()) return fault(action, "the service could not sign its answer (" + why + ")");
  return {200, receptionAnswer(request.operation->element, signedAck), action, std::move(result)};
}

Reply DgiService::exception(const DgiRequest& request, std::string_view codigo, const std::string& detalle) const {
  return {200, receptionAnswer(request.operation->element, respuestas(codigo, detalle)),
          std::string(request.operation->action), "exception " + std::string(codigo)};
}

// judgeReferences: each CFE a note references (zone F, "type series number")
// must be one DGI received before from the same issuer, or one before it in
// the envelope (E12); --rules warn logs it instead.
void DgiService::judgeReferences(CfeRecord& c, const std::vector<std::string>& references,
                                 const std::set<std::string>& here, std::vector<std::string>& warnings) const {
  for (const std::string& named : references) {
    const auto first = named.find(' '), second = named.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string tipo = named.substr(0, first), serie = named.substr(first + 1, second - first - 1),
                      nro = named.substr(second + 1);
    if (here.count(tipo + '\0' + serie + '\0' + nro) > 0 || store_.acceptedCfe(c.rucEmisor, tipo, serie, nro)) continue;
    const std::string finding = c.tipo + " " + c.serie + " " + c.nro + ": F-C3 Referencia " + named +
                                ", expected a CFE in DGI's records: E12";
    if (options_.rules == RulesMode::kWarn) warnings.push_back(finding);
    else rejectCfe(c, Check::kCfeReference, finding);
    return;
  }
}

Reply DgiService::sobre(const DgiRequest& request) {
  const std::string received = payloadOf(request);
  const std::time_t now = xc::platform::now();
  EnvelopeVerdict verdict = judge_.judge(received, request.ruc, now);
  if (!verdict.fault.empty()) return fault("sobre", verdict.fault);
  Submission s;
  s.kind = Submission::Kind::kEnvelope;
  s.rucEmisor = request.ruc;
  s.received = xc::isoTimestamp(now);
  s.idemisor = verdict.idemisor;
  s.fechahora = uruguayTime(now + options_.answerDelaySeconds);
  std::optional<Submission> kept;
  std::string why;
  {
    // Against what was received before, up to the record of this one.
    std::lock_guard lock(receptionMutex_);
    if (!verdict.idemisor.empty() && !request.ruc.empty())
      if (std::optional<long> earlier = store_.acceptedEnvelope(request.ruc, verdict.idemisor))
        reject(verdict.motives, checkOf(Check::kEnvelopeRepeated).code,
               "the envelope of RUC " + request.ruc + " with Idemisor " + verdict.idemisor +
                   " was received as IDReceptor " + std::to_string(*earlier));
    s.accepted = verdict.accepted();
    if (s.accepted) {
      // DGI keeps the CFEs of an envelope it accepts; a rejected envelope's
      // were not received.
      std::set<std::string> here;
      for (std::size_t k = 0; k < verdict.cfes.size(); ++k) {
        CfeRecord& c = verdict.cfes[k];
        if (!c.accepted) continue;
        if (!here.insert(c.tipo + '\0' + c.serie + '\0' + c.nro).second)
          rejectCfe(c, Check::kCfeRepeated, "the envelope holds it once before");
        else if (std::optional<long> earlier = store_.acceptedCfe(c.rucEmisor, c.tipo, c.serie, c.nro))
          rejectCfe(c, Check::kCfeRepeated, "received in the envelope of IDReceptor " + std::to_string(*earlier));
        if (k < verdict.references.size()) judgeReferences(c, verdict.references[k], here, verdict.ruleWarnings);
      }
      faults_.rejectChosen(verdict.cfes);
      s.cfes = std::move(verdict.cfes);
    } else {
      const Motive& first = verdict.motives.front();
      s.motivo = first.code, s.glosa = std::string(xc::formats::glossOf(xc::formats::kEnvelopeRejections, first.code));
      s.detalle = first.detail;
    }
    kept = store_.add(std::move(s), declaredUtf8(received), &why);
  }
  if (!kept) return notStored("sobre", why);
  const Submission& stored = *kept;
  return signedAnswer(request,
                      ackSobre(stored, verdict.motives, verdict.cfeCount, verdict.rucEmisor,
                               uruguayTime(xc::platform::now())),
                      std::string(stored.accepted ? "AS" : "BS " + rejection(verdict.motives)) +
                          " IDReceptor=" + std::to_string(stored.id) + " CFEs=" + std::to_string(verdict.cfeCount) +
                          rulesWarned(verdict.ruleWarnings));
}

Reply DgiService::reporte(const DgiRequest& request) {
  const std::string document = declaredUtf8(payloadOf(request));
  Submission s;
  s.kind = Submission::Kind::kReport;
  s.rucEmisor = request.ruc;
  s.received = xc::isoTimestamp(xc::platform::now());
  std::vector<Motive> motives;
  auto rejectReport = [&](Check check, std::string detail) { reject(motives, checkOf(check).code, std::move(detail)); };
  std::string why;
  XmlDocPtr doc = parseXml(document, &why);
  const std::string cfeNs = xc::platform::defaultEnvironment()->settings().cfeNamespace;
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!doc) {
    rejectReport(Check::kReportFile, document.empty() ? "the request carries no report" : why);
  } else if (!is(root, cfeNs, "Reporte")) {
    rejectReport(Check::kReportFile, "the document is " + qualifiedName(root) + ", not a Reporte of namespace " + cfeNs);
  } else {
    s.fecha = textOfDescendant(root, "FechaResumen");
    s.secuencia = textOfDescendant(root, "SecEnvio");
    const std::string ruc = textOfDescendant(root, "RUCEmisor");
    if (!options_.schemaDir.empty()) {
      const xc::formats::Validation validation = xc::formats::validate(document, options_.schemaDir);
      if (validation.verdict == xc::formats::ValidationVerdict::kSchemaUnusable ||
          validation.verdict == xc::formats::ValidationVerdict::kNoSchemaFolder)
        return fault("reporte", "the service cannot validate the report: " + validation.reason);
      std::string detail;
      for (const xc::formats::SchemaError& e : validation.errors) {
        if (detail.size() >= kMaxDetail) break;
        detail += (detail.empty() ? "" : "; ") + (e.line > 0 ? "line " + std::to_string(e.line) + " " : "") + e.path +
                  ": " + e.message;
      }
      if (!validation.ok()) rejectReport(Check::kReportFormat, detail);
    }
    if (s.fecha.empty()) rejectReport(Check::kReportFormat, "the report has no FechaResumen");
    if (options_.processReports && motives.empty()) processed(document, request.ruc, motives);
    if (ruc != request.ruc)
      rejectReport(Check::kReportRuc, "RUCEmisor " + ruc + ", WS-Security certificate RUC " +
                                          (request.ruc.empty() ? std::string("none") : request.ruc));
  }
  s.accepted = motives.empty();
  if (!s.accepted) {
    s.motivo = motives.front().code, s.detalle = motives.front().detail;
    s.glosa = std::string(xc::formats::glossOf(xc::formats::kReportRejections, s.motivo));
  }
  std::optional<Submission> kept;
  {
    std::lock_guard lock(receptionMutex_);
    if (s.accepted && !s.secuencia.empty())
      for (const Submission& earlier : store_.reports(request.ruc, s.fecha, s.secuencia))
        if (earlier.accepted)
          return exception(request, kReportRepeated,
                           "the report of FechaResumen " + s.fecha + " and SecEnvio " + s.secuencia +
                               " was received as IDReceptor " + std::to_string(earlier.id));
    kept = store_.add(std::move(s), document, &why);
  }
  if (!kept) return notStored("reporte", why);
  const Submission& stored = *kept;
  return signedAnswer(request, ackRepDiario(stored, uruguayTime(xc::platform::now())),
                      std::string(stored.accepted ? "AR" : "BR " + rejection(motives)) +
                          " IDReceptor=" + std::to_string(stored.id));
}

void DgiService::processed(const std::string& document, const std::string& ruc, std::vector<Motive>& motives) const {
  std::string why;
  const std::optional<xc::formats::DailyReport> report = xc::formats::readReport(document, &why);
  if (!report) {
    reject(motives, checkOf(Check::kReportContent).code, "the report's totals cannot be read: " + why);
    return;
  }
  std::string detail;
  for (const std::string& item : processReport(*report, store_.acceptedSignedOn(ruc, report->fechaResumen)))
    detail += (detail.empty() ? "" : "; ") + item;
  if (!detail.empty()) reject(motives, checkOf(Check::kReportContent).code, std::move(detail));
}

Reply DgiService::estado(const DgiRequest& request) {
  const std::string document = payloadOf(request);
  const std::string id = firstValue(document, {"IdReceptor", "IDReceptor"});
  const std::string token = firstValue(document, {"Token"});
  const std::optional<long> number = positiveNumber(id);
  if (!number) return exception(request, kIdNotPositive, "IdReceptor \"" + id + "\"");
  const std::optional<Submission> s = store_.byId(*number);
  const std::optional<Submission> owner = token.empty() ? std::nullopt : store_.byToken(token);
  if (owner && owner->rucEmisor != request.ruc)
    return exception(request, kTokenOfAnotherRuc, "the token is not one given to RUC " + request.ruc);
  if (!s || s->rucEmisor != request.ruc)
    return exception(request, kNoSuchEnvelope, "no envelope of IdReceptor " + id + " of RUC " + request.ruc);
  if (s->kind == Submission::Kind::kEnvelope && !s->accepted)
    return exception(request, kNoSuchEnvelope,
                     "the envelope of IdReceptor " + id + " was rejected (BS " + s->motivo + "): its CFEs were not received");
  if (token != s->token)
    return exception(request, kTokenOfAnotherId,
                     owner ? "the token is the one of IdReceptor " + std::to_string(owner->id)
                           : std::string("the token is none the service gave"));
  const std::time_t now = xc::platform::now();
  if (const std::optional<std::time_t> from = parseDateTime(s->fechahora); from && now < *from)
    return exception(request, kNotYetProcessed, "ask from " + s->fechahora);
  const std::string tmst = uruguayTime(now);
  if (s->kind == Submission::Kind::kReport) return signedAnswer(request, ackRepDiario(*s, tmst), "IDReceptor=" + id);
  return signedAnswer(request, ackCfe(*s, tmst), "IDReceptor=" + id + " CFEs=" + std::to_string(s->cfes.size()));
}

Reply DgiService::answered(const DgiRequest& request, const std::string& content, std::string result) const {
  const Operation& op = *request.operation;
  std::string name(op.action == "diacfe" ? options_.diacfeAnswer : op.answer);
  return {
      200,
      response(op.element, xc::platform::defaultEnvironment()->settings().serviceNamespace, "<" + name + ">" + content + "</" + name + ">"),
      std::string(op.action), std::move(result)};
}

Reply DgiService::ruc(const DgiRequest& request) {
  const Registry::Entry* e = registry_.find(textOfDescendant(request.soap.operation, "Filtro_eFacDocNro"));
  if (e == nullptr) return answered(request, "", "not in the registry");
  return answered(request,
                  element("RUC", e->ruc) + element("DENOMINACION", e->denominacion) + element("MAIL", e->mail) +
                      element("FECHA_INICIO", e->fechaInicio),
                  "found");
}

// The sender's CFE that a query names, in every envelope that carried it.
std::vector<StoredCfe> DgiService::sentCfe(const DgiRequest& request) const {
  xmlNode* q = request.soap.operation;
  return store_.cfeHistory(request.ruc, textOfDescendant(q, "TipoCFE"), textOfDescendant(q, "Serie"),
                           textOfDescendant(q, "Nro"));
}

std::string DgiService::cfeNamed(const DgiRequest& request) const {
  xmlNode* q = request.soap.operation;
  return element("RUCEmisor", request.ruc) + element("TipoCFE", textOfDescendant(q, "TipoCFE")) +
         element("Serie", textOfDescendant(q, "Serie")) + element("Nro", textOfDescendant(q, "Nro"));
}

Reply DgiService::statcfe(const DgiRequest& request) {
  std::vector<StoredCfe> found = sentCfe(request);
  std::string answer = cfeNamed(request);
  if (found.empty())
    return answered(request, answer + element("Estado", "NE") + element("Glosa", "CFE no recibido"), "not found");
  // The envelope that had it received decides (DGI keeps the CFE from
  // then on), else the latest that carried it.
  const StoredCfe* decides = &found.back();
  for (const StoredCfe& f : found)
    if (f.cfe.accepted) {
      decides = &f;
      break;
    }
  const StoredCfe& latest = *decides;
  const CfeRecord& c = latest.cfe;
  answer += element("Estado", c.accepted ? "AE" : "BE") + element("Motivo", c.motivo) + element("Glosa", c.glosa) +
            element("IDReceptor", std::to_string(latest.id)) + element("FecHRecibido", latest.received);
  return answered(request, answer, c.accepted ? "AE" : "BE");
}

Reply DgiService::envios(const DgiRequest& request) {
  std::vector<StoredCfe> found = sentCfe(request);
  std::string answer = cfeNamed(request) + element("CantEnvios", std::to_string(found.size())) + "<Envios>";
  for (const StoredCfe& f : found)
    answer += "<Envio>" + element("IDReceptor", std::to_string(f.id)) + element("FecHRecibido", f.received) +
              element("Estado", f.cfe.accepted ? "AE" : "BE") + "</Envio>";
  return answered(request, answer + "</Envios>", std::to_string(found.size()) + " found");
}

Reply DgiService::statrep(const DgiRequest& request) {
  xmlNode* q = request.soap.operation;
  std::string fecha = textOfDescendant(q, "FechaResumen"), secuencia = textOfDescendant(q, "Secuencia");
  std::vector<Submission> found = store_.reports(request.ruc, fecha, secuencia);
  std::string answer = element("FechaResumen", fecha) + element("Secuencia", secuencia) +
                       element("CantEnvios", std::to_string(found.size())) + "<Envios>";
  for (const Submission& s : found)
    answer += "<Envio>" + element("IDReceptor", std::to_string(s.id)) + element("SecEnvio", s.secuencia) +
              element("FecHRecibido", s.received) + element("Estado", s.accepted ? "AR" : "BR") + "</Envio>";
  return answered(request, answer + "</Envios>", std::to_string(found.size()) + " found");
}

Reply DgiService::resprep(const DgiRequest& request) {
  std::string id = textOfDescendant(request.soap.operation, "IdReceptor");
  long number = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), number);
  std::optional<Submission> found;
  // The IDReceptor as the store writes it, of one of the sender's reports.
  if (ec == std::errc() && end == id.data() + id.size() && std::to_string(number) == id) found = store_.byId(number);
  if (found && (found->kind != Submission::Kind::kReport || found->rucEmisor != request.ruc)) found.reset();
  std::string answer = element("IDReceptor", id);
  if (!found)
    return answered(request, answer + element("Estado", "NE") + element("Glosa", "Reporte no recibido"), "not found");
  const Submission& s = *found;
  answer += element("Estado", s.accepted ? "AR" : "BR") + element("FechaResumen", s.fecha) +
            element("SecEnvio", s.secuencia) + element("FecHRecibido", s.received) +
            motivos(s.motivo, s.glosa, s.detalle);
  return answered(request, answer, s.accepted ? "AR" : "BR");
}

Reply DgiService::diacfe(const DgiRequest& request) {
  xmlNode* q = request.soap.operation;
  std::string ruc = textOfDescendant(q, "RUCEmisor"), tipo = textOfDescendant(q, "TipoCFE");
  std::string desde = textOfDescendant(q, "FechaDesde"), hasta = textOfDescendant(q, "FechaHasta");
  std::string list;
  size_t count = 0;
  for (const StoredCfe& f : store_.cfesIssued(ruc, tipo, desde, hasta)) {
    const CfeRecord& c = f.cfe;
    ++count;
    list += "<Comprobante>" + element("TipoCFE", c.tipo) + element("Serie", c.serie) + element("Nro", c.nro) +
            element("FechaCFE", c.fecha) + element("Estado", c.accepted ? "AE" : "BE") +
            element("IDReceptor", std::to_string(f.id)) + "</Comprobante>";
  }
  return answered(request,
                  element("RUCEmisor", ruc) + element("TipoCFE", tipo) + element("FechaDesde", desde) +
                      element("FechaHasta", hasta) + element("CantCFE", std::to_string(count)) + "<Comprobantes>" +
                      list + "</Comprobantes>",
                  std::to_string(count) + " found");
}

Reply DgiService::exchangeRate(const HttpRequest& http) {
  SoapRequest request;
  if (std::string why = parseSoap11(http.method, http.contentType, http.body, request); !why.empty())
    return fault("cotizacion", why);
  if (unquote(http.soapAction) != kExchangeRateAction)
    return fault("cotizacion", "the SOAPAction must be \"" + std::string(kExchangeRateAction) + "\"");
  if (!is(request.operation, "Cotiza", "wsbcucotizaciones.Execute"))
    return fault("cotizacion", "the operation must be wsbcucotizaciones.Execute of namespace Cotiza");
  std::string fecha = textOfDescendant(request.operation, "FechaDesde");
  std::string moneda = textOfDescendant(request.operation, "item");
  const ExchangeRate* rate = nullptr;
  if (isDate(fecha) && moneda == "2225")
    for (const ExchangeRate& r : kExchangeRates)
      if (r.fecha <= fecha) rate = &r;
  std::string salida = "<Salida><respuestastatus>";
  if (rate == nullptr) {
    salida += element("status", "0") + element("codigoerror", "100") +
              element("mensaje", "No existe cotizacion para la fecha y moneda pedidas") +
              "</respuestastatus><datoscotizaciones></datoscotizaciones></Salida>";
  } else {
    salida += element("status", "1") + element("codigoerror", "0") + element("mensaje", "") +
              "</respuestastatus><datoscotizaciones><datoscotizaciones.dato>" + element("Fecha", fecha) +
              element("Moneda", "2225") + element("Nombre", "DLS. USA BILLETE") + element("CodigoISO", "USD") +
              element("Emisor", "BCU") + element("TCC", rate->tcc) + element("TCV", rate->tcc) +
              element("ArbAct", "1") + element("FormaArbitrar", "0") +
              "</datoscotizaciones.dato></datoscotizaciones></Salida>";
  }
  return {200, response("wsbcucotizaciones.Execute", "Cotiza", salida), "cotizacion",
          rate != nullptr ? "TCC " + std::string(rate->tcc) : std::string("no rate")};
}

Reply DgiService::inbox(const HttpRequest& http) {
  SoapRequest request;
  if (std::string why = parseSoap11(http.method, http.contentType, http.body, request); !why.empty())
    return fault("inbox", why);
  std::string_view action = unquote(http.soapAction);
  if (action.size() < kInboxActionPath.size() ||
      action.substr(action.size() - kInboxActionPath.size()) != kInboxActionPath)
    return fault("inbox", "the SOAPAction must end with " + std::string(kInboxActionPath));
  std::string name(reinterpret_cast<const char*>(request.operation->name));
  std::string answer = "<InvokeResponse xmlns=\"http://tempuri.org/\"><InvokeResult>" + element("CodRta", "00") +
                       element("MensajeRta", "Recibido: " + name) + "</InvokeResult></InvokeResponse>";
  return {200, soapEnvelope(answer), "inbox", "CodRta 00"};
}

}  // namespace dgi
