// The composer: hand-worked cases per CFE type (lines in, totals out), DGI's
// example CFEs recomposed from their lines, the errors, the readers, and the
// canonical Latin-1 form the signer takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compose/compose.h"
#include "compose_support.h"
#include "dgi_material.h"
#include "formats/report.h"
#include "pki/text_codec.h"
#include "xml/canonical.h"

namespace {

using xc::compose::compose;
using xc::compose::Composed;
using xc::compose::composeText;
using xc::compose::Element;
using xctest::InvoiceLine;
using xctest::InvoiceData;
using xctest::invoiceJson;
using xctest::totalsOf;

struct TotalsCase {
  const char* name;
  InvoiceData data;
  std::map<std::string, std::string> totals;  // every Totales leaf written
};

// Worked by hand from DGI's formulas (A-C112..A-C130, B-C24).
const std::vector<TotalsCase>& totalsCases() {
  static const std::vector<TotalsCase> cases = {
      {"e-Ticket at net prices, three rates",
       {101, {{3, "2", "50"}, {2, "3", "10"}, {1, "1", "5.5"}}, "", "none"},
       {{"TpoMoneda", "UYU"}, {"MntNoGrv", "5.50"}, {"MntNetoIvaTasaMin", "30.00"}, {"MntNetoIVATasaBasica", "100.00"},
        {"IVATasaMin", "10"}, {"IVATasaBasica", "22"}, {"MntIVATasaMin", "3.00"}, {"MntIVATasaBasica", "22.00"},
        {"MntTotal", "160.50"}, {"CantLinDet", "3"}, {"MntPagar", "160.50"}}},
      {"e-Ticket at gross prices: a line rounded half away from zero, the net divided by 1.22, its IVA the net "
       "times 22 % (DGI's formula), a cent above the gross line",
       {101, {{3, "3", "33.335"}}, "\"MntBruto\":1", "none"},
       {{"TpoMoneda", "UYU"}, {"MntNetoIVATasaBasica", "81.98"}, {"IVATasaMin", "10"}, {"IVATasaBasica", "22"},
        {"MntIVATasaBasica", "18.04"}, {"MntTotal", "100.02"}, {"CantLinDet", "1"}, {"MntPagar", "100.02"}}},
      {"e-Ticket: perceived tax, IVA in suspense, exports, IndFact 16, non-billable both ways",
       {101, {{11, "1", "4"}, {12, "1", "6"}, {10, "1", "8"}, {16, "1", "2"}, {6, "1", "3"}, {7, "1", "1"}, {5, "2", "0"}}, "",
        "none"},
       {{"TpoMoneda", "UYU"}, {"MntNoGrv", "2.00"}, {"MntExpoyAsim", "8.00"}, {"MntImpuestoPerc", "4.00"},
        {"MntIVaenSusp", "6.00"}, {"IVATasaMin", "10"}, {"IVATasaBasica", "22"}, {"MntTotal", "20.00"},
        {"CantLinDet", "7"}, {"MontoNF", "2.00"}, {"MntPagar", "22.00"}}},
      {"e-Factura: a line discount in %, a global discount, a non-billable line",
       {111, {{3, "10", "15", "\"DescuentoPct\":10"}, {6, "1", "20"}}, "", "domestic", "\"TpoMoneda\":\"UYU\"",
        "\"DscRcgGlobal\":{\"DRG_Item\":[{\"TpoMovDR\":\"D\",\"TpoDR\":1,\"GlosaDR\":\"Pronto pago\",\"ValorDR\":35,"
        "\"IndFactDR\":3}]}"},
       {{"TpoMoneda", "UYU"}, {"MntNetoIVATasaBasica", "100.00"}, {"IVATasaMin", "10"}, {"IVATasaBasica", "22"},
        {"MntIVATasaBasica", "22.00"}, {"MntTotal", "122.00"}, {"CantLinDet", "2"}, {"MontoNF", "20.00"},
        {"MntPagar", "142.00"}}},
      {"e-Factura: a global surcharge at the minimum rate, another rate with its IVA given",
       {111, {{2, "2", "5.005"}, {4, "1", "50"}}, "", "domestic", "\"TpoMoneda\":\"UYU\",\"MntIVAOtra\":\"3.50\"",
        "\"DscRcgGlobal\":{\"DRG_Item\":[{\"TpoMovDR\":\"R\",\"TpoDR\":1,\"GlosaDR\":\"Flete\",\"ValorDR\":\"1.99\","
        "\"IndFactDR\":2}]}"},
       {{"TpoMoneda", "UYU"}, {"MntNetoIvaTasaMin", "12.00"}, {"MntNetoIVAOtra", "50.00"}, {"IVATasaMin", "10"},
        {"IVATasaBasica", "22"}, {"MntIVATasaMin", "1.20"}, {"MntIVAOtra", "3.50"}, {"MntTotal", "66.70"},
        {"CantLinDet", "2"}, {"MntPagar", "66.70"}}},
      {"e-Factura credit note in dollars",
       {112, {{2, "2", "5.005"}}, "", "domestic", "\"TpoMoneda\":\"USD\",\"TpoCambio\":\"39.512\""},
       {{"TpoMoneda", "USD"}, {"TpoCambio", "39.512"}, {"MntNetoIvaTasaMin", "10.01"}, {"IVATasaMin", "10"},
        {"IVATasaBasica", "22"}, {"MntIVATasaMin", "1.00"}, {"MntTotal", "11.01"}, {"CantLinDet", "1"},
        {"MntPagar", "11.01"}}},
      {"export e-Factura",
       {121, {{10, "3", "100.50"}}, "", "foreign", "\"TpoMoneda\":\"USD\",\"TpoCambio\":\"39.5\""},
       {{"TpoMoneda", "USD"}, {"TpoCambio", "39.5"}, {"MntExpoyAsim", "301.50"}, {"MntTotal", "301.50"},
        {"CantLinDet", "1"}, {"MntPagar", "301.50"}}},
      {"export e-Remito: a line to deduct (IndFact 8)",
       {124, {{0, "5", "2"}, {8, "1", "3"}}, "", "foreign", "\"TpoMoneda\":\"USD\",\"TpoCambio\":\"40\""},
       {{"TpoMoneda", "USD"}, {"TpoCambio", "40"}, {"MntExpoyAsim", "7.00"}, {"MntTotal", "7.00"}, {"CantLinDet", "2"}}},
      {"e-Remito", {181, {{0, "10", ""}, {0, "8.5", ""}}, "", "domestic"}, {{"CantLinDet", "2"}}},
      {"e-Resguardo: a retention and a fiscal credit, each by its code",
       {182,
        {{0, "", "", "\"RetencPercep\":{\"CodRet\":\"2183165\",\"Tasa\":50,\"MntSujetoaRet\":100}"},
         {0, "", "", "\"RetencPercep\":{\"CodRet\":\"2181001\",\"Tasa\":10,\"MntSujetoaRet\":\"33.33\"}"},
         {0, "", "", "\"RetencPercep\":{\"CodRet\":\"2183165\",\"Tasa\":50,\"MntSujetoaRet\":\"0.05\"}"}},
        "",
        "domestic"},
       {{"TpoMoneda", "UYU"}, {"MntTotRetenido", "50.03"}, {"MntTotCredFisc", "3.33"}, {"CantLinDet", "3"}}},
      {"e-Boleta de entrada",
       {151, {{13, "2", "10"}, {12, "1", "5"}}, "", "person"},
       {{"TpoMoneda", "UYU"}, {"MntNoGrv", "20.00"}, {"MntIVaenSusp", "5.00"}, {"MntTotal", "25.00"},
        {"CantLinDet", "2"}, {"MntPagar", "25.00"}}},
      {"e-Ticket collecting on the issuer's own account (IndCobPropia 1): MontoNF even when zero",
       {101, {{6, "2", "10"}, {7, "1", "20"}}, "\"IndCobPropia\":1", "none"},
       {{"TpoMoneda", "UYU"}, {"IVATasaMin", "10"}, {"IVATasaBasica", "22"}, {"MntTotal", "0.00"}, {"CantLinDet", "2"},
        {"MontoNF", "0.00"}, {"MntPagar", "0.00"}}},
      {"export e-Factura credit note",
       {122, {{10, "1", "50"}}, "", "foreign", "\"TpoMoneda\":\"USD\",\"TpoCambio\":40"},
       {{"TpoMoneda", "USD"}, {"TpoCambio", "40"}, {"MntExpoyAsim", "50.00"}, {"MntTotal", "50.00"}, {"CantLinDet", "1"},
        {"MntPagar", "50.00"}}},
      {"e-Boleta de entrada credit note",
       {152, {{13, "1", "7.5"}}, "", "person"},
       {{"TpoMoneda", "UYU"}, {"MntNoGrv", "7.50"}, {"MntTotal", "7.50"}, {"CantLinDet", "1"}, {"MntPagar", "7.50"}}},
      {"contingency e-Resguardo: a retention annulled by IndFact 9",
       {282,
        {{0, "", "", "\"RetencPercep\":{\"CodRet\":\"2183165\",\"Tasa\":50,\"MntSujetoaRet\":100}"},
         {9, "", "", "\"RetencPercep\":{\"CodRet\":\"2183165\",\"Tasa\":50,\"MntSujetoaRet\":40}"}},
        "",
        "domestic"},
       {{"TpoMoneda", "UYU"}, {"MntTotRetenido", "30.00"}, {"CantLinDet", "2"}}},
      {"e-Ticket on behalf of others",
       {131, {{3, "1", "10"}}, "", "none"},
       {{"TpoMoneda", "UYU"}, {"MntNetoIVATasaBasica", "10.00"}, {"IVATasaMin", "10"}, {"IVATasaBasica", "22"},
        {"MntIVATasaBasica", "2.20"}, {"MntTotal", "12.20"}, {"CantLinDet", "1"}, {"MntPagar", "12.20"}}},
      {"contingency e-Factura debit note",
       {213, {{1, "1", "7"}}, "", "domestic"},
       {{"TpoMoneda", "UYU"}, {"MntNoGrv", "7.00"}, {"IVATasaMin", "10"}, {"IVATasaBasica", "22"},
        {"MntTotal", "7.00"}, {"CantLinDet", "1"}, {"MntPagar", "7.00"}}},
      {"e-Ticket with a perception: the amount to pay holds it",
       {101, {{3, "1", "100", "\"IndAgenteResp\":\"R\",\"RetencPercep\":{\"CodRet\":\"2183165\",\"Tasa\":10,\"MntSujetoaRet\":100}"}},
        "", "person"},
       {{"TpoMoneda", "UYU"}, {"MntNetoIVATasaBasica", "100.00"}, {"IVATasaMin", "10"}, {"IVATasaBasica", "22"},
        {"MntIVATasaBasica", "22.00"}, {"MntTotal", "122.00"}, {"MntTotRetenido", "10.00"}, {"CantLinDet", "1"},
        {"MntPagar", "132.00"}}},
  };
  return cases;
}

TEST(Compose, TotalsWorkedByHandPerType) {
  for (const TotalsCase& c : totalsCases()) {
    SCOPED_TRACE(c.name);
    const std::string json = invoiceJson(c.data);
    const Composed out = composeText(json);
    ASSERT_TRUE(out.ok()) << (out.errors.empty() ? "" : out.errors[0]) << "\n" << json;
    EXPECT_EQ(totalsOf(out.cfe), c.totals) << out.cfe;
  }
}

// The same values given already are checked and accepted: composing the
// composed CFE again gives it byte for byte.
TEST(Compose, ComposedCfeRecomposesToItself) {
  for (const TotalsCase& c : totalsCases()) {
    SCOPED_TRACE(c.name);
    const Composed first = composeText(invoiceJson(c.data));
    ASSERT_TRUE(first.ok());
    xc::compose::ComposeOptions options;
    const Element doc = xctest::written(first.cfe);
    options.tmstFirma = doc.childText("TmstFirma");
    const Composed again = composeText(xc::pki::latin1ToUtf8(first.cfe), options);
    ASSERT_TRUE(again.ok()) << (again.errors.empty() ? "" : again.errors[0]);
    EXPECT_EQ(again.cfe, first.cfe);
  }
}

TEST(Compose, LinesNumberedAndAmountsWritten) {
  const Composed out = composeText(invoiceJson({111, {{3, "3", "33.335"}, {3, "1", "10", "\"DescuentoMonto\":\"0.5\",\"RecargoPct\":\"12.5\""}}}));
  ASSERT_TRUE(out.ok()) << out.errors[0];
  const Element doc = xctest::written(out.cfe);
  const Element* detalle = doc.child("Detalle");
  ASSERT_NE(detalle, nullptr);
  ASSERT_EQ(detalle->children.size(), 2u);
  EXPECT_EQ(detalle->children[0].childText("NroLinDet"), "1");
  EXPECT_EQ(detalle->children[0].childText("MontoItem"), "100.01");  // 100.005 half away from zero
  EXPECT_EQ(detalle->children[1].childText("NroLinDet"), "2");
  EXPECT_EQ(detalle->children[1].childText("RecargoMnt"), "1.25");
  EXPECT_EQ(detalle->children[1].childText("MontoItem"), "10.75");  // 10 - 0.50 + 1.25
}

// The writer's form: the signer's root, schema order whatever the input's,
// Latin-1 from UTF-8 input, canonical already.
TEST(Compose, WritesCanonicalLatin1InSchemaOrder) {
  // Members out of schema order, a name with Ñ and é, an ampersand.
  const std::string json =
      "{\"CAEData\":{\"FecVenc\":\"2099-12-31\",\"HNro\":9,\"DNro\":1,\"CAE_ID\":\"90120000194\"},"
      "\"Detalle\":{\"Item\":{\"MontoItem\":\"12.20\",\"PrecioUnitario\":\"12.2\",\"UniMed\":\"kg\",\"Cantidad\":1,"
      "\"NomItem\":\"Caf\xC3\xA9 & t\xC3\xA9\",\"IndFact\":3}},"
      "\"Encabezado\":{\"Totales\":{\"TpoMoneda\":\"UYU\"},\"Emisor\":{\"Departamento\":\"Montevideo\","
      "\"Ciudad\":\"Montevideo\",\"DomFiscal\":\"Calle 1\",\"CdgDGISucur\":1,\"RznSoc\":\"Empresa \xC3\x91" "and\xC3\xBA\","
      "\"RUCEmisor\":\"214563210012\"},\"IdDoc\":{\"FmaPago\":1,\"FchEmis\":\"" + xctest::today() +
      "\",\"Nro\":7,\"Serie\":\"A\",\"TipoCFE\":101}}}";
  xc::compose::ComposeOptions options;
  options.tmstFirma = xctest::recentTmstFirma(nullptr, 0);
  const Composed out = composeText(json, options);
  ASSERT_TRUE(out.ok()) << out.errors[0];
  const std::string expected =
      "<CFE version=\"1.0\"><eTck><TmstFirma>" + options.tmstFirma +
      "</TmstFirma><Encabezado><IdDoc><TipoCFE>101</TipoCFE><Serie>A</Serie><Nro>7</Nro><FchEmis>" + xctest::today() +
      "</FchEmis><FmaPago>1</FmaPago></IdDoc><Emisor><RUCEmisor>214563210012</RUCEmisor><RznSoc>Empresa \xD1" "and\xFA"
      "</RznSoc><CdgDGISucur>1</CdgDGISucur><DomFiscal>Calle 1</DomFiscal><Ciudad>Montevideo</Ciudad><Departamento>"
      "Montevideo</Departamento></Emisor><Totales><TpoMoneda>UYU</TpoMoneda><MntNetoIVATasaBasica>12.20"
      "</MntNetoIVATasaBasica><IVATasaMin>10</IVATasaMin><IVATasaBasica>22</IVATasaBasica><MntIVATasaBasica>2.68"
      "</MntIVATasaBasica><MntTotal>14.88</MntTotal><CantLinDet>1</CantLinDet><MntPagar>14.88</MntPagar></Totales>"
      "</Encabezado><Detalle><Item><NroLinDet>1</NroLinDet><IndFact>3</IndFact><NomItem>Caf\xE9 &amp; t\xE9</NomItem>"
      "<Cantidad>1</Cantidad><UniMed>kg</UniMed><PrecioUnitario>12.2</PrecioUnitario><MontoItem>12.20</MontoItem>"
      "</Item></Detalle><CAEData><CAE_ID>90120000194</CAE_ID><DNro>1</DNro><HNro>9</HNro><FecVenc>2099-12-31"
      "</FecVenc></CAEData></eTck></CFE>";
  EXPECT_EQ(out.cfe, expected);
  const std::string utf8 = xc::pki::latin1ToUtf8(out.cfe);
  EXPECT_EQ(xc::canonicalXml(utf8).value_or(""), utf8);
}

// The caller's number and CAE replace the invoice's.
TEST(Compose, NumberingFromTheCaller) {
  xc::compose::Invoice invoice;
  ASSERT_TRUE(xc::compose::readJsonInvoice(invoiceJson({111, {{3, "1", "10"}}}), invoice));
  const xc::compose::Numbering numbering{111, "B", 4321, "90120000208", 4001, 5000, "2099-06-30"};
  const Composed out = compose(invoice, numbering);
  ASSERT_TRUE(out.ok()) << out.errors[0];
  const Element doc = xctest::written(out.cfe);
  const Element& id = *doc.child("Encabezado")->child("IdDoc");
  EXPECT_EQ(id.childText("Serie"), "B");
  EXPECT_EQ(id.childText("Nro"), "4321");
  const Element& cae = *doc.child("CAEData");
  EXPECT_EQ(cae.childText("CAE_ID"), "90120000208");
  EXPECT_EQ(cae.childText("DNro"), "4001");
  EXPECT_EQ(cae.childText("HNro"), "5000");
  EXPECT_EQ(cae.childText("FecVenc"), "2099-06-30");
}

// JSON and the CFE's XML say the same and read alike.
TEST(Compose, JsonAndXmlReadAlike) {
  const Composed fromJson = composeText(invoiceJson({111, {{3, "2", "10"}, {1, "1", "1"}}}));
  ASSERT_TRUE(fromJson.ok());
  // The composed CFE with its computed elements taken out, as XML.
  std::string xml = xc::pki::latin1ToUtf8(fromJson.cfe);
  for (const char* name : {"MntNoGrv", "MntNetoIVATasaBasica", "MntIVATasaBasica", "MntTotal", "CantLinDet",
                           "MntPagar", "MontoItem", "NroLinDet"}) {
    const std::string open = std::string("<") + name + ">";
    const std::string close = std::string("</") + name + ">";
    for (std::size_t at; (at = xml.find(open)) != std::string::npos;)
      xml.erase(at, xml.find(close, at) + close.size() - at);
  }
  xc::compose::ComposeOptions options;
  options.tmstFirma = xctest::written(fromJson.cfe).childText("TmstFirma");
  const Composed fromXml = composeText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml, options);
  ASSERT_TRUE(fromXml.ok()) << fromXml.errors[0];
  EXPECT_EQ(fromXml.cfe, fromJson.cfe);
}

