// DGI's content rules: each rule broken once on an otherwise right CFE gives
// exactly its finding, and DGI's own examples pass every rule.

#include "rules/rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "formats/cae.h"
#include "tests/support/dgi_material.h"

namespace {

using xc::rules::Check;
using xc::rules::Finding;
using xc::rules::Options;
using xc::rules::Severity;

// Joins the findings one a line for use as a failure message. Unlike errorsOf it keeps those of
// severity kUnchecked too, so a failing test shows the whole answer of the check.
std::string findingsText(const Check& c) {
  std::string out;
  for (const Finding& f : c.findings) out += f.text() + "\n";
  return out;
}

// Drops the kUnchecked findings and keeps the rest in the order the check gave them. Warnings stay
// in, so a CFE for which this is empty has neither errors nor warnings; tests that look at element
// 0 rely on the order being kept.
std::vector<Finding> errorsOf(const Check& c) {
  std::vector<Finding> out;
  for (const Finding& f : c.findings)
    if (f.severity != Severity::kUnchecked) out.push_back(f);
  return out;
}


// --- A right CFE of each type, its totals worked out here --------------------------------

std::string today(long days = 0) {
  // Taking three hours off UTC and then breaking the time down as UTC gives the date at -03:00
  // whatever the machine's time zone, the same offset xmlOf writes in TmstFirma. At 01:30 UTC on
  // the 10th the result is the 9th. A negative `days` gives a past date.
  const std::time_t at = std::time(nullptr) - 3 * 3600 + days * 86400;
  std::tm fields{};
  gmtime_r(&at, &fields);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &fields);
  return text;
}

// The sign is written apart from the digits because integer division would lose it: -50 cents
// divided by 100 is 0, and the text must be "-0.50". 12200 gives "122.00".
std::string amount(long long cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "", (cents < 0 ? -cents : cents) / 100,
                (cents < 0 ? -cents : cents) % 100);
  return text;
}

// One line of the Detalle. Quantities and prices are whole numbers, units and cents, so the
// expected amounts are worked out without floating point.
struct Line {
  int ind;            // IndFact, 0: none
  long long qty;      // units
  long long price;    // cents
};

struct Doc {
  int type = 101;
  std::string element = "eTck";
  std::string idDocExtra;  // after FchEmis
  std::string receptor;    // the Receptor element, or empty
  std::string moneda = "UYU";
  std::string cambio;      // TpoCambio, or empty
  std::vector<Line> lines = {{3, 2, 50000}, {2, 1, 10000}, {1, 5, 1000}};
  std::string references;  // the Referencia element, or empty
  bool totals = true;      // amounts in Totales (not on e-Remitos)
  std::string retention;   // a CodRet on the first line and in the totals (e-Resguardo)
};

// Kept as one constant because some tests take the whole element out by searching for this exact
// text; what docOf puts in the CFE and what they remove must be the same bytes.
const std::string kReceptorRuc =
    "<Receptor><TipoDocRecep>2</TipoDocRecep><CodPaisRecep>UY</CodPaisRecep><DocRecep>214844360018</DocRecep>"
    "<RznSocRecep>Cliente S.A.</RznSocRecep><DirRecep>Colonia 1234</DirRecep><CiudadRecep>Montevideo</CiudadRecep>"
    "</Receptor>";

