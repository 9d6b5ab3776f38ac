#include "simulator/envelope_check.h"

#include <openssl/x509.h>

#include <algorithm>
#include <charconv>

#include "formats/report.h"
#include "formats/validation.h"
#include "platform/environment.h"
#include "platform/settings.h"
#include "rules/rules.h"
#include "simulator/library_internals.h"
#include "simulator/soap_check.h"
#include "simulator/tables.h"
#include "simulator/times.h"
#include "simulator/tls.h"
#include "simulator/xml.h"
#include "xcrypto.h"

namespace dgi {
namespace {

constexpr std::string_view kDsig = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::size_t kMaxCfes = 250;  // EnvioCFE.xsd's bound

std::string_view codeOf(Check check) { return checkOf(check).code; }

std::string cfeName(const CfeRecord& c, std::size_t ordinal) {
  if (c.tipo.empty() && c.serie.empty() && c.nro.empty()) return "CFE " + std::to_string(ordinal);
  return "CFE " + c.tipo + " " + c.serie + " " + c.nro;
}

// appendDetail adds a text to a detail while it has room.
void appendDetail(std::string& detail, const std::string& text) {
  if (detail.size() >= kMaxDetail) return;
  detail += (detail.empty() ? "" : "; ") + text;
}

std::string errorText(const xc::formats::SchemaError& e) {
  return (e.line > 0 ? "line " + std::to_string(e.line) + " " : std::string()) + e.path + ": " + e.message;
}

// cfeOfPath gives the place (from 1) among the envelope's CFEs of the CFE an
// error's element path lies in ("/EnvioCFE/CFE[2]/eTck/..."), or 0 when the
// path lies outside every CFE.
std::size_t cfeOfPath(std::string_view path) {
  constexpr std::string_view kPrefix = "/EnvioCFE/CFE";
  if (!path.starts_with(kPrefix)) return 0;
  path.remove_prefix(kPrefix.size());
  if (path.empty() || path[0] == '/') return 1;
  if (path[0] != '[') return 0;
  const std::size_t close = path.find(']');
  std::size_t n = 0;
  if (close == std::string_view::npos ||
      std::from_chars(path.data() + 1, path.data() + close, n).ptr != path.data() + close ||
      (close + 1 < path.size() && path[close + 1] != '/'))
    return 0;
  return n;
}

// standaloneText gives a CFE as a document of its own (the namespaces it
// uses declared on it), UTF-8, or an empty text.
std::string standaloneText(const xmlNode* cfe) {
  XmlDocPtr alone(xmlNewDoc(BAD_CAST "1.0"));
  xmlNodePtr copy = alone ? xmlDocCopyNode(const_cast<xmlNode*>(cfe), alone.get(), 1) : nullptr;
  if (copy == nullptr) return {};
  xmlDocSetRootElement(alone.get(), copy);
  xmlReconciliateNs(alone.get(), copy);
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(alone.get(), &text, &size, "UTF-8");
  std::string out = text != nullptr && size > 0 ? std::string(reinterpret_cast<const char*>(text), size) : "";
  xmlFree(text);
  return out;
}

// reportAmounts gives what the daily report sums of a CFE, as
// CfeRecord::amounts keeps it, or an empty text when it cannot be read.
std::string reportAmounts(const xmlNode* cfe) {
  const std::optional<xc::formats::ReportEntry> entry = xc::formats::readReportEntry(standaloneText(cfe));
  if (!entry) return {};
  std::string out;
  for (std::int64_t a : entry->amounts) out += (out.empty() ? "" : " ") + std::to_string(a);
  return out;
}

std::string withoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  return out;
}

// derOf gives the DER bytes of a certificate's Base64 text (blanks aside),
// or an empty text when it is not one certificate.
std::string derOf(std::string_view base64) {
  std::string der = xc::cnvBytesFromB64Str(withoutBlanks(base64));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return {};
  return der;
}

std::string timeText(const ASN1_TIME* t) {
  std::tm fields{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &fields) != 1) return "(unreadable)";
  return isoTimestamp(fields);
}

std::string validity(X509* cert) {
  return "valid from " + timeText(X509_get0_notBefore(cert)) + " to " + timeText(X509_get0_notAfter(cert));
}

bool validAt(X509* cert, std::time_t at) {
  return X509_cmp_time(X509_get0_notBefore(cert), &at) == -1 && X509_cmp_time(X509_get0_notAfter(cert), &at) == 1;
}

