// Random invoices of every CFE type (seeded, the same on every run) compose
// into CFEs in canonical form that validate against DGI's schema with
// xmllint, hold every formula of zone A on their written values, and sign
// and verify.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "checkers.h"
#include "compose/compose.h"
#include "compose_support.h"
#include "dgi_material.h"
#include "formats/report.h"
#include "pki/text_codec.h"
#include "platform/files.h"
#include "rules/rules.h"
#include "signing/cfe_signature.h"
#include "signing/signing_fixture.h"
#include "xml/canonical.h"

namespace {

// Amounts are exact integers. A quantity in thousandths times a price in millionths can reach
// about 10^19, more than a signed 64-bit integer holds. __extension__ keeps pedantic builds from
// warning about the non-standard type.
__extension__ typedef __int128 Wide;

using xc::compose::Element;
using xctest::InvoiceLine;
using xctest::InvoiceData;

// Each 2xx type is the 1xx type plus 100 and shares its rules here. The order matters, since one
// generator runs through the whole list: adding or moving a type changes the invoices of the types
// after it.
constexpr int kEveryType[] = {101, 102, 103, 111, 112, 113, 121, 122, 123, 124, 131, 132, 133, 141, 142, 143, 151,
                              152, 153, 181, 182, 201, 202, 203, 211, 212, 213, 221, 222, 223, 224, 231, 232, 233,
                              241, 242, 243, 251, 252, 253, 281, 282};

// Every draw advances the one engine, so an extra or reordered call changes all the invoices that
// follow. The standard fixes the output of mt19937 but not that of uniform_int_distribution, so a
// seed repeats its invoices only with the same standard library.
class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}
  // Both ends are included, and lo must not exceed hi.
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  // decimal gives a decimal text of up to `whole` digits and `fraction` decimals.
  std::string decimal(int whole, int fraction) {
    std::string text = std::to_string(between(0, 1) ? between(1, 9) : between(0, whole > 3 ? 999 : 9));
    // Each further digit has one chance in three and the loop stops at the first miss, so short
    // numbers are the most common.
    for (int k = 1; k < whole && between(0, 2) == 0; ++k) text += std::to_string(between(0, 9));
    const int digits = between(0, fraction);
    if (digits > 0) {
      text += '.';
      for (int k = 0; k < digits; ++k) text += std::to_string(between(0, 9));
    }
    // Only the bare text "0" is replaced; a zero written with decimals, such as "0.0", stays.
    if (text == "0") text = "1";
    return text;
  }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    // The list must not be empty, or the range would be 0 to -1. A value listed twice is drawn
    // twice as often, which the indicator lists below use as weights.
    return from[static_cast<std::size_t>(between(0, static_cast<int>(from.size()) - 1))];
  }

 private:
  std::mt19937 engine_;
};