// Writes the CFE as one string with no blanks between tags, which the replacements count on when
// they match across neighbouring tags. The totals are computed here from the lines, not by the
// rules under test, so a right CFE is an independent check of the formulas.
std::string xmlOf(const Doc& d) {
  // The line amounts in cents summed by IndFact, which is used directly as the index: a Line's
  // `ind` must be from 0 to 17. Index 0 gathers the lines written without an IndFact.
  long long by[18] = {};
  std::string items;
  int n = 0;
  for (const Line& l : d.lines) {
    const long long monto = l.qty * l.price;
    by[l.ind] += monto;
    ++n;
    // A line with `ind` 0 gets no IndFact element at all, rather than one holding 0.
    items += "<Item><NroLinDet>" + std::to_string(n) + "</NroLinDet>" +
             (l.ind ? "<IndFact>" + std::to_string(l.ind) + "</IndFact>" : std::string()) + "<NomItem>Art " +
             std::to_string(n) + "</NomItem><Cantidad>" + std::to_string(l.qty) + "</Cantidad><UniMed>u</UniMed>";
    // The retention goes on the first line alone. Its base is ten times the line's amount so that
    // the 10 per cent rate gives the amount back: a line of 100.00 is written with a base of
    // 1000.00 and a retention of 100.00.
    if (!d.retention.empty() && n == 1)
      items += "<RetencPercep><CodRet>" + d.retention + "</CodRet><Tasa>10</Tasa><MntSujetoaRet>" + amount(monto * 10) +
               "</MntSujetoaRet><ValRetPerc>" + amount(monto) + "</ValRetPerc></RetencPercep>";
    // Prices and amounts are left out for the e-Remito, which has no totals, and for the
    // e-Resguardo, whose line carries the retention in their place.
    if (d.totals && d.retention.empty())
      items += "<PrecioUnitario>" + amount(l.price) + "</PrecioUnitario><MontoItem>" + amount(monto) + "</MontoItem>";
    items += "</Item>";
  }
  std::string totales = "<Totales>";
  if (!d.moneda.empty()) totales += "<TpoMoneda>" + d.moneda + "</TpoMoneda>";
  if (!d.cambio.empty()) totales += "<TpoCambio>" + d.cambio + "</TpoCambio>";
  // Three shapes of Totales follow: the amounts with their IVA, the retention, or the bare count
  // of lines. A retention takes precedence, since a Doc that has one still has `totals` at its
  // default of true.
  if (d.totals && d.retention.empty()) {
    // In the types 151 to 153 the untaxed lines are those with IndFact 13; in the others they are
    // those with 1.
    const bool boleta = d.type >= 151 && d.type <= 153;
    const long long noGrv = boleta ? by[13] : by[1];
    // The lines of type 124 carry no IndFact, so their amounts are in by[0] and have to be added
    // here to reach MntExpoyAsim: 3 x 250.00 gives 750.00.
    const long long expo = d.type == 124 ? by[0] + by[10] : by[10];
    // Rounded to the nearest cent by adding 50 before dividing by 100, which holds for amounts
    // that are not negative. A net of 122.00 is 12200 cents: 12200 x 22 + 50 = 268450, and divided
    // by 100 that is 2684, or 26.84.
    const long long ivaMin = (by[2] * 10 + 50) / 100, ivaBas = (by[3] * 22 + 50) / 100;
    const long long total = noGrv + expo + by[2] + by[3] + ivaMin + ivaBas;
    // A total of zero is left out instead of written as 0.00, and a rate is written just when its
    // net is. A replacement that looks for one of these elements therefore works on the types
    // whose lines produce it.
    if (noGrv) totales += "<MntNoGrv>" + amount(noGrv) + "</MntNoGrv>";
    if (expo) totales += "<MntExpoyAsim>" + amount(expo) + "</MntExpoyAsim>";
    if (by[2]) totales += "<MntNetoIvaTasaMin>" + amount(by[2]) + "</MntNetoIvaTasaMin>";
    if (by[3]) totales += "<MntNetoIVATasaBasica>" + amount(by[3]) + "</MntNetoIVATasaBasica>";
    if (by[2]) totales += "<IVATasaMin>10</IVATasaMin>";
    if (by[3]) totales += "<IVATasaBasica>22</IVATasaBasica>";
    if (by[2]) totales += "<MntIVATasaMin>" + amount(ivaMin) + "</MntIVATasaMin>";
    if (by[3]) totales += "<MntIVATasaBasica>" + amount(ivaBas) + "</MntIVATasaBasica>";
    totales += "<MntTotal>" + amount(total) + "</MntTotal><CantLinDet>" + std::to_string(n) + "</CantLinDet>";
    // An e-Remito of export has no amount to pay, which is why the broken MntPagar below is not
    // tried on type 124.
    if (d.type != 124) totales += "<MntPagar>" + amount(total) + "</MntPagar>";
  } else if (!d.retention.empty()) {
    // Taken from the first line because the loop above writes RetencPercep on that line only. With
    // further lines this stays equal to the sum of the retentions written.
    const long long v = d.lines.front().qty * d.lines.front().price;
    totales += "<MntTotRetenido>" + amount(v) + "</MntTotRetenido><CantLinDet>" + std::to_string(n) +
               "</CantLinDet><RetencPercep><CodRet>" + d.retention + "</CodRet><ValRetPerc>" + amount(v) +
               "</ValRetPerc></RetencPercep>";
  } else {
    totales += "<CantLinDet>" + std::to_string(n) + "</CantLinDet>";
  }
  totales += "</Totales>";
  // The signature and FchEmis fall on the same day, and number 7 lies within the CAE's range of 1
  // to 99999. The issuer, CAE number, range and expiry must agree with caeFor, or the test of the
  // CAE would start from a mismatch.
  return "<CFE version=\"1.0\"><" + d.element + "><TmstFirma>" + today() + "T10:00:00-03:00</TmstFirma><Encabezado>"
         "<IdDoc><TipoCFE>" + std::to_string(d.type) + "</TipoCFE><Serie>A</Serie><Nro>7</Nro><FchEmis>" + today() +
         "</FchEmis>" + d.idDocExtra + "</IdDoc><Emisor><RUCEmisor>219999830019</RUCEmisor><RznSoc>Emisor S.A.</RznSoc>"
         "<CdgDGISucur>1</CdgDGISucur><DomFiscal>Rambla 1</DomFiscal><Ciudad>Montevideo</Ciudad><Departamento>"
         "Montevideo</Departamento></Emisor>" + d.receptor + totales + "</Encabezado><Detalle>" + items +
         "</Detalle>" + d.references + "<CAEData><CAE_ID>90120000194</CAE_ID><DNro>1</DNro><HNro>99999</HNro>"
         "<FecVenc>" + today(400) + "</FecVenc></CAEData></" + d.element + "></CFE>";
}

// The list and its entry share the name Referencia, one inside the other. It points at number 3 of
// series A of the type given, which is what the References test expects to see as "111 A 3".
std::string reference(const std::string& to) {
  return "<Referencia><Referencia><NroLinRef>1</NroLinRef><TpoDocRef>" + to +
         "</TpoDocRef><Serie>A</Serie><NroCFERef>3</NroCFERef></Referencia></Referencia>";
}