// What a CFE's KeyInfo names as its signer, beside the Caratula's
// certificate.
enum class Signer { kUnknown, kCaratula, kAnother };

// signerOf reads the CFE's KeyInfo: a certificate it carries is compared with
// the Caratula's, by its Base64 text (blanks aside) and, when the texts
// differ, by the bytes it decodes to (the Caratula's are a certificate, so
// equal bytes are that one and nothing need be decoded further); one it names
// only by issuer and serial number was looked for by the verifier among the
// Caratula's alone, so the verdict tells whether it is that one.
Signer signerOf(const xmlNode* cfe, const std::string& caratulaBase64, const std::string& caratulaDer,
                const xc::CfeCheck& check) {
  const xmlNode* keyInfo = child(child(cfe, kDsig, "Signature"), kDsig, "KeyInfo");
  bool carried = false, named = false;
  for (const xmlNode* data = keyInfo != nullptr ? keyInfo->children : nullptr; data != nullptr; data = data->next) {
    if (!is(data, kDsig, "X509Data")) continue;
    for (const xmlNode* c = data->children; c != nullptr; c = c->next) {
      if (is(c, kDsig, "X509Certificate")) {
        carried = true;
        const std::string base64 = withoutBlanks(textOf(c));
        if (base64 == caratulaBase64 || xc::cnvBytesFromB64Str(base64) == caratulaDer) return Signer::kCaratula;
      }
      named = named || is(c, kDsig, "X509IssuerSerial");
    }
  }
  if (carried) return Signer::kAnother;
  if (named) return check.signerSubject.empty() ? Signer::kAnother : Signer::kCaratula;
  return Signer::kUnknown;
}

// laterCrlCounts accepts a CRL issued after the time judged: it still tells
// which certificates were revoked.
int laterCrlCounts(int ok, X509_STORE_CTX* ctx) {
  if (ok == 0 && X509_STORE_CTX_get_error(ctx) == X509_V_ERR_CRL_NOT_YET_VALID) return 1;
  return ok;
}

bool holdsCrls(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_CRL) return true;
  return false;
}

std::optional<std::uint64_t> numberOf(std::string_view text) {
  std::uint64_t n = 0;
  if (text.empty() || text.size() > 18 || std::from_chars(text.data(), text.data() + text.size(), n).ptr !=
                                               text.data() + text.size())
    return std::nullopt;
  return n;
}

}  // namespace

void reject(std::vector<Motive>& motives, std::string_view code, std::string detail) {
  for (const Motive& m : motives)
    if (m.code == code) return;
  Motive added{std::string(code), utf8Prefix(detail, kMaxDetail)};
  motives.insert(std::upper_bound(motives.begin(), motives.end(), added,
                                  [](const Motive& a, const Motive& b) { return a.code < b.code; }),
                 std::move(added));
}

void rejectCfe(CfeRecord& c, Check check, std::string detail) {
  if (!c.motivo.empty()) return;
  c.accepted = false;
  c.motivo = std::string(codeOf(check));
  c.glosa = std::string(gloss(checkOf(check)));
  c.detalle = utf8Prefix(detail, kMaxDetail);
}

void rejectCfeWith(CfeRecord& c, std::string_view code, std::string detail) {
  for (const DgiCheck& row : kDgiChecks)
    if (row.place == Place::kCfe && row.code == code) return rejectCfe(c, row.check, std::move(detail));
  rejectCfe(c, Check::kCfeRules, std::move(detail));
}

EnvelopeJudge::EnvelopeJudge(EnvelopeRules rules) : rules_(std::move(rules)) {
  checksChain_ = !rules_.caFile.empty();
  if (checksChain_) {
    store_.reset(X509_STORE_new());
    if (store_ && X509_STORE_load_file(store_.get(), rules_.caFile.c_str()) != 1) store_.reset();
    checksCrls_ = store_ && holdsCrls(store_.get());
  }
  for (const xc::formats::Cae& cae : rules_.caes) caeByNumber_[cae.numero] = &cae;
}

// The state of one envelope's judgement: what the steps read and find.
struct EnvelopeJudge::Judging {
  EnvelopeVerdict v;
  std::string document;  // the envelope in UTF-8
  XmlDocPtr doc;
  xmlNode* root = nullptr;
  std::string cfeNs;
  std::map<std::size_t, std::string> schemaErrors;  // by the CFE's place, from 1
  bool errorsCut = false;                           // the validator gave fewer errors than it found
  std::string cantCfe, fecha;                       // the Caratula's, as written
  std::optional<std::uint64_t> declared;            // CantCFE, when a number
  std::string caratulaDer, caratulaBase64;          // its certificate, when it is one
  std::vector<xc::CfeCheck> checks;                 // each CFE's verdict, in document order
  std::vector<xmlNode*> nodes;                      // each CFE element, in the same order

