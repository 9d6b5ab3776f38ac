#include "outbox/intake.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "pki/owned.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "formats/cae.h"
#include "outbox/caes.h"
#include "rules/rules.h"
#include "signing/context.h"
#include "xml/owned.h"

namespace xc::outbox {
namespace {

bool isNamed(const xmlNode* n, std::string_view name) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && n->name != nullptr &&
         name == reinterpret_cast<const char*>(n->name);
}

std::string contentOf(const xmlNode* n) {
  Owned<xmlChar> raw(xmlNodeGetContent(n));
  std::string out = raw != nullptr ? reinterpret_cast<const char*>(raw.get()) : "";
  const size_t first = out.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(" \t\r\n") - first + 1);
}

bool isDecimal(std::string_view s) {
  if (s.empty()) return false;
  size_t i = s[0] == '-' ? 1 : 0, digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits > 0;
}

// The fields read, by their element's local name, the first of each outside
// the Signature.
struct Fields {
  std::string tipo, serie, nro, fecha, sucursal, moneda, tipoCambio, tmstFirma, digest, pagCta3ros;
  std::vector<Amount> amounts;
  bool totales = false;
};

void walk(const xmlNode* n, Fields& f) {
  for (; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (isNamed(n, "Signature")) {
      // The signature's DigestValue: the one of its only Reference.
      for (const xmlNode* s = n->children; s != nullptr && f.digest.empty(); s = s->next)
        if (isNamed(s, "SignedInfo"))
          for (const xmlNode* r = s->children; r != nullptr && f.digest.empty(); r = r->next)
            if (isNamed(r, "Reference"))
              for (const xmlNode* d = r->children; d != nullptr; d = d->next)
                if (isNamed(d, "DigestValue")) f.digest = contentOf(d);
      continue;
    }
    const std::pair<std::string_view, std::string*> singles[] = {
        {"TipoCFE", &f.tipo},           {"Serie", &f.serie},        {"Nro", &f.nro},
        {"FchEmis", &f.fecha},          {"CdgDGISucur", &f.sucursal}, {"TpoMoneda", &f.moneda},
        {"TpoCambio", &f.tipoCambio},   {"TmstFirma", &f.tmstFirma},  {"IndPagCta3ros", &f.pagCta3ros}};
    for (const auto& [name, field] : singles)
      if (isNamed(n, name) && field->empty()) *field = contentOf(n);
    if (isNamed(n, "Totales") && !f.totales) {
      f.totales = true;
      for (const xmlNode* t = n->children; t != nullptr; t = t->next) {
        if (t->type != XML_ELEMENT_NODE || t->name == nullptr) continue;
        const std::string value = contentOf(t);
        if (!isDecimal(value)) continue;
        const std::string name = reinterpret_cast<const char*>(t->name);
        bool seen = false;
        for (const Amount& a : f.amounts) seen = seen || a.name == name;
        if (!seen) f.amounts.push_back({name, value});
      }
    }
    walk(n->children, f);
  }
}

template <typename T>
bool wholeNumber(const std::string& s, T& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// firstRucEmisor gives the digits of the first RUCEmisor element of a
// document (with any prefix), or an empty text.
std::string firstRucEmisor(std::string_view text) {
  for (size_t at = text.find("RUCEmisor>"); at != std::string_view::npos; at = text.find("RUCEmisor>", at + 1)) {
    if (at == 0 || (text[at - 1] != '<' && text[at - 1] != ':')) continue;
    const size_t from = at + 10, end = text.find('<', from);
    if (end == std::string_view::npos) return {};
    std::string value(text.substr(from, end - from));
    const size_t first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
  }
  return {};
}

}  // namespace

std::optional<NewCfe> describeCfe(std::string_view ruc, const formats::SignedCfe& cfe, std::string_view encoding,
                                  std::string* why) {
  std::string document;
  if (encoding != "UTF-8") document = "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\n";
  document += cfe.text;
  // The same document collectSignedCfes read (through the library's reader and
  // its bounds) before it took the CFE, read again here for its fields: this
  // library links to the layer's public API alone.
  xmlInitParser();
  Owned<xmlDoc> doc(xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc || doc->intSubset != nullptr || xmlDocGetRootElement(doc.get()) == nullptr) {
    if (why != nullptr) *why = "it cannot be read as XML";
    return std::nullopt;
  }
  Fields f;
  walk(xmlDocGetRootElement(doc.get()), f);
  NewCfe out;
  if (!wholeNumber(f.tipo, out.tipo) || !wholeNumber(f.nro, out.nro)) {
    if (why != nullptr) *why = "its TipoCFE or Nro is no whole number";
    return std::nullopt;
  }
  out.ruc = std::string(ruc);
  out.serie = f.serie;
  out.fecha = f.fecha;
  out.sucursal = f.sucursal;
  out.moneda = f.moneda;
  out.tipoCambio = f.tipoCambio;
  out.tmstFirma = f.tmstFirma;
  out.digest = f.digest;
  out.encoding = std::string(encoding);
  out.bytes = cfe.text;
  out.amounts = std::move(f.amounts);
  out.pagCta3ros = f.pagCta3ros == "1";
  return out;
}