// The right CFE of a type.
Doc docOf(int type) {
  Doc d;
  d.type = type;
  // Each case changes what differs from the e-Ticket defaults. A new type needs a case here and an
  // entry in kAllTypes to be tried by RightCfes.
  switch (type) {
    // No receptor is given: at 1380.00 pesos the ticket is below the amount from which A-C60 asks
    // for one, as ticketOf's larger tickets show.
    case 101: d.idDocExtra = "<FmaPago>1</FmaPago>"; break;
    case 102:
      d.idDocExtra = "<FmaPago>1</FmaPago>";
      d.references = reference("101");
      break;
    case 111:
    case 112:
      // The note differs from the e-Factura by its reference alone, so the same replacements can
      // be tried on both types.
      d.element = "eFact";
      d.idDocExtra = "<FmaPago>2</FmaPago>";
      d.receptor = kReceptorRuc;
      if (type == 112) d.references = reference("111");
      break;
    case 121:
      d.element = "eFact_Exp";
      d.idDocExtra = "<FmaPago>1</FmaPago><ClauVenta>FOB</ClauVenta><ModVenta>1</ModVenta><ViaTransp>1</ViaTransp>";
      d.receptor = "<Receptor><TipoDocRecep>4</TipoDocRecep><CodPaisRecep>AR</CodPaisRecep><DocRecepExt>X-123"
                   "</DocRecepExt><RznSocRecep>Importador SA</RznSocRecep><DirRecep>Florida 1</DirRecep><CiudadRecep>"
                   "Buenos Aires</CiudadRecep><PaisRecep>Argentina</PaisRecep></Receptor>";
      // The rate is needed with a currency other than UYU: the broken cases show that USD without
      // it, and UYU with it, both give A-C111.
      d.moneda = "USD";
      d.cambio = "40.125";
      // 3 x 250.00 under IndFact 10 gives the MntExpoyAsim of 750.00 that the broken cases
      // replace.
      d.lines = {{10, 3, 25000}};
      break;
    case 124:
      d.element = "eRem_Exp";
      d.idDocExtra = "<TipoTraslado>1</TipoTraslado><ClauVenta>FOB</ClauVenta><ModVenta>1</ModVenta><ViaTransp>1</ViaTransp>";
      d.moneda = "USD";
      d.cambio = "40.125";
      // The same 750.00 as the export invoice, but without an IndFact; xmlOf moves it to
      // MntExpoyAsim because of the type.
      d.lines = {{0, 3, 25000}};
      break;
    case 151:
      d.element = "eBoleta";
      d.idDocExtra = "<FmaPago>1</FmaPago>";
      d.receptor = "<Receptor><TipoDocRecep>3</TipoDocRecep><CodPaisRecep>UY</CodPaisRecep><DocRecep>13353214"
                   "</DocRecep><RznSocRecep>Juan Perez</RznSocRecep><DirRecep>18 de Julio 1</DirRecep><CiudadRecep>"
                   "Montevideo</CiudadRecep></Receptor>";
      // 10 x 50.00 under IndFact 13 gives a MntNoGrv of 500.00 and no IVA.
      d.lines = {{13, 10, 5000}};
      break;
    case 181:
      d.element = "eRem";
      d.idDocExtra = "<TipoTraslado>1</TipoTraslado>";
      d.receptor = kReceptorRuc;
      // Cleared because xmlOf writes TpoMoneda whenever this is not empty. With `totals` false as
      // well, Totales holds just CantLinDet.
      d.moneda.clear();
      d.totals = false;
      d.lines = {{0, 3, 0}};
      break;
    case 182:
      d.element = "eResg";
      d.receptor = kReceptorRuc;
      // Being set, this makes xmlOf write the retention instead of prices and IVA. The line of 1 x
      // 100.00 below is then the amount retained, in the line and in both places of the totals.
      d.retention = "2183211";
      d.lines = {{0, 1, 10000}};
      break;
  }
  return d;
}

// The types for which docOf has a case. RightCfes runs over them, so a type used in kBroken should
// be here too: its right form is then known to pass before it is broken.
constexpr int kAllTypes[] = {101, 102, 111, 112, 121, 124, 151, 181, 182};

// Changes the first occurrence and no other. When `from` is missing the result is a message in
// place of the CFE, and the tests that apply many replacements look for its ending, "not in the
// CFE]", so that a replacement gone stale is reported as such. The ending survives nested calls,
// as the outer one quotes or keeps it.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) return "[" + from + " not in the CFE]";
  return text.replace(at, from.size(), to);
}

// Cuts from the first opening tag to the last closing one, so that a Referencia holding another
// Referencia goes as a whole; stopping at the first closing tag would leave the outer one behind.
// The 3 counts the characters "</" and ">" around the name.
std::string removed(std::string text, const std::string& element) {
  const auto from = text.find("<" + element + ">");
  const auto end = text.rfind("</" + element + ">");
  if (from == std::string::npos || end == std::string::npos) return "[" + element + " not in the CFE]";
  return text.erase(from, end + element.size() + 3 - from);
}

// Gives the check a clock, without which the rule on FchEmis is reported as unchecked. The CAEs
// and the known CFEs stay unset, so their rules still answer kUnchecked and errorsOf is needed to
// set those aside.
Options todays() {
  Options o;
  o.now = std::time(nullptr);
  return o;
}

// The ground for the tests that break a rule: if a right CFE already gave a finding, theirs would
// prove nothing. When this fails along with them, start here.
TEST(RightCfes, PassEveryRule) {
  for (int type : kAllTypes) {
    SCOPED_TRACE(type);
    const Check c = xc::rules::checkRules(xmlOf(docOf(type)), todays());
    ASSERT_TRUE(c.read) << c.why;
    EXPECT_TRUE(errorsOf(c).empty()) << findingsText(c);
  }
}

// --- Each rule broken once ---------------------------------------------------------------

using Mutation = std::string (*)(const std::string&);

// One row of the table: the change is applied afresh to the right CFE of each type listed, and
// `field`, `code` and `severity` must all be found. `mutate` is a plain function pointer, so its
// lambdas cannot capture; they use the functions and constants of this namespace. The blank after
// each name in `also` ends it, so that a field "A-C12" would not be taken as named by "A-C122 ".
struct Broken {
  std::vector<int> types;
  const char* what;
  Mutation mutate;
  const char* field;
  const char* code;
  Severity severity = Severity::kError;
  const char* also = "";  // the other fields that may speak, each followed by a blank
};

// An e-Ticket whose basic-rate line is worth `pesos`, its totals right.
std::string ticketOf(long long pesos, bool withReceptor, const char* moneda = "UYU", const char* cambio = "") {
  // The amount is on one basic-rate line, and xmlOf adds the IVA: 40000 gives a total of 48800.00.
  Doc d = docOf(101);
  d.lines = {{3, 1, pesos * 100}};
  // In USD the amounts are dollars, and `cambio` brings them to pesos: 1000 with a rate of 40.000
  // gives a total of 1220.00, again 48800.00 pesos. A test that compared the bare 1220.00 with the
  // threshold would miss it.
  d.moneda = moneda;
  d.cambio = cambio;
  if (withReceptor) d.receptor = "<Receptor><TipoDocRecep>3</TipoDocRecep><CodPaisRecep>UY</CodPaisRecep><DocRecep>"
                                 "13353214</DocRecep></Receptor>";
  return xmlOf(d);
}