  void envelope(Check check, std::string detail) { reject(v.motives, codeOf(check), std::move(detail)); }
};

EnvelopeVerdict EnvelopeJudge::judge(std::string_view received, std::string_view senderRuc, std::time_t now) const {
  Judging j;
  if (!readEnvelope(j, received)) return std::move(j.v);
  judgeForm(j);
  if (!judgeSchema(j)) return std::move(j.v);
  judgeCaratula(j, senderRuc);
  judgeCaratulaCertificate(j, now);
  if (!verifyEach(j, now)) return std::move(j.v);
  for (std::size_t k = 0; k < j.checks.size(); ++k) {
    j.v.references.emplace_back();
    j.v.cfes.push_back(judgeCfe(j, k));
    if (rules_.rulesMode != RulesMode::kOff) judgeRules(j, j.nodes[k], j.v.cfes.back(), now);
  }
  return std::move(j.v);
}

// readEnvelope: within the size, well-formed, an EnvioCFE of DGI's namespace.
bool EnvelopeJudge::readEnvelope(Judging& j, std::string_view received) const {
  if (rules_.maxBytes > 0 && received.size() > rules_.maxBytes) {
    j.envelope(Check::kEnvelopeSize, "the envelope has " + std::to_string(received.size()) + " bytes; at most " +
                                         std::to_string(rules_.maxBytes) + " are accepted");
    return false;
  }
  j.document = declaredUtf8(received);
  std::string why;
  j.doc = parseXml(j.document, &why);
  if (!j.doc) {
    j.envelope(Check::kEnvelopeFile, j.document.empty() ? "the request carries no envelope" : why);
    return false;
  }
  j.cfeNs = xc::platform::defaultEnvironment()->settings().cfeNamespace;
  j.root = xmlDocGetRootElement(j.doc.get());
  if (!is(j.root, j.cfeNs, "EnvioCFE")) {
    j.envelope(Check::kEnvelopeFile,
               "the document is " + qualifiedName(j.root) + ", not an EnvioCFE of namespace " + j.cfeNs);
    return false;
  }
  return true;
}

// judgeForm: the envelope's own form, a Caratula, then up to 250 CFEs.
void EnvelopeJudge::judgeForm(Judging& j) const {
  std::vector<xmlNode*> children;
  for (xmlNode* c = j.root->children; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE) children.push_back(c);
  if (children.empty() || !is(children[0], j.cfeNs, "Caratula"))
    j.envelope(Check::kEnvelopeFormat, "the envelope does not begin with its Caratula");
  std::size_t directCfes = 0;
  for (std::size_t k = 1; k < children.size(); ++k) {
    if (is(children[k], j.cfeNs, "CFE"))
      ++directCfes;
    else
      j.envelope(Check::kEnvelopeFormat, "the envelope holds " + qualifiedName(children[k]) + " after its Caratula");
  }
  if (directCfes > kMaxCfes)
    j.envelope(Check::kEnvelopeFormat, "the envelope holds " + std::to_string(directCfes) + " CFEs; at most " +
                                           std::to_string(kMaxCfes) + " are accepted");
}

// judgeSchema: with the schemas, everything DGI's schema says outside the
// CFEs (errors inside one are that CFE's, kept by its place). False when the
// service cannot validate at all (its own fault).
bool EnvelopeJudge::judgeSchema(Judging& j) const {
  if (rules_.schemaDir.empty()) return true;
  const xc::formats::Validation validation = xc::formats::validate(j.document, rules_.schemaDir);
  if (validation.verdict == xc::formats::ValidationVerdict::kSchemaUnusable ||
      validation.verdict == xc::formats::ValidationVerdict::kNoSchemaFolder) {
    j.v.fault = "the service cannot validate the envelope: " + validation.reason;
    return false;
  }
  std::string detail;
  for (const xc::formats::SchemaError& e : validation.errors) {
    if (const std::size_t place = cfeOfPath(e.path); place > 0)
      appendDetail(j.schemaErrors[place], errorText(e));
    else
      appendDetail(detail, errorText(e));
  }
  if (!detail.empty()) j.envelope(Check::kEnvelopeFormat, detail);
  j.errorsCut = validation.errorCount > validation.errors.size();
  return true;
}