// randomInvoice gives an invoice of the type, valid by DGI's rules.
InvoiceData randomInvoice(int tipo, Random& r) {
  // Folds 2xx types onto their 1xx twins, so 211 follows the branches of 111, while data.tipo
  // keeps the real number.
  const int kind = tipo >= 200 ? tipo - 100 : tipo;
  InvoiceData data;
  data.tipo = tipo;
  std::vector<int> indicators;
  bool discounts = true;
  if (kind <= 103 || (kind >= 111 && kind <= 113) || (kind >= 131 && kind <= 143)) {
    indicators = {1, 2, 3, 3, 5, 6, 7, 10, 11, 12, 16};
    data.receptor = kind < 111 || (kind >= 131 && kind <= 133) ? "person" : "domestic";
    if (r.between(0, 2) == 0) data.idDoc = "\"MntBruto\":1";
    // Collections on the issuer's own account take non-billable lines only (not on notes).
    if (kind % 10 == 1 && r.between(0, 5) == 0) data.idDoc = "\"IndCobPropia\":1", indicators = {6, 6, 7};
  } else if (kind >= 121 && kind <= 123) {
    indicators = {10, 10, 6};
    data.receptor = "foreign";
  } else if (kind == 124) {
    // Indicator 0 is the slot expectZoneAFormulas gives to a line with no IndFact. Indicator 8
    // counts as negative in the total of this type.
    indicators = {0, 0, 5, 8};
    data.receptor = "foreign";
    discounts = false;
  } else if (kind >= 151) {
    indicators = kind == 181 ? std::vector<int>{0} : kind == 182 ? std::vector<int>{0} : std::vector<int>{5, 6, 12, 13, 13};
    data.receptor = kind >= 181 ? "domestic" : "person";
    discounts = kind < 181;
  }
  if (kind != 181 && kind != 182 && r.between(0, 1) == 0)
    data.totales = "\"TpoMoneda\":\"USD\",\"TpoCambio\":\"" + r.decimal(2, 3) + "\"";
  // At least one line is needed, because the global surcharge below reads lines[0].
  const int lines = r.between(1, 6);
  for (int k = 0; k < lines; ++k) {
    InvoiceLine line;
    line.indFact = r.pick(indicators);
    line.quantity = r.decimal(3, 3);
    line.price = line.indFact == 5 ? "0" : r.decimal(5, 6);  // DGI's B-C11: a free delivery's price is 0
    // The negative lines (IndFact 7, 8) stay below the others.
    if (line.indFact == 7 || line.indFact == 8) line.quantity = "0.001", line.price = "1";
    // With one whole digit the percentage stays below 10, so the discount cannot exceed the line's
    // amount.
    if (discounts && kind < 181 && r.between(0, 3) == 0) line.extra = "\"DescuentoPct\":\"" + r.decimal(1, 3) + "\"";
    if (discounts && kind < 181 && r.between(0, 5) == 0)
      line.extra += std::string(line.extra.empty() ? "" : ",") + "\"RecargoPct\":\"" + r.decimal(1, 2) + "\"";
    // Type 182 carries a retention on every line; the types below 151 with a "person" receiver
    // carry one on about a line in five.
    if (kind == 182 || (data.receptor == "person" && kind < 151 && r.between(0, 4) == 0)) {
      // The prefix decides the total: 2181 adds to the fiscal credits and any other code to the
      // retained amount, as expectZoneAFormulas splits them.
      const std::string code = r.between(0, 1) ? "2183165" : "2181001";
      line.extra += std::string(line.extra.empty() ? "" : ",") + "\"RetencPercep\":{\"CodRet\":\"" + code +
                    "\",\"Tasa\":\"" + r.decimal(2, 3) + "\",\"MntSujetoaRet\":\"" + r.decimal(4, 2) + "\"}";
      // The trailing comma is sound because RetencPercep has just been added, so extra is not
      // empty here.
      if (kind < 151) line.extra = "\"IndAgenteResp\":\"R\"," + line.extra;
    }
    data.lines.push_back(line);
  }
  // Informative subtotals on any type, means of payment where the type has them.
  const auto addZone = [&data](const std::string& zone) { data.zones += (data.zones.empty() ? "" : ",") + zone; };
  if (r.between(0, 3) == 0) addZone("\"SubTotInfo\":{\"STI_Item\":[{\"GlosaSTI\":\"Subtotal\",\"ValSubtotSTI\":\"" +
                                    r.decimal(3, 2) + "\"}]}");
  if (kind < 124 || (kind >= 131 && kind <= 153)) {
    if (r.between(0, 3) == 0)
      addZone("\"MediosPago\":{\"MedioPago\":[{\"GlosaMP\":\"Efectivo\",\"ValorPago\":\"" + r.decimal(3, 2) +
              "\"},{\"GlosaMP\":\"Tarjeta\",\"ValorPago\":\"" + r.decimal(3, 2) + "\"}]}");
  }
  if (discounts && kind < 181 && r.between(0, 2) == 0) {
    // A small global surcharge on the first line's indicator (a free line's: the non-billable).
    const int indicator = data.lines[0].indFact == 5 ? 6 : data.lines[0].indFact;
    addZone("\"DscRcgGlobal\":{\"DRG_Item\":[{\"TpoMovDR\":\"R\",\"TpoDR\":1,\"GlosaDR\":\"Flete\",\"ValorDR\":\"" +
            r.decimal(1, 2) + "\",\"IndFactDR\":" + std::to_string(indicator) + "}]}");
  }
  return data;
}

