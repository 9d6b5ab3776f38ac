// DGI's answers read with libxml2 into their records, and DGI's signature on
// them checked with libxmlsec1.
#include "formats/answers.h"

#include <algorithm>
#include <charconv>

#include "formats/codes.h"
#include "formats/tree_readers.h"
#include "formats/xml_support.h"
#include "platform/settings.h"

namespace xc::formats {
inline namespace v1 {
namespace {

using detail::childText;
using detail::firstChild;
using detail::isElement;

// The answers by the local name of their element.
constexpr std::string_view kAnswerRoots[] = {"ACKSobre", "ACKCFE", "ACKRepDiario", "Respuestas"};

bool isAnswerRoot(const xmlNode* n) {
  for (std::string_view name : kAnswerRoots)
    if (isElement(n, name)) return true;
  return false;
}

// findAnswer gives the first answer element of the tree, in document order,
// or null; `xmlData` receives the first xmlData element that holds text only.
xmlNodePtr findAnswer(xmlNodePtr root, xmlNodePtr& xmlData) {
  for (xmlNodePtr n = root; n != nullptr;) {
    if (isAnswerRoot(n)) return n;
    if (xmlData == nullptr && isElement(n, "xmlData") && xmlFirstElementChild(n) == nullptr) xmlData = n;
    n = detail::nextInTree(n, root, true);
  }
  return nullptr;
}

// --- Reasons ----------------------------------------------------------------------------

template <std::size_t N>
AnswerReason reasonOf(const xmlNode* n, const DgiCode (&table)[N], std::string_view codeName,
                      std::string_view glossName, std::string_view detailName) {
  AnswerReason r;
  r.code = childText(n, codeName);
  r.gloss = childText(n, glossName);
  r.detail = childText(n, detailName);
  const std::string_view dgi = glossOf(table, r.code);
  r.known = !dgi.empty();
  if (r.gloss.empty()) r.gloss = std::string(dgi);
  return r;
}

template <std::size_t N>
void appendReasons(std::vector<AnswerReason>& out, const xmlNode* parent, std::string_view element,
                   const DgiCode (&table)[N]) {
  for (const xmlNode* c = parent != nullptr ? parent->children : nullptr; c != nullptr; c = c->next)
    if (isElement(c, element)) out.push_back(reasonOf(c, table, "Motivo", "Glosa", "Detalle"));
}

// --- The signature ----------------------------------------------------------------------

SignatureCheck checkSignature(const xmlNode* answer, const AnswerOptions& options) {
  SignatureCheck check;
  const std::string certificate = options.dgiCertificate ? *options.dgiCertificate
                                                         : platform::snapshotSettings().dgiCertificate;
  check.certificateConfigured = !certificate.empty();
  bool signedAnswer = false;
  for (const xmlNode* c = answer->children; c != nullptr && !signedAnswer; c = c->next)
    signedAnswer = detail::isElementNs(c, "Signature", detail::kDsigNs);
  if (!signedAnswer) {
    check.state = SignatureState::kUnsigned;
    return check;
  }
  if (!check.certificateConfigured) {
    check.state = SignatureState::kNotChecked;
    return check;
  }
  check.state = SignatureState::kFailed;
  if (!xml::xmlsecReady()) {
    check.reason = "libxmlsec1 could not be initialised";
    return check;
  }
  std::string why;
  auto cert = detail::readCertificate(certificate, why);
  if (!cert) {
    check.reason = detail::oneLine("DGI's certificate: " + why);
    return check;
  }
  why = detail::envelopedSignatureFault(answer, cert.get());
  if (!why.empty()) {
    check.reason = detail::oneLine(why);
    return check;
  }
  check.state = SignatureState::kHeld;
  return check;
}

// --- The records --------------------------------------------------------------------------

AckSobre readSobre(const xmlNode* ack) {
  AckSobre out;
  const xmlNode* caratula = firstChild(ack, "Caratula");
  out.rucReceptor = childText(caratula, "RUCReceptor");
  out.rucEmisor = childText(caratula, "RUCEmisor");
  out.idRespuesta = childText(caratula, "IDRespuesta");
  out.nomArch = childText(caratula, "NomArch");
  out.fecHRecibido = childText(caratula, "FecHRecibido");
  out.idEmisor = childText(caratula, "IDEmisor");
  out.idReceptor = childText(caratula, "IDReceptor");
  out.cantidadCfe = childText(caratula, "CantidadCFE");
  out.tmst = childText(caratula, "Tmst");
  const xmlNode* detalle = firstChild(ack, "Detalle");
  out.estado = childText(detalle, "Estado");
  appendReasons(out.reasons, detalle, "MotivosRechazo", kEnvelopeRejections);
  const xmlNode* param = firstChild(detalle, "ParamConsulta");
  out.token = childText(param, "Token");
  out.fechahora = childText(param, "Fechahora");
  return out;
}

AckCfe readCfe(const xmlNode* ack) {
  AckCfe out;
  const xmlNode* caratula = firstChild(ack, "Caratula");
  struct Field {
    std::string_view element;
    std::string AckCfe::*field;
  };
  static constexpr Field kCaratula[] = {
      {"RUCReceptor", &AckCfe::rucReceptor},
      {"RUCEmisor", &AckCfe::rucEmisor},
      {"IDRespuesta", &AckCfe::idRespuesta},
      {"NomArch", &AckCfe::nomArch},
      {"FecHRecibido", &AckCfe::fecHRecibido},
      {"IDEmisor", &AckCfe::idEmisor},
      {"IDReceptor", &AckCfe::idReceptor},
      {"CantenSobre", &AckCfe::cantEnSobre},
      {"CantResponden", &AckCfe::cantResponden},
      {"CantCFEAceptados", &AckCfe::cantCfeAceptados},
      {"CantCFERechazados", &AckCfe::cantCfeRechazados},
      {"CantCFCAceptados", &AckCfe::cantCfcAceptados},
      {"CantCFCObservados", &AckCfe::cantCfcObservados},
      {"CantOtrosRechazados", &AckCfe::cantOtrosRechazados},
      {"Tmst", &AckCfe::tmst},
  };
  for (const Field& f : kCaratula) out.*f.field = childText(caratula, f.element);
  for (const xmlNode* d = ack->children; d != nullptr; d = d->next) {
    if (!isElement(d, "ACKCFE_Det")) continue;
    CfeState cfe;
    cfe.ordinal = childText(d, "Nro_ordinal");
    cfe.tipo = childText(d, "TipoCFE");
    cfe.serie = childText(d, "Serie");
    cfe.nro = childText(d, "NroCFE");
    cfe.fecha = childText(d, "FechaCFE");
    cfe.tmstCfe = childText(d, "TmstCFE");
    cfe.estado = childText(d, "Estado");
    appendReasons(cfe.reasons, d, "MotivosRechazoCF", kCfeRejections);
    appendReasons(cfe.reasons, d, "ObsCFC", kCfcObservations);
    out.cfes.push_back(std::move(cfe));
  }
  return out;
}

AckRepDiario readReport(const xmlNode* ack) {
  AckRepDiario out;
  const xmlNode* caratula = firstChild(ack, "Caratula");
  out.rucReceptor = childText(caratula, "RUCReceptor");
  out.rucEmisor = childText(caratula, "RUCEmisor");
  out.nomArch = childText(caratula, "NomArch");
  out.fecHRecibido = childText(caratula, "FecHRecibido");
  out.idEmisor = childText(caratula, "IDEmisor");
  out.idReceptor = childText(caratula, "IDReceptor");
  out.tmst = childText(caratula, "Tmst");
  const xmlNode* detalle = firstChild(ack, "Detalle");
  out.estado = childText(detalle, "Estado");
  appendReasons(out.reasons, detalle, "MotivosRechazo", kReportRejections);
  return out;
}

std::vector<AnswerReason> readExceptions(const xmlNode* respuestas) {
  std::vector<AnswerReason> out;
  for (const xmlNode* r = respuestas->children; r != nullptr; r = r->next)
    if (isElement(r, "Respuesta")) out.push_back(reasonOf(r, kServiceExceptions, "codigo", "descripcion", "detalle"));
  return out;
}

DgiAnswer answerOf(const xmlNode* element, const AnswerOptions& options) {
  DgiAnswer out;
  if (isElement(element, "Respuestas")) {
    out.kind = AnswerKind::kServiceException;
    out.exceptions = readExceptions(element);
    if (out.exceptions.empty()) {
      out.kind = AnswerKind::kNone;
      out.error = "a Respuestas element without Respuesta";
    }
    return out;
  }
  const SignatureCheck signature = checkSignature(element, options);
  if (isElement(element, "ACKSobre")) {
    out.kind = AnswerKind::kAckSobre;
    out.sobre = readSobre(element);
    out.sobre.signature = signature;
  } else if (isElement(element, "ACKCFE")) {
    out.kind = AnswerKind::kAckCfe;
    out.cfe = readCfe(element);
    out.cfe.signature = signature;
  } else {
    out.kind = AnswerKind::kAckRepDiario;
    out.reporte = readReport(element);
    out.reporte.signature = signature;
  }
  return out;
}

std::string firstIssue(const std::vector<detail::ParseIssue>& issues) {
  if (issues.empty()) return "not well-formed XML";
  return "not well-formed XML (line " + std::to_string(issues.front().line) + ": " + issues.front().message + ")";
}

DgiAnswer readIn(std::string_view text, const AnswerOptions& options) {
  DgiAnswer out;
  xml::QuietErrors quiet;
  std::vector<detail::ParseIssue> issues;
  size_t count = 0;
  Owned<xmlDoc> doc = detail::readOutsideDocument(text, issues, count, 1);
  if (!doc) {
    out.error = detail::oneLine(firstIssue(issues));
    return out;
  }
  xmlNodePtr xmlData = nullptr;
  if (xmlNodePtr answer = findAnswer(xmlDocGetRootElement(doc.get()), xmlData)) return answerOf(answer, options);
  // The answer as the escaped text of xmlData: read once more, not deeper.
  if (xmlData != nullptr) {
    Owned<xmlChar> inner(xmlNodeGetContent(xmlData));
    const std::string innerText = inner ? reinterpret_cast<const char*>(inner.get()) : "";
    issues.clear();
    Owned<xmlDoc> innerDoc = detail::readOutsideDocument(innerText, issues, count, 1);
    if (!innerDoc) {
      out.error = detail::oneLine("the xmlData text is " + firstIssue(issues));
      return out;
    }
    xmlNodePtr none = nullptr;
    if (xmlNodePtr answer = findAnswer(xmlDocGetRootElement(innerDoc.get()), none)) return answerOf(answer, options);
  }
  out.error = "no DGI answer (ACKSobre, ACKCFE, ACKRepDiario or Respuestas) in the text";
  return out;
}

// --- Summaries ----------------------------------------------------------------------------

void appendReasonsText(std::string& out, const std::vector<AnswerReason>& reasons) {
  for (size_t k = 0; k < reasons.size(); ++k) {
    const AnswerReason& r = reasons[k];
    out += (k == 0 ? " " : "; ") + (r.code.empty() ? std::string("-") : r.code);
    if (!r.gloss.empty()) out += " " + r.gloss;
    if (!r.detail.empty()) out += ": " + r.detail;
  }
}

std::string field(const std::string& value) { return value.empty() ? "-" : value; }

std::string untrustedPrefix(const SignatureCheck& check) {
  if (check.trusted()) return {};
  return "NOT DGI'S ANSWER (" + (check.state == SignatureState::kUnsigned ? std::string("the answer is not signed")
                                                                          : check.reason) +
         "): ";
}

std::string summaryOf(const DgiAnswer& a) {
  std::string out;
  switch (a.kind) {
    case AnswerKind::kNone:
      return "no answer: " + a.error;
    case AnswerKind::kAckSobre:
      out = untrustedPrefix(a.sobre.signature) + field(a.sobre.estado);
      if (!a.sobre.idReceptor.empty()) out += " IDReceptor " + a.sobre.idReceptor;
      if (!a.sobre.token.empty()) out += " Token " + a.sobre.token;
      if (!a.sobre.fechahora.empty()) out += " ask from " + a.sobre.fechahora;
      appendReasonsText(out, a.sobre.reasons);
      break;
    case AnswerKind::kAckCfe: {
      const std::string prefix = untrustedPrefix(a.cfe.signature);
      if (a.cfe.cfes.empty()) out = prefix + "no CFE in the answer";
      for (size_t k = 0; k < a.cfe.cfes.size(); ++k) {
        const CfeState& c = a.cfe.cfes[k];
        out += (k == 0 ? "" : "\n") + prefix + field(c.tipo) + " " + field(c.serie) + " " + field(c.nro) + " " +
               field(c.estado);
        appendReasonsText(out, c.reasons);
      }
      break;
    }
    case AnswerKind::kAckRepDiario:
      out = untrustedPrefix(a.reporte.signature) + field(a.reporte.estado);
      appendReasonsText(out, a.reporte.reasons);
      break;
    case AnswerKind::kServiceException:
      appendReasonsText(out, a.exceptions);
      out.erase(0, 1);
      break;
  }
  return out;
}

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isBase64Text(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
  });
}

}  // namespace