// judgeCaratula: its RUCEmisor the sender's, its Idemisor and CantCFE.
void EnvelopeJudge::judgeCaratula(Judging& j, std::string_view senderRuc) const {
  EnvelopeVerdict& v = j.v;
  xmlNode* caratula = child(j.root, j.cfeNs, "Caratula");
  v.rucEmisor = textOfDescendant(caratula, "RUCEmisor");
  v.idemisor = textOfDescendant(caratula, "Idemisor");
  // A number as DGI's schema reads it (xs:integer): "080" is envelope 80.
  if (!v.idemisor.empty() && v.idemisor.find_first_not_of("0123456789") == std::string::npos)
    v.idemisor.erase(0, std::min(v.idemisor.find_first_not_of('0'), v.idemisor.size() - 1));
  j.cantCfe = textOfDescendant(caratula, "CantCFE");
  j.fecha = textOfDescendant(caratula, "Fecha");
  if (caratula != nullptr && v.rucEmisor.empty()) j.envelope(Check::kEnvelopeFormat, "the Caratula has no RUCEmisor");
  if (!v.rucEmisor.empty() && v.rucEmisor != senderRuc)
    j.envelope(Check::kEnvelopeRuc, "the Caratula's RUCEmisor " + v.rucEmisor + ", WS-Security certificate RUC " +
                                        (senderRuc.empty() ? std::string("none") : std::string(senderRuc)));
  j.declared = numberOf(j.cantCfe);
  if (caratula != nullptr && !j.declared)
    j.envelope(Check::kEnvelopeFormat, j.cantCfe.empty() ? std::string("the Caratula has no CantCFE")
                                                         : "CantCFE is not a number: " + j.cantCfe);
}

// judgeCaratulaCertificate: the Caratula's certificate, the issuer's, valid
// at the envelope's date (the reception without one), chaining to the
// trusted CA then.
void EnvelopeJudge::judgeCaratulaCertificate(Judging& j, std::time_t now) const {
  xmlNode* certificate = child(child(j.root, j.cfeNs, "Caratula"), j.cfeNs, "X509Certificate");
  if (certificate == nullptr) return;
  j.caratulaBase64 = withoutBlanks(textOf(certificate));
  j.caratulaDer = derOf(j.caratulaBase64);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(j.caratulaDer.data());
  X509Ptr cert(j.caratulaDer.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(j.caratulaDer.size())));
  if (!cert) {
    j.envelope(Check::kEnvelopeCertificate, "the Caratula's X509Certificate is not a certificate");
    j.caratulaDer.clear();
    j.caratulaBase64.clear();
    return;
  }
  const std::optional<std::time_t> dated = parseDateTime(j.fecha);
  const std::time_t at = dated.value_or(now);
  const std::string when = dated ? "its Fecha " + j.fecha : "the reception";
  const std::string& rucEmisor = j.v.rucEmisor;
  if (const std::string ruc = rucOfCertificate(cert.get()); ruc != rucEmisor && !rucEmisor.empty())
    j.envelope(Check::kEnvelopeRuc, "the Caratula's certificate names RUC " + (ruc.empty() ? std::string("none") : ruc) +
                                        ", its RUCEmisor is " + rucEmisor);
  if (!validAt(cert.get(), at))
    j.envelope(Check::kEnvelopeCertificate,
               "the Caratula's certificate is not valid at " + when + ": " + validity(cert.get()));
  if (checksChain_ && !store_) {
    j.envelope(Check::kEnvelopeCertificate, "the trusted CA file cannot be read");
  } else if (checksChain_) {
    std::string chainWhy;
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool chains = ctx != nullptr && X509_STORE_CTX_init(ctx, store_.get(), cert.get(), nullptr) == 1;
    if (chains) {
      X509_STORE_CTX_set_time(ctx, 0, at);
      if (checksCrls_) X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_CRL_CHECK);
      X509_STORE_CTX_set_verify_cb(ctx, laterCrlCounts);
      chains = X509_verify_cert(ctx) == 1;
      if (!chains) chainWhy = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    }
    X509_STORE_CTX_free(ctx);
    if (!chains)
      j.envelope(Check::kEnvelopeCertificate, "the Caratula's certificate does not chain to the trusted CA at " +
                                                  when + (chainWhy.empty() ? "" : ": " + chainWhy));
  }
}

