// Composing a 20-line e-Factura from its JSON (compose::composeText: read,
// every total computed, DGI's rules, the CFE written) against signing the
// CFE it gives (SignXML, RSA-SHA1), the step that follows it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "compose/compose.h"
#include "dgi_material.h"
#include "pki/convert.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

// invoice20 gives an e-Factura of 20 lines at both rates, with discounts, in JSON.
const std::string& invoice20() {
  static const std::string json = [] {
    std::string day;
    xctest::recentTmstFirma(&day, 0);
    std::string items;
    for (int k = 1; k <= 20; ++k) {
      items += std::string(k > 1 ? "," : "") + "{\"IndFact\":" + (k % 3 == 0 ? "2" : "3") +
               ",\"NomItem\":\"Art\\u00edculo " + std::to_string(k) + "\",\"Cantidad\":\"" + std::to_string(k) +
               ".125\",\"UniMed\":\"kg\",\"PrecioUnitario\":\"" + std::to_string(100 + k) + ".3333\"" +
               (k % 4 == 0 ? ",\"DescuentoPct\":\"5\"" : "") + "}";
    }
    return "{\"Encabezado\":{\"IdDoc\":{\"TipoCFE\":111,\"Serie\":\"A\",\"Nro\":1,\"FchEmis\":\"" + day +
           "\",\"FmaPago\":1},\"Emisor\":{\"RUCEmisor\":\"214563210012\",\"RznSoc\":\"Empresa de Prueba S.A.\","
           "\"CdgDGISucur\":1,\"DomFiscal\":\"Avenida Libertador 1234\",\"Ciudad\":\"Montevideo\",\"Departamento\":"
           "\"Montevideo\"},\"Receptor\":{\"TipoDocRecep\":2,\"CodPaisRecep\":\"UY\",\"DocRecep\":\"214844360018\","
           "\"RznSocRecep\":\"DGI\",\"DirRecep\":\"Fernandez Crespo 1534\",\"CiudadRecep\":\"Montevideo\"},"
           "\"Totales\":{\"TpoMoneda\":\"UYU\"}},\"Detalle\":{\"Item\":[" +
           items +
           "]},\"CAEData\":{\"CAE_ID\":\"90120000208\",\"DNro\":1,\"HNro\":99999,\"FecVenc\":\"2099-12-31\"}}";
  }();
  return json;
}

const std::string& composed20() {
  static const std::string cfe = [] {
    const xc::compose::Composed out = xc::compose::composeText(invoice20());
    if (!out.ok()) {
      std::fprintf(stderr, "the bench's invoice is refused: %s\n", out.errors.empty() ? "" : out.errors[0].c_str());
      std::exit(1);
    }
    return out.cfe;
  }();
  return cfe;
}

void BM_Compose20Lines(benchmark::State& state) {
  for (auto _ : state) {
    xc::compose::Composed out = xc::compose::composeText(invoice20());
    benchmark::DoNotOptimize(out.cfe.data());
  }
  state.counters["cfe_bytes"] = static_cast<double>(composed20().size());
}
BENCHMARK(BM_Compose20Lines)->Unit(benchmark::kMicrosecond);

void BM_Sign20Lines(benchmark::State& state) {
  static const bool open = [] {
    xc::decpki();
    const auto& pki = xctest::TestPki::get();
    if (xc::xCrypCreate(pki.company.pem, pki.company.password).empty()) {
      std::fprintf(stderr, "cannot open the crypto context\n");
      std::exit(1);
    }
    return true;
  }();
  (void)open;
  const std::string& cfe = composed20();
  for (auto _ : state) {
    std::string out = xc::xCryptoSign(1, cfe, "CFE", 0);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Sign20Lines)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
