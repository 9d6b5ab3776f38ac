/*
 * Turns one CFE element of a libxml2 tree into a PrintedCfe, the plain strings the copy is drawn
 * from. A caller picks a node from cfeElements and hands it to readPrintedCfe, which finds the
 * document element under it, checks the values a copy cannot do without, and then fills in the
 * remaining sections. The lookups child, children and text accept a null node and give null or
 * empty, so an absent section simply yields empty values. Tables of LabelledField decide which
 * labelled rows appear and in what order. The tree is only read, and the strings are copies that
 * outlive it.
 */
#include "print/printed_cfe.h"

#include <array>

#include "base/owned.h"
#include "base/text.h"
#include "print/glosses.h"
#include "xml/owned.h"
#include "xml/tree.h"

namespace xc::print {
namespace {

// libxml2 keeps the prefix apart from n->name, so this compares local names: an element matches
// with or without a namespace prefix, whatever its namespace.
bool isElement(const xmlNode* n, std::string_view name) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name);
}

// Looks at direct children only and takes the first of several with the same name. Null in gives
// null out, which lets callers chain lookups without testing each step.
const xmlNode* child(const xmlNode* parent, std::string_view name) {
  if (parent == nullptr) return nullptr;
  for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
    if (isElement(c, name)) return c;
  return nullptr;
}

// Keeps document order, which becomes the order of lines, payments and references on the copy.
std::vector<const xmlNode*> children(const xmlNode* parent, std::string_view name) {
  std::vector<const xmlNode*> out;
  if (parent == nullptr) return out;
  for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
    if (isElement(c, name)) out.push_back(c);
  return out;
}

// xmlNodeGetContent allocates its result and joins the text of all descendants; Owned frees it. A
// missing element, an empty one and one of white space alone all come out as empty, so callers
// test just for that.
std::string text(const xmlNode* n) {
  if (n == nullptr) return {};
  Owned<xmlChar> content(xmlNodeGetContent(n));
  return content ? std::string(trimSpace(reinterpret_cast<const char*>(content.get()))) : std::string();
}

std::string text(const xmlNode* parent, std::string_view name) { return text(child(parent, name)); }

// shownDate gives dd/mm/yyyy of a text that begins yyyy-mm-dd, else the text as it is.
std::string shownDate(std::string_view date) {
  // Only the length and the two hyphens are tested. Whatever follows the tenth character is
  // dropped: "2024-03-05T14:07:09" gives "05/03/2024".
  if (date.size() < 10 || date[4] != '-' || date[7] != '-') return std::string(date);
  return std::string(date.substr(8, 2)) + "/" + std::string(date.substr(5, 2)) + "/" + std::string(date.substr(0, 4));
}

// shownTime gives "dd/mm/yyyy hh:mm" of a TmstFirma (its own offset), else the text.
std::string shownTime(std::string_view tmst) {
  // "2024-03-05T14:07:09-03:00" becomes "05/03/2024 14:07": seconds and offset are cut off and the
  // hour is not converted to another zone. Without a T at position 10 the text is treated as a
  // date.
  if (tmst.size() < 16 || tmst[10] != 'T') return shownDate(tmst);
  return shownDate(tmst) + " " + std::string(tmst.substr(11, 5));
}

// A field of the CFE shown with a label: its element, the label, and
// whether it is a date or a code with a gloss.
enum class Shown : unsigned char { kAsWritten, kDate, kGloss };
// addFields reads `coded` only when `shown` is kGloss; in the other rows its default value has no
// effect.
struct LabelledField {
  std::string_view element;
  std::string_view label;
  Shown shown = Shown::kAsWritten;
  CodedField coded = CodedField::kTipoCFE;
};

// The order of the entries is the order of the rows on the copy. A kGloss entry must name its own
// CodedField, or its code would be looked up as a TipoCFE.
constexpr std::array kDocumentFields = std::to_array<LabelledField>({
    {"FchVenc", "Vencimiento", Shown::kDate},
    {"FmaPago", "Forma de pago", Shown::kGloss, CodedField::kFmaPago},
    {"TipoTraslado", "Tipo de traslado", Shown::kGloss, CodedField::kTipoTraslado},
    {"IndPropiedad", "Propiedad de la mercadería", Shown::kGloss, CodedField::kIndPropiedad},
    {"IndCobPropia", "Indicador", Shown::kGloss, CodedField::kIndCobPropia},
    {"FchValor", "Fecha valor", Shown::kDate},
    {"PeriodoDesde", "Período desde", Shown::kDate},
    {"PeriodoHasta", "Período hasta", Shown::kDate},
    {"ClauVenta", "Cláusula de venta"},
    {"ModVenta", "Modalidad de venta"},
    {"ViaTransp", "Vía de transporte"},
    {"InfoAdicionalDoc", "Información adicional"},
});