// --- DGI's example envelope --------------------------------------------------------------------------

// The CFEs of DGI's example envelope, each as its own document.
std::vector<std::string> sampleCfes() {
  std::vector<std::string> out;
  const std::string sample = xctest::dgiSample("Sob_219999830019_Ej_Mod_19072016.xml");
  for (std::size_t at = 0; (at = sample.find("<ns0:CFE ", at)) != std::string::npos;) {
    const std::size_t end = sample.find("</ns0:CFE>", at);
    if (end == std::string::npos) break;
    out.push_back("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>" + sample.substr(at, end + 10 - at));
    at = end;
  }
  return out;
}

// removeComputed takes out of the tree every element the composer computes.
void removeComputed(Element& e) {
  static const std::vector<std::string> kComputed = {
      "NroLinDet", "MontoItem", "MntNoGrv", "MntExpoyAsim", "MntImpuestoPerc", "MntIVaenSusp", "MntNetoIvaTasaMin",
      "MntNetoIVATasaBasica", "MntNetoIVAOtra", "MntIVATasaMin", "MntIVATasaBasica", "MntTotal", "MntTotRetenido",
      "MntTotCredFisc", "CantLinDet", "MontoNF", "MntPagar", "NroLinRef"};
  std::vector<Element> kept;
  for (Element& c : e.children) {
    if (std::find(kComputed.begin(), kComputed.end(), c.name) != kComputed.end()) continue;
    if (e.name == "Totales" && c.name == "RetencPercep") continue;
    removeComputed(c);
    kept.push_back(std::move(c));
  }
  e.children = std::move(kept);
}