bool AckCfe::accepted() const {
  return !cfes.empty() && signature.trusted() &&
         std::all_of(cfes.begin(), cfes.end(), [](const CfeState& c) { return c.estado == "AE"; });
}

bool DgiAnswer::accepted() const {
  switch (kind) {
    case AnswerKind::kAckSobre:
      return sobre.accepted();
    case AnswerKind::kAckCfe:
      return cfe.accepted();
    case AnswerKind::kAckRepDiario:
      return reporte.accepted();
    default:
      return false;
  }
}

DgiAnswer readDgiAnswer(std::string_view text, const AnswerOptions& options) {
  try {
    return readIn(text, options);
  } catch (...) {
    DgiAnswer out;
    out.error = "the answer could not be read (out of memory)";
    return out;
  }
}

namespace {

template <typename Record>
std::optional<Record> readOne(std::string_view text, const AnswerOptions& options, std::string* why, AnswerKind kind,
                              Record DgiAnswer::*member, const char* name) {
  DgiAnswer answer = readDgiAnswer(text, options);
  if (answer.kind == kind) return std::move(answer.*member);
  if (why != nullptr) {
    *why = answer.kind == AnswerKind::kNone ? answer.error
                                            : std::string("not an ") + name + ": " + answerSummary(answer);
  }
  return std::nullopt;
}

}  // namespace

