#include "print_cfe.h"

#include <ctime>
#include <vector>

#include "platform/clock.h"

namespace xctest {
namespace {

std::string cents(long long c) {
  const std::string sign = c < 0 ? "-" : "";
  if (c < 0) c = -c;
  std::string frac = std::to_string(c % 100);
  if (frac.size() < 2) frac = "0" + frac;
  return sign + std::to_string(c / 100) + "." + frac;
}

bool isRemito(int type) { return type % 100 == 81 || type % 100 == 24; }
bool isResguardo(int type) { return type % 100 == 82; }
bool isNote(int type) {
  const int t = type % 10;
  return (t == 2 || t == 3) && !isResguardo(type);
}
bool isTicket(int type) { const int b = type % 100; return (b >= 1 && b <= 3) || (b >= 31 && b <= 33); }

// A line's price in cents: 100.00 + 12.34 per line number.
long long priceOf(int n) { return 10000 + 1234LL * n; }

struct Sums {
  long long net = 0, iva = 0, total = 0, retained = 0;
};

Sums sumsOf(const CfeShape& s) {
  Sums out;
  for (int n = 1; n <= s.lines; ++n) out.net += 2 * priceOf(n);
  if (isResguardo(s.type)) {
    out.retained = 0;
    for (int n = 1; n <= s.lines; ++n) out.retained += priceOf(n) / 10;
    return out;
  }
  if (s.type % 100 == 21 || s.type % 100 == 22 || s.type % 100 == 23 || s.type % 100 == 24) {
    out.total = out.net;
    return out;
  }
  out.iva = (out.net * 22 + 50) / 100;
  out.total = out.net + out.iva;
  return out;
}

bool isExport(int type) { const int b = type % 100; return b >= 21 && b <= 24; }

}  // namespace

std::string kindOf(int type) {
  const int b = type % 100;
  if ((b >= 1 && b <= 3) || (b >= 31 && b <= 33)) return "eTck";
  if ((b >= 11 && b <= 13) || (b >= 41 && b <= 43)) return "eFact";
  if (b >= 21 && b <= 23) return "eFact_Exp";
  if (b == 24) return "eRem_Exp";
  if (b >= 51 && b <= 53) return "eBoleta";
  if (b == 81) return "eRem";
  return "eResg";
}

std::string caeExpiry() {
  const std::time_t t = xc::platform::now() + 365LL * 86400;
  std::tm parts{};
  gmtime_r(&t, &parts);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &parts);
  return out;
}

std::vector<std::string> amountsOf(const CfeShape& s) {
  std::vector<std::string> out;
  const Sums sums = sumsOf(s);
  if (isRemito(s.type) && !isExport(s.type)) return out;
  for (int n = 1; n <= s.lines; ++n) {
    if (isResguardo(s.type)) out.push_back(cents(priceOf(n) / 10));
    else out.push_back(cents(2 * priceOf(n)));
  }
  if (isResguardo(s.type)) {
    out.push_back(cents(sums.retained));
  } else if (isExport(s.type)) {
    out.push_back(cents(sums.total));
  } else {
    out.push_back(cents(sums.net));
    out.push_back(cents(sums.iva));
    out.push_back(cents(sums.total));
  }
  return out;
}