// leaves lists a tree's leaves as "path=value", amounts as read.
void leaves(const Element& e, const std::string& path, std::vector<std::string>& out) {
  if (e.children.empty()) {
    auto amount = xc::formats::parseAmount(e.text);
    out.push_back(path + "=" + (amount ? std::to_string(*amount) : e.text));
    return;
  }
  for (const Element& c : e.children) leaves(c, path + "/" + c.name, out);
}

TEST(Compose, DgiExampleCfesRecomposedFromTheirLines) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::vector<std::string> cfes = sampleCfes();
  ASSERT_EQ(cfes.size(), 8u);
  for (const std::string& cfe : cfes) {
    xc::compose::Invoice original;
    std::string why;
    ASSERT_TRUE(xc::compose::readXmlInvoice(cfe, original, &why)) << why;
    SCOPED_TRACE(original.body.child("Encabezado")->child("IdDoc")->childText("TipoCFE"));
    xc::compose::ComposeOptions options;
    // As it stands, every computed value present is checked and accepted.
    const Composed asIs = compose(original, options);
    ASSERT_TRUE(asIs.ok()) << asIs.errors[0];
    // From its lines alone, DGI's totals come back to the cent.
    xc::compose::Invoice lines = original;
    removeComputed(lines.body);
    const Composed recomposed = compose(lines, options);
    ASSERT_TRUE(recomposed.ok()) << recomposed.errors[0];
    std::vector<std::string> want, got;
    leaves(original.body, "", want);
    leaves(xctest::written(recomposed.cfe), "", got);
    // DGI wrote a zero MontoNF that a composer leaves out.
    want.erase(std::remove(want.begin(), want.end(), "/Encabezado/Totales/MontoNF=0"), want.end());
    EXPECT_EQ(got, want);
  }
}