std::optional<AckSobre> readAckSobre(std::string_view text, const AnswerOptions& options, std::string* why) {
  return readOne(text, options, why, AnswerKind::kAckSobre, &DgiAnswer::sobre, "ACKSobre");
}

std::optional<AckCfe> readAckCfe(std::string_view text, const AnswerOptions& options, std::string* why) {
  return readOne(text, options, why, AnswerKind::kAckCfe, &DgiAnswer::cfe, "ACKCFE");
}

std::optional<AckRepDiario> readAckRepDiario(std::string_view text, const AnswerOptions& options, std::string* why) {
  return readOne(text, options, why, AnswerKind::kAckRepDiario, &DgiAnswer::reporte, "ACKRepDiario");
}

std::string answerSummary(const DgiAnswer& answer) {
  try {
    std::string out = summaryOf(answer);
    for (char& c : out)
      if ((static_cast<unsigned char>(c) < 32 && c != '\n') || c == 127) c = ' ';
    return out;
  } catch (...) {
    return {};
  }
}

// --- Whether an answer is the one to the request ------------------------------------

namespace {

// descendant gives the first element of that local name below `top`, in
// document order, or null.
xmlNodePtr descendant(xmlNodePtr top, std::string_view localName) {
  for (xmlNodePtr n = top->children; n != nullptr; n = detail::nextInTree(n, top, true))
    if (isElement(n, localName)) return n;
  return nullptr;
}

std::optional<SentEnvelope> readSent(std::string_view text, std::string& why) {
  xml::QuietErrors quiet;
  std::vector<detail::ParseIssue> issues;
  size_t count = 0;
  Owned<xmlDoc> doc = detail::readOutsideDocument(text, issues, count, 1);
  if (!doc) {
    why = detail::oneLine(firstIssue(issues));
    return std::nullopt;
  }
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  xmlNodePtr envio = isElement(root, "EnvioCFE") ? root : descendant(root, "EnvioCFE");
  if (envio == nullptr) {
    why = "no EnvioCFE element in the text";
    return std::nullopt;
  }
  SentEnvelope out;
  const xmlNode* caratula = firstChild(envio, "Caratula");
  out.rucEmisor = childText(caratula, "RUCEmisor");
  out.idemisor = childText(caratula, "Idemisor");
  out.cantCfe = childText(caratula, "CantCFE");
  for (xmlNodePtr c = envio->children; c != nullptr; c = c->next) {
    if (!isElement(c, "CFE")) continue;
    const xmlNodePtr idDoc = descendant(c, "IdDoc");
    out.cfes.push_back({childText(idDoc, "TipoCFE"), childText(idDoc, "Serie"), childText(idDoc, "Nro")});
  }
  return out;
}

// sameNumber compares two texts as numbers when both are digits (leading
// zeros aside), else as they are written.
bool sameNumber(std::string_view a, std::string_view b) {
  if (!isDigits(a) || !isDigits(b)) return a == b;
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size() - 1));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size() - 1));
  return a == b;
}

