#include "compose_support.h"

#include "dgi_material.h"
#include "pki/text_codec.h"

namespace xctest {

std::string today() {
  std::string day;
  recentTmstFirma(&day, 0);
  return day;
}

std::string invoiceJson(const InvoiceData& data) {
  const int kind = data.tipo >= 200 ? data.tipo - 100 : data.tipo;
  const bool remito = kind == 181 || kind == 124;
  const bool resguardo = kind == 182;
  const bool exportKind = kind >= 121 && kind <= 124;
  const bool note = kind % 10 == 2 || kind % 10 == 3;
  std::string idDoc = "\"TipoCFE\":" + std::to_string(data.tipo) + ",\"Serie\":\"A\",\"Nro\":1,\"FchEmis\":\"" +
                      (data.fchEmis.empty() ? today() : data.fchEmis) + "\"";
  if (remito) idDoc += ",\"TipoTraslado\":1";
  if (!remito && !resguardo) idDoc += ",\"FmaPago\":1";
  if (kind >= 121 && kind <= 123) idDoc += ",\"ClauVenta\":\"FOB\"";
  if (exportKind) idDoc += ",\"ModVenta\":1,\"ViaTransp\":1";
  if (!data.idDoc.empty()) idDoc += "," + data.idDoc;
  std::string receptor;
  if (data.receptor == "domestic")
    receptor = "\"TipoDocRecep\":2,\"CodPaisRecep\":\"UY\",\"DocRecep\":\"214844360018\",\"RznSocRecep\":\"DGI\","
               "\"DirRecep\":\"Fernandez Crespo 1534\",\"CiudadRecep\":\"Montevideo\"";
  else if (data.receptor == "foreign")
    receptor = "\"TipoDocRecep\":4,\"CodPaisRecep\":\"AR\",\"DocRecepExt\":\"30-12345678-9\",\"RznSocRecep\":"
               "\"Importadora S.A.\",\"DirRecep\":\"Corrientes 1000\",\"CiudadRecep\":\"Buenos Aires\","
               "\"PaisRecep\":\"Argentina\"";
  else if (data.receptor == "person")
    receptor = "\"TipoDocRecep\":3,\"CodPaisRecep\":\"UY\",\"DocRecep\":\"13353214\",\"RznSocRecep\":\"Juan Perez\","
               "\"DirRecep\":\"18 de Julio 2016\",\"CiudadRecep\":\"Montevideo\"";
  else if (data.receptor != "none")
    receptor = data.receptor;
  std::string json = "{\"Encabezado\":{\"IdDoc\":{" + idDoc +
                     "},\"Emisor\":{\"RUCEmisor\":\"214563210012\",\"RznSoc\":\"Empresa de Prueba S.A.\","
                     "\"CdgDGISucur\":1,\"DomFiscal\":\"Avenida Libertador 1234\",\"Ciudad\":\"Montevideo\","
                     "\"Departamento\":\"Montevideo\"}";
  if (!receptor.empty()) json += ",\"Receptor\":{" + receptor + "}";
  json += ",\"Totales\":{" + (kind == 181 ? std::string() : data.totales) + "}},\"Detalle\":{\"Item\":[";
  bool first = true;
  for (const InvoiceLine& l : data.lines) {
    if (!first) json += ",";
    first = false;
    std::string item;
    const auto add = [&](const std::string& member) { item += (item.empty() ? "" : ",") + member; };
    if (l.indFact != 0) add("\"IndFact\":" + std::to_string(l.indFact));
    if (!resguardo) {
      add("\"NomItem\":\"Articulo\"");
      add("\"Cantidad\":" + l.quantity);
      add("\"UniMed\":\"N/A\"");
      if (kind != 181) add("\"PrecioUnitario\":" + l.price);
    }
    if (!l.extra.empty()) add(l.extra);
    json += "{" + item + "}";
  }
  json += "]}";
  if (note && data.zones.find("\"Referencia\"") == std::string::npos)
    json += ",\"Referencia\":{\"Referencia\":[{\"TpoDocRef\":" + std::to_string(kind - kind % 10 + 1) +
            ",\"Serie\":\"A\",\"NroCFERef\":1}]}";
  if (!data.zones.empty()) json += "," + data.zones;
  // A sale on behalf of others names its principal (zone K).
  if (((kind >= 131 && kind <= 133) || (kind >= 141 && kind <= 143)) &&
      data.zones.find("\"Compl_Fiscal\"") == std::string::npos)
    json += ",\"Compl_Fiscal\":{\"Compl_Fiscal_Data\":{\"RUCEmisor\":\"217777770013\",\"TipoDocMdte\":2,"
            "\"Pais\":\"UY\",\"DocMdte\":\"217777770013\",\"NombreMdte\":\"Proveedor S.A.\"}}";
  json += ",\"CAEData\":{\"CAE_ID\":\"90120000194\",\"DNro\":1,\"HNro\":99999,\"FecVenc\":\"" +
          std::to_string(std::stoi(today().substr(0, 4)) + 1) + "-12-31\"}}";
  return json;
}

xc::compose::Element written(const std::string& cfe) {
  xc::compose::Invoice invoice;
  std::string why;
  if (!xc::compose::readXmlInvoice(xc::pki::latin1ToUtf8(cfe), invoice, &why)) return {};
  return invoice.body;
}

std::map<std::string, std::string> totalsOf(const std::string& cfe) {
  std::map<std::string, std::string> out;
  const xc::compose::Element body = written(cfe);
  const xc::compose::Element* enc = body.child("Encabezado");
  const xc::compose::Element* tot = enc ? enc->child("Totales") : nullptr;
  if (tot == nullptr) return out;
  for (const auto& c : tot->children)
    if (c.children.empty()) out[c.name] = c.text;
  return out;
}

}  // namespace xctest