Wide units(const Element& e, std::string_view name, int scale = 2) {
  // Gives the value as an integer at the scale, so "12.5" at scale 2 is 1250. An absent or empty
  // element counts as 0, which lets the formulas name amounts a type does not write; a text that
  // does not parse gives -1.
  return xc::formats::parseDecimal(e.childText(name).empty() ? "0" : e.childText(name), scale, 999999999999999999).value_or(-1);
}

Wide roundHalfAway(Wide n, Wide d) {
  // Division truncates toward zero, so the remainder has the sign of n and decides the last step:
  // 5/10 gives 1 and -5/10 gives -1. d must be positive.
  const Wide q = n / d;
  const Wide r = n % d;
  return q + (2 * (r < 0 ? -r : r) >= d ? (n < 0 ? -1 : 1) : 0);
}

// expectZoneAFormulas checks DGI's (*) formulas on the written values alone.
void expectZoneAFormulas(const Element& doc) {
  // Encabezado, Totales, IdDoc and Detalle must be present, as their pointers are used unchecked.
  const Element& enc = *doc.child("Encabezado");
  const Element& tot = *enc.child("Totales");
  const Element& id = *enc.child("IdDoc");
  const int tipo = std::stoi(id.childText("TipoCFE")) % 100 + 100;
  const bool gross = id.childText("MntBruto") == "1";
  // Sums in cents, indexed by IndFact from 0 to 17.
  Wide byInd[18] = {};
  long long lines = 0;
  for (const Element& item : doc.child("Detalle")->children) {
    ++lines;
    EXPECT_EQ(item.childText("NroLinDet"), std::to_string(lines));
    const int ind = item.childText("IndFact").empty() ? 0 : std::stoi(item.childText("IndFact"));
    // The line has already been counted, so CantLinDet includes items without an amount.
    if (item.child("MontoItem") == nullptr) continue;
    // Thousandths times millionths are 10^-9 units, so 10^7 brings them to cents: 2.5 at 10.10 is
    // 2500 * 10100000 / 10^7 = 2525, or 25.25. The discount and surcharge are the written, already
    // rounded amounts.
    Wide expected = roundHalfAway(units(item, "Cantidad", 3) * units(item, "PrecioUnitario", 6), 10000000) -
                    units(item, "DescuentoMonto") + units(item, "RecargoMnt");
    if (ind == 5) expected = 0;
    EXPECT_EQ(units(item, "MontoItem"), expected) << "B-C24, line " << lines;
    byInd[ind] += units(item, "MontoItem");
  }
  // Must run before the totals are compared, since they include the global movements. Only "D"
  // subtracts.
  if (const Element* d = doc.child("DscRcgGlobal"))
    for (const Element& g : d->children)
      byInd[std::stoi(g.childText("IndFactDR"))] += (g.childText("TpoMovDR") == "D" ? -1 : 1) * units(g, "ValorDR");
  EXPECT_EQ(units(tot, "CantLinDet", 0), lines) << "A-C126";
  if (tipo == 181) return;
  Wide retained = 0, credits = 0;
  for (const Element& c : tot.children)
    if (c.name == "RetencPercep") (c.childText("CodRet").rfind("2181", 0) == 0 ? credits : retained) += units(c, "ValRetPerc");
  EXPECT_EQ(units(tot, "MntTotRetenido"), retained) << "A-C125";
  if (tipo == 182) {
    EXPECT_EQ(units(tot, "MntTotCredFisc"), credits) << "A-C125.1";
    return;
  }
  const Wide total = units(tot, "MntTotal");
  if (tipo >= 121 && tipo <= 124) {
    Wide all = 0;
    for (Wide v : byInd) all += v;
    // The sum of all slots has indicator 8 as positive, so taking it away twice makes it negative:
    // 100 plus an 8-line of 30 gives 130 - 60 = 70.
    EXPECT_EQ(units(tot, "MntExpoyAsim"), tipo == 124 ? all - 2 * byInd[8] : byInd[10]) << "A-C113";
    EXPECT_EQ(total, units(tot, "MntExpoyAsim")) << "A-C124";
  } else if (tipo >= 151 && tipo <= 153) {
    EXPECT_EQ(units(tot, "MntNoGrv"), byInd[13] + byInd[14] + byInd[15] + byInd[17]) << "A-C112";
    EXPECT_EQ(units(tot, "MntIVaenSusp"), byInd[12]) << "A-C115";
    EXPECT_EQ(total, units(tot, "MntNoGrv") + units(tot, "MntIVaenSusp")) << "A-C124";
  } else {
    EXPECT_EQ(units(tot, "MntNoGrv"), byInd[1] + byInd[16]) << "A-C112";
    EXPECT_EQ(units(tot, "MntExpoyAsim"), byInd[10]) << "A-C113";
    EXPECT_EQ(units(tot, "MntImpuestoPerc"), byInd[11]) << "A-C114";
    EXPECT_EQ(units(tot, "MntIVaenSusp"), byInd[12]) << "A-C115";
    // Rates are read in thousandths of a percent, so 22 percent is 22000 and 100000 stands for the
    // whole.
    const Wide rateMin = units(tot, "IVATasaMin", 3), rateBasic = units(tot, "IVATasaBasica", 3);
    if (gross) {
      // The net and its IVA (the net times the rate) come within a cent of the gross lines.
      EXPECT_LE(std::abs(static_cast<long long>(units(tot, "MntNetoIvaTasaMin") + units(tot, "MntIVATasaMin") - byInd[2])), 1)
          << "A-C116 gross";
      EXPECT_LE(
          std::abs(static_cast<long long>(units(tot, "MntNetoIVATasaBasica") + units(tot, "MntIVATasaBasica") - byInd[3])), 1)
          << "A-C117 gross";
      // At 22 percent a gross 122.00 gives 12200 * 100000 / 122000 = 10000, a net of 100.00. A
      // gross 0.03 gives a net of 0.02 and a tax of 0.00, which is why the sums above allow a
      // cent.
      EXPECT_EQ(units(tot, "MntNetoIvaTasaMin"), roundHalfAway(byInd[2] * 100000, 100000 + rateMin)) << "A-C116";
      EXPECT_EQ(units(tot, "MntNetoIVATasaBasica"), roundHalfAway(byInd[3] * 100000, 100000 + rateBasic)) << "A-C117";
      EXPECT_EQ(units(tot, "MntIVATasaMin"), roundHalfAway(units(tot, "MntNetoIvaTasaMin") * rateMin, 100000)) << "A-C121";
      EXPECT_EQ(units(tot, "MntIVATasaBasica"), roundHalfAway(units(tot, "MntNetoIVATasaBasica") * rateBasic, 100000))
          << "A-C122";
    } else {
      EXPECT_EQ(units(tot, "MntNetoIvaTasaMin"), byInd[2]) << "A-C116";
      EXPECT_EQ(units(tot, "MntNetoIVATasaBasica"), byInd[3]) << "A-C117";
      // The tax is rounded once on the net total, not line by line.
      EXPECT_EQ(units(tot, "MntIVATasaMin"), roundHalfAway(units(tot, "MntNetoIvaTasaMin") * rateMin, 100000)) << "A-C121";
      EXPECT_EQ(units(tot, "MntIVATasaBasica"), roundHalfAway(units(tot, "MntNetoIVATasaBasica") * rateBasic, 100000))
          << "A-C122";
    }
    Wide sum = 0;
    for (const char* name : {"MntNoGrv", "MntExpoyAsim", "MntImpuestoPerc", "MntIVaenSusp", "MntNetoIvaTasaMin",
                             "MntNetoIVATasaBasica", "MntNetoIVAOtra", "MntIVATasaMin", "MntIVATasaBasica", "MntIVAOtra"})
      sum += units(tot, name);
    EXPECT_EQ(total, sum) << "A-C124";
    EXPECT_EQ(units(tot, "MntTotCredFisc"), credits) << "A-C125.1";
  }
  if (tipo == 124) return;
  EXPECT_EQ(units(tot, "MontoNF"), byInd[6] - byInd[7]) << "A-C129";
  // Retentions are added to the amount to pay except on types 121 to 123. Fiscal credits are left
  // out.
  const Wide pay = total + (tipo >= 121 && tipo <= 123 ? 0 : retained) + units(tot, "MontoNF");
  EXPECT_EQ(units(tot, "MntPagar"), pay) << "A-C130";
}