constexpr std::array kIssuerFields = std::to_array<LabelledField>({
    {"GiroEmis", "Giro"},
    {"EmiSucursal", "Sucursal"},
    {"Telefono", "Tel."},
    {"CorreoEmisor", "Correo"},
    {"InfoAdicionalEmisor", "Información adicional"},
});

// The totals of zone A in the order DGI lists them, with the copy's words.
constexpr std::array kTotalFields = std::to_array<LabelledField>({
    {"MntNoGrv", "No gravado"},
    {"MntExpoyAsim", "Exportación y asimiladas"},
    {"MntImpuestoPerc", "Impuesto percibido"},
    {"MntIVaenSusp", "IVA en suspenso"},
    {"MntNetoIvaTasaMin", "Neto IVA tasa mínima"},
    {"MntNetoIVATasaBasica", "Neto IVA tasa básica"},
    {"MntNetoIVAOtra", "Neto IVA otra tasa"},
    {"IVATasaMin", "Tasa mínima de IVA %"},
    {"IVATasaBasica", "Tasa básica de IVA %"},
    {"MntIVATasaMin", "IVA tasa mínima"},
    {"MntIVATasaBasica", "IVA tasa básica"},
    {"MntIVAOtra", "IVA otra tasa"},
    {"MntTotal", "Total"},
    {"MntTotRetenido", "Total retenido / percibido"},
    {"MntTotCredFisc", "Total créditos fiscales"},
    {"MontoNF", "Monto no facturable"},
    {"MntPagar", "TOTAL A PAGAR"},
});

// Appends one row per table entry whose element has text; absent or blank ones leave no row, so
// `out` may stay empty.
void addFields(const xmlNode* parent, const LabelledField* begin, const LabelledField* end, std::vector<Field>* out) {
  for (const LabelledField* f = begin; f != end; ++f) {
    std::string value = text(parent, f->element);
    if (value.empty()) continue;
    if (f->shown == Shown::kDate) value = shownDate(value);
    if (f->shown == Shown::kGloss) {
      // A code the gloss table does not know is shown as it was written, so the value is not lost
      // from the copy.
      const std::string_view words = gloss(f->coded, value);
      if (!words.empty()) value = std::string(words);
    }
    out->emplace_back(std::string(f->label), value);
  }
}

// Deduces the table's length, so that tables of different sizes share the one loop above.
template <size_t N>
void addFields(const xmlNode* parent, const std::array<LabelledField, N>& fields, std::vector<Field>* out) {
  addFields(parent, fields.data(), fields.data() + N, out);
}

// The document of the CFE (eTck, eFact, ...): its element with an Encabezado.
const xmlNode* documentOf(const xmlNode* cfe) {
  // The first child holding an Encabezado is chosen, whatever its own name, so siblings without
  // one are passed over. `cfe` must not be null here, unlike in child.
  for (const xmlNode* c = cfe->children; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE && child(c, "Encabezado") != nullptr) return c;
  return nullptr;
}

// With CodRet 12, Tasa 7 and MntSujetoaRet 1000 the result is "Código 12, tasa 7 %, sobre 1000";
// the rate and the base are left out when absent.
std::string lineOfRetention(const xmlNode* r) {
  std::string out = "Código " + text(r, "CodRet");
  if (const std::string rate = text(r, "Tasa"); !rate.empty()) out += ", tasa " + rate + " %";
  if (const std::string base = text(r, "MntSujetoaRet"); !base.empty()) out += ", sobre " + base;
  return out;
}

// Each part after the type brings its own leading space. Serie A, NroCFERef 12 and FechaCFEref
// 2024-03-05 with no type give " A 12 del 05/03/2024", and the final trim removes the space in
// front. A reference with none of these values gives an empty text, which the caller drops.
std::string referenceText(const xmlNode* r) {
  std::string out;
  if (text(r, "IndGlobal") == "1") out = "Referencia global";
  const std::string type = text(r, "TpoDocRef");
  if (!type.empty()) {
    const std::string_view words = gloss(CodedField::kTipoCFE, type);
    out += (out.empty() ? "" : ": ") + (words.empty() ? type : std::string(words));
  }
  const std::string series = text(r, "Serie"), number = text(r, "NroCFERef");
  if (!series.empty() || !number.empty()) out += " " + series + " " + number;
  if (const std::string date = text(r, "FechaCFEref"); !date.empty()) out += " del " + shownDate(date);
  if (const std::string why = text(r, "RazonRef"); !why.empty()) out += " (" + why + ")";
  return std::string(trimSpace(out));
}