std::string cfeXml(const CfeShape& s) {
  const std::string kind = kindOf(s.type);
  const Sums sums = sumsOf(s);
  const std::time_t now = xc::platform::now();
  std::tm parts{};
  gmtime_r(&now, &parts);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &parts);
  std::string x = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  if (!s.adenda.empty()) x += "<CFE_Adenda>";
  x += "<CFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><" + kind + "><TmstFirma>" + xc::isoTimestamp(now) +
       "</TmstFirma><Encabezado><IdDoc><TipoCFE>" + std::to_string(s.type) +
       "</TipoCFE><Serie>A</Serie><Nro>1234</Nro><FchEmis>" + today + "</FchEmis>";
  if (isRemito(s.type)) x += "<TipoTraslado>1</TipoTraslado>";
  if (!isRemito(s.type) && !isResguardo(s.type)) x += "<FmaPago>2</FmaPago><FchVenc>" + caeExpiry() + "</FchVenc>";
  x += "</IdDoc><Emisor><RUCEmisor>214563210012</RUCEmisor><RznSoc>Empresa \xD1" "and\xFA S.A.</RznSoc>"
       "<NomComercial>La Cig\xFC" "e\xF1" "a</NomComercial><GiroEmis>Venta de caf\xE9</GiroEmis>"
       "<EmiSucursal>Casa central</EmiSucursal><DomFiscal>Avda. 18 de Julio 1234, apto. 5\xBA</DomFiscal>"
       "<Ciudad>Montevideo</Ciudad><Departamento>Montevideo</Departamento></Emisor>";
  if (s.receptor) {
    if (isExport(s.type))
      x += "<Receptor><TipoDocRecep>7</TipoDocRecep><CodPaisRecep>AR</CodPaisRecep><DocRecepExt>30-12345678-9</DocRecepExt>"
           "<RznSocRecep>Importadora Pe\xF1" "arol S.R.L.</RznSocRecep><DirRecep>Av. Corrientes 500</DirRecep>"
           "<CiudadRecep>Buenos Aires</CiudadRecep></Receptor>";
    else
      x += "<Receptor><TipoDocRecep>2</TipoDocRecep><CodPaisRecep>UY</CodPaisRecep><DocRecep>217777770013</DocRecep>"
           "<RznSocRecep>Proveedor \xC1vila S.A.</RznSocRecep><DirRecep>Rinc\xF3n 123</DirRecep>"
           "<CiudadRecep>Montevideo</CiudadRecep></Receptor>";
  }
  x += "<Totales><TpoMoneda>" + std::string(isExport(s.type) ? "USD" : "UYU") + "</TpoMoneda>";
  if (isExport(s.type)) x += "<TpoCambio>39.512</TpoCambio>";
  if (isResguardo(s.type)) {
    x += "<MntTotRetenido>" + cents(sums.retained) + "</MntTotRetenido><CantLinDet>" + std::to_string(s.lines) +
         "</CantLinDet><RetencPercep><CodRet>2183114</CodRet><ValRetPerc>" + cents(sums.retained) +
         "</ValRetPerc></RetencPercep>";
  } else if (isRemito(s.type) && !isExport(s.type)) {
    x += "<CantLinDet>" + std::to_string(s.lines) + "</CantLinDet>";
  } else if (isExport(s.type)) {
    x += "<MntExpoyAsim>" + cents(sums.net) + "</MntExpoyAsim><MntTotal>" + cents(sums.total) +
         "</MntTotal><CantLinDet>" + std::to_string(s.lines) + "</CantLinDet>" +
         (s.type % 100 == 24 ? "" : "<MntPagar>" + cents(sums.total) + "</MntPagar>");
  } else {
    x += "<MntNetoIVATasaBasica>" + cents(sums.net) + "</MntNetoIVATasaBasica><IVATasaMin>10.000</IVATasaMin>"
         "<IVATasaBasica>22.000</IVATasaBasica><MntIVATasaBasica>" + cents(sums.iva) + "</MntIVATasaBasica><MntTotal>" +
         cents(sums.total) + "</MntTotal><CantLinDet>" + std::to_string(s.lines) + "</CantLinDet><MntPagar>" +
         cents(sums.total) + "</MntPagar>";
  }
  x += "</Totales></Encabezado><Detalle>";
  for (int n = 1; n <= s.lines; ++n) {
    x += "<Item><NroLinDet>" + std::to_string(n) + "</NroLinDet>";
    if (isResguardo(s.type)) {
      x += "<RetencPercep><CodRet>2183114</CodRet><Tasa>10.000</Tasa><MntSujetoaRet>" + cents(priceOf(n)) +
           "</MntSujetoaRet><ValRetPerc>" + cents(priceOf(n) / 10) + "</ValRetPerc></RetencPercep></Item>";
      continue;
    }
    x += "<IndFact>" + std::string(isExport(s.type) ? "10" : "3") + "</IndFact><NomItem>Caf\xE9 molido n\xBA " +
         std::to_string(n) + "</NomItem>";
    if (n == 1 && !s.longDescription.empty()) x += "<DscItem>" + s.longDescription + "</DscItem>";
    x += "<Cantidad>2</Cantidad><UniMed>kg</UniMed>";
    if (!isRemito(s.type) || isExport(s.type))
      x += "<PrecioUnitario>" + cents(priceOf(n)) + "</PrecioUnitario><MontoItem>" + cents(2 * priceOf(n)) +
           "</MontoItem>";
    x += "</Item>";
  }
  x += "</Detalle>";
  if (isNote(s.type))
    x += "<Referencia><Referencia><NroLinRef>1</NroLinRef><TpoDocRef>" + std::to_string(s.type - s.type % 10 + 1) +
         "</TpoDocRef><Serie>A</Serie><NroCFERef>77</NroCFERef><RazonRef>Devoluci\xF3n</RazonRef>"
         "<FechaCFEref>" + std::string(today) + "</FechaCFEref></Referencia></Referencia>";
  x += "<CAEData><CAE_ID>" + kCaeId + "</CAE_ID><DNro>" + kCaeFrom + "</DNro><HNro>" + kCaeTo + "</HNro><FecVenc>" +
       caeExpiry() + "</FecVenc>";
  if (!s.specialCae.empty()) x += "<CAEEspecial>" + s.specialCae + "</CAEEspecial>";
  x += "</CAEData></" + kind + "></CFE>";
  if (!s.adenda.empty()) x += "<Adenda>" + s.adenda + "</Adenda></CFE_Adenda>";
  (void)isTicket;
  return x + "\n";
}

}  // namespace xctest