// Each change must find its text in every type of its row. `also` follows the formulas: a changed
// net alters what the IVA and the total should be, so the row for MntNetoIVATasaBasica admits
// A-C122 and A-C124. Some changes add a digit instead of naming the figure, so that one row serves
// types with different amounts: "1" before MntTotal makes 1380.00 into 11380.00, and "0" after
// CantLinDet makes 3 into 30.
const Broken kBroken[] = {
    {{101, 111, 181}, "version 2.0", [](const std::string& x) { return replaced(x, "version=\"1.0\"", "version=\"2.0\""); }, "A-C1", "E05"},
    {{101}, "a type DGI does not list", [](const std::string& x) { return replaced(x, "<TipoCFE>101", "<TipoCFE>104"); }, "A-C2", "E05"},
    {{101}, "an e-Factura's type in an e-Ticket", [](const std::string& x) { return replaced(x, "<TipoCFE>101", "<TipoCFE>111"); }, "A-C2", "E05", Severity::kError, "A-C60 "},
    {{111}, "an e-Ticket's type in an e-Factura", [](const std::string& x) { return replaced(x, "<TipoCFE>111", "<TipoCFE>101"); }, "A-C2", "E05"},
    {{101, 111, 121, 181, 182}, "series in small letters", [](const std::string& x) { return replaced(x, "<Serie>A</Serie><Nro>", "<Serie>a</Serie><Nro>"); }, "A-C3", "E05"},
    {{101, 151}, "number 0", [](const std::string& x) { return replaced(x, "<Nro>7</Nro>", "<Nro>0</Nro>"); }, "A-C4", "E05"},
    {{101, 111, 182}, "FchEmis before 2011-10-01", [](const std::string& x) { return replaced(x, "<FchEmis>" + today(), "<FchEmis>2011-09-30"); }, "A-C5", "E05"},
    {{101, 102, 111, 112, 121, 124, 151, 181, 182}, "FchEmis 120 days ahead", [](const std::string& x) { return replaced(x, "<FchEmis>" + today(), "<FchEmis>" + today(120)); }, "A-C5", "E05"},
    {{121, 124}, "export without ModVenta", [](const std::string& x) { return replaced(x, "<ModVenta>1</ModVenta>", ""); }, "A-C14", "E05"},
    {{121}, "ModVenta 5", [](const std::string& x) { return replaced(x, "<ModVenta>1</ModVenta>", "<ModVenta>5</ModVenta>"); }, "A-C14", "E05"},
    {{101, 111}, "RUCEmisor's check digit", [](const std::string& x) { return replaced(x, "219999830019", "219999830018"); }, "A-C40", "E05", Severity::kError},
    {{111}, "TipoDocRecep 8", [](const std::string& x) { return replaced(x, "<TipoDocRecep>2<", "<TipoDocRecep>8<"); }, "A-C60", "E05"},
    {{111, 112, 181, 182}, "without the receptor", [](const std::string& x) { return replaced(x, kReceptorRuc, ""); }, "A-C60", "E05"},
    {{111}, "an e-Factura to a C.I.", [](const std::string& x) { return replaced(x, "<TipoDocRecep>2<", "<TipoDocRecep>3<"); }, "A-C60", "E05", Severity::kError, "A-C62 "},
    {{151}, "an e-Boleta without the receptor", [](const std::string& x) { return replaced(x, "<Receptor><TipoDocRecep>3</TipoDocRecep><CodPaisRecep>UY</CodPaisRecep><DocRecep>13353214</DocRecep><RznSocRecep>Juan Perez</RznSocRecep><DirRecep>18 de Julio 1</DirRecep><CiudadRecep>Montevideo</CiudadRecep></Receptor>", ""); }, "A-C60", "E05"},
    {{101}, "an e-Ticket over the UI threshold without its receptor", [](const std::string&) { return ticketOf(40000, false); }, "A-C60", "E05"},
    {{101}, "a USD e-Ticket over the threshold in pesos without its receptor", [](const std::string&) { return ticketOf(1000, false, "USD", "40.000"); }, "A-C60", "E05"},
    {{111}, "CodPaisRecep AR for a RUC", [](const std::string& x) { return replaced(x, "<CodPaisRecep>UY<", "<CodPaisRecep>AR<"); }, "A-C61", "E05"},
    {{111, 181}, "the receptor's RUC check digit", [](const std::string& x) { return replaced(x, "<DocRecep>214844360018<", "<DocRecep>214844360017<"); }, "A-C62", "E05"},
    {{151}, "the receptor's C.I. check digit", [](const std::string& x) { return replaced(x, "<DocRecep>13353214<", "<DocRecep>13353215<"); }, "A-C62", "E05"},
    {{111}, "DocRecepExt on an e-Factura", [](const std::string& x) { return replaced(x, "<DocRecep>214844360018</DocRecep>", "<DocRecepExt>214844360018</DocRecepExt>"); }, "A-C62.1", "E05", Severity::kError, "A-C62 "},
    {{121}, "a passport without its number", [](const std::string& x) { return replaced(x, "<DocRecepExt>X-123</DocRecepExt>", ""); }, "A-C62.1", "E05", Severity::kError, "A-C60 A-C61 "},
    {{101, 111, 151}, "currency XYZ", [](const std::string& x) { return replaced(x, "<TpoMoneda>UYU<", "<TpoMoneda>XYZ<"); }, "A-C110", "E05", Severity::kError, "A-C111 "},
    {{101, 111, 112, 151, 182}, "TpoCambio for UYU", [](const std::string& x) { return replaced(x, "<TpoMoneda>UYU</TpoMoneda>", "<TpoMoneda>UYU</TpoMoneda><TpoCambio>1.000</TpoCambio>"); }, "A-C111", "E10"},
    {{121, 124}, "USD without TpoCambio", [](const std::string& x) { return replaced(x, "<TpoCambio>40.125</TpoCambio>", ""); }, "A-C111", "E10"},
    {{101, 111}, "MntNoGrv not the exempt lines", [](const std::string& x) { return replaced(x, "<MntNoGrv>50.00<", "<MntNoGrv>55.00<"); }, "A-C112", "E05", Severity::kError, "A-C124 "},
    {{151}, "an e-Boleta's MntNoGrv", [](const std::string& x) { return replaced(x, "<MntNoGrv>500.00<", "<MntNoGrv>400.00<"); }, "A-C112", "E05", Severity::kError, "A-C124 "},
    {{121}, "MntExpoyAsim not the export lines", [](const std::string& x) { return replaced(x, "<MntExpoyAsim>750.00<", "<MntExpoyAsim>700.00<"); }, "A-C113", "E05", Severity::kError, "A-C124 "},
    {{124}, "an e-Remito of export's MntExpoyAsim", [](const std::string& x) { return replaced(x, "<MntExpoyAsim>750.00<", "<MntExpoyAsim>700.00<"); }, "A-C113", "E05", Severity::kError, "A-C124 "},
    {{101, 111}, "MntNetoIvaTasaMin", [](const std::string& x) { return replaced(x, "<MntNetoIvaTasaMin>100.00<", "<MntNetoIvaTasaMin>90.00<"); }, "A-C116", "E05", Severity::kError, "A-C121 A-C124 "},
    {{101, 102, 111, 112}, "MntNetoIVATasaBasica", [](const std::string& x) { return replaced(x, "<MntNetoIVATasaBasica>1000.00<", "<MntNetoIVATasaBasica>1100.00<"); }, "A-C117", "E05", Severity::kError, "A-C122 A-C124 "},
    {{101, 111}, "IVATasaBasica 23", [](const std::string& x) { return replaced(x, "<IVATasaBasica>22<", "<IVATasaBasica>23<"); }, "A-C120", "E05", Severity::kError, "A-C122 "},
    {{101, 111}, "IVATasaMin 9", [](const std::string& x) { return replaced(x, "<IVATasaMin>10<", "<IVATasaMin>9<"); }, "A-C119", "E05", Severity::kError, "A-C121 "},
    {{101, 111}, "MntIVATasaMin not base x rate", [](const std::string& x) { return replaced(x, "<MntIVATasaMin>10.00<", "<MntIVATasaMin>10.01<"); }, "A-C121", "E05", Severity::kError, "A-C124 "},
    {{101, 102, 111, 112}, "MntIVATasaBasica not base x rate", [](const std::string& x) { return replaced(x, "<MntIVATasaBasica>220.00<", "<MntIVATasaBasica>200.00<"); }, "A-C122", "E05", Severity::kError, "A-C124 "},
    {{101, 102, 111, 112, 121, 124, 151}, "MntTotal not the sum of its parts", [](const std::string& x) { return replaced(x, "<MntTotal>", "<MntTotal>1"); }, "A-C124", "E05", Severity::kError, "A-C130 "},
    {{182}, "MntTotRetenido", [](const std::string& x) { return replaced(x, "<MntTotRetenido>100.00<", "<MntTotRetenido>90.00<"); }, "A-C125", "E05"},
    {{101, 102, 111, 112, 121, 124, 151, 181, 182}, "CantLinDet not the lines", [](const std::string& x) { return replaced(x, "</CantLinDet>", "0</CantLinDet>"); }, "A-C126", "E05"},
    {{182}, "ValRetPerc not the lines'", [](const std::string& x) { return replaced(x, "</CodRet><ValRetPerc>100.00<", "</CodRet><ValRetPerc>90.00<"); }, "A-C128", "E05", Severity::kError, "A-C125 "},
    {{101, 102, 111, 112, 121, 151}, "MntPagar", [](const std::string& x) { return replaced(x, "<MntPagar>", "<MntPagar>9"); }, "A-C130", "E05"},
    {{101, 111}, "IndAgenteResp X", [](const std::string& x) { return replaced(x, "<NomItem>Art 1", "<IndAgenteResp>X</IndAgenteResp><NomItem>Art 1"); }, "B-C6", "E05"},
    {{101, 111, 121, 151}, "a price of zero", [](const std::string& x) {
       // 16 is the length of "<PrecioUnitario>", so the replacement covers the first price up to
       // the next tag. It is found by position because the price differs by type: 500.00 on the
       // e-Ticket, 250.00 on the export invoice, 50.00 on the e-Boleta. MontoItem keeps its value,
       // hence B-C24 may speak as well.
       std::string y = x;
       const auto at = y.find("<PrecioUnitario>") + 16;
       return y.replace(at, y.find('<', at) - at, "0");
     }, "B-C11", "E05", Severity::kError, "B-C24 "},
    {{102, 112}, "a note without its reference", [](const std::string& x) { return removed(x, "Referencia"); }, "F", "E05"},
};

