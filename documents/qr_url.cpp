// The consultation address and the security code of a signed CFE, as its
// printed copy shows them (documents/qr.h).
#include <array>
#include <optional>

#include "base/no_throw.h"
#include "base/text.h"
#include "documents/qr.h"
#include "pki/xml_text.h"
#include "xml/names.h"
#include "xml/reader.h"
#include "xml/tree.h"

namespace xc {
namespace {

constexpr std::string_view kConsultation = "https://www.efactura.dgi.gub.uy/consultaQR/cfe?";

// The total that the address carries, by the CFE's type.
enum class QrAmount : unsigned char { kZero, kMntTotRetenido, kMntTotal, kMntPagar };

struct QrAmountRow {
  int type;
  QrAmount amount;
};

// The types whose address carries another amount than MntPagar: the
// e-Remito none, the e-Resguardo what it retains, the export e-Remito its
// total; each with its contingency type.
constexpr std::array<QrAmountRow, 6> kQrAmounts{{
    {181, QrAmount::kZero},
    {281, QrAmount::kZero},
    {182, QrAmount::kMntTotRetenido},
    {282, QrAmount::kMntTotRetenido},
    {124, QrAmount::kMntTotal},
    {224, QrAmount::kMntTotal},
}};

QrAmount amountOf(int type) {
  for (const QrAmountRow& row : kQrAmounts)
    if (row.type == type) return row.amount;
  return QrAmount::kMntPagar;
}

bool isElement(const xmlNode* n, std::string_view name) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name);
}

const xmlNode* childNamed(const xmlNode* parent, std::string_view name) {
  if (parent == nullptr) return nullptr;
  for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
    if (isElement(c, name)) return c;
  return nullptr;
}

std::string contentOf(const xmlNode* n) {
  if (n == nullptr) return {};
  Owned<xmlChar> text(xmlNodeGetContent(n));
  return text ? std::string(trimSpace(reinterpret_cast<const char*>(text.get()))) : std::string();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// plainField tells whether a field may stand in the address as it is: not
// empty, letters, digits, "." and "-" only (no comma, which separates them).
bool plainField(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isDigit(c) && !isLetter(c) && c != '.' && c != '-') return false;
  return true;
}

// encodedHash gives the Base64 digest with "+", "/" and "=" percent-encoded;
// none for a text outside Base64's alphabet.
std::optional<std::string> encodedHash(std::string_view hash) {
  if (hash.empty()) return std::nullopt;
  std::string out;
  for (char c : hash) {
    if (isDigit(c) || isLetter(c)) out += c;
    else if (c == '+') out += "%2B";
    else if (c == '/') out += "%2F";
    else if (c == '=') out += "%3D";
    else return std::nullopt;
  }
  return out;
}

// shownDate gives dd/mm/yyyy of a TmstFirma that begins yyyy-mm-dd; none otherwise.
std::optional<std::string> shownDate(std::string_view tmst) {
  if (tmst.size() < 10 || tmst[4] != '-' || tmst[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!isDigit(tmst[i])) return std::nullopt;
  if (tmst.size() > 10 && tmst[10] != 'T') return std::nullopt;
  return std::string(tmst.substr(8, 2)) + "/" + std::string(tmst.substr(5, 2)) + "/" + std::string(tmst.substr(0, 4));
}

// The parts of one CFE that its address carries.
struct QrParts {
  std::string url;
  std::string hash;
};

// partsOf gives the address of one CFE element and its digest as written.
std::optional<QrParts> partsOf(const xmlNode* cfe) {
  // The CFE's document (eTck, eFact, ...) holds TmstFirma and Encabezado.
  const xmlNode* kind = nullptr;
  for (const xmlNode* c = cfe->children; c != nullptr && kind == nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE && childNamed(c, "Encabezado") != nullptr) kind = c;
  if (kind == nullptr) return std::nullopt;
  const xmlNode* head = childNamed(kind, "Encabezado");
  const xmlNode* idDoc = childNamed(head, "IdDoc");
  const std::string type = contentOf(childNamed(idDoc, "TipoCFE"));
  const std::string series = contentOf(childNamed(idDoc, "Serie"));
  const std::string number = contentOf(childNamed(idDoc, "Nro"));
  const std::string ruc = contentOf(childNamed(childNamed(head, "Emisor"), "RUCEmisor"));
  if (type.size() != 3 || !isDigit(type[0]) || !isDigit(type[1]) || !isDigit(type[2])) return std::nullopt;
  if (!plainField(series) || !plainField(number) || !plainField(ruc)) return std::nullopt;

  const xmlNode* totals = childNamed(head, "Totales");
  std::string amount;
  switch (amountOf(std::stoi(type))) {
    case QrAmount::kZero: amount = "0"; break;
    case QrAmount::kMntTotRetenido: amount = contentOf(childNamed(totals, "MntTotRetenido")); break;
    case QrAmount::kMntTotal: amount = contentOf(childNamed(totals, "MntTotal")); break;
    case QrAmount::kMntPagar: amount = contentOf(childNamed(totals, "MntPagar")); break;
  }
  if (!plainField(amount)) return std::nullopt;

  const std::optional<std::string> date = shownDate(contentOf(childNamed(kind, "TmstFirma")));
  if (!date) return std::nullopt;

  std::string hash;
  for (const xmlNode* c = cfe->children; c != nullptr; c = c->next) {
    if (!isElement(c, "Signature") || c->ns == nullptr || c->ns->href == nullptr ||
        xmlnames::kDsig != reinterpret_cast<const char*>(c->ns->href))
      continue;
    hash = contentOf(childNamed(childNamed(childNamed(c, "SignedInfo"), "Reference"), "DigestValue"));
    break;
  }
  const std::optional<std::string> encoded = encodedHash(hash);
  if (!encoded || hash.size() < 6) return std::nullopt;

  QrParts parts;
  parts.url.append(kConsultation).append(ruc).append(",").append(type).append(",").append(series).append(",");
  parts.url.append(number).append(",").append(amount).append(",").append(*date).append(",").append(*encoded);
  parts.hash = hash;
  return parts;
}

// qrPartsOf finds the CFE of that index in the document and gives its parts.
std::optional<QrParts> qrPartsOf(std::string_view document, size_t index) {
  const std::optional<std::string> text = pki::xmlTextToUtf8(document, nullptr);
  if (!text) return std::nullopt;
  xml::Reading reading = xml::read(*text);
  if (reading.refusal != xml::Refusal::kNone || !reading.doc) return std::nullopt;
  size_t seen = 0;
  for (const xmlNode* n = xmlDocGetRootElement(reading.doc.get()); n != nullptr;) {
    // What a CFE holds is its own: no CFE of the document lies inside another.
    const bool cfe = isElement(n, "CFE");
    if (cfe && seen++ == index) return partsOf(n);
    n = xml::nextInTree(n, nullptr, !cfe);
  }
  return std::nullopt;
}

}  // namespace

std::string cfeQrUrl(std::string_view document, std::size_t index) {
  return noThrow(
      [&]() -> std::string {
        const std::optional<QrParts> parts = qrPartsOf(document, index);
        return parts ? parts->url : std::string();
      },
      std::string());
}

std::string cfeSecurityCode(std::string_view document, std::size_t index) {
  return noThrow(
      [&]() -> std::string {
        const std::optional<QrParts> parts = qrPartsOf(document, index);
        return parts ? parts->hash.substr(0, 6) : std::string();
      },
      std::string());
}

}  // namespace xc