class ComposeProperty : public SigningTest {};

// The canonical signer signs a composed CFE as it stands, without reading it,
// and byte for byte as the reading path signs it: the same CFE with a comment
// (which the canonical form drops) takes that path.
TEST_F(ComposeProperty, ComposedCfesPassThroughTheCanonicalSignerAsTheReadingPathSignsThem) {
  Random random(20270106);
  for (int tipo : kEveryType) {
    for (int round = 0; round < 4; ++round) {
      const xc::compose::Composed out = xc::compose::composeText(xctest::invoiceJson(randomInvoice(tipo, random)));
      ASSERT_TRUE(out.ok()) << (out.errors.empty() ? "" : out.errors[0]);
      // The composed text is Latin-1, while the canonical form is checked in UTF-8.
      EXPECT_TRUE(xc::isCanonicalXml(xc::pki::latin1ToUtf8(out.cfe))) << out.cfe;
      const std::string passed = xc::xCryptoSignCanonical(1, out.cfe, "CFE", 0);
      ASSERT_FALSE(passed.empty()) << xc::lastSigningError();
      std::string commented = out.cfe;
      const size_t start = commented.find("<CFE");
      ASSERT_NE(start, std::string::npos);
      // The comment goes just after the opening tag, inside the signed element.
      commented.insert(commented.find('>', start) + 1, "<!-- read, not passed through -->");
      EXPECT_EQ(xc::xCryptoSignCanonical(1, commented, "CFE", 0), passed) << tipo;
    }
  }
}