// The findings of a check that are not "unchecked".
TEST(BrokenCfes, EachRuleBrokenOnceGivesItsFindingAndCode) {
  // Two things are asked of each row and type: the expected finding is there, and no finding other
  // than kUnchecked comes from a field outside `field` and `also`. A new rule that speaks on one
  // of these CFEs fails here until its field is added to the row.
  for (const Broken& b : kBroken) {
    for (int type : b.types) {
      SCOPED_TRACE(std::string(b.what) + " on " + std::to_string(type));
      const std::string text = b.mutate(xmlOf(docOf(type)));
      // Stops at a replacement that found nothing, before the check gets a text that is no CFE and
      // fails for another reason.
      ASSERT_EQ(text.find("not in the CFE]"), std::string::npos) << text;
      const Check c = xc::rules::checkRules(text, todays());
      ASSERT_TRUE(c.read) << c.why;
      const auto found = errorsOf(c);
      bool hit = false;
      // The severity is compared too, so a rule turned from an error into a warning is noticed.
      for (const Finding& f : found) hit = hit || (f.field == b.field && f.code == b.code && f.severity == b.severity);
      EXPECT_TRUE(hit) << findingsText(c);
      // Only that rule speaks, and the rules whose formulas take what it changed.
      for (const Finding& f : found)
        EXPECT_TRUE(f.field == b.field || std::string(b.also).find(f.field + " ") != std::string::npos) << f.text();
    }
  }
}

// --- What needs DGI's data, the variants of the formulas, the text --------------------------

xc::formats::Cae caeFor(const std::string& tipo) {
  // Agrees with the issuer, CAE number, range and expiry that xmlOf writes, and was authorised 30
  // days before the signature. `tipo` is the type the CAE authorises, "101" for the e-Ticket
  // tested below.
  xc::formats::Cae cae;
  cae.rucEmisor = "219999830019";
  cae.tipo = tipo;
  cae.serie = "A";
  cae.desde = 1;
  cae.hasta = 99999;
  cae.numero = "90120000194";
  cae.autorizado = today(-30);
  cae.vence = today(400);
  return cae;
}

