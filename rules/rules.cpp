// DGI's content rules of a CFE, one table of them.

#include "rules/rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/date_time.h"
#include "formats/report.h"
#include "platform/settings.h"
#include "rules/markup.h"

namespace xc::rules {
// Checks CFEs against one table of rules and reports each departure as a Finding. checkRules reads
// the tolerance and UI settings, scans the text into a Markup and hands each CFE to checkOne,
// which first sums the lines by billing indicator and then walks kRules in order. For each row the
// obligation of the CFE's type is judged before the row's own check, and both append to the same
// list of findings. Amounts are scaled integers and their products 128 bits wide, so comparisons
// are exact and the tolerance is the only slack.
inline namespace v1 {

namespace {

using detail::children;
using detail::Element;
using detail::firstChild;
// Products such as quantity by price, or a net by an exchange rate, can pass 64 bits.
// __extension__ keeps the compiler from warning about a type outside the standard.
__extension__ using Wide = __int128;

// The columns of DGI's obligation tables, in their order.
enum Col { kTck, kTckNote, kFact, kFactNote, kRem, kResg, kFExp, kFExpNote, kRemExp, kBol, kBolNote, kCols };

// DGI's CFE types (table A), each with its column and its document element.
// A contingency type (2xx) is its CFE type's (1xx).
struct TypeRow {
  // The code as 1xx; typeRow brings a contingency type down to it before searching, so the table
  // needs no 2xx rows.
  int code;
  Col col;
  std::string_view element;
};
constexpr TypeRow kTypes[] = {
    {101, kTck, "eTck"},       {102, kTckNote, "eTck"},      {103, kTckNote, "eTck"},
    {111, kFact, "eFact"},     {112, kFactNote, "eFact"},    {113, kFactNote, "eFact"},
    {121, kFExp, "eFact_Exp"}, {122, kFExpNote, "eFact_Exp"}, {123, kFExpNote, "eFact_Exp"},
    {124, kRemExp, "eRem_Exp"}, {131, kTck, "eTck"},         {132, kTckNote, "eTck"},
    {133, kTckNote, "eTck"},   {141, kFact, "eFact"},        {142, kFactNote, "eFact"},
    {143, kFactNote, "eFact"}, {151, kBol, "eBoleta"},       {152, kBolNote, "eBoleta"},
    {153, kBolNote, "eBoleta"}, {181, kRem, "eRem"},         {182, kResg, "eResg"},
};
// The contingency types DGI lists (table A).
constexpr int kContingencyTypes[] = {201, 202, 203, 211, 212, 213, 221, 222, 223, 224, 231, 232, 233,
                                     241, 242, 243, 251, 252, 253, 281, 282};

// DGI's currencies (table D) and IVA rates (table B, in thousandths of a percent).
constexpr std::string_view kCurrencies[] = {"ARS", "BRL", "CAD", "CLP", "CNY", "COP", "EUR", "JPY", "MXN",
                                            "PYG", "PEN", "USD", "UYU", "VEF", "UYI", "UYR"};
constexpr std::int64_t kRateMin = 10000;    // 10,000 %
constexpr std::int64_t kRateBasic = 22000;  // 22,000 %
constexpr std::string_view kModVenta[] = {"1", "2", "3", "4", "80", "90", "91", "99"};
constexpr std::string_view kNeighbourCountries[] = {"AR", "BR", "CL", "PY"};

constexpr std::int64_t kMaxAmount = 999999999999999999;  // 15 digits and 2 decimals, and some

// --- The CFE as read ---------------------------------------------------------------------

struct Cfe {
  // The parts of one CFE, as pointers into the Markup, which must outlive this struct. A missing
  // part is null, which the lookups take as having no children, so the checks read through it
  // without a test.
  const Element* root = nullptr;
  const Element* typed = nullptr;
  const Element* idDoc = nullptr;
  const Element* emisor = nullptr;
  const Element* receptor = nullptr;
  const Element* totales = nullptr;
  const Element* detalle = nullptr;
  // The outer Referencia of the CFE; the single references are children of it with the same name,
  // hence the second lookup by "Referencia" in the checks.
  const Element* referencias = nullptr;
  const Element* caeData = nullptr;
  std::vector<const Element*> items;
  std::vector<const Element*> globals;  // DscRcgGlobal/DRG_Item
  int type = 0;
  const TypeRow* row = nullptr;  // no value: a type DGI does not list
  std::string label;             // "111 A 7"
  std::string tipoText;
};

// Whether the CFE being checked is written in Latin-1 (its texts shown are
// made UTF-8).
thread_local bool tLatin1 = false;

std::string textStr(const Element* e) { return std::string(detail::textOf(e)); }
std::string childStr(const Element* parent, std::string_view name) { return std::string(detail::childText(parent, name)); }

// oneLine makes a value found one line of at most `max` bytes to show: control
// characters as blanks, Latin-1 as UTF-8, cut at a character's boundary.
std::string oneLine(std::string_view text, std::size_t max) {
  // The limit is tested before each character is added, so a text that just fits is left whole and
  // only a longer one gets "...", which comes on top of max.
  std::string out;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (out.size() >= max) {
      while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
      // The loop above removed the continuation bytes of the last character and this removes its
      // lead byte, so a cut never leaves half a character. A last character of several bytes that
      // was complete goes too.
      if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
      return out + "...";
    }
    // The bytes are taken one by one, which works for Latin-1 because each is a whole character:
    // 0xE9 becomes 0xC3 0xA9. UTF-8 input goes through unchanged in the last branch.
    if (b < 0x20 || b == 0x7F) out += ' ';
    else if (b >= 0x80 && tLatin1) out += static_cast<char>(0xC0 | (b >> 6)), out += static_cast<char>(0x80 | (b & 0x3F));
    else out += ch;
  }
  return out;
}

bool has(const Element* parent, std::string_view name) { return firstChild(parent, name) != nullptr; }

// Gives the value in units of 10^-scale: "1618.00" at scale 2 is 161800. No value means absent or
// unreadable alike; a check that must tell them apart looks the element up itself.
std::optional<std::int64_t> decimalOf(const Element* parent, std::string_view name, int scale) {
  const Element* c = firstChild(parent, name);
  if (c == nullptr) return std::nullopt;
  return formats::parseDecimal(textStr(c), scale, kMaxAmount);
}

// An unreadable amount counts as zero just as an absent one does, so a formula that expects more
// than zero still reports it.
std::int64_t amountOr0(const Element* parent, std::string_view name) { return decimalOf(parent, name, 2).value_or(0); }

// cents writes hundredths with two decimals: "1618.00", "-0.05".
std::string cents(Wide v) {
  // The sign is taken off first because integer division drops it below one unit: -5 / 100 is 0,
  // and "-0.05" would lose its minus.
  const bool negative = v < 0;
  if (negative) v = -v;
  const auto whole = static_cast<unsigned long long>(v / 100);
  const auto part = static_cast<unsigned>(v % 100);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%02u", negative ? "-" : "", whole, part);
  return buf;
}

// An exact value num/den in hundredths (den > 0).
struct Exact {
  // Keeps a quotient as a fraction, so that dividing by 1.22, say, loses nothing before the
  // comparison. The functions below multiply by den and rely on it being above zero.
  Wide num = 0;
  Wide den = 1;
};

// Rounds half away from zero, by adding half the denominator with the value's sign: 5/2 gives (10
// + 2) / 4 = 3, and -5/2 gives -3. It serves only the text of a finding; the verdict comes from
// near.
Wide roundedCents(const Exact& e) {
  const Wide twice = 2 * e.num + (e.num < 0 ? -e.den : e.den);
  return twice / (2 * e.den);
}

Wide absWide(Wide v) { return v < 0 ? -v : v; }

// near tells whether a written amount lies within half a cent plus the
// tolerance of the exact value.
bool near(std::int64_t found, const Exact& e, std::int64_t tolerance) {
  // Both sides are multiplied by 2 * den, so no division rounds anything. With tolerance 0 and the
  // exact value 1000/3, a written 333 gives 2 <= 3 and passes, while 334 gives 4 and fails. An
  // exact half accepts both neighbours: for 5/2, 2 and 3 both pass.
  return 2 * absWide(Wide(found) * e.den - e.num) <= e.den * (1 + 2 * Wide(tolerance));
}

// --- The check's context ---------------------------------------------------------------------

struct Rule;

// The state of one CFE's check. checkOne fills it by position, so the first five members must keep
// their order, and it completes the sums below before the first rule runs.
struct Ctx {
  const Cfe& cfe;
  const Options& options;
  std::int64_t tolerance = 0;    // hundredths
  // The threshold and the value of the unit have 4 decimals each, so their product has 8. To
  // compare with netInPesos, which has 5, multiply that by 1000.
  Wide uiLimit = 0;              // the threshold in pesos, 10^-8 units
  std::vector<Finding>& findings;
  // The sums of DGI's formulas by billing indicator (B-C4 and D-C7, 0 to 17):
  // the items' amounts less the global discounts plus the global surcharges.
  Wide byIndicator[18] = {};
  // The items' amounts alone, without the global discounts and surcharges; the export formula of
  // type 124 is the one that reads them.
  Wide itemsByIndicator[18] = {};
  Wide allItems = 0;

  // Const although it adds a finding: findings is a reference, and constness does not reach what
  // it refers to.
  void add(const Rule& r, std::string found, std::string expected, Severity s = Severity::kError) const;
  void addCode(const Rule& r, std::string_view code, std::string found, std::string expected,
               Severity s = Severity::kError) const;
};

using CheckFn = void (*)(Ctx&, const Rule&);

// Where a field is written.
enum class Zone { kNone, kIdDoc, kEmisor, kReceptor, kTotales, kItem, kReferences };

// One of DGI's rules. obligations: DGI's column per type (0 must not appear,
// 1 required, else conditional) for the field, checked before `check`; empty
// when the row states none.
struct Rule {
  std::string_view field;
  int page;
  // The element's name as well as the label in a finding: formula, checkRate and checkObligation
  // look the field up by it, so it must match the markup exactly, capitals included.
  std::string_view name;
  Zone zone;
  // One character per Col, in that order, 11 in all. ModVenta's "22220012100" has 1 at position 6
  // (kFExp), so it is required on an export e-Factura, and 0 at position 4 (kRem), so it must be
  // absent from an e-Remito.
  std::string_view obligations;
  std::string_view what;
  std::string_view code;
  // Turns the row's errors into warnings, which Check::errors does not count.
  bool warning;
  CheckFn check;
};

void Ctx::add(const Rule& r, std::string found, std::string expected, Severity s) const {
  addCode(r, r.code, std::move(found), std::move(expected), s);
}

// Takes the code apart from the row because checkCae reports several codes from a single row; the
// other checks go through add with the row's own code.
void Ctx::addCode(const Rule& r, std::string_view code, std::string found, std::string expected, Severity s) const {
  Finding f;
  f.cfe = cfe.label;
  f.field = std::string(r.field);
  f.name = std::string(r.name);
  f.found = std::move(found);
  f.expected = std::move(expected);
  f.code = std::string(code);
  // Only an error is lowered. A finding that could not be checked stays unchecked, even on a
  // warning row.
  f.severity = r.warning && s == Severity::kError ? Severity::kWarning : s;
  findings.push_back(std::move(f));
}

// False for an unlisted type, whose row is null. A contingency type shares its row with the 1xx
// type, so 211 answers as kFact.
bool isType(const Ctx& c, std::initializer_list<Col> cols) {
  if (c.cfe.row == nullptr) return false;
  return std::find(cols.begin(), cols.end(), c.cfe.row->col) != cols.end();
}

// Tells a missing element ("absent") from one present but empty, which gives an empty text.
std::string foundText(const Element* parent, std::string_view name) {
  const Element* n = firstChild(parent, name);
  return n == nullptr ? std::string("absent") : oneLine(textStr(n), 60);
}

// A readable amount is shown with two decimals, an unreadable one as written, so the finding shows
// what was actually there and not the zero the formula used.
std::string amountText(const Element* parent, std::string_view name) {
  const Element* n = firstChild(parent, name);
  if (n == nullptr) return "absent";
  const auto v = formats::parseDecimal(textStr(n), 2, kMaxAmount);
  return v ? cents(*v) : oneLine(textStr(n), 60);
}

// formula compares a written amount with DGI's exact value; an absent amount
// is taken as zero, as DGI's conditional fields are left out when zero.
void formula(Ctx& c, const Rule& r, const Exact& exact) {
  // The field is looked up in Totales by the row's name, so only rows of that zone may call this.
  const std::int64_t found = amountOr0(c.cfe.totales, r.name);
  if (!near(found, exact, c.tolerance))
    c.add(r, amountText(c.cfe.totales, r.name), "DGI's formula gives " + cents(roundedCents(exact)));
}

// sumOf gives DGI's sum for a set of billing indicators.
Wide sumOf(const Ctx& c, std::initializer_list<int> indicators) {
  // The indicators index an array of 18, so they must lie in 0 to 17.
  Wide s = 0;
  for (int i : indicators) s += c.byIndicator[i];
  return s;
}

// --- The checks ----------------------------------------------------------------------------

void checkVersion(Ctx& c, const Rule& r) {
  const auto v = detail::attribute(c.cfe.root, "version");
  const std::string version = v ? oneLine(*v, 20) : std::string("absent");
  if (version != "1.0") c.add(r, version, "1.0");
}

void checkTipo(Ctx& c, const Rule& r) {
  if (c.cfe.row == nullptr) {
    c.add(r, c.cfe.tipoText, "a CFE type of DGI's table A");
    return;
  }
  // typed cannot be null here: checkOne stops early when IdDoc is missing, and IdDoc is found only
  // through typed.
  const std::string element(c.cfe.typed->name);
  if (element != c.cfe.row->element) c.add(r, c.cfe.tipoText + " in " + element, "a type of " + element);
}

void checkSerie(Ctx& c, const Rule& r) {
  const std::string s = childStr(c.cfe.idDoc, "Serie");
  auto upper = [](char ch) { return ch >= 'A' && ch <= 'Z'; };
  // "A", "AB" and "1A" pass; "A1", "a" and "11" do not. The test is on bytes, so an Ñ fails in
  // UTF-8 as in Latin-1.
  const bool ok = (s.size() == 1 && upper(s[0])) ||
                  (s.size() == 2 && upper(s[1]) && (upper(s[0]) || (s[0] >= '0' && s[0] <= '9')));
  if (!ok) c.add(r, foundText(c.cfe.idDoc, "Serie"), "one or two capital letters, or a digit and a letter");
}

void checkNro(Ctx& c, const Rule& r) {
  // A missing, non-numeric or oversized number gives no value and is reported by the same finding
  // as one out of range.
  const auto n = formats::parseDecimal(childStr(c.cfe.idDoc, "Nro"), 0, 99999999);
  if (!n || *n < 1 || *n > 9999999) c.add(r, foundText(c.cfe.idDoc, "Nro"), "1 to 9999999");
}

std::optional<std::time_t> dayOf(std::string_view date) {
  // The length is fixed first so that only YYYY-MM-DD passes, whatever other forms the date parser
  // takes. The callers then compare such dates as text, which needs that fixed width.
  if (date.size() != 10) return std::nullopt;
  return parseDateTime(std::string(date) + "T00:00:00Z");
}

void checkFchEmisRange(Ctx& c, const Rule& r) {
  const std::string d = childStr(c.cfe.idDoc, "FchEmis");
  // Dates of this form sort as text in calendar order, so no conversion is needed; dayOf comes
  // first to rule out texts that would sort into the range without being dates.
  if (!dayOf(d) || d < "2011-10-01" || d > "2050-12-31")
    c.add(r, foundText(c.cfe.idDoc, "FchEmis"), "a date from 2011-10-01 to 2050-12-31");
}

std::string dateOf(std::time_t t) {
  std::tm tm{};
  // Read as UTC, so a caller wanting another zone's date must shift the time beforehand, as
  // checkFchEmisWindow does.
  gmtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

void checkFchEmisWindow(Ctx& c, const Rule& r) {
  // Without a time given the rule is reported as unchecked instead of taking the machine's clock,
  // so the result depends only on what the caller passed.
  if (!c.options.now) {
    c.add(r, childStr(c.cfe.idDoc, "FchEmis"), "DGI's date", Severity::kUnchecked);
    return;
  }
  const std::string d = childStr(c.cfe.idDoc, "FchEmis");
  if (!dayOf(d)) return;  // told by the range's rule
  // DGI's server date is Uruguay's (UTC-3).
  const std::string last = dateOf(*c.options.now - 3 * 3600 + 60L * 86400);
  // For a now of 2024-03-01 01:00 UTC it is still 2024-02-29 in Uruguay, and 60 days later is
  // 2024-04-29; a CFE dated 2024-04-30 is reported.
  if (d > last) c.add(r, d, "at most " + last + " (DGI's date + 60 days)");
}

void checkModVenta(Ctx& c, const Rule& r) {
  const Element* n = firstChild(c.cfe.idDoc, "ModVenta");
  // An absent field is no fault here: the obligation column has already reported it on the types
  // that require it.
  if (n == nullptr) return;
  const std::string v = textStr(n);
  if (std::find(std::begin(kModVenta), std::end(kModVenta), v) == std::end(kModVenta))
    c.add(r, foundText(c.cfe.idDoc, "ModVenta"), "1, 2, 3, 4, 80, 90, 91 or 99");
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// rucValid checks a RUC's form and check digit (weights 4 3 2 9 8 7 6 5 4 3 2).
bool rucValid(std::string_view ruc) {
  if (ruc.size() != 12 || !allDigits(ruc)) return false;
  constexpr int kWeights[] = {4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  int sum = 0;
  for (int i = 0; i < 11; ++i) sum += (ruc[static_cast<size_t>(i)] - '0') * kWeights[i];
  // The difference lies in 1 to 11. 11 stands for check digit 0, and 10 has no single digit, so no
  // RUC with such a sum is valid. Example: a 1 followed by ten zeros sums to 4, so its twelfth
  // digit must be 7.
  int digit = 11 - sum % 11;
  if (digit == 11) digit = 0;
  if (digit == 10) return false;
  return digit == ruc[11] - '0';
}

// ciValid checks a cédula's check digit (weights 2 9 8 7 6 3 4 over seven digits).
bool ciValid(std::string_view ci) {
  if (ci.size() < 2 || ci.size() > 8 || !allDigits(ci)) return false;
  // Leading zeros bring a shorter number to eight digits, so that the weights line up from the
  // right: "16" is read as 00000016.
  const std::string padded = std::string(8 - ci.size(), '0') + std::string(ci);
  constexpr int kWeights[] = {2, 9, 8, 7, 6, 3, 4};
  int sum = 0;
  for (int i = 0; i < 7; ++i) sum += (padded[static_cast<size_t>(i)] - '0') * kWeights[i];
  // The outer % 10 turns a 10 into 0 when the sum is a multiple of ten. For 00000016 the sum is 1
  // x 4 = 4, and 10 - 4 gives the check digit 6.
  return (10 - sum % 10) % 10 == padded[7] - '0';
}

void checkRucEmisor(Ctx& c, const Rule& r) {
  if (!rucValid(childStr(c.cfe.emisor, "RUCEmisor")))
    c.add(r, foundText(c.cfe.emisor, "RUCEmisor"), "a RUC of 12 digits whose check digit holds");
}

// The net amount IVA excluded (A-C112 to A-C118) in pesos, 10^-5 units.
Wide netInPesos(const Ctx& c) {
  static constexpr std::string_view kNets[] = {"MntNoGrv",          "MntExpoyAsim",        "MntImpuestoPerc",
                                               "MntIVaenSusp",      "MntNetoIvaTasaMin",   "MntNetoIVATasaBasica",
                                               "MntNetoIVAOtra"};
  // Adds the nets as written, not as the formulas give them; an amount left out counts as zero.
  Wide net = 0;
  for (std::string_view n : kNets) net += amountOr0(c.cfe.totales, n);
  // A missing currency is treated as pesos. For another currency, a missing or unreadable rate
  // gives 0 and so a net of 0, which stays under any threshold above zero; checkTpoCambio reports
  // the rate itself.
  const std::string moneda = childStr(c.cfe.totales, "TpoMoneda");
  // TpoCambio has 4 integer digits and 3 decimals: the products stay within 128 bits.
  const std::int64_t rate =
      moneda.empty() || moneda == "UYU"
          ? 1000
          : formats::parseDecimal(childStr(c.cfe.totales, "TpoCambio"), 3, 9999999).value_or(0);
  // Hundredths by thousandths give 10^-5: 100.00 at a rate of 40.000 is 10000 x 40000 = 400000000,
  // that is 4000 pesos.
  return net * rate;
}

bool withRetentions(const Ctx& c) {
  // The totals' table is looked at first, then every line, so a retention written in only one of
  // the two places still counts.
  if (has(c.cfe.totales, "RetencPercep")) return true;
  for (const Element* item : c.cfe.items)
    if (has(item, "RetencPercep")) return true;
  return false;
}

void checkTipoDocValues(Ctx& c, const Rule& r) {
  const Element* n = firstChild(c.cfe.receptor, "TipoDocRecep");
  if (n == nullptr) return;
  const std::string v = textStr(n);
  if (v.size() != 1 || v[0] < '1' || v[0] > '7') {
    c.add(r, foundText(c.cfe.receptor, "TipoDocRecep"), "1 to 7");
    return;
  }
  // Only a value from 1 to 7 gets this far, so a wrong type is reported once and not again for its
  // missing document.
  if (!has(c.cfe.receptor, "CodPaisRecep") || (!has(c.cfe.receptor, "DocRecep") && !has(c.cfe.receptor, "DocRecepExt")))
    c.add(r, v + " without CodPaisRecep or document", "CodPaisRecep and DocRecep or DocRecepExt");
}

void checkReceptorNamed(Ctx& c, const Rule& r) {
  const std::string tipoDoc = childStr(c.cfe.receptor, "TipoDocRecep");
  const std::string secProf = childStr(c.cfe.idDoc, "SecProf");
  // Either SecProf value lifts the duty to name the receptor; checkTicketThreshold makes the same
  // exception, and the two should change together.
  if (secProf == "1" || secProf == "2") return;
  // The types in none of these branches are left to other rows: e-Tickets to checkTicketThreshold,
  // and the export types to the obligation columns.
  if (isType(c, {kFact, kFactNote})) {
    if (tipoDoc != "2") c.add(r, foundText(c.cfe.receptor, "TipoDocRecep"), "2 (RUC): an e-Factura names its receptor");
  } else if (isType(c, {kRem, kResg})) {
    if (tipoDoc.empty()) c.add(r, "absent", "the receptor: an e-Remito or e-Resguardo always names it");
  } else if (isType(c, {kBol, kBolNote})) {
    const std::string me = childStr(c.cfe.idDoc, "IndCompraMEReventa");
    // The multiplication by 1000 brings the net from 10^-5 to the 10^-8 of uiLimit. The comparison
    // is strict, so a net equal to the limit is not exempt.
    const bool exempt = (me == "1" || me == "2") && netInPesos(c) * 1000 < c.uiLimit;
    if (tipoDoc.empty() && !exempt) c.add(r, "absent", "the receptor: an e-Boleta names it");
  }
}

void checkTicketThreshold(Ctx& c, const Rule& r) {
  // Once the receptor's document type is present this rule has nothing to say; whether it is a
  // good one is for the rows on the receptor's fields.
  if (!isType(c, {kTck, kTckNote}) || has(c.cfe.receptor, "TipoDocRecep")) return;
  if (childStr(c.cfe.idDoc, "SecProf") == "1" || childStr(c.cfe.idDoc, "SecProf") == "2") return;
  const Wide net = netInPesos(c);
  // Both sides in 10^-8 pesos. With a threshold of 10000 and a value of 6 the limit is 6 x 10^12;
  // a net of 60000.00 pesos is 6 x 10^9 before the multiplication and lands exactly on it, which
  // is not above, so it passes.
  if (net * 1000 > c.uiLimit) {
    // Dividing by 1000 takes the net from 10^-5 back to the hundredths that cents expects.
    // Retentions are looked at only below the threshold, so a CFE gets one finding from here, not
    // two.
    c.add(r, "absent, net amount " + cents(net / 1000), "the receptor: the net amount passes the UI threshold");
  } else if (withRetentions(c)) {
    c.add(r, "absent", "the receptor: the e-Ticket documents retentions or perceptions");
  }
}

void checkCodPais(Ctx& c, const Rule& r) {
  const Element* n = firstChild(c.cfe.receptor, "CodPaisRecep");
  if (n == nullptr) return;
  const std::string pais = textStr(n);
  const std::string tipoDoc = childStr(c.cfe.receptor, "TipoDocRecep");
  // The branches run from the most basic fault to the most specific and only the first is
  // reported, so a country without a document is not also judged against the document's type.
  if (tipoDoc.empty() || (!has(c.cfe.receptor, "DocRecep") && !has(c.cfe.receptor, "DocRecepExt"))) {
    c.add(r, pais, "with TipoDocRecep and DocRecep or DocRecepExt");
  } else if ((tipoDoc == "1" || tipoDoc == "2" || tipoDoc == "3") && pais != "UY") {
    c.add(r, pais, "UY for TipoDocRecep " + tipoDoc);
  } else if (tipoDoc == "6" && std::find(std::begin(kNeighbourCountries), std::end(kNeighbourCountries), pais) ==
                                   std::end(kNeighbourCountries)) {
    c.add(r, pais, "AR, BR, CL or PY for TipoDocRecep 6");
  }
}

void checkDocRecep(Ctx& c, const Rule& r) {
  const std::string tipoDoc = childStr(c.cfe.receptor, "TipoDocRecep");
  const Element* n = firstChild(c.cfe.receptor, "DocRecep");
  if (n == nullptr) {
    // Only types 1 to 3 use this element; a document missing for types 4 to 7 is reported by
    // checkDocRecepExt.
    if (tipoDoc == "1" || tipoDoc == "2" || tipoDoc == "3") c.add(r, "absent", "the document for TipoDocRecep " + tipoDoc);
    return;
  }
  const std::string doc = textStr(n);
  if (tipoDoc.empty() || !has(c.cfe.receptor, "CodPaisRecep")) {
    c.add(r, doc, "with TipoDocRecep and CodPaisRecep");
  } else if (has(c.cfe.receptor, "DocRecepExt")) {
    c.add(r, doc, "DocRecep or DocRecepExt, not both");
  } else if (tipoDoc == "2" && !rucValid(doc)) {
    c.add(r, foundText(c.cfe.receptor, "DocRecep"), "a RUC whose check digit holds");
  } else if (tipoDoc == "3" && !ciValid(doc)) {
    c.add(r, foundText(c.cfe.receptor, "DocRecep"), "a C.I. whose check digit holds");
  }
}

void checkDocRecepExt(Ctx& c, const Rule& r) {
  const std::string tipoDoc = childStr(c.cfe.receptor, "TipoDocRecep");
  // These types write their document here, while 1 to 3 write it in DocRecep. Both elements
  // together are reported by checkDocRecep alone, so that the fault appears once.
  const bool other = tipoDoc == "4" || tipoDoc == "5" || tipoDoc == "6" || tipoDoc == "7";
  const Element* n = firstChild(c.cfe.receptor, "DocRecepExt");
  if (n == nullptr) {
    if (other) c.add(r, "absent", "the document for TipoDocRecep " + tipoDoc);
  } else if (tipoDoc.empty() || !has(c.cfe.receptor, "CodPaisRecep")) {
    c.add(r, foundText(c.cfe.receptor, "DocRecepExt"), "with TipoDocRecep and CodPaisRecep");
  }
}

void checkMoneda(Ctx& c, const Rule& r) {
  const Element* n = firstChild(c.cfe.totales, "TpoMoneda");
  // The obligation column reports a missing currency on the types that need one.
  if (n == nullptr) return;
  const std::string m = textStr(n);
  if (std::find(std::begin(kCurrencies), std::end(kCurrencies), m) == std::end(kCurrencies))
    c.add(r, foundText(c.cfe.totales, "TpoMoneda"), "a currency of DGI's table D");
  else if (childStr(c.cfe.idDoc, "IndCompraMEReventa") == "1" && m != "UYU")
    c.add(r, m, "UYU when IndCompraMEReventa is 1");
}

void checkTpoCambio(Ctx& c, const Rule& r) {
  const Element* m = firstChild(c.cfe.totales, "TpoMoneda");
  // Without a currency there is no telling whether a rate belongs, and the row of TpoMoneda
  // already reports its absence on every type that this check runs for.
  if (m == nullptr) return;
  const bool pesos = textStr(m) == "UYU";
  const Element* n = firstChild(c.cfe.totales, "TpoCambio");
  if (pesos) {
    if (n != nullptr) c.add(r, foundText(c.cfe.totales, "TpoCambio"), "absent for UYU");
    return;
  }
  if (n == nullptr) {
    c.add(r, "absent", "the exchange rate of " + textStr(m));
    return;
  }
  // At 3 decimals the bound 9999999 is 9999.999, the largest rate the field can hold.
  const auto v = formats::parseDecimal(textStr(n), 3, 9999999);
  if (!v || *v <= 0) c.add(r, foundText(c.cfe.totales, "TpoCambio"), "a rate above zero, 4 digits and 3 decimals");
}

void checkMntNoGrv(Ctx& c, const Rule& r) {
  // e-Boletas use billing indicators of their own, so the two sets of types have no indicator in
  // common.
  const Wide s = isType(c, {kBol, kBolNote}) ? sumOf(c, {13, 14, 15, 17}) : sumOf(c, {1, 16});
  formula(c, r, {s, 1});
}

void checkMntExpo(Ctx& c, const Rule& r) {
  // The remainder of 100 takes in 224 along with 124. On those types every line counts except the
  // ones with indicator 8, and global discounts and surcharges are left out, as allItems and
  // itemsByIndicator never include them.
  const Wide s = c.cfe.type % 100 == 24 ? c.allItems - c.itemsByIndicator[8] : sumOf(c, {10});
  formula(c, r, {s, 1});
}

void checkImpuestoPerc(Ctx& c, const Rule& r) { formula(c, r, {sumOf(c, {11}), 1}); }
void checkIvaEnSuspenso(Ctx& c, const Rule& r) { formula(c, r, {sumOf(c, {12}), 1}); }

// In thousandths of a percent, as kRateMin and kRateBasic are, so that the two can be exchanged in
// checkIva.
std::int64_t rateOf(const Ctx& c, std::string_view name) { return decimalOf(c.cfe.totales, name, 3).value_or(0); }

// A net at a rate: DGI's sum, divided by (1 + rate) when the lines are gross
// (MntBruto 1).
Exact netAt(const Ctx& c, int indicator, std::int64_t rate) {
  const Wide s = sumOf(c, {indicator});
  // The rate is in thousandths of a percent, so 1 + rate is (100000 + rate) / 100000. Gross lines
  // of 122.00 at 22 % give 12200 x 100000 / 122000 = 10000, a net of 100.00.
  if (childStr(c.cfe.idDoc, "MntBruto") == "1") return {s * 100000, 100000 + Wide(rate)};
  return {s, 1};
}

void checkNetoMin(Ctx& c, const Rule& r) { formula(c, r, netAt(c, 2, kRateMin)); }
void checkNetoBasica(Ctx& c, const Rule& r) { formula(c, r, netAt(c, 3, kRateBasic)); }

void checkNetoOtra(Ctx& c, const Rule& r) {
  formula(c, r, {sumOf(c, {4}), 1});
  // checkIvaOtra makes the same demand the other way round, so of this net and its IVA neither can
  // be above zero without the other.
  if (amountOr0(c.cfe.totales, "MntIVAOtra") > 0 && amountOr0(c.cfe.totales, "MntNetoIVAOtra") <= 0)
    c.add(r, amountText(c.cfe.totales, r.name), "above zero, as MntIVAOtra is");
}

void checkRate(Ctx& c, const Rule& r, std::string_view net, std::int64_t rate) {
  const Element* n = firstChild(c.cfe.totales, r.name);
  // A rate that is written must be the table's even when the net is zero; one left out is a fault
  // only when there is a net for it to apply to.
  if (n != nullptr) {
    const auto v = formats::parseDecimal(textStr(n), 3, 999999);
    if (!v || *v != rate) c.add(r, foundText(c.cfe.totales, r.name), formats::formatDecimal(rate, 3) + " (DGI's table B)");
  } else if (amountOr0(c.cfe.totales, net) > 0) {
    c.add(r, "absent", formats::formatDecimal(rate, 3) + ", as " + std::string(net) + " is above zero");
  }
}

void checkRateMin(Ctx& c, const Rule& r) { checkRate(c, r, "MntNetoIvaTasaMin", kRateMin); }
void checkRateBasic(Ctx& c, const Rule& r) { checkRate(c, r, "MntNetoIVATasaBasica", kRateBasic); }

// IVA at a rate: the written net times the rate (DGI's A-C116 x A-C119).
void checkIva(Ctx& c, const Rule& r, std::string_view net, std::string_view rateName, std::int64_t tableRate) {
  // The rate as written is preferred, so that a CFE with a wrong rate but correct arithmetic gets
  // the rate's finding alone. The table's rate stands in only when the element is missing.
  const std::int64_t rate = has(c.cfe.totales, rateName) ? rateOf(c, rateName) : tableRate;
  // Starts from the written net, so an error in the net does not repeat itself here. 100.00 at 22
  // % is 10000 x 22000 / 100000 = 2200, that is 22.00.
  formula(c, r, {Wide(amountOr0(c.cfe.totales, net)) * rate, 100000});
}

void checkIvaMin(Ctx& c, const Rule& r) { checkIva(c, r, "MntNetoIvaTasaMin", "IVATasaMin", kRateMin); }
void checkIvaBasica(Ctx& c, const Rule& r) { checkIva(c, r, "MntNetoIVATasaBasica", "IVATasaBasica", kRateBasic); }

void checkIvaOtra(Ctx& c, const Rule& r) {
  if (amountOr0(c.cfe.totales, "MntNetoIVAOtra") > 0 && amountOr0(c.cfe.totales, r.name) <= 0)
    c.add(r, amountText(c.cfe.totales, r.name), "above zero, as MntNetoIVAOtra is");
}

void checkMntTotal(Ctx& c, const Rule& r) {
  static constexpr std::string_view kParts[] = {"MntNoGrv",          "MntExpoyAsim",         "MntImpuestoPerc",
                                                "MntIVaenSusp",      "MntNetoIvaTasaMin",    "MntNetoIVATasaBasica",
                                                "MntNetoIVAOtra",    "MntIVATasaMin",        "MntIVATasaBasica",
                                                "MntIVAOtra"};
  Wide s = 0;
  // Adds the parts as written, so one wrong part is reported by its own row and the total is
  // judged only on whether it adds up.
  for (std::string_view p : kParts) s += amountOr0(c.cfe.totales, p);
  formula(c, r, {s, 1});
}

bool creditCode(std::string_view code) { return code.size() == 7 && code.substr(0, 4) == "2181"; }

// The totals' table of retentions and perceptions, by code.
std::map<std::string, Wide> totalsTable(const Ctx& c) {
  // A code that appears twice has its values added here, so the sums stay right; checkCodRet is
  // what reports the repetition.
  std::map<std::string, Wide> out;
  for (const Element* t : children(c.cfe.totales, "RetencPercep"))
    out[childStr(t, "CodRet")] += amountOr0(t, "ValRetPerc");
  return out;
}

void checkRetenido(Ctx& c, const Rule& r, bool credits) {
  Wide s = 0;
  // Each code falls on exactly one side of creditCode, so the two totals share the table out
  // between them without overlap or gap.
  for (const auto& [code, v] : totalsTable(c))
    if (creditCode(code) == credits) s += v;
  formula(c, r, {s, 1});
}

void checkTotRetenido(Ctx& c, const Rule& r) { checkRetenido(c, r, false); }
void checkTotCredFisc(Ctx& c, const Rule& r) { checkRetenido(c, r, true); }

void checkCantLinDet(Ctx& c, const Rule& r) {
  const auto n = formats::parseDecimal(childStr(c.cfe.totales, "CantLinDet"), 0, 99999);
  // Contingency e-Tickets get 700 too, since isType goes by the shared column. The range is judged
  // only when the written count matches the lines, so a wrong count is the finding that comes
  // first.
  const std::int64_t max = isType(c, {kTck, kTckNote}) ? 700 : 200;
  const auto lines = static_cast<std::int64_t>(c.cfe.items.size());
  if (!n || *n != lines) c.add(r, foundText(c.cfe.totales, "CantLinDet"), std::to_string(lines) + " (the lines of Detalle)");
  else if (lines < 1 || lines > max) c.add(r, std::to_string(lines), "1 to " + std::to_string(max) + " lines");
}

void checkCodRet(Ctx& c, const Rule& r) {
  std::vector<std::string> seen;
  for (const Element* t : children(c.cfe.totales, "RetencPercep")) {
    const std::string code = childStr(t, "CodRet");
    // The code is recorded even when already seen, so a code written three times is reported
    // twice.
    if (std::find(seen.begin(), seen.end(), code) != seen.end()) c.add(r, code + " twice", "each code once, its values summed");
    seen.push_back(code);
  }
}

void checkValRetPerc(Ctx& c, const Rule& r) {
  std::map<std::string, Wide> lines;
  for (const Element* item : c.cfe.items) {
    // A line with indicator 9 annuls an earlier one, so its retentions are subtracted: 50.00 on
    // one line and 20.00 on an annulling one leave 30.00 expected.
    const bool annul = childStr(item, "IndFact") == "9";
    for (const Element* t : children(item, "RetencPercep"))
      lines[childStr(t, "CodRet")] += annul ? -amountOr0(t, "ValRetPerc") : amountOr0(t, "ValRetPerc");
  }
  const auto totals = totalsTable(c);
  for (const auto& [code, v] : totals) {
    const auto it = lines.find(code);
    // A code in the totals that no line carries is expected to be zero, so any value beyond the
    // tolerance is reported.
    const Wide expected = it == lines.end() ? 0 : it->second;
    // With a denominator of 1 this asks whether the difference is at most the tolerance; the half
    // cent near allows adds nothing, as both amounts are whole hundredths.
    if (!near(0, {expected - v, 1}, c.tolerance))
      c.add(r, code + " " + cents(v), "DGI's formula gives " + cents(expected));
  }
  // The other direction: codes that lines carry and the totals lack. A code whose lines cancel out
  // to zero may be left out.
  for (const auto& [code, v] : lines)
    if (totals.count(code) == 0 && v != 0) c.add(r, code + " absent", "DGI's formula gives " + cents(v));
}

void checkMontoNF(Ctx& c, const Rule& r) {
  if (childStr(c.cfe.idDoc, "IndCobPropia") == "1" && (!has(c.cfe.totales, "MontoNF") || !has(c.cfe.totales, "MntPagar")))
    c.add(r, amountText(c.cfe.totales, "MontoNF"), "MontoNF and MntPagar, as IndCobPropia is 1");
  // Runs even after the finding above, so a CFE lacking the field can be told both that it is
  // required and what it should amount to.
  formula(c, r, {sumOf(c, {6}) - sumOf(c, {7}), 1});
}

void checkMntPagar(Ctx& c, const Rule& r) {
  const Wide total = amountOr0(c.cfe.totales, "MntTotal");
  const Wide retained = amountOr0(c.cfe.totales, "MntTotRetenido");
  const Wide nf = amountOr0(c.cfe.totales, "MontoNF");
  // Only on an e-Boleta with MntBruto 2 are the retentions taken off; everywhere else they are
  // added.
  const bool boleta = isType(c, {kBol, kBolNote}) && childStr(c.cfe.idDoc, "MntBruto") == "2";
  const Wide s = boleta ? total - retained + nf : total + retained + nf;
  const std::int64_t found = amountOr0(c.cfe.totales, r.name);
  // When the sum is negative, a zero or absent amount is accepted. A negative amount written out
  // goes on to the formula, and passes only if it matches.
  if (s < 0 && found == 0) return;
  formula(c, r, {s, 1});
}

void checkIndAgente(Ctx& c, const Rule& r) {
  for (const Element* item : c.cfe.items) {
    const Element* n = firstChild(item, "IndAgenteResp");
    if (n == nullptr) continue;
    const std::string v = textStr(n);
    const std::string line = "line " + childStr(item, "NroLinDet") + ": ";
    if (v != "R" && v != "A") c.add(r, line + foundText(item, "IndAgenteResp"), "R or A");
    else if (!has(item, "RetencPercep")) c.add(r, line + v, "with the line's RetencPercep table");
  }
}

void checkPrecio(Ctx& c, const Rule& r) {
  for (const Element* item : c.cfe.items) {
    const Element* n = firstChild(item, "PrecioUnitario");
    if (n == nullptr) continue;
    const auto v = formats::parseDecimal(textStr(n), 6, kMaxAmount);
    // Only values that parse are judged, because a sign test on an unreadable price would mean
    // nothing.
    if (!v) continue;  // the schema's
    const std::string ind = childStr(item, "IndFact");
    const std::string line = "line " + childStr(item, "NroLinDet") + ": " + formats::formatDecimal(*v, 6);
    // Indicators 5 and 8 have ranges of their own; for every other value, a missing indicator
    // included, the price must be above zero.
    if (ind == "5") {
      if (*v != 0) c.add(r, line, "0 for IndFact 5");
    } else if (ind == "8") {
      if (*v < 0) c.add(r, line, "0 or more for IndFact 8");
    } else if (*v <= 0) {
      c.add(r, line, "above zero");
    }
  }
}

void checkMontoItem(Ctx& c, const Rule& r) {
  for (const Element* item : c.cfe.items) {
    const auto qty = decimalOf(item, "Cantidad", 3);
    const auto price = decimalOf(item, "PrecioUnitario", 6);
    const auto amount = decimalOf(item, "MontoItem", 2);
    // With one factor missing there is no product to compare, so the line is passed over; whether
    // the price may be missing is the obligation column's concern.
    if (!qty || !price || !amount) continue;
    // Cantidad x PrecioUnitario in 10^-9, less the discount and plus the surcharge.
    const Wide adjust = Wide(amountOr0(item, "RecargoMnt")) - amountOr0(item, "DescuentoMonto");
    // 10^-3 by 10^-6 gives 10^-9, and 10^7 of those make a hundredth, hence the denominator and
    // the factor on adjust. 1.5 x 10.33 is 1500 x 10330000 / 10^7 = 1549.5 hundredths; with
    // tolerance 0 both 15.49 and 15.50 pass.
    const Exact e{Wide(*qty) * *price + adjust * 10000000, 10000000};
    if (!near(*amount, e, c.tolerance))
      c.add(r, "line " + childStr(item, "NroLinDet") + ": " + cents(*amount),
            "DGI's formula gives " + cents(roundedCents(e)));
  }
}

void checkReferenceGiven(Ctx& c, const Rule& r) {
  if (!isType(c, {kTckNote, kFactNote, kFExpNote, kBolNote})) return;
  // A CFE without any reference section has a null pointer here, which gives an empty list and so
  // the same finding.
  if (children(c.cfe.referencias, "Referencia").empty()) c.add(r, "absent", "the CFE a note corrects");
}

void checkReferenceKnown(Ctx& c, const Rule& r) {
  for (const Element* ref : children(c.cfe.referencias, "Referencia")) {
    // A global reference does not point at a single CFE, so there is nothing to look up.
    if (childStr(ref, "IndGlobal") == "1") continue;
    // Compared as text with the entries of options.known, which must therefore be written the same
    // way: type, series and number with one blank between, as in "111 A 7". A number written 007
    // would not match it.
    const std::string named =
        childStr(ref, "TpoDocRef") + " " + childStr(ref, "Serie") + " " + childStr(ref, "NroCFERef");
    if (!c.options.known) {
      c.add(r, named, "the CFEs it may reference", Severity::kUnchecked);
      continue;
    }
    const auto& known = *c.options.known;
    if (std::find(known.begin(), known.end(), named) == known.end()) c.add(r, named, "a CFE in DGI's records");
  }
}

// The CAE the CFE names (CAEData/CAE_ID), among the options' CAEs.
const formats::Cae* caeOf(const Ctx& c) {
  const std::string id = childStr(c.cfe.caeData, "CAE_ID");
  // Reads options.caes without testing it, so it must be called only when that has a value, as
  // checkCae makes sure. The pointer returned is into the options' own list.
  for (const formats::Cae& cae : *c.options.caes)
    if (cae.numero == id) return &cae;
  return nullptr;
}

void checkCae(Ctx& c, const Rule& r) {
  if (!c.options.caes) {
    c.add(r, childStr(c.cfe.caeData, "CAE_ID"), "the CAEs (E03, E07, E09, E11)", Severity::kUnchecked);
    return;
  }
  const std::string id = childStr(c.cfe.caeData, "CAE_ID");
  // From here each test relies on the ones before it and returns at its first fault: the range of
  // a CAE says nothing when the CAE belongs to another issuer or type. Only one of the codes is
  // therefore reported per CFE.
  const formats::Cae* cae = caeOf(c);
  if (cae == nullptr) {
    c.addCode(r, "E03", "CAE " + (id.empty() ? std::string("absent") : id), "a CAE the issuer holds");
    return;
  }
  const std::string ruc = childStr(c.cfe.emisor, "RUCEmisor");
  // The type as a number, without the folding typeRow does, so a contingency CFE needs a CAE of
  // its own 2xx type.
  const std::string tipo = std::to_string(c.cfe.type);
  if (cae->rucEmisor != ruc || cae->tipo != tipo) {
    c.addCode(r, "E09", ruc + " " + tipo, "CAE " + id + "'s " + cae->rucEmisor + " " + cae->tipo);
    return;
  }
  const auto nro = formats::parseDecimal(childStr(c.cfe.idDoc, "Nro"), 0, 99999999);
  // The missing number is tested first because the comparisons after it read the value.
  if (!nro || cae->serie != childStr(c.cfe.idDoc, "Serie") || std::uint64_t(*nro) < cae->desde ||
      std::uint64_t(*nro) > cae->hasta) {
    c.addCode(r, "E03", c.cfe.label,
              "CAE " + id + "'s " + cae->serie + " " + std::to_string(cae->desde) + " to " + std::to_string(cae->hasta));
    return;
  }
  if (childStr(c.cfe.caeData, "CAEEspecial") != cae->especial) {
    c.addCode(r, "E11", foundText(c.cfe.caeData, "CAEEspecial"),
              "CAE " + id + "'s " + (cae->especial.empty() ? std::string("none") : cae->especial));
    return;
  }
  // The first ten characters are the date: "2024-05-03T10:20:30-03:00" gives "2024-05-03",
  // compared as text with the CAE's dates, both ends included. A missing TmstFirma gives an empty
  // text, which sorts before any date and is reported.
  const std::string signedOn = childStr(c.cfe.typed, "TmstFirma").substr(0, 10);
  if (signedOn < cae->autorizado || signedOn > cae->vence)
    c.addCode(r, "E07", signedOn, "from " + cae->autorizado + " to " + cae->vence + " (the CAE's dates)");
}

// DGI's rules. The obligation columns: 101, 102-103, 111, 112-113, 181, 182,
// 121, 122-123, 124, 151, 152-153 (131-133 and 141-143 as their e-Ticket and
// e-Factura, contingency types as their CFE type).
constexpr Rule kRules[] = {
    {"A-C1", 20, "version", Zone::kNone, "", "the format's version is 1.0", "E05", false, checkVersion},
    {"A-C2", 20, "TipoCFE", Zone::kIdDoc, "", "a type of DGI's table A, in its document element", "E05", false, checkTipo},
    {"A-C3", 20, "Serie", Zone::kIdDoc, "", "one or two capital letters (no Ñ), or a digit and a letter", "E05", false, checkSerie},
    {"A-C4", 20, "Nro", Zone::kIdDoc, "", "1 to 9999999", "E05", false, checkNro},
    {"A-C5", 21, "FchEmis", Zone::kIdDoc, "", "a date from 2011-10-01 to 2050-12-31", "E05", false, checkFchEmisRange},
    {"A-C5", 21, "FchEmis", Zone::kIdDoc, "", "at most DGI's date + 60 days", "E05", false, checkFchEmisWindow},
    {"A-C14", 25, "ModVenta", Zone::kIdDoc, "22220012100", "1, 2, 3, 4, 80, 90, 91 or 99; required on e-Facturas and e-Remitos of export", "E05", false, checkModVenta},
    {"A-C40", 28, "RUCEmisor", Zone::kEmisor, "", "12 digits, the RUC's check digit", "E05", false, checkRucEmisor},
    {"A-C60", 32, "TipoDocRecep", Zone::kReceptor, "", "1 to 7, with CodPaisRecep and a document", "E05", false, checkTipoDocValues},
    {"A-C60", 32, "TipoDocRecep", Zone::kReceptor, "", "the receptor named: RUC on e-Facturas, always on e-Remitos, e-Resguardos and e-Boletas", "E05", false, checkReceptorNamed},
    {"A-C60", 32, "TipoDocRecep", Zone::kReceptor, "", "e-Tickets above the UI threshold (uiThreshold x uiValue) or with retentions name the receptor", "E05", false, checkTicketThreshold},
    {"A-C61", 33, "CodPaisRecep", Zone::kReceptor, "", "with TipoDocRecep and a document; UY for 1-3, AR BR CL PY for 6", "E05", false, checkCodPais},
    {"A-C62", 33, "DocRecep", Zone::kReceptor, "", "required for TipoDocRecep 1-3, not with DocRecepExt; RUC and C.I. check digits", "E05", false, checkDocRecep},
    {"A-C62.1", 34, "DocRecepExt", Zone::kReceptor, "22002222222", "required for TipoDocRecep 4-7; never on e-Facturas", "E05", false, checkDocRecepExt},
    {"A-C110", 38, "TpoMoneda", Zone::kTotales, "11110111111", "a currency of DGI's table D; UYU when IndCompraMEReventa is 1", "E05", false, checkMoneda},
    {"A-C111", 38, "TpoCambio", Zone::kTotales, "22220222222", "required above zero for a currency other than UYU, absent for UYU", "E10", false, checkTpoCambio},
    {"A-C112", 39, "MntNoGrv", Zone::kTotales, "22220000022", "sum of IndFact 1 and 16 (e-Boleta: 13, 14, 15, 17), less discounts, plus surcharges", "E05", false, checkMntNoGrv},
    {"A-C113", 40, "MntExpoyAsim", Zone::kTotales, "22220011100", "sum of IndFact 10 less discounts plus surcharges (124: all lines less IndFact 8)", "E05", false, checkMntExpo},
    {"A-C114", 40, "MntImpuestoPerc", Zone::kTotales, "22220000000", "sum of IndFact 11, less discounts, plus surcharges", "E05", false, checkImpuestoPerc},
    {"A-C115", 41, "MntIVaenSusp", Zone::kTotales, "22220000022", "sum of IndFact 12, less discounts, plus surcharges", "E05", false, checkIvaEnSuspenso},
    {"A-C116", 41, "MntNetoIvaTasaMin", Zone::kTotales, "22220000000", "sum of IndFact 2, less discounts, plus surcharges; over 1.10 when MntBruto is 1", "E05", false, checkNetoMin},
    {"A-C117", 42, "MntNetoIVATasaBasica", Zone::kTotales, "22220000000", "sum of IndFact 3, less discounts, plus surcharges; over 1.22 when MntBruto is 1", "E05", false, checkNetoBasica},
    {"A-C118", 42, "MntNetoIVAOtra", Zone::kTotales, "22220000000", "sum of IndFact 4, less discounts, plus surcharges; above zero with MntIVAOtra", "E05", false, checkNetoOtra},
    {"A-C119", 42, "IVATasaMin", Zone::kTotales, "22220000000", "10.000 (DGI's table B); required when MntNetoIvaTasaMin is above zero", "E05", false, checkRateMin},
    {"A-C120", 43, "IVATasaBasica", Zone::kTotales, "22220000000", "22.000 (DGI's table B); required when MntNetoIVATasaBasica is above zero", "E05", false, checkRateBasic},
    {"A-C121", 43, "MntIVATasaMin", Zone::kTotales, "22220000000", "MntNetoIvaTasaMin x IVATasaMin", "E05", false, checkIvaMin},
    {"A-C122", 43, "MntIVATasaBasica", Zone::kTotales, "22220000000", "MntNetoIVATasaBasica x IVATasaBasica", "E05", false, checkIvaBasica},
    {"A-C123", 43, "MntIVAOtra", Zone::kTotales, "22220000000", "above zero with MntNetoIVAOtra", "E05", false, checkIvaOtra},
    {"A-C124", 44, "MntTotal", Zone::kTotales, "11110011111", "the nets A-C112 to A-C118 plus the IVAs A-C121 to A-C123", "E05", false, checkMntTotal},
    {"A-C125", 44, "MntTotRetenido", Zone::kTotales, "22220200022", "sum of the totals' ValRetPerc whose code is not 2181xxx", "E05", false, checkTotRetenido},
    {"A-C125.1", 44, "MntTotCredFisc", Zone::kTotales, "22220200000", "sum of the totals' ValRetPerc whose code is 2181xxx", "E05", false, checkTotCredFisc},
    {"A-C126", 44, "CantLinDet", Zone::kTotales, "11111111111", "the number of lines: 1 to 700 on e-Tickets, 1 to 200 on others", "E05", false, checkCantLinDet},
    {"A-C127", 45, "CodRet", Zone::kTotales, "", "each code once in the totals' table", "E05", false, checkCodRet},
    {"A-C128", 46, "ValRetPerc", Zone::kTotales, "", "per code, the lines' B-C23 less those of IndFact 9", "E05", false, checkValRetPerc},
    {"A-C129", 47, "MontoNF", Zone::kTotales, "22220022022", "sum of IndFact 6 less that of IndFact 7, each less discounts plus surcharges", "E05", false, checkMontoNF},
    {"A-C130", 48, "MntPagar", Zone::kTotales, "11110011011", "MntTotal + MntTotRetenido + MontoNF (e-Boleta with MntBruto 2: less MntTotRetenido); 0 allowed below zero", "E05", false, checkMntPagar},
    {"B-C6", 53, "IndAgenteResp", Zone::kItem, "22220000022", "R or A, with the line's RetencPercep table", "E05", false, checkIndAgente},
    {"B-C11", 55, "PrecioUnitario", Zone::kItem, "11110011111", "above zero; 0 for IndFact 5; 0 or more for IndFact 8", "E05", false, checkPrecio},
    {"B-C24", 58, "MontoItem", Zone::kItem, "", "Cantidad x PrecioUnitario - DescuentoMonto + RecargoMnt", "E05", true, checkMontoItem},
    {"F", 65, "Referencia", Zone::kReferences, "", "a note names the CFE it corrects", "E05", false, checkReferenceGiven},
    {"F-C3", 66, "Referencia", Zone::kReferences, "", "the CFE referenced is in DGI's records", "E12", false, checkReferenceKnown},
    {"G-C1", 70, "CAE_ID", Zone::kNone, "", "the CAE: its number (E03), RUC and type (E09), range (E03), special type (E11), dates (E07)", "E03", false, checkCae},
};

const Element* zoneNode(const Cfe& cfe, Zone z) {
  switch (z) {
    case Zone::kIdDoc: return cfe.idDoc;
    case Zone::kEmisor: return cfe.emisor;
    case Zone::kReceptor: return cfe.receptor;
    case Zone::kTotales: return cfe.totales;
    case Zone::kReferences: return cfe.referencias;
    // Items have no single node, so checkObligation goes through them itself before it ever asks
    // here for one.
    default: return nullptr;
  }
}

// The obligation of a row's field for the CFE's type: '0', '1' or another.
void checkObligation(Ctx& c, const Rule& r) {
  // A row whose obligations are empty states none and is left alone, as is a type without a
  // column.
  if (r.obligations.size() != kCols || c.cfe.row == nullptr) return;
  const char o = r.obligations[static_cast<size_t>(c.cfe.row->col)];
  // Any character but 0 and 1 makes the field conditional, and its condition is the business of
  // the row's own check.
  if (o != '0' && o != '1') return;
  auto judge = [&](const Element* parent, const std::string& where) {
    const bool present = has(parent, r.name);
    if (o == '0' && present) c.add(r, where + foundText(parent, r.name), "absent on a " + c.cfe.tipoText);
    if (o == '1' && !present) c.add(r, where + "absent", "required on a " + c.cfe.tipoText);
  };
  if (r.zone == Zone::kItem) {
    for (const Element* item : c.cfe.items) {
      // A line with indicator 8 may leave the price out, the one exception to the column; a price
      // that is written there is still judged by checkPrecio.
      if (r.name == "PrecioUnitario" && o == '1' && childStr(item, "IndFact") == "8") continue;
      judge(item, "line " + childStr(item, "NroLinDet") + ": ");
    }
  } else if (const Element* parent = zoneNode(c.cfe, r.zone); parent != nullptr || o == '1') {
    // Reached with a null parent only when the field is required: a missing section then reports
    // the field as absent, while a field that must not appear is satisfied by it.
    judge(parent, "");
  }
}

const TypeRow* typeRow(int type) {
  // Only the listed contingency types are folded: 211 becomes 111, while 299 stays as it is and
  // finds no row.
  const int base = type >= 200 && std::find(std::begin(kContingencyTypes), std::end(kContingencyTypes), type) !=
                                      std::end(kContingencyTypes)
                       ? type - 100
                       : type;
  for (const TypeRow& t : kTypes)
    if (t.code == base) return &t;
  return nullptr;
}

Cfe readCfe(const Element* root) {
  Cfe cfe;
  cfe.root = root;
  // The document element is taken by position and not by name, so that checkTipo can compare its
  // name with the one the type calls for.
  cfe.typed = detail::firstElement(root);
  const Element* enc = firstChild(cfe.typed, "Encabezado");
  cfe.idDoc = firstChild(enc, "IdDoc");
  cfe.emisor = firstChild(enc, "Emisor");
  cfe.receptor = firstChild(enc, "Receptor");
  cfe.totales = firstChild(enc, "Totales");
  cfe.detalle = firstChild(cfe.typed, "Detalle");
  cfe.referencias = firstChild(cfe.typed, "Referencia");
  cfe.caeData = firstChild(cfe.typed, "CAEData");
  cfe.items = children(cfe.detalle, "Item");
  for (const Element* g : children(cfe.typed, "DscRcgGlobal")) {
    const auto list = children(g, "DRG_Item");
    cfe.globals.insert(cfe.globals.end(), list.begin(), list.end());
  }
  cfe.tipoText = childStr(cfe.idDoc, "TipoCFE");
  const auto type = formats::parseDecimal(cfe.tipoText, 0, 999);
  // A type that is missing or not a number becomes 0, which no row has, so it is handled as an
  // unlisted type.
  cfe.type = type ? static_cast<int>(*type) : 0;
  cfe.row = typeRow(cfe.type);
  cfe.label = (cfe.tipoText.empty() ? std::string("?") : oneLine(cfe.tipoText, 8)) + " " +
              oneLine(childStr(cfe.idDoc, "Serie"), 8) + " " +
              oneLine(childStr(cfe.idDoc, "Nro"), 12);
  return cfe;
}

int indicatorOf(const Element* n, std::string_view name) {
  const auto v = formats::parseDecimal(childStr(n, name), 0, 99);
  // The range keeps the result usable as an index into the arrays of 18. Anything missing or
  // outside goes to 0, which no formula reads, so such an amount counts only in allItems.
  return v && *v >= 0 && *v < 18 ? static_cast<int>(*v) : 0;
}

void checkOne(const Cfe& cfe, const Options& options, std::int64_t tolerance, Wide uiLimit, std::vector<Finding>& out) {
  Ctx c{cfe, options, tolerance, uiLimit, out};
  for (const Element* item : cfe.items) {
    const std::int64_t v = amountOr0(item, "MontoItem");
    const int ind = indicatorOf(item, "IndFact");
    c.byIndicator[ind] += v;
    c.itemsByIndicator[ind] += v;
    c.allItems += v;
  }
  for (const Element* g : cfe.globals) {
    // A surcharge (R) adds and a discount (D) subtracts, under the indicator it names; any other
    // movement counts as nothing. Lines of 100.00 under indicator 3 with a discount of 10.00 there
    // leave 90.00 for the formula.
    const std::int64_t v = amountOr0(g, "ValorDR");
    const std::string mov = childStr(g, "TpoMovDR");
    c.byIndicator[indicatorOf(g, "IndFactDR")] += mov == "R" ? v : mov == "D" ? -v : 0;
  }
  // Nearly every rule reads from IdDoc, so its absence is told once and the rules are not run;
  // checkTipo relies on this to use typed.
  if (cfe.idDoc == nullptr) {
    Finding f{cfe.label, "A-C2", "IdDoc", "absent", "the CFE's Encabezado/IdDoc", "E05", Severity::kError};
    out.push_back(std::move(f));
    return;
  }
  for (const Rule& r : kRules) {
    // A type DGI does not list is told once, by A-C2.
    if (cfe.row == nullptr && r.check != checkTipo) continue;
    // Comes before the skip below, since it is what reports a field that must not appear. A
    // required field that is absent gets its finding here and still goes on to its check.
    checkObligation(c, r);
    // A field that must not appear on the type has no formula there.
    if (r.obligations.size() == kCols && cfe.row != nullptr && r.obligations[static_cast<size_t>(cfe.row->col)] == '0')
      continue;
    r.check(c, r);
  }
}

std::optional<std::int64_t> settingDecimal(const std::optional<std::string>& given, const std::string& setting, int scale) {
  // A value given in the options replaces the setting even when it is not a decimal: that gives no
  // value and checkRules refuses, instead of falling back unnoticed.
  return formats::parseDecimal(given ? *given : setting, scale, kMaxAmount);
}

}  // namespace

std::string Finding::text() const {
  std::string out = cfe + ": " + field + " " + name;
  if (!found.empty()) out += " " + found;
  // For a finding not checked, expected names what was missing to judge it, as in "111 A 7: A-C5
  // FchEmis 2024-05-03, unchecked without DGI's date: E05".
  if (severity == Severity::kUnchecked) return out + ", unchecked without " + expected + ": " + code;
  // Expectations that begin with "DGI's" are sentences of their own, such as a formula's result;
  // the rest get the word before them: "111 A 7: A-C4 Nro 0, expected 1 to 9999999: E05". A
  // check's wording therefore decides which form appears.
  out += ", " + (expected.rfind("DGI's", 0) == 0 ? expected : "expected " + expected) + ": " + code;
  if (severity == Severity::kWarning) out += " (warning)";
  return out;
}

std::size_t Check::errors() const {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::kError; }));
}

Check checkRules(std::string_view text, const Options& options) {
  Check check;
  try {
    // Taken once for the whole call, so every CFE of an envelope is judged with the same tolerance
    // and threshold.
    const platform::Settings s = platform::snapshotSettings();
    const auto tolerance = settingDecimal(options.tolerance, s.rulesTolerance, 2);
    const auto threshold = settingDecimal(options.uiThreshold, s.uiThreshold, 4);
    const auto value = settingDecimal(options.uiValue, s.uiValue, 4);
    // Refused before the text is read, as a wrong setting would otherwise show up as findings
    // about the CFE. The caller tells a check that did not run by read being false and why being
    // filled.
    if (!tolerance || *tolerance < 0 || !threshold || !value) {
      check.why = "the rules' tolerance or the UI threshold or value is not a decimal";
      return check;
    }
    std::string why;
    const std::optional<detail::Markup> markup = detail::Markup::read(text, &why);
    if (!markup) {
      check.why = "not XML: " + why;
      return check;
    }
    // Must be set before any check, as oneLine reads it when showing values. It outlives the call
    // on its thread, so each call sets it anew and does not rely on the last one's value.
    tLatin1 = markup->latin1();
    // Not null: Markup::read gives no value when there is no element.
    const Element* root = markup->root();
    std::vector<const Element*> cfes;
    if (root->name == "CFE") cfes.push_back(root);
    else if (root->name == "EnvioCFE") cfes = children(root, "CFE");
    if (cfes.empty()) {
      check.why = "neither a CFE nor an envelope of CFEs";
      return check;
    }
    // The threshold in pesos, 10^-8 units.
    const Wide uiLimit = Wide(*threshold) * *value;
    for (const Element* n : cfes) checkOne(readCfe(n), options, *tolerance, uiLimit, check.findings);
    check.cfes = cfes.size();
    // Set last, so read is true only when every CFE went through all its rules.
    check.read = true;
  } catch (const std::exception& e) {
    // Drops the findings gathered so far, so that a check cut short cannot be mistaken for a
    // complete one with few faults.
    check = Check{};
    check.why = std::string("the check failed: ") + e.what();
  }
  return check;
}

std::vector<RuleInfo> ruleTable() {
  std::vector<RuleInfo> out;
  // In the table's order, one entry per row and not per field: A-C60 appears three times, so the
  // field alone does not identify a rule.
  for (const Rule& r : kRules) out.push_back({r.field, r.page, r.name, r.what, r.code, r.warning});
  return out;
}

}  // inline namespace v1
}  // namespace xc::rules