// --- Errors -----------------------------------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  std::string json;
  std::string error;  // the first error
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Compose, BadInvoicesEachGiveTheirError) {
  const std::string farAhead = [] {
    std::string day;
    xctest::recentTmstFirma(&day, -61 * 86400);
    return day;
  }();
  const std::vector<ErrorCase> cases = {
      {"an e-Factura without receptor", invoiceJson({111, {{3, "1", "10"}}, "", "none"}),
       "A-C60 TipoDocRecep: required for an e-Factura (111)"},
      {"an e-Remito without receptor", invoiceJson({181, {{0, "1", ""}}, "", "none"}),
       "A-C60 TipoDocRecep: required for an e-Remito (181)"},
      {"an e-Ticket over the UI threshold", invoiceJson({101, {{3, "1", "40000"}}, "", "none"}),
       "A-C60 TipoDocRecep: required for an e-Ticket (101) whose net amount 40000.00 exceeds 5000 UI (33000.00 pesos)"},
      {"an e-Ticket over the threshold in dollars",
       invoiceJson({101, {{3, "1", "1000"}}, "", "none", "\"TpoMoneda\":\"USD\",\"TpoCambio\":40"}),
       "A-C60 TipoDocRecep: required for an e-Ticket (101) whose net amount 40000.00 exceeds 5000 UI (33000.00 pesos)"},
      {"an e-Ticket with a perception, no receptor",
       invoiceJson({101, {{3, "1", "10", "\"RetencPercep\":{\"CodRet\":\"2183165\",\"ValRetPerc\":1}"}}, "", "none"}),
       "A-C60 TipoDocRecep: required for an e-Ticket (101) that documents a retention or perception"},
      {"a MontoItem that differs",
       replaced(invoiceJson({111, {{3, "2", "10"}}}), "\"PrecioUnitario\":10", "\"PrecioUnitario\":10,\"MontoItem\":\"21\""),
       "B-C24 MontoItem: 21 given, 20.00 computed (line 1)"},
      {"a MntTotal that differs",
       invoiceJson({111, {{3, "1", "10"}}, "", "domestic", "\"TpoMoneda\":\"UYU\",\"MntTotal\":\"12.21\""}),
       "A-C124 MntTotal: 12.21 given, 12.20 computed"},
      {"a credit note without reference",
       invoiceJson({112, {{3, "1", "10"}}, "", "domestic", "\"TpoMoneda\":\"UYU\"", "\"Referencia\":null"}),
       "F-C1 NroLinRef: a reference is required for an e-Factura credit note (112)"},
      {"a foreign currency without its rate",
       invoiceJson({111, {{3, "1", "10"}}, "", "domestic", "\"TpoMoneda\":\"USD\""}),
       "A-C111 TpoCambio: required for the currency USD"},
      {"pesos with a rate", invoiceJson({111, {{3, "1", "10"}}, "", "domestic", "\"TpoMoneda\":\"UYU\",\"TpoCambio\":1"}),
       "A-C111 TpoCambio: 1 given for pesos (UYU), which take none"},
      {"an amount of three decimals",
       invoiceJson({111, {{3, "1", "10", "\"DescuentoMonto\":\"1.234\""}}}),
       "B-C13 DescuentoMonto: \"1.234\" is not an amount of at most two decimals"},
      {"an unknown CFE type", replaced(invoiceJson({111, {{3, "1", "10"}}}), "\"TipoCFE\":111", "\"TipoCFE\":114"),
       "A-C2 TipoCFE: \"114\" is not a CFE type of DGI's schema"},
      {"an issue date more than 60 days ahead", invoiceJson({111, {{3, "1", "10"}}, "", "domestic", "\"TpoMoneda\":\"UYU\"", "", farAhead}),
       "A-C5 FchEmis: " + farAhead + " is more than 60 days after the signing day " + xctest::today()},
      {"an issue date before DGI's first", invoiceJson({111, {{3, "1", "10"}}, "", "domestic", "\"TpoMoneda\":\"UYU\"", "", "2011-09-30"}),
       "A-C5 FchEmis: 2011-09-30 is outside DGI's range 2011-10-01 to 2050-12-31"},
      {"an e-Boleta's indicator on an e-Factura", invoiceJson({111, {{13, "1", "10"}}}),
       "B-C4 IndFact: 13 is not admitted on an e-Factura (111) (line 1)"},
      {"a field the type does not admit", invoiceJson({111, {{3, "1", "10"}}, "\"FchValor\":\"2020-01-01\""}),
       "A-C5.1 FchValor: \"2020-01-01\" is not admitted on an e-Factura (111)"},
      {"a required field missing", replaced(invoiceJson({111, {{3, "1", "10"}}}), ",\"FmaPago\":1", ""),
       "A-C11 FmaPago: required for an e-Factura (111)"},
      {"an export e-Factura without its transport", replaced(invoiceJson({121, {{10, "1", "10"}}, "", "foreign",
                                                                           "\"TpoMoneda\":\"USD\",\"TpoCambio\":40"}),
                                                                ",\"ViaTransp\":1", ""),
       "A-C15 ViaTransp: required for an export e-Factura (121)"},
      {"an element not of DGI's CFE", invoiceJson({111, {{3, "1", "10", "\"Color\":\"rojo\""}}}),
       "Item: Color is not an element of DGI's CFE there"},
      {"a character outside Latin-1", invoiceJson({111, {{3, "1", "10", "\"DscItem\":\"10 \xE2\x82\xAC\""}}}),
       "B-C8 DscItem: \"10 \xE2\x82\xAC\" holds a character outside Latin-1"},
      {"another rate without its IVA", invoiceJson({111, {{4, "1", "10"}}}),
       "A-C123 MntIVAOtra: required when A-C118 MntNetoIVAOtra is 10.00"},
      {"an e-Factura's receptor without RUC",
       invoiceJson({111, {{3, "1", "10"}}, "", "\"TipoDocRecep\":3,\"CodPaisRecep\":\"UY\",\"DocRecep\":\"13353214\",\"RznSocRecep\":\"Juan\""}),
       "A-C60 TipoDocRecep: 3 given, an e-Factura's receptor has a RUC (2)"},
      {"a line numbered out of order",
       invoiceJson({111, {{3, "1", "10", "\"NroLinDet\":2"}}}), "B-C1 NroLinDet: 2 given, 1 computed"},
      {"a taxed line on a sale of an IVA-minimum taxpayer", invoiceJson({111, {{3, "1", "10"}}, "\"MntBruto\":3"}),
       "B-C4 IndFact: 3 is not admitted with A-C10 MntBruto 3 (line 1)"},
      {"an e-Boleta's IMEBA line from a seller without RUC", invoiceJson({151, {{15, "1", "10"}}, "", "person"}),
       "B-C4 IndFact: 15 requires A-C60 TipoDocRecep 2 (a RUC) (line 1)"},
      {"a global discount on free lines",
       invoiceJson({111, {{3, "1", "10"}}, "", "domestic", "\"TpoMoneda\":\"UYU\"",
                    "\"DscRcgGlobal\":{\"DRG_Item\":{\"TpoMovDR\":\"D\",\"TpoDR\":1,\"GlosaDR\":\"x\",\"ValorDR\":1,"
                    "\"IndFactDR\":5}}"}),
       "D-C7 IndFactDR: 5 is not admitted on a global discount or surcharge"},
      {"a line beyond DGI's largest amount", invoiceJson({111, {{3, "99999999999999.999", "99999999999.999999"}}}),
       "B-C24 MontoItem: B-C9 Cantidad times B-C11 PrecioUnitario is beyond DGI's largest amount (line 1)"},
      {"a rate beyond 999.999 %", invoiceJson({111, {{3, "1", "1"}}, "", "domestic", "\"TpoMoneda\":\"UYU\",\"IVATasaBasica\":1000"}),
       "A-C120 IVATasaBasica: \"1000\" is not a decimal of at most 3 decimals up to 999.999"},
      {"an element given twice", replaced(invoiceJson({111, {{3, "1", "10"}}}), "\"Nro\":1", "\"Nro\":1,\"Nro\":2"),
       "IdDoc: Nro given more than once"},
      {"a sale on behalf of others without its principal",
       invoiceJson({141, {{3, "1", "10"}}, "", "domestic", "\"TpoMoneda\":\"UYU\"", "\"Compl_Fiscal\":null"}),
       "K-C1 RUCEmisor: required (Compl_Fiscal/Compl_Fiscal_Data) for an e-Factura on behalf of others (141)"},
      {"an agent's line without its perception", invoiceJson({101, {{3, "1", "10", "\"IndAgenteResp\":\"R\""}}, "", "person"}),
       "B-C6 IndAgenteResp: given without the line's RetencPercep (B-C20..B-C23) (line 1)"},
      {"a zero basic rate on a taxed line", invoiceJson({111, {{3, "1", "10"}}, "", "domestic", "\"TpoMoneda\":\"UYU\",\"IVATasaBasica\":0"}),
       "A-C120 IVATasaBasica: 0 given while A-C117 MntNetoIVATasaBasica is 10.00"},
      {"not JSON", "{\"Encabezado\":", "not an invoice in JSON: a value expected (at byte 14)"},
      {"a number with an exponent", "{\"Encabezado\":{\"IdDoc\":{\"TipoCFE\":1e2}}}",
       "not an invoice in JSON: a number with an exponent (write it as a decimal)"},
      {"nested too deep", std::string(40, '[') , "not a CFE in XML: "},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Composed out = composeText(c.json);
    EXPECT_TRUE(out.cfe.empty());
    ASSERT_FALSE(out.errors.empty());
    EXPECT_EQ(out.errors[0].substr(0, c.error.size()), c.error) << out.errors[0];
  }
}