TEST(Cae, EachMismatchGivesItsCode) {
  struct Case {
    const char* what;
    void (*change)(xc::formats::Cae&);
    const char* code;
  };
  // Each row spoils one field of a CAE that fits. With `hasta` at 5 the CFE's number 7 is past the
  // range; with `autorizado` ten days ahead the CFE, signed today, comes before its CAE.
  const Case cases[] = {
      {"another CAE number", [](xc::formats::Cae& c) { c.numero = "90120000195"; }, "E03"},
      {"a number past the range", [](xc::formats::Cae& c) { c.hasta = 5; }, "E03"},
      {"another issuer", [](xc::formats::Cae& c) { c.rucEmisor = "214844360018"; }, "E09"},
      {"another type", [](xc::formats::Cae& c) { c.tipo = "111"; }, "E09"},
      {"a special CAE", [](xc::formats::Cae& c) { c.especial = "2"; }, "E11"},
      {"signed before the CAE", [](xc::formats::Cae& c) { c.autorizado = today(10); }, "E07"},
  };
  const std::string cfe = xmlOf(docOf(101));
  Options right = todays();
  right.caes = std::vector<xc::formats::Cae>{caeFor("101")};
  // All findings are asked to be absent here, not just those errorsOf keeps: with the clock and
  // the CAE given, and no reference in an e-Ticket, nothing is left unchecked.
  EXPECT_TRUE(xc::rules::checkRules(cfe, right).findings.empty()) << findingsText(xc::rules::checkRules(cfe, right));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options o = todays();
    // A fresh CAE for each case, so that a change does not carry over into the next.
    xc::formats::Cae cae = caeFor("101");
    c.change(cae);
    o.caes = std::vector<xc::formats::Cae>{cae};
    const Check check = xc::rules::checkRules(cfe, o);
    // Exactly one finding, so a mismatch must not be reported under two codes nor bring in another
    // rule.
    ASSERT_EQ(check.findings.size(), 1u) << findingsText(check);
    EXPECT_EQ(check.findings[0].field, "G-C1");
    EXPECT_EQ(check.findings[0].code, c.code);
    EXPECT_EQ(check.findings[0].severity, Severity::kError);
  }
}

// No options are passed, so there is no clock, no list of known CFEs and no CAE. A note of
// e-Factura is used because its reference brings in F-C3, which an e-Ticket would not show.
TEST(Unchecked, WithoutDgiDataTheRulesSaySo) {
  const Check c = xc::rules::checkRules(xmlOf(docOf(112)));
  ASSERT_TRUE(c.read);
  std::vector<std::string> unchecked;
  for (const Finding& f : c.findings) {
    EXPECT_EQ(f.severity, Severity::kUnchecked) << f.text();
    unchecked.push_back(f.field + " " + f.code);
  }
  // The whole list is compared, order included: a new rule that depends on outside data has to be
  // added here in the place where the check reports it.
  EXPECT_EQ(unchecked, (std::vector<std::string>{"A-C5 E05", "F-C3 E12", "G-C1 E03"}));
  // Rules left unchecked do not count as errors.
  EXPECT_EQ(c.errors(), 0u);
}

TEST(References, ANoteNamesACfeOfTheRecords) {
  const std::string note = xmlOf(docOf(112));
  Options o = todays();
  // The CFEs known are written as type, series and number with blanks between, the form in which a
  // finding names them. The note refers to 111 A 3.
  o.known = std::vector<std::string>{"111 A 3"};
  EXPECT_EQ(errorsOf(xc::rules::checkRules(note, o)).size(), 0u);
  // Giving a list turns the rule from unchecked into an error when the CFE is not on it: number 4
  // is known, number 3 is not.
  o.known = std::vector<std::string>{"111 A 4"};
  const Check c = xc::rules::checkRules(note, o);
  ASSERT_EQ(errorsOf(c).size(), 1u) << findingsText(c);
  EXPECT_EQ(errorsOf(c)[0].text(), "112 A 7: F-C3 Referencia 111 A 3, expected a CFE in DGI's records: E12");
}

TEST(Text, AFindingNamesTheCfeTheFieldTheValuesAndTheCode) {
  // The sum is 1000.00 + 100.00 + 50.00 + 220.00 + 10.00 = 1380.00, the figure the finding must
  // give as the formula's.
  const std::string cfe = replaced(xmlOf(docOf(111)), "<MntTotal>1380.00<", "<MntTotal>1700.00<");
  const Check c = xc::rules::checkRules(cfe, todays());
  std::vector<std::string> texts;
  for (const Finding& f : errorsOf(c)) texts.push_back(f.text());
  // Others may follow, since MntPagar still says 1380.00 against a total of 1700.00; the test
  // fixes the wording and place of the first alone.
  ASSERT_GE(texts.size(), 1u);
  EXPECT_EQ(texts[0], "111 A 7: A-C124 MntTotal 1700.00, DGI's formula gives 1380.00: E05");
}

TEST(Formulas, GrossPricesDiscountsAndTheLineFormula) {
  // Gross lines (MntBruto 1): the nets are the lines over (1 + rate), as DGI's own example writes them.
  Doc gross = docOf(101);
  // MntBruto 1 says the prices include IVA. xmlOf knows nothing of it and takes 122.00 as the net,
  // so it writes IVA of 26.84 and a total of 148.84.
  gross.idDocExtra = "<MntBruto>1</MntBruto><FmaPago>1</FmaPago>";
  gross.lines = {{3, 1, 12200}};
  std::string text = xmlOf(gross);
  // These replacements put in the figures of gross prices: 122.00 / 1.22 = 100.00 net, 22.00 of
  // IVA, and a total and amount to pay of 122.00, the price itself.
  text = replaced(text, "<MntNetoIVATasaBasica>122.00<", "<MntNetoIVATasaBasica>100.00<");
  text = replaced(text, "<MntIVATasaBasica>26.84<", "<MntIVATasaBasica>22.00<");
  text = replaced(text, "<MntTotal>148.84<", "<MntTotal>122.00<");
  text = replaced(text, "<MntPagar>148.84<", "<MntPagar>122.00<");
  EXPECT_TRUE(errorsOf(xc::rules::checkRules(text, todays())).empty()) << findingsText(xc::rules::checkRules(text, todays()));

  // A global discount on the basic-rate lines lowers their net (zone D).
  std::string discounted = replaced(xmlOf(docOf(111)), "</Detalle>",
                                    "</Detalle><DscRcgGlobal><DRG_Item><NroLinDR>1</NroLinDR><TpoMovDR>D</TpoMovDR>"
                                    "<TpoDR>1</TpoDR><GlosaDR>Pronto pago</GlosaDR><ValorDR>100.00</ValorDR>"
                                    "<IndFactDR>3</IndFactDR></DRG_Item></DscRcgGlobal>");
  // The totals are left as they were, so the net no longer fits: the lines give 1000.00, less the
  // discount of 100.00 on IndFact 3 is 900.00. The finding on the net has to come before those on
  // the amounts that depend on it, as element 0 is compared.
  Check c = xc::rules::checkRules(discounted, todays());
  ASSERT_FALSE(errorsOf(c).empty());
  EXPECT_EQ(errorsOf(c)[0].text(), "111 A 7: A-C117 MntNetoIVATasaBasica 1000.00, DGI's formula gives 900.00: E05");

  // The line formula is a warning: it does not fail the CFE.
  const std::string line = replaced(xmlOf(docOf(101)), "<MontoItem>1000.00<", "<MontoItem>1000.50<");
  // 2 x 500.00 is 1000.00, so a MontoItem of 1000.50 breaks the line formula. The net is raised
  // with it to keep the sum of the lines right, but the IVA and the total are not, so the test
  // looks for the B-C24 warning among the findings instead of asking for it alone.
  c = xc::rules::checkRules(replaced(line, "<MntNetoIVATasaBasica>1000.00<", "<MntNetoIVATasaBasica>1000.50<"), todays());
  bool warned = false;
  for (const Finding& f : c.findings) warned = warned || (f.field == "B-C24" && f.severity == Severity::kWarning);
  EXPECT_TRUE(warned) << findingsText(c);
}