// adendaOf gives the text of the addendum the CFE travels with (its sibling
// Adenda in a CFE_Adenda, or an Adenda inside the CFE), lines kept.
std::string adendaOf(const xmlNode* cfe) {
  const xmlNode* found = child(cfe, "Adenda");
  // The parent of a root element is the document node, not an element, so the type test keeps the
  // sibling search to a real wrapper.
  if (found == nullptr && cfe->parent != nullptr && cfe->parent->type == XML_ELEMENT_NODE)
    found = child(cfe->parent, "Adenda");
  return text(found);
}

}  // namespace

// The pointers lead into `doc` and are valid only while it lives. The const_cast is there because
// xmlDocGetRootElement takes a non-const document; a document without a root gives an empty list.
std::vector<const xmlNode*> cfeElements(const xmlDoc* doc) {
  std::vector<const xmlNode*> out;
  for (const xmlNode* n = xmlDocGetRootElement(const_cast<xmlDoc*>(doc)); n != nullptr;) {
    const bool cfe = isElement(n, "CFE");
    if (cfe) out.push_back(n);
    n = xml::nextInTree(n, nullptr, !cfe);
  }
  return out;
}

// Contingency types lie 100 above the ordinary ones: 201 is tested as 101 and 233 as 133, while
// 211 becomes 111 and is no ticket.
bool isTicketType(int type) {
  const int base = type >= 200 ? type - 100 : type;
  return (base >= 101 && base <= 103) || (base >= 131 && base <= 133);
}