std::string shownValue(std::string_view value) {
  return value.empty() ? std::string("missing") : detail::oneLine(std::string(value), 60);
}

// A field of the answer compared with the request's: "its IDEmisor is 8, the
// request's 7".
void compare(AnswerMatch& out, std::string_view name, std::string_view answer, std::string_view sent,
             bool asNumbers = true) {
  if (sent.empty()) return;
  if (asNumbers ? sameNumber(answer, sent) : answer == sent) return;
  out.differences.push_back("its " + std::string(name) + " is " + shownValue(answer) + ", the request's " +
                            shownValue(sent));
}

std::string cfeName(std::string_view tipo, std::string_view serie, std::string_view nro) {
  return field(std::string(tipo)) + " " + field(std::string(serie)) + " " + field(std::string(nro));
}

// detailOf gives the index of the request's CFE that an ACKCFE_Det answers
// for, or a difference.
std::optional<std::size_t> detailOf(const CfeState& d, std::size_t k, const std::vector<SentCfe>& cfes,
                                    std::string& why) {
  const std::string head = "its ACKCFE_Det " + std::to_string(k + 1) + " (" + cfeName(d.tipo, d.serie, d.nro) + ")";
  std::optional<std::size_t> at;
  if (!d.ordinal.empty()) {
    std::size_t n = 0;
    const bool number = isDigits(d.ordinal) && d.ordinal.size() <= 4 &&
                        std::from_chars(d.ordinal.data(), d.ordinal.data() + d.ordinal.size(), n).ec == std::errc();
    if (!number || n < 1 || n > cfes.size()) {
      why = head + " has Nro_ordinal " + shownValue(d.ordinal) + ", and the envelope holds " +
            std::to_string(cfes.size()) + " CFEs";
      return std::nullopt;
    }
    at = n - 1;
  } else {
    for (std::size_t i = 0; i < cfes.size() && !at; ++i)
      if (!d.tipo.empty() && !d.serie.empty() && !d.nro.empty() && sameNumber(d.tipo, cfes[i].tipo) &&
          d.serie == cfes[i].serie && sameNumber(d.nro, cfes[i].nro))
        at = i;
    if (!at) {
      why = head + " has no Nro_ordinal and names no CFE of the envelope";
      return std::nullopt;
    }
  }
  const SentCfe& c = cfes[*at];
  const bool agrees = (d.tipo.empty() || sameNumber(d.tipo, c.tipo)) && (d.serie.empty() || d.serie == c.serie) &&
                      (d.nro.empty() || sameNumber(d.nro, c.nro));
  if (!agrees) {
    why = head + " is not the envelope's CFE " + std::to_string(*at + 1) + " (" + cfeName(c.tipo, c.serie, c.nro) +
          ")";
    return std::nullopt;
  }
  return at;
}

}  // namespace