namespace {

// signingTime reads a TmstFirma ("2026-12-22T10:15:00-03:00", a fraction of
// seconds allowed, UTC without a zone) as seconds since the epoch.
std::optional<std::time_t> signingTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6 || used != 19)
    return std::nullopt;
  std::string_view rest = std::string_view(text).substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  long offset = 0;
  if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    offset = (rest[0] == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
  } else if (rest != "Z" && !rest.empty()) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                         std::chrono::day(static_cast<unsigned>(d))};
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  const long long days = std::chrono::sys_days(date).time_since_epoch().count();
  return static_cast<std::time_t>(days * 86400 + h * 3600LL + mi * 60LL + sec - offset);
}

// The trust anchors of an intake: the CA file (its CRLs checked when it
// holds any), and each issuer's certificate read once.
class Anchors {
 public:
  explicit Anchors(std::string caFile) : caFile_(std::move(caFile)) {
    if (caFile_.empty()) return;
    store_.reset(X509_STORE_new());
    if (store_ && X509_STORE_load_file(store_.get(), caFile_.c_str()) != 1) store_.reset();
    if (store_) {
      STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store_.get());
      for (int i = 0; i < sk_X509_OBJECT_num(objects) && !crls_; ++i)
        crls_ = X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_CRL;
    }
  }
  // fault gives why the certificate of `context` does not chain to the
  // anchors at `tmstFirma`, or an empty text (always without anchors).
  std::string fault(const xCryptoUtils& context, const std::string& tmstFirma) {
    if (caFile_.empty()) return {};
    if (!store_) return "cannot read the CA file " + caFile_;
    const std::optional<std::time_t> at = signingTime(tmstFirma);
    if (!at) return "no TmstFirma: the issuer's certificate chain cannot be checked";
    X509* cert = certificateOf(context.x509certificate());
    if (cert == nullptr) return "the issuer's certificate cannot be read";
    // Judged once for each certificate and signing second: an intake's CFEs
    // mostly share both.
    auto [known, fresh] = chains_.try_emplace(std::make_pair(cert, *at), kUnchecked);
    if (fresh) known->second = chainError(cert, *at);
    if (known->second == X509_V_OK) return {};
    if (known->second == kUnchecked) return "cannot check the issuer's certificate chain";
    return "the issuer's certificate does not chain to the trust anchors at TmstFirma " + tmstFirma + ": " +
           X509_verify_cert_error_string(known->second);
  }

 private:
  static constexpr int kUnchecked = -1;  // the chain could not be checked at all

  // chainError gives X509_V_OK when `cert` chains to the anchors at `at`,
  // OpenSSL's error when it does not, kUnchecked when it cannot be checked.
  int chainError(X509* cert, std::time_t at) {
    Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store_.get(), cert, nullptr) != 1) return kUnchecked;
    X509_STORE_CTX_set_time(ctx.get(), 0, at);
    if (crls_) X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_CRL_CHECK);
    if (X509_verify_cert(ctx.get()) == 1) return X509_V_OK;
    const int error = X509_STORE_CTX_get_error(ctx.get());
    return error == X509_V_OK ? kUnchecked : error;
  }

  X509* certificateOf(const std::string& base64) {
    auto [entry, fresh] = certificates_.try_emplace(base64);
    if (fresh && !base64.empty() && base64.size() < (1u << 24)) {
      std::string der(base64.size(), '\0');
      const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                       reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
      const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
      if (size > 0) entry->second.reset(d2i_X509(nullptr, &p, size));
    }
    return entry->second.get();
  }

  std::string caFile_;
  Owned<X509_STORE> store_;
  bool crls_ = false;
  std::map<std::string, Owned<X509>, std::less<>> certificates_;
  std::map<std::pair<X509*, std::time_t>, int> chains_;  // chainError's, by certificate and time
};

// The CAEs the store keeps, by issuer, as DGI's content rules take them
// (E03, E07, E09, E11): read once a call, when a CFE is first checked. An
// issuer of which the store keeps no CAE has none here, and its CFEs' CAEData
// is left to DGI; a store that cannot list them leaves every CFE's to DGI.
class StoreCaes {
 public:
  explicit StoreCaes(Store& store) : store_(store) {}

  const std::vector<formats::Cae>* of(const std::string& ruc) {
    if (!read_) {
      read_ = true;
      std::string why;
      if (auto kept = store_.caes("", localDay(Clock::now()), &why)) {
        for (const CaeUse& use : *kept) {
          formats::Cae c;
          c.rucEmisor = use.cae.ruc;
          c.tipo = std::to_string(use.cae.tipo);
          c.serie = use.cae.serie;
          c.desde = use.cae.desde;
          c.hasta = use.cae.hasta;
          c.numero = use.cae.na;
          c.autorizado = use.cae.fa;
          c.vence = use.cae.fvd;
          byRuc_[c.rucEmisor].push_back(std::move(c));
        }
      }
    }
    const auto found = byRuc_.find(ruc);
    return found == byRuc_.end() ? nullptr : &found->second;
  }