// verifyEach: each CFE verified as of the reception, from the tree read, and
// the elements of those verdicts; the count the Caratula declares. False when
// the envelope holds no CFE, or the service cannot pair them (its fault).
bool EnvelopeJudge::verifyEach(Judging& j, std::time_t now) const {
  xc::VerifyOptions verify;
  verify.caFile = rules_.caFile;
  verify.now = now;
  verify.clockSkewSeconds = rules_.clockSkewSeconds;
  verify.maxSigningAgeSeconds = rules_.maxSigningAgeSeconds;
  std::string why;
  j.checks = CfeVerifier(verify).verify(j.doc.get(), &why);
  for (xmlNode* n = j.root; n != nullptr;) {  // every CFE element, as the verifier finds them
    if (n != j.root && is(n, "", "CFE")) j.nodes.push_back(n);
    if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
      n = n->children;
      continue;
    }
    while (n != nullptr && n != j.root && n->next == nullptr) n = n->parent;
    n = n == nullptr || n == j.root ? nullptr : n->next;
  }
  if (j.checks.empty()) {
    j.envelope(Check::kEnvelopeFormat, "the envelope holds no CFE");
    return false;
  }
  if (j.checks.size() != j.nodes.size()) {
    j.v.fault = "the service found " + std::to_string(j.nodes.size()) + " CFEs where the verifier found " +
                std::to_string(j.checks.size());
    return false;
  }
  j.v.cfeCount = j.checks.size();
  if (j.declared && *j.declared != j.checks.size())
    j.envelope(Check::kEnvelopeCount,
               "CantCFE is " + j.cantCfe + " and the envelope holds " + std::to_string(j.checks.size()) + " CFEs");
  return true;
}

// judgeCfe: the verdict on the CFE at place k (from 0): what it tells of the
// envelope, and its own verdict, the first reason found.
CfeRecord EnvelopeJudge::judgeCfe(Judging& j, std::size_t k) const {
  const xc::CfeCheck& check = j.checks[k];
  const xmlNode* node = j.nodes[k];
  const std::string& rucEmisor = j.v.rucEmisor;
  CfeRecord c;
  c.tipo = check.tipo, c.serie = check.serie, c.nro = check.nro;
  c.rucEmisor = check.rucEmisor, c.fecha = check.fchEmis, c.tmstFirma = check.tmstFirma;
  c.accepted = true;
  const std::string which = cfeName(c, k + 1);
  using Fault = xc::CfeCheck::Fault;
  if (!check.ok && check.fault == Fault::kForm) {
    j.envelope(Check::kEnvelopeFormat, which + ": " + check.reason);
    rejectCfe(c, Check::kCfeFormat, check.reason);
  }
  if (!c.rucEmisor.empty() && !rucEmisor.empty() && c.rucEmisor != rucEmisor)
    j.envelope(Check::kEnvelopeRuc, which + ": RUCEmisor " + c.rucEmisor + ", the Caratula's " + rucEmisor);
  const bool formed = check.ok || check.fault != Fault::kForm;
  if (formed && !j.caratulaDer.empty() &&
      signerOf(node, j.caratulaBase64, j.caratulaDer, check) == Signer::kAnother)
    j.envelope(Check::kEnvelopeSigner, which + ": signed with another certificate than the Caratula's" +
                                           (check.signerSubject.empty() ? "" : " (" + check.signerSubject + ")"));
  if (const auto found = j.schemaErrors.find(k + 1); found != j.schemaErrors.end())
    rejectCfe(c, Check::kCfeFormat, found->second);
  else if (j.errorsCut && node->parent == j.root && !rules_.schemaDir.empty()) {
    const xc::formats::Validation alone = xc::formats::validate(standaloneText(node), rules_.schemaDir);
    std::string detail;
    for (const xc::formats::SchemaError& e : alone.errors) appendDetail(detail, errorText(e));
    if (!alone.ok()) rejectCfe(c, Check::kCfeFormat, detail.empty() ? alone.reason : detail);
  }
  if (c.tmstFirma.empty()) rejectCfe(c, Check::kCfeFormat, "no TmstFirma: the signing time cannot be checked");
  if (!check.ok) {
    switch (check.fault) {
      case Fault::kIssuer:
        j.envelope(Check::kEnvelopeRuc, which + ": " + check.reason);
        break;
      case Fault::kCertificate:
        j.envelope(Check::kEnvelopeCertificate, which + ": " + check.reason);
        break;
      default:
        break;
    }
    rejectCfe(c, Check::kCfeSignature, check.reason);
  }
  if (!rules_.caes.empty() && c.accepted) judgeCae(node, c);
  if (c.accepted) c.amounts = reportAmounts(node);
  return c;
}