// Outside input never crashes the composer: every byte of an invoice, in
// JSON and in XML, changed in turn (seeded), gives a CFE or errors.
TEST(Compose, MangledInvoicesGiveACfeOrErrors) {
  const std::string json = invoiceJson({111, {{3, "2", "5.5", "\"DescuentoPct\":3"}, {6, "1", "2"}}, "", "domestic",
                                        "\"TpoMoneda\":\"UYU\"",
                                        "\"DscRcgGlobal\":{\"DRG_Item\":{\"TpoMovDR\":\"R\",\"TpoDR\":1,"
                                        "\"GlosaDR\":\"x\",\"ValorDR\":1,\"IndFactDR\":3}}"});
  const Composed good = composeText(json);
  ASSERT_TRUE(good.ok());
  const std::string xml = xc::pki::latin1ToUtf8(good.cfe);
  std::mt19937 random(2027);
  int composed = 0;
  for (const std::string* text : {&json, &xml}) {
    for (std::size_t at = 0; at < text->size(); ++at) {
      std::string mangled = *text;
      static constexpr char kBytes[] = {'9', '-', '.', '{', '}', '[', ']', '"', '<', '>', '/', 'e', '0', '\xC3', ' '};
      mangled[at] = kBytes[random() % sizeof kBytes];
      const Composed out = composeText(mangled);
      EXPECT_NE(out.ok(), out.errors.size() > 0u) << mangled;
      composed += out.ok();
    }
  }
  EXPECT_GT(composed, 0);
}

// More than 40 references; 41 global discounts; a JSON nested too deep.
TEST(Compose, BoundsOfReferencesAndNesting) {
  std::string refs;
  for (int k = 1; k <= 41; ++k) refs += std::string(k > 1 ? "," : "") + "{\"TpoDocRef\":111,\"Serie\":\"A\",\"NroCFERef\":" + std::to_string(k) + "}";
  const Composed many = composeText(invoiceJson({112, {{3, "1", "10"}}, "", "domestic", "\"TpoMoneda\":\"UYU\"",
                                                 "\"Referencia\":{\"Referencia\":[" + refs + "]}"}));
  ASSERT_FALSE(many.errors.empty());
  EXPECT_EQ(many.errors[0], "F-C1 NroLinRef: 41 references, more than 40");
  std::string deep = "{\"Encabezado\":";
  for (int k = 0; k < 40; ++k) deep += "{\"a\":";
  const Composed nested = composeText(deep);
  ASSERT_EQ(nested.errors.size(), 1u);
  EXPECT_NE(nested.errors[0].find("nested deeper than 32 levels"), std::string::npos) << nested.errors[0];
}

}  // namespace
