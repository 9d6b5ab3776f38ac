#include "outbox/testing_proof.h"

#include <algorithm>

namespace xc::outbox {
namespace {

// One line of a proof invoice: DGI's billing indicator (IndFact), its
// quantity and price, and a discount in percent (empty: none).
struct Line {
  int indFact;
  const char* nombre;
  const char* cantidad;
  const char* precio;
  const char* descuentoPct;
};

// The cycle of line sets: the basic and the minimum rate, exempt and
// non-billable lines, line discounts.
struct LineSet {
  Line lines[3];
  std::size_t count;
};
inline constexpr LineSet kLineSets[] = {
    {{{3, "Servicio de mantenimiento", "2", "150.00", ""}, {2, "Pan", "3", "80.50", ""}}, 2},
    {{{3, "Herramienta", "1", "1200.00", "10"}, {1, "Libro", "2", "450.00", ""}}, 2},
    {{{2, "Leche", "6", "42.30", ""}, {6, "Envase retornable", "6", "5.00", ""}}, 2},
    {{{3, "Cable", "4", "99.90", ""}, {1, "Revista", "1", "120.00", ""}, {2, "Arroz", "2", "61.25", "5"}}, 3},
    {{{3, "Lampara", "1", "875.40", "2.5"}, {6, "Flete a cargo del cliente", "1", "300.00", ""}}, 2},
};

bool isNote(int tipo) { return tipo % 10 == 2 || tipo % 10 == 3; }
bool isTicket(int tipo) { return tipo / 10 == 10; }

// A text the composer's JSON carries as it is: no quote, backslash nor
// control character.
bool plain(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

// plusCents gives a price of two decimals ("150.00") raised by `cents`.
std::string plusCents(std::string_view price, std::size_t cents) {
  const std::size_t dot = price.find('.');
  const long long whole = std::stoll(std::string(price.substr(0, dot)));
  const long long total = whole * 100 + std::stoll(std::string(price.substr(dot + 1))) + static_cast<long long>(cents);
  const std::string fraction = std::to_string(total % 100);
  return std::to_string(total / 100) + "." + (fraction.size() < 2 ? "0" : "") + fraction;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::string proofInvoiceJson(int tipo, std::size_t k, const ProofIssuer& issuer, std::string_view fecha,
                             const ProofReference* reference, std::string_view usdRate, std::string_view aboveUi) {
  if (std::find(std::begin(kProofTypes), std::end(kProofTypes), tipo) == std::end(kProofTypes)) return {};
  if (isNote(tipo) && (reference == nullptr || reference->nro == 0 || !plain(reference->serie))) return {};
  for (std::string_view t : {std::string_view(issuer.ruc), std::string_view(issuer.razonSocial),
                             std::string_view(issuer.domicilio), std::string_view(issuer.ciudad),
                             std::string_view(issuer.departamento), fecha, usdRate, aboveUi})
    if (!plain(t)) return {};
  const bool aboveThreshold = isTicket(tipo) && k % 10 == 9 && !aboveUi.empty();
  const bool usd = k % 7 == 3 && !usdRate.empty();
  std::string json = "{\"Encabezado\":{\"IdDoc\":{\"TipoCFE\":" + std::to_string(tipo) +
                     ",\"FchEmis\":" + quoted(fecha) + ",\"FmaPago\":" + (k % 3 == 2 ? "2" : "1") + "}";
  json += ",\"Emisor\":{\"RUCEmisor\":" + quoted(issuer.ruc) + ",\"RznSoc\":" + quoted(issuer.razonSocial) +
          ",\"CdgDGISucur\":" + std::to_string(issuer.sucursal) + ",\"DomFiscal\":" + quoted(issuer.domicilio) +
          ",\"Ciudad\":" + quoted(issuer.ciudad) + ",\"Departamento\":" + quoted(issuer.departamento) + "}";
  if (!isTicket(tipo))
    json += ",\"Receptor\":{\"TipoDocRecep\":2,\"CodPaisRecep\":\"UY\",\"DocRecep\":\"214844360018\","
            "\"RznSocRecep\":\"Cliente S.A.\",\"DirRecep\":\"Fernandez Crespo 1534\",\"CiudadRecep\":\"Montevideo\"}";
  else if (aboveThreshold || usd)  // in dollars its net may pass the threshold too
    json += ",\"Receptor\":{\"TipoDocRecep\":3,\"CodPaisRecep\":\"UY\",\"DocRecep\":\"13353214\","
            "\"RznSocRecep\":\"Juan Perez\",\"DirRecep\":\"18 de Julio 2016\",\"CiudadRecep\":\"Montevideo\"}";
  json += ",\"Totales\":{\"TpoMoneda\":" + std::string(usd ? "\"USD\",\"TpoCambio\":" + quoted(usdRate) : "\"UYU\"") +
          "}},\"Detalle\":{\"Item\":[";
  const LineSet& set = kLineSets[k % std::size(kLineSets)];
  const std::string quantityShift = std::to_string(1 + k % 4);
  for (std::size_t i = 0; i < set.count; ++i) {
    const Line& l = set.lines[i];
    if (i > 0) json += ",";
    // The first line's price rises a cent with k, so that no two invoices
    // of a type are alike.
    json += "{\"IndFact\":" + std::to_string(l.indFact) + ",\"NomItem\":" + quoted(l.nombre) +
            ",\"Cantidad\":" + (i == 0 ? std::string(l.cantidad) : quantityShift) +
            ",\"UniMed\":\"N/A\",\"PrecioUnitario\":" + quoted(i == 0 ? plusCents(l.precio, k) : l.precio);
    if (*l.descuentoPct != '\0') json += ",\"DescuentoPct\":" + quoted(l.descuentoPct);
    json += "}";
  }
  if (aboveThreshold)
    json += ",{\"IndFact\":3,\"NomItem\":\"Equipo\",\"Cantidad\":1,\"UniMed\":\"N/A\",\"PrecioUnitario\":" +
            quoted(aboveUi) + "}";
  json += "]}";
  if (isNote(tipo))
    json += ",\"Referencia\":{\"Referencia\":[{\"TpoDocRef\":" + std::to_string(reference->tipo) +
            ",\"Serie\":" + quoted(reference->serie) + ",\"NroCFERef\":" + std::to_string(reference->nro) + "}]}";
  return json + "}";
}

std::optional<compose::Invoice> proofInvoice(int tipo, std::size_t k, const ProofIssuer& issuer,
                                             std::string_view fecha, const ProofReference* reference,
                                             std::string_view usdRate, std::string_view aboveUi, std::string* why) {
  const std::string json = proofInvoiceJson(tipo, k, issuer, fecha, reference, usdRate, aboveUi);
  if (json.empty()) {
    if (why != nullptr)
      *why = isNote(tipo) && reference == nullptr
                 ? "a note of type " + std::to_string(tipo) + " needs the CFE it references"
                 : "type " + std::to_string(tipo) + " is not of the proof's set, or a text cannot be written";
    return std::nullopt;
  }
  compose::Invoice invoice;
  if (!compose::readJsonInvoice(json, invoice, why)) return std::nullopt;
  return invoice;
}

}  // namespace xc::outbox
