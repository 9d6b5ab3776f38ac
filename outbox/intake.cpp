#include "outbox/intake.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <memory>

#include "signing/context.h"

namespace xc::outbox {
namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

bool isNamed(const xmlNode* n, std::string_view name) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && n->name != nullptr &&
         name == reinterpret_cast<const char*>(n->name);
}

std::string contentOf(const xmlNode* n) {
  xmlChar* raw = xmlNodeGetContent(n);
  std::string out = raw != nullptr ? reinterpret_cast<const char*>(raw) : "";
  xmlFree(raw);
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
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr,
                                                     nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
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

IntakeResult addDocuments(Store& store, IssuerContexts& contexts, const std::vector<formats::SignedDocument>& documents,
                          const IntakeOptions& options) {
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