// Fills a local value and moves it to `out` at the end, so a refused CFE leaves `out` untouched.
// `why` may be null; `cfe` may not.
bool readPrintedCfe(const xmlNode* cfe, PrintedCfe* out, std::string* why) {
  const xmlNode* doc = documentOf(cfe);
  const xmlNode* head = child(doc, "Encabezado");
  const xmlNode* idDoc = child(head, "IdDoc");
  const xmlNode* issuer = child(head, "Emisor");
  const xmlNode* cae = child(doc, "CAEData");
  PrintedCfe p;
  const std::string type = text(idDoc, "TipoCFE");
  p.typeName = std::string(gloss(CodedField::kTipoCFE, type));
  p.series = text(idDoc, "Serie");
  p.number = text(idDoc, "Nro");
  p.issuerRuc = text(issuer, "RUCEmisor");
  p.issuerName = text(issuer, "RznSoc");
  p.caeId = text(cae, "CAE_ID");
  // The first value lacking, in this order, is the one reported. The gloss is tested rather than
  // the code, so a TipoCFE that has no gloss is refused just like an absent one.
  const char* missing = p.typeName.empty()    ? "a TipoCFE of DGI's table"
                        : p.series.empty()    ? "a Serie"
                        : p.number.empty()    ? "a Nro"
                        : p.issuerRuc.empty() ? "the issuer's RUCEmisor"
                        : p.issuerName.empty() ? "the issuer's RznSoc"
                        : p.caeId.empty()     ? "a CAEData with its CAE_ID"
                                              : nullptr;
  if (missing != nullptr) {
    if (why) *why = std::string("the CFE holds no ") + missing;
    return false;
  }
  // Must stay below the check above: std::stoi throws on a text without a number, and here the
  // type is known to have a gloss.
  p.type = std::stoi(type);
  p.issueDate = shownDate(text(idDoc, "FchEmis"));
  p.signedAt = shownTime(text(doc, "TmstFirma"));
  addFields(idDoc, kDocumentFields, &p.document);
  if (text(idDoc, "MntBruto") == "1") p.document.emplace_back("Precios", "IVA incluido");
  if (const std::string iva = text(idDoc, "IVAalDia"); !iva.empty()) {
    const std::string_view words = gloss(CodedField::kIVAalDia, iva);
    p.ivaAlDia = words.empty() ? iva : std::string(words);
  }

  p.issuerCommercialName = text(issuer, "NomComercial");
  p.issuerAddress = text(issuer, "DomFiscal");
  p.issuerCity = text(issuer, "Ciudad");
  // City and department share one text; with no city the department stands alone, without the
  // comma.
  if (const std::string dept = text(issuer, "Departamento"); !dept.empty())
    p.issuerCity += (p.issuerCity.empty() ? "" : ", ") + dept;
  addFields(issuer, kIssuerFields, &p.issuerMore);

  if (const xmlNode* r = child(head, "Receptor")) {
    p.receptorDoc = text(r, "DocRecep");
    if (p.receptorDoc.empty()) p.receptorDoc = text(r, "DocRecepExt");
    const std::string docType = text(r, "TipoDocRecep");
    const std::string_view words = gloss(CodedField::kTipoDoc, docType);
    p.receptorDocType = words.empty() ? docType : std::string(words);
    p.receptorCountry = text(r, "CodPaisRecep");
    p.receptorName = text(r, "RznSocRecep");
    p.receptorAddress = text(r, "DirRecep");
    p.receptorCity = text(r, "CiudadRecep");
    for (std::string_view more : {"DeptoRecep", "PaisRecep"})
      if (const std::string v = text(r, more); !v.empty()) p.receptorCity += (p.receptorCity.empty() ? "" : ", ") + v;
    // A Receptor element alone does not count: without a document or a name the copy is treated as
    // having no receptor.
    p.hasReceptor = !p.receptorDoc.empty() || !p.receptorName.empty();
  }

  const xmlNode* totals = child(head, "Totales");
  p.currency = text(totals, "TpoMoneda");
  p.rate = text(totals, "TpoCambio");
  addFields(totals, kTotalFields, &p.totals);
  for (const xmlNode* r : children(totals, "RetencPercep"))
    p.retentions.emplace_back("Código " + text(r, "CodRet"), text(r, "ValRetPerc"));

  for (const xmlNode* item : children(child(doc, "Detalle"), "Item")) {
    PrintedLine line;
    line.number = text(item, "NroLinDet");
    line.name = text(item, "NomItem");
    line.description = text(item, "DscItem");
    line.quantity = text(item, "Cantidad");
    line.unit = text(item, "UniMed");
    line.price = text(item, "PrecioUnitario");
    line.discount = text(item, "DescuentoMonto");
    line.surcharge = text(item, "RecargoMnt");
    line.amount = text(item, "MontoItem");
    // An e-Resguardo's line is its retentions.
    for (const xmlNode* r : children(item, "RetencPercep")) {
      // Several retentions on one item are joined with "; " after any NomItem. The amount comes
      // from MontoItem, or else from the first retention that has a ValRetPerc.
      line.name += (line.name.empty() ? "" : "; ") + lineOfRetention(r);
      if (line.amount.empty()) line.amount = text(r, "ValRetPerc");
    }
    p.lines.push_back(std::move(line));
  }

  for (const xmlNode* d : children(child(doc, "DscRcgGlobal"), "DRG_Item")) {
    const std::string kind = text(d, "TpoMovDR") == "R" ? "Recargo" : "Descuento";
    const std::string glosa = text(d, "GlosaDR");
    std::string value = text(d, "ValorDR");
    // TpoDR 2 marks a percentage: ValorDR 10 is shown as "10 %", otherwise as the bare "10".
    if (text(d, "TpoDR") == "2") value += " %";
    p.adjustments.emplace_back(glosa.empty() ? kind : kind + ": " + glosa, value);
  }
  for (const xmlNode* m : children(child(doc, "MediosPago"), "MedioPago")) {
    const std::string glosa = text(m, "GlosaMP");
    p.payments.emplace_back(glosa.empty() ? "Medio de pago " + text(m, "CodMP") : glosa, text(m, "ValorPago"));
  }
  // The container and its entries are both called Referencia, hence the two lookups of the same
  // name.
  for (const xmlNode* r : children(child(doc, "Referencia"), "Referencia"))
    if (std::string line = referenceText(r); !line.empty()) p.references.push_back(std::move(line));

  p.caeFrom = text(cae, "DNro");
  p.caeTo = text(cae, "HNro");
  p.caeExpiry = shownDate(text(cae, "FecVenc"));
  // Unlike IVAalDia, a CAEEspecial code without a gloss leaves the legend empty instead of showing
  // the code.
  if (const std::string special = text(cae, "CAEEspecial"); !special.empty())
    p.specialCae = std::string(gloss(CodedField::kCAEEspecial, special));
  p.specialCaeCause = text(cae, "CausalCAEEsp");
  p.adenda = adendaOf(cfe);
  *out = std::move(p);
  return true;
}

}  // namespace xc::print