TEST_F(ComposeProperty, RandomInvoicesOfEveryTypeValidateHoldTheFormulasAndSign) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  Random random(20270105);
  int composed = 0;
  for (int tipo : kEveryType) {
    for (int round = 0; round < 3; ++round) {
      const InvoiceData data = randomInvoice(tipo, random);
      const std::string json = xctest::invoiceJson(data);
      // Prints the invoice's JSON with any failure in this round, so the case can be replayed.
      SCOPED_TRACE(json);
      const xc::compose::Composed out = xc::compose::composeText(json);
      ASSERT_TRUE(out.ok()) << (out.errors.empty() ? "" : out.errors[0]);
      expectZoneAFormulas(xctest::written(out.cfe));
      // DGI's content rules, written on their own, find nothing to refuse.
      xc::rules::Options at;
      at.now = std::time(nullptr);
      const xc::rules::Check check = xc::rules::checkRules(out.cfe, at);
      // Comes before the findings, because a document that was not read could show an empty list
      // and seem to pass.
      ASSERT_TRUE(check.read) << check.why;
      for (const xc::rules::Finding& f : check.findings)
        EXPECT_NE(f.severity, xc::rules::Severity::kError) << f.text();
      const std::string utf8 = xc::pki::latin1ToUtf8(out.cfe);
      EXPECT_EQ(xc::canonicalXml(utf8).value_or(""), utf8) << "not in canonical form";
      const std::string signedCfe = xc::xCryptoSign(1, out.cfe, "CFE", 1);
      ASSERT_FALSE(signedCfe.empty());
      // The same name serves every round, so each signed CFE overwrites the last.
      const std::string file = scratch.file("cfe.xml");
      ASSERT_TRUE(xc::platform::writeFileAtomic(file, signedCfe));
      const std::string command = "xmllint --noout --nonet --schema " + xctest::dgiSchemas() + "/CFEDGI.xsd " + file +
                                  " >" + scratch.file("xmllint.log") + " 2>&1";
      // Anything but exit status 0 fails, including a missing xmllint; the log then shows the
      // reason.
      EXPECT_EQ(std::system(command.c_str()), 0)
          << xc::readstringfromfile(scratch.file("xmllint.log")) << "\n" << signedCfe;
      std::string log;
      EXPECT_TRUE(xctest::xmlsecVerify(signedCfe, trustCa(), &log)) << log;
      ++composed;
    }
  }
  // 42 types by 3 rounds make 126.
  EXPECT_EQ(composed, 3 * static_cast<int>(std::size(kEveryType)));
}

}  // namespace