std::optional<SentEnvelope> sentEnvelope(std::string_view envelope, std::string* why) {
  try {
    std::string reason;
    std::optional<SentEnvelope> out = readSent(envelope, reason);
    if (!out && why != nullptr) *why = reason;
    return out;
  } catch (...) {
    if (why != nullptr) *why = "the envelope could not be read (out of memory)";
    return std::nullopt;
  }
}

AnswerMatch matchAckSobre(const AckSobre& ack, const SentEnvelope& sent) {
  AnswerMatch out;
  try {
    compare(out, "RUCEmisor", ack.rucEmisor, sent.rucEmisor);
    // A rejection of an envelope whose Caratula DGI could not read (too
    // large, not XML) gives IDEmisor 0 and no CFEs: only its issuer is known.
    const bool unread = ack.estado == "BS" && sameNumber(ack.idEmisor, "0");
    if (unread) return out;
    compare(out, "IDEmisor", ack.idEmisor, sent.idemisor);
    if (ack.estado == "BS" && sameNumber(ack.cantidadCfe, "0")) return out;
    compare(out, "CantidadCFE", ack.cantidadCfe, sent.cantCfe);
  } catch (...) {
    out.differences.assign(1, "it could not be compared (out of memory)");
  }
  return out;
}

AnswerMatch matchAckCfe(const AckCfe& ack, const SentEnvelope& sent) {
  AnswerMatch out;
  try {
    compare(out, "RUCEmisor", ack.rucEmisor, sent.rucEmisor);
    compare(out, "IDEmisor", ack.idEmisor, sent.idemisor);
    compare(out, "IDReceptor", ack.idReceptor, sent.idReceptor);
    compare(out, "CantenSobre", ack.cantEnSobre, sent.cantCfe);
    if (sent.cfes.empty()) return out;
    std::vector<bool> answered(sent.cfes.size(), false);
    std::vector<std::size_t> places;
    for (std::size_t k = 0; k < ack.cfes.size(); ++k) {
      std::string why;
      const std::optional<std::size_t> at = detailOf(ack.cfes[k], k, sent.cfes, why);
      if (!at) {
        out.differences.push_back(std::move(why));
        continue;
      }
      if (answered[*at]) {
        out.differences.push_back("its ACKCFE_Det " + std::to_string(k + 1) + " answers again for the envelope's CFE " +
                                  std::to_string(*at + 1));
        continue;
      }
      answered[*at] = true;
      places.push_back(*at);
    }
    if (out.differences.empty()) out.cfeOfDetail = std::move(places);
  } catch (...) {
    out.differences.assign(1, "it could not be compared (out of memory)");
    out.cfeOfDetail.clear();
  }
  return out;
}