// 220.03 is three cents from the 220.00 of the formula: reported with the default tolerance,
// accepted with 0.05. A tolerance that is not a number makes the check refuse to read the CFE,
// rather than fall back on the default.
TEST(Tolerance, IsASettingOfPesos) {
  const std::string cfe = replaced(xmlOf(docOf(101)), "<MntIVATasaBasica>220.00<", "<MntIVATasaBasica>220.03<");
  Options o = todays();
  // Asks about one field because the altered IVA also leaves the total three cents away from its
  // sum, and that finding is not the matter here.
  const auto mention = [](const Check& c, const char* field) {
    for (const Finding& f : c.findings)
      if (f.field == field) return true;
    return false;
  };
  EXPECT_TRUE(mention(xc::rules::checkRules(cfe, o), "A-C122"));
  o.tolerance = "0.05";
  EXPECT_FALSE(mention(xc::rules::checkRules(cfe, o), "A-C122"));
  o.tolerance = "cinco";
  EXPECT_FALSE(xc::rules::checkRules(cfe, o).read);
}

// No verdict is asked for these texts, just that the check returns and, when it could not read
// one, says why. The last entries carry figures at or past the limits of the numbers, which go
// through the products of quantity, price and rate.
TEST(OutsideInput, AnyTextGivesAResult) {
  const std::string right = xmlOf(docOf(111));
  const std::string texts[] = {"", "<", "not xml", "<CFE/>", "<CFE version=\"1.0\"/>", "<EnvioCFE/>",
                               "<CFE><eFact/></CFE>", "<CFE><eFact><Encabezado><IdDoc/></Encabezado></eFact></CFE>",
                               right.substr(0, right.size() / 2), replaced(right, "1380.00", "99999999999999999999999.99"),
                               replaced(right, "<Cantidad>2<", "<Cantidad>-99999999999999.999<"),
                               "<!DOCTYPE x [<!ENTITY e \"e\">]><CFE>&e;</CFE>",
                               // The largest amounts and rates that read, in every product.
                               replaced(replaced(replaced(xmlOf(docOf(101)), "<TpoMoneda>UYU</TpoMoneda>",
                                                          "<TpoMoneda>USD</TpoMoneda><TpoCambio>999999999999999.999</TpoCambio>"),
                                                 "<MntNoGrv>50.00<", "<MntNoGrv>9999999999999999.99<"),
                                        "<Cantidad>5<", "<Cantidad>999999999999999.999<")};
  for (const std::string& text : texts) {
    const Check c = xc::rules::checkRules(text, todays());
    EXPECT_TRUE(c.read || !c.why.empty());
  }
}

// The twelve CFEs of the issue that DGI rejects and that passed before: each
// is caught, with DGI's field and code.
TEST(TwelveCases, EachIsCaught) {
  // Holds the finished text of the CFE, where Broken holds a function to make it, as each case
  // here is for a single type.
  struct Case {
    const char* what;
    std::string cfe;
    const char* field;
    const char* code;
    Severity severity;
  };
  const std::string factura = xmlOf(docOf(111));
  const std::string ticket = xmlOf(docOf(101));
  // The row on MontoItem raises the quantity to 3 at 500.00 while the amount stays 1000.00, and
  // expects a warning. The last row takes the IVA out and lowers the total by the same 220.00,
  // from 1380.00 to 1160.00, so that the sum still holds and the missing IVA has to be noticed by
  // A-C122 itself.
  const Case cases[] = {
      {"MntTotal not the sum of its parts", replaced(factura, "<MntTotal>1380.00<", "<MntTotal>1400.00<"), "A-C124", "E05", Severity::kError},
      {"IVA not base x rate", replaced(factura, "<MntIVATasaBasica>220.00<", "<MntIVATasaBasica>200.00<"), "A-C122", "E05", Severity::kError},
      {"CantLinDet not the number of lines", replaced(factura, "<CantLinDet>3<", "<CantLinDet>2<"), "A-C126", "E05", Severity::kError},
      {"MontoItem not quantity x price - discount", replaced(factura, "<Cantidad>2</Cantidad><UniMed>u</UniMed><PrecioUnitario>500.00", "<Cantidad>3</Cantidad><UniMed>u</UniMed><PrecioUnitario>500.00"), "B-C24", "E05", Severity::kWarning},
      {"an e-Ticket over the UI threshold without the receptor", ticketOf(40000, false), "A-C60", "E05", Severity::kError},
      {"an e-Factura without the receptor", replaced(factura, kReceptorRuc, ""), "A-C60", "E05", Severity::kError},
      {"an e-Remito without the receptor", replaced(xmlOf(docOf(181)), kReceptorRuc, ""), "A-C60", "E05", Severity::kError},
      {"a note of e-Factura without its reference", removed(xmlOf(docOf(112)), "Referencia"), "F", "E05", Severity::kError},
      {"FchEmis 120 days ahead", replaced(ticket, "<FchEmis>" + today(), "<FchEmis>" + today(120)), "A-C5", "E05", Severity::kError},
      {"TpoCambio given for UYU", replaced(ticket, "<TpoMoneda>UYU</TpoMoneda>", "<TpoMoneda>UYU</TpoMoneda><TpoCambio>40.000</TpoCambio>"), "A-C111", "E10", Severity::kError},
      {"USD without TpoCambio", replaced(ticket, "<TpoMoneda>UYU<", "<TpoMoneda>USD<"), "A-C111", "E10", Severity::kError},
      {"IVA left out on a taxed base", replaced(replaced(factura, "<MntIVATasaBasica>220.00</MntIVATasaBasica>", ""), "<MntTotal>1380.00<", "<MntTotal>1160.00<"), "A-C122", "E05", Severity::kError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.cfe.find("not in the CFE]"), std::string::npos);
    const Check check = xc::rules::checkRules(c.cfe, todays());
    // Other findings are allowed beside the expected one; that no unrelated rule speaks is asked
    // in BrokenCfes.
    bool caught = false;
    for (const Finding& f : check.findings)
      caught = caught || (f.field == c.field && f.code == c.code && f.severity == c.severity);
    EXPECT_TRUE(caught) << findingsText(check);
    // An error must also show in the count errors() gives. A warning asks nothing of it.
    EXPECT_TRUE(c.severity != Severity::kError || check.errors() >= 1u);
  }
}