// underOwnCae tells whether "type series number" names a CFE of `ruc`
// numbered under one of the service's CAEs.
bool EnvelopeJudge::underOwnCae(const std::string& ruc, const std::string& named) const {
  const auto first = named.find(' '), second = named.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  const std::optional<std::uint64_t> nro = numberOf(named.substr(second + 1));
  if (!nro) return false;
  for (const xc::formats::Cae& cae : rules_.caes)
    if (cae.rucEmisor == ruc && cae.tipo == named.substr(0, first) &&
        cae.serie == named.substr(first + 1, second - first - 1) && *nro >= cae.desde && *nro <= cae.hasta)
      return true;
  return false;
}

// judgeRules: DGI's content rules on a CFE the checks before accepted, the
// reception's time as DGI's clock and the service's CAEs; the first error
// rejects it with the rule's code and the finding as detail (--rules warn:
// logged instead). The references to CFEs numbered under one of the
// service's CAEs are kept for the service, which knows what was received
// before: the service's records are whole for those numbers alone (a
// reference to a CFE of another CAE, of before the service, is not judged).
void EnvelopeJudge::judgeRules(Judging& j, const xmlNode* node, CfeRecord& c, std::time_t now) const {
  if (!c.accepted) return;
  xc::rules::Options options;
  options.now = now;
  if (!rules_.caes.empty()) options.caes = rules_.caes;
  const xc::rules::Check check = xc::rules::checkRules(standaloneText(node), options);
  if (!check.read) {
    rejectCfe(c, Check::kCfeRules, "DGI's content rules could not be checked: " + check.why);
    return;
  }
  for (const xc::rules::Finding& f : check.findings) {
    if (f.severity == xc::rules::Severity::kUnchecked && f.field == "F-C3" && underOwnCae(c.rucEmisor, f.found))
      j.v.references.back().push_back(f.found);
    if (f.severity != xc::rules::Severity::kError) continue;
    if (rules_.rulesMode == RulesMode::kWarn)
      j.v.ruleWarnings.push_back(f.text());
    else
      rejectCfeWith(c, f.code, f.text());
  }
}

// judgeCae: the CAE the CFE names (CAEData/CAE_ID), its issuer and type,
// series and numbers, and dates.
void EnvelopeJudge::judgeCae(const xmlNode* node, CfeRecord& c) const {
  const std::string caeId = textOfDescendant(node, "CAE_ID");
  const auto found = caeByNumber_.find(caeId);
  const std::optional<std::uint64_t> nro = numberOf(c.nro);
  if (found == caeByNumber_.end()) {
    rejectCfe(c, Check::kCfeCaeRange,
              caeId.empty() ? std::string("the CFE names no CAE (CAEData/CAE_ID)")
                            : "CAE " + caeId + " is none of the CAEs the service was given");
  } else if (const xc::formats::Cae& cae = *found->second; cae.rucEmisor != c.rucEmisor || cae.tipo != c.tipo) {
    rejectCfe(c, Check::kCfeCaeIssuer, "the CFE is of RUCEmisor " + c.rucEmisor + " and type " + c.tipo + "; CAE " +
                                           cae.numero + " authorises RUC " + cae.rucEmisor + ", type " + cae.tipo);
  } else if (cae.serie != c.serie || !nro || *nro < cae.desde || *nro > cae.hasta) {
    rejectCfe(c, Check::kCfeCaeRange, "series " + c.serie + " number " + c.nro + "; CAE " + cae.numero +
                                          " authorises series " + cae.serie + " numbers " +
                                          std::to_string(cae.desde) + " to " + std::to_string(cae.hasta));
  } else {
    const std::optional<std::time_t> signedAt = parseDateTime(c.tmstFirma);
    const std::string day = signedAt ? uruguayTime(*signedAt).substr(0, 10) : std::string();
    if (day < cae.autorizado || day > cae.vence)
      rejectCfe(c, Check::kCfeCaeDates, "TmstFirma " + c.tmstFirma + "; CAE " + cae.numero + " is valid from " +
                                            cae.autorizado + " to " + cae.vence);
  }
}

}  // namespace dgi
