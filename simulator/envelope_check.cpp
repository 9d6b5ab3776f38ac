#include "simulator/envelope_check.h"

#include <openssl/x509.h>

#include <algorithm>
#include <charconv>

#include "formats/validation.h"
#include "platform/environment.h"
#include "platform/settings.h"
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

EnvelopeJudge::EnvelopeJudge(EnvelopeRules rules) : rules_(std::move(rules)) {
  checksChain_ = !rules_.caFile.empty();
  if (checksChain_) {
    store_.reset(X509_STORE_new());
    if (store_ && X509_STORE_load_file(store_.get(), rules_.caFile.c_str()) != 1) store_.reset();
    checksCrls_ = store_ && holdsCrls(store_.get());
  }
  for (const xc::formats::Cae& cae : rules_.caes) caeByNumber_[cae.numero] = &cae;
}

EnvelopeVerdict EnvelopeJudge::judge(std::string_view received, std::string_view senderRuc, std::time_t now) const {
  EnvelopeVerdict v;
  auto envelope = [&](Check check, std::string detail) { reject(v.motives, codeOf(check), std::move(detail)); };
  if (rules_.maxBytes > 0 && received.size() > rules_.maxBytes) {
    envelope(Check::kEnvelopeSize, "the envelope has " + std::to_string(received.size()) + " bytes; at most " +
                                       std::to_string(rules_.maxBytes) + " are accepted");
    return v;
  }
  const std::string document = declaredUtf8(received);
  std::string why;
  XmlDocPtr doc = parseXml(document, &why);
  if (!doc) {
    envelope(Check::kEnvelopeFile, document.empty() ? "the request carries no envelope" : why);
    return v;
  }
  const std::string cfeNs = xc::platform::defaultEnvironment()->settings().cfeNamespace;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!is(root, cfeNs, "EnvioCFE")) {
    envelope(Check::kEnvelopeFile, "the document is " + qualifiedName(root) + ", not an EnvioCFE of namespace " + cfeNs);
    return v;
  }

  // The envelope's own form: a Caratula, then up to 250 CFEs; with the
  // schemas, everything DGI's schema says outside the CFEs (errors inside
  // one are that CFE's).
  std::vector<xmlNode*> children;
  for (xmlNode* c = root->children; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE) children.push_back(c);
  if (children.empty() || !is(children[0], cfeNs, "Caratula"))
    envelope(Check::kEnvelopeFormat, "the envelope does not begin with its Caratula");
  std::size_t directCfes = 0;
  for (std::size_t k = 1; k < children.size(); ++k) {
    if (is(children[k], cfeNs, "CFE"))
      ++directCfes;
    else
      envelope(Check::kEnvelopeFormat, "the envelope holds " + qualifiedName(children[k]) + " after its Caratula");
  }
  if (directCfes > kMaxCfes)
    envelope(Check::kEnvelopeFormat, "the envelope holds " + std::to_string(directCfes) + " CFEs; at most " +
                                         std::to_string(kMaxCfes) + " are accepted");
  std::map<std::size_t, std::string> schemaErrors;  // by the CFE's place, from 1
  bool errorsCut = false;
  if (!rules_.schemaDir.empty()) {
    const xc::formats::Validation validation = xc::formats::validate(document, rules_.schemaDir);
    if (validation.verdict == xc::formats::ValidationVerdict::kSchemaUnusable ||
        validation.verdict == xc::formats::ValidationVerdict::kNoSchemaFolder) {
      v.fault = "the service cannot validate the envelope: " + validation.reason;
      return v;
    }
    std::string detail;
    for (const xc::formats::SchemaError& e : validation.errors) {
      if (const std::size_t place = cfeOfPath(e.path); place > 0)
        appendDetail(schemaErrors[place], errorText(e));
      else
        appendDetail(detail, errorText(e));
    }
    if (!detail.empty()) envelope(Check::kEnvelopeFormat, detail);
    errorsCut = validation.errorCount > validation.errors.size();
  }

  // The Caratula.
  xmlNode* caratula = child(root, cfeNs, "Caratula");
  v.rucEmisor = textOfDescendant(caratula, "RUCEmisor");
  v.idemisor = textOfDescendant(caratula, "Idemisor");
  // A number as DGI's schema reads it (xs:integer): "080" is envelope 80.
  if (!v.idemisor.empty() && v.idemisor.find_first_not_of("0123456789") == std::string::npos)
    v.idemisor.erase(0, std::min(v.idemisor.find_first_not_of('0'), v.idemisor.size() - 1));
  const std::string cantCfe = textOfDescendant(caratula, "CantCFE"), fecha = textOfDescendant(caratula, "Fecha");
  if (caratula != nullptr && v.rucEmisor.empty()) envelope(Check::kEnvelopeFormat, "the Caratula has no RUCEmisor");
  if (!v.rucEmisor.empty() && v.rucEmisor != senderRuc)
    envelope(Check::kEnvelopeRuc, "the Caratula's RUCEmisor " + v.rucEmisor + ", WS-Security certificate RUC " +
                                      (senderRuc.empty() ? std::string("none") : std::string(senderRuc)));
  const std::optional<std::uint64_t> declared = numberOf(cantCfe);
  if (caratula != nullptr && !declared)
    envelope(Check::kEnvelopeFormat,
             cantCfe.empty() ? std::string("the Caratula has no CantCFE") : "CantCFE is not a number: " + cantCfe);

  // The Caratula's certificate: the issuer's, valid at the envelope's date
  // (the reception without one), chaining to the trusted CA then.
  std::string caratulaDer, caratulaBase64;
  if (xmlNode* certificate = child(caratula, cfeNs, "X509Certificate"); certificate != nullptr) {
    caratulaBase64 = withoutBlanks(textOf(certificate));
    caratulaDer = derOf(caratulaBase64);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(caratulaDer.data());
    X509Ptr cert(caratulaDer.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(caratulaDer.size())));
    const std::optional<std::time_t> dated = parseDateTime(fecha);
    const std::time_t at = dated.value_or(now);
    const std::string when = dated ? "its Fecha " + fecha : "the reception";
    std::string chainWhy;
    if (!cert) {
      envelope(Check::kEnvelopeCertificate, "the Caratula's X509Certificate is not a certificate");
    } else {
      if (const std::string ruc = rucOfCertificate(cert.get()); ruc != v.rucEmisor && !v.rucEmisor.empty())
        envelope(Check::kEnvelopeRuc, "the Caratula's certificate names RUC " + (ruc.empty() ? std::string("none") : ruc) +
                                          ", its RUCEmisor is " + v.rucEmisor);
      if (!validAt(cert.get(), at))
        envelope(Check::kEnvelopeCertificate,
                 "the Caratula's certificate is not valid at " + when + ": " + validity(cert.get()));
      if (checksChain_ && !store_) {
        envelope(Check::kEnvelopeCertificate, "the trusted CA file cannot be read");
      } else if (checksChain_) {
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
          envelope(Check::kEnvelopeCertificate, "the Caratula's certificate does not chain to the trusted CA at " +
                                                    when + (chainWhy.empty() ? "" : ": " + chainWhy));
      }
    }
    if (!cert) {
      caratulaDer.clear();
      caratulaBase64.clear();
    }
  }

  // Each CFE, verified as of the reception.
  xc::VerifyOptions verify;
  verify.caFile = rules_.caFile;
  verify.now = now;
  verify.clockSkewSeconds = rules_.clockSkewSeconds;
  verify.maxSigningAgeSeconds = rules_.maxSigningAgeSeconds;
  const std::vector<xc::CfeCheck> checks = CfeVerifier(verify).verify(doc.get(), &why);
  std::vector<xmlNode*> nodes;  // every CFE element, as the verifier finds them
  for (xmlNode* n = root; n != nullptr;) {
    if (n != root && is(n, "", "CFE")) nodes.push_back(n);
    if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
      n = n->children;
      continue;
    }
    while (n != nullptr && n != root && n->next == nullptr) n = n->parent;
    n = n == nullptr || n == root ? nullptr : n->next;
  }
  if (checks.empty()) {
    envelope(Check::kEnvelopeFormat, "the envelope holds no CFE");
    return v;
  }
  if (checks.size() != nodes.size()) {
    v.fault = "the service found " + std::to_string(nodes.size()) + " CFEs where the verifier found " +
              std::to_string(checks.size());
    return v;
  }
  v.cfeCount = checks.size();
  if (declared && *declared != checks.size())
    envelope(Check::kEnvelopeCount,
             "CantCFE is " + cantCfe + " and the envelope holds " + std::to_string(checks.size()) + " CFEs");

  for (std::size_t k = 0; k < checks.size(); ++k) {
    const xc::CfeCheck& check = checks[k];
    const xmlNode* node = nodes[k];
    CfeRecord c;
    c.tipo = check.tipo, c.serie = check.serie, c.nro = check.nro;
    c.rucEmisor = check.rucEmisor, c.fecha = check.fchEmis, c.tmstFirma = check.tmstFirma;
    c.accepted = true;
    const std::string which = cfeName(c, k + 1);
    using Fault = xc::CfeCheck::Fault;
    if (!check.ok && check.fault == Fault::kForm) {
      envelope(Check::kEnvelopeFormat, which + ": " + check.reason);
      rejectCfe(c, Check::kCfeFormat, check.reason);
    }
    if (!c.rucEmisor.empty() && !v.rucEmisor.empty() && c.rucEmisor != v.rucEmisor)
      envelope(Check::kEnvelopeRuc, which + ": RUCEmisor " + c.rucEmisor + ", the Caratula's " + v.rucEmisor);
    const bool formed = check.ok || check.fault != Fault::kForm;
    if (formed && !caratulaDer.empty() && signerOf(node, caratulaBase64, caratulaDer, check) == Signer::kAnother)
      envelope(Check::kEnvelopeSigner, which + ": signed with another certificate than the Caratula's" +
                                           (check.signerSubject.empty() ? "" : " (" + check.signerSubject + ")"));
    // The CFE's own verdict, the first reason found.
    if (const auto found = schemaErrors.find(k + 1); found != schemaErrors.end())
      rejectCfe(c, Check::kCfeFormat, found->second);
    else if (errorsCut && node->parent == root && !rules_.schemaDir.empty()) {
      const xc::formats::Validation alone = xc::formats::validate(standaloneText(node), rules_.schemaDir);
      std::string detail;
      for (const xc::formats::SchemaError& e : alone.errors) appendDetail(detail, errorText(e));
      if (!alone.ok()) rejectCfe(c, Check::kCfeFormat, detail.empty() ? alone.reason : detail);
    }
    if (c.tmstFirma.empty()) rejectCfe(c, Check::kCfeFormat, "no TmstFirma: the signing time cannot be checked");
    if (!check.ok) {
      switch (check.fault) {
        case Fault::kIssuer:
          envelope(Check::kEnvelopeRuc, which + ": " + check.reason);
          break;
        case Fault::kCertificate:
          envelope(Check::kEnvelopeCertificate, which + ": " + check.reason);
          break;
        default:
          break;
      }
      rejectCfe(c, Check::kCfeSignature, check.reason);
    }

    // The CAE the CFE names (CAEData/CAE_ID): its issuer and type, series
    // and numbers, and dates.
    if (!rules_.caes.empty() && c.accepted) {
      const std::string caeId = textOfDescendant(node, "CAE_ID");
      const auto found = caeByNumber_.find(caeId);
      const std::optional<std::uint64_t> nro = numberOf(c.nro);
      if (found == caeByNumber_.end()) {
        rejectCfe(c, Check::kCfeCaeRange,
                  caeId.empty() ? std::string("the CFE names no CAE (CAEData/CAE_ID)")
                                : "CAE " + caeId + " is none of the CAEs the service was given");
      } else if (const xc::formats::Cae& cae = *found->second; cae.rucEmisor != c.rucEmisor || cae.tipo != c.tipo) {
        rejectCfe(c, Check::kCfeCaeIssuer, "the CFE is of RUCEmisor " + c.rucEmisor + " and type " + c.tipo +
                                               "; CAE " + cae.numero + " authorises RUC " + cae.rucEmisor +
                                               ", type " + cae.tipo);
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
    v.cfes.push_back(std::move(c));
  }
  return v;
}

}  // namespace dgi