std::string mismatchText(const AnswerMatch& match) {
  try {
    if (match.matches()) return {};
    constexpr std::size_t kShown = 5;
    std::string out = "not the answer to this request: ";
    for (std::size_t k = 0; k < match.differences.size() && k < kShown; ++k)
      out += (k == 0 ? "" : "; ") + match.differences[k];
    if (match.differences.size() > kShown)
      out += "; and " + std::to_string(match.differences.size() - kShown) + " more";
    for (char& c : out)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return out;
  } catch (...) {
    return "not the answer to this request";
  }
}

std::string consultaCfe(std::string_view idReceptor, std::string_view token) {
  try {
    if (!isDigits(idReceptor) || idReceptor.size() > 10 || !isBase64Text(token)) return {};
    std::string out = "<ConsultaCFE xmlns=\"" + platform::snapshotSettings().serviceNamespace + "\"><IdReceptor>";
    out.append(idReceptor).append("</IdReceptor><Token>").append(token).append("</Token></ConsultaCFE>");
    return out;
  } catch (...) {
    return {};
  }
}

std::string consultaCfe(const AckSobre& ack) { return consultaCfe(ack.idReceptor, ack.token); }

}  // inline namespace v1

namespace detail {
DgiAnswer dgiAnswerOf(const xmlNode* answer, const AnswerOptions& options) {
  try {
    if (answer == nullptr || !isAnswerRoot(answer)) {
      DgiAnswer out;
      out.error = "no DGI answer (ACKSobre, ACKCFE, ACKRepDiario or Respuestas) in the text";
      return out;
    }
    xml::QuietErrors quiet;
    return answerOf(answer, options);
  } catch (...) {
    DgiAnswer out;
    out.error = "the answer could not be read (out of memory)";
    return out;
  }
}
}  // namespace detail
}  // namespace xc::formats