 private:
  Store& store_;
  bool read_ = false;
  std::map<std::string, std::vector<formats::Cae>> byRuc_;
};

// rulesFault gives the first of DGI's content rules a CFE breaks, as its
// finding without the CFE's name ("A-C124 MntTotal 1700.00, DGI's formula
// gives 1618.00: E05", and how many more), or an empty text. FchEmis is judged by this
// machine's clock; the CAEData against `caes` when the store keeps the
// issuer's CAEs; the referenced CFEs are DGI's to judge.
std::string rulesFault(const formats::SignedCfe& cfe, std::string_view encoding,
                       const std::vector<formats::Cae>* caes) {
  std::string document;
  if (encoding != "UTF-8") document = "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\n";
  document += cfe.text;
  rules::Options options;
  options.now = platform::now();
  if (caes != nullptr) options.caes = *caes;
  const rules::Check check = rules::checkRules(document, options);
  if (!check.read) return "DGI's content rules could not be checked: " + check.why;
  std::string first;
  std::size_t more = 0;
  for (const rules::Finding& f : check.findings) {
    if (f.severity != rules::Severity::kError) continue;
    if (!first.empty()) {
      ++more;
      continue;
    }
    // The line names the CFE already.
    first = f.text();
    if (first.starts_with(f.cfe + ": ")) first.erase(0, f.cfe.size() + 2);
  }
  if (more > 0) first += " (and " + std::to_string(more) + " more)";
  return first;
}

}  // namespace

IntakeResult addDocuments(Store& store, IssuerContexts& contexts, const std::vector<formats::SignedDocument>& documents,
                          const IntakeOptions& options) {
  Anchors anchors(options.caFile ? *options.caFile : platform::snapshotSettings().caFile);
  StoreCaes storeCaes(store);
  IntakeResult result;
  std::vector<NewCfe> cfes;
  std::vector<size_t> lineOf;  // the line of each CFE to keep
  formats::CollectOptions collect;
  collect.schemaDir = options.schemaDir;
  auto refuse = [&](std::string source, std::string cfe, std::string why) {
    result.lines.push_back({std::move(source), std::move(cfe), IntakeLine::Kind::kRefused, std::move(why)});
    ++result.refused;
  };
  for (const formats::SignedDocument& document : documents) {
    std::string ruc = contexts.fixedRuc();
    if (ruc.empty()) ruc = firstRucEmisor(document.text);
    if (ruc.empty()) {
      refuse(document.name, {}, "it names no RUCEmisor: no issuer's certificate can check it");
      continue;
    }
    std::string problem;
    const std::shared_ptr<xCryptoUtils> context = contexts.get(store, ruc, &problem);
    if (!context) {
      refuse(document.name, {}, "the issuer " + ruc + " cannot check it: " + problem);
      continue;
    }
    // One document at a time: each keeps its own encoding.
    const formats::CfeBatch batch = formats::collectSignedCfes(*context, {document}, collect);
    for (const std::string& refusal : batch.refusals) refuse({}, {}, refusal);  // it names its CFE
    for (const formats::SignedCfe& cfe : batch.cfes) {
      const std::string name = cfe.tipo + " " + cfe.serie + " " + cfe.nro;
      std::string why;
      std::optional<NewCfe> described = describeCfe(rucOfContext(*context), cfe, batch.encoding, &why);
      if (!described) {
        refuse(cfe.source, name, why);
        continue;
      }
      if (std::string untrusted = anchors.fault(*context, described->tmstFirma); !untrusted.empty()) {
        refuse(cfe.source, name, untrusted);
        continue;
      }
      if (options.checkRules) {
        if (std::string broken = rulesFault(cfe, batch.encoding, storeCaes.of(described->ruc)); !broken.empty()) {
          refuse(cfe.source, name, broken);
          continue;
        }
      }
      lineOf.push_back(result.lines.size());
      result.lines.push_back({cfe.source, name, IntakeLine::Kind::kAdded, {}});
      cfes.push_back(std::move(*described));
    }
  }
  if (cfes.empty()) return result;
  const std::vector<AddOutcome> outcomes = store.addCfes(cfes);
  for (size_t k = 0; k < outcomes.size(); ++k) {
    IntakeLine& line = result.lines[lineOf[k]];
    switch (outcomes[k].verdict) {
      case AddVerdict::kAdded:
        ++result.added;
        break;
      case AddVerdict::kAlreadyHeld:
        line.kind = IntakeLine::Kind::kAlreadyHeld;
        ++result.alreadyHeld;
        break;
      case AddVerdict::kConflict:
        line.kind = IntakeLine::Kind::kRefused;
        line.why = outcomes[k].why;
        ++result.refused;
        break;
      case AddVerdict::kFailed:
        line.kind = IntakeLine::Kind::kRefused;
        line.why = "not kept: " + outcomes[k].why;
        result.storeFailed = true;
        ++result.refused;
        break;
    }
  }
  return result;
}

}  // namespace xc::outbox