// The markup the rules read: XML's entities replaced, CDATA taken as text,
// what is not well formed refused in words; every cut of a right CFE gives a
// result.
TEST(OutsideInput, TheMarkupIsReadAsXmlWritesIt) {
  // The three replacements write the same values in other ways: the total as CDATA, "&amp;" and a
  // decimal reference in a name, and the first digit of the rate 22 as "&#x32;". Read as XML the
  // CFE is still right, so the total and the rate have to reach the formulas as 1380.00 and 22.
  std::string right = replaced(xmlOf(docOf(111)), "<MntTotal>1380.00<", "<MntTotal><![CDATA[1380.00]]><");
  right = replaced(right, "<RznSocRecep>Cliente S.A.<", "<RznSocRecep>Cliente &amp; C&#237;a.<");
  right = replaced(right, "<IVATasaBasica>22<", "<IVATasaBasica>&#x32;2<");
  Check c = xc::rules::checkRules(right, todays());
  ASSERT_TRUE(c.read) << c.why;
  EXPECT_TRUE(errorsOf(c).empty()) << findingsText(c);
  // Each text is paired with the exact reason that follows "not XML: ", so a change of wording in
  // the reader has to be made here too. Where a text has more than one thing wrong, the pair also
  // fixes which is told first: "<CFE><!-- </CFE>" is a comment left open, not an element left
  // open.
  const std::pair<std::string, std::string> refused[] = {
      {"<CFE version=\"1.0\"><eFact>", "elements left open at the end"},
      {"<CFE></eFact></CFE>", "the end tag of eFact closes no element open"},
      {"<CFE/><CFE/>", "a second element beside the root"},
      {"<CFE>&nbsp;</CFE>", "an entity XML does not define"},
      {"<!DOCTYPE CFE><CFE/>", "a document type declaration"},
      {"<CFE a=\"<\"/>", "a '<' in an attribute's value"},
      {"<CFE><!-- </CFE>", "a comment left open"},
      {"texto<CFE/>", "text outside the root element"},
      {std::string(100, '<'), "a tag without a name"},
  };
  for (const auto& [text, why] : refused) {
    c = xc::rules::checkRules(text, todays());
    EXPECT_FALSE(c.read) << text;
    EXPECT_EQ(c.why, "not XML: " + why) << text;
  }
  std::string deep;
  // 100 elements go past the limit of 64. They are also never closed, so the reason expected shows
  // that the depth is checked while reading and not at the end.
  for (int k = 0; k < 100; ++k) deep += "<a>";
  EXPECT_EQ(xc::rules::checkRules(deep, todays()).why, "not XML: elements nested deeper than 64");
  const std::string whole = xmlOf(docOf(112));
  // `cut` stops short of the full size, so each text tried is a proper beginning of the CFE, the
  // empty one included. Without its last character the root's end tag is incomplete, so each must
  // be refused with a reason.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const Check part = xc::rules::checkRules(whole.substr(0, cut), todays());
    EXPECT_TRUE(!part.read && !part.why.empty()) << cut;
  }
}

TEST(OutsideInput, Latin1ValuesAreShownInUtf8) {
  // The byte D1 is Ñ in ISO-8859-1, and UTF-8 writes it as the two bytes C3 91. A series with that
  // letter breaks A-C3, whose finding must show it converted. The declaration put in front tells
  // the reader which encoding the bytes are in.
  const std::string cfe = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" +
                          replaced(xmlOf(docOf(101)), "<Serie>A</Serie><Nro>", "<Serie>\xD1</Serie><Nro>");
  const Check c = xc::rules::checkRules(cfe, todays());
  bool shown = false;
  for (const Finding& f : c.findings) shown = shown || (f.field == "A-C3" && f.found == "\xC3\x91");
  EXPECT_TRUE(shown) << findingsText(c);
}

TEST(DgiExamples, PassEveryRuleOnTheirOwnDay) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string envelope = xctest::dgiSample("Sob_219999830019_Ej_Mod_19072016.xml");
  Options options;
  // DGI's clock as it stood when the examples were signed.
  options.now = *xc::parseDateTime("2016-07-19T15:56:20-03:00");
  const Check c = xc::rules::checkRules(envelope, options);
  ASSERT_TRUE(c.read) << c.why;
  // The check takes an envelope as well as a single CFE. Counting what it read matters here, since
  // an envelope in which no CFE was found would have no errors either.
  EXPECT_EQ(c.cfes, 8u);
  EXPECT_TRUE(errorsOf(c).empty()) << findingsText(c);
}

}  // namespace
