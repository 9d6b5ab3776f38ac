// The daily report: the facts of each CFE read with libxml2, summed in exact
// hundredths, counted and ranged per type, written in the schema's order and
// signed by the context's signer; and its totals read back.
#include "formats/report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "base/date_time.h"
#include "base/text.h"
#include "formats/xml_support.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "xml/escape.h"

namespace xc::formats {
inline namespace v1 {
namespace {

using detail::childText;
using detail::firstChild;
using detail::isElement;

__extension__ typedef __int128 Wide;  // products of amounts and rates

// --- Numbers and dates --------------------------------------------------------------------

constexpr std::int64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

// parseInteger reads an xs:integer (an optional sign, digits) of at most
// `max` in magnitude.
std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t max) {
  std::string_view s = trimSpace(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!allDigits(s)) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    value = value * 10 + (c - '0');
    if (value > max) return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::uint64_t> parseCount(std::string_view text, std::uint64_t max) {
  const auto v = parseInteger(text, static_cast<std::int64_t>(max));
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// isDate tells whether a text is a date YYYY-MM-DD of the calendar.
bool isDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!isDigit(s[k])) return false;
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  const int month = (s[5] - '0') * 10 + (s[6] - '0');
  const int day = (s[8] - '0') * 10 + (s[9] - '0');
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
}

// The dates DGI's schemas admit (FechaType, FechaResumen).
constexpr std::string_view kFirstDate = "2011-10-01";
constexpr std::string_view kLastDate = "2050-12-31";

bool isSchemaDate(std::string_view s) { return isDate(s) && s >= kFirstDate && s <= kLastDate; }

// isSerie tells whether a text is a SerieType: A, AB, 1A.
bool isSerie(std::string_view s) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (s.size() == 1) return upper(s[0]);
  return s.size() == 2 && upper(s[1]) && (upper(s[0]) || (s[0] >= '1' && s[0] <= '9'));
}

constexpr std::uint32_t kMaxNro = 9999999;  // NroCFEType: seven digits
constexpr int kMaxSucursal = 9999;          // CodSucType: four digits
constexpr std::uint64_t kMaxIdEmisor = 9999999999ull;
constexpr unsigned kMaxSecEnvio = 99;
constexpr std::int64_t kMaxRate = 999999;           // TasaIVAType: 999.999, in thousandths
constexpr std::int64_t kMaxExchangeRate = 9999999;  // TipCambioType: 9999.999, in thousandths
constexpr std::size_t kMaxRanges = 10000;           // RDU_Item, RDA_Item

// --- The shape of the report ----------------------------------------------------------------

// kAmountFields is indexed by Amount.
constexpr bool amountFieldsInOrder() {
  for (size_t k = 0; k < kAmountCount; ++k)
    if (amountIndex(kAmountFields[k].amount) != k) return false;
  return true;
}
static_assert(amountFieldsInOrder());

// One element of a Montos item after Fecha, CodSuc and IndPagCta3ros: an
// amount, or one of the two IVA rates.
struct Slot {
  std::string_view name;
  int amount;        // index into Amounts, or -1
  int rate;          // 0 IVATasaMin, 1 IVATasaBas, or -1
  bool always;       // written when 0 too
  bool signedValue;  // Monto_admite_negType: may be negative
};

constexpr Slot amountSlot(Amount a, bool signedValue = false, bool always = true) {
  return {kAmountFields[amountIndex(a)].report, static_cast<int>(amountIndex(a)), -1, always, signedValue};
}
constexpr Slot rateSlot(std::string_view name, int rate) { return {name, -1, rate, false, false}; }

constexpr Slot kFyTSlots[] = {
    amountSlot(Amount::kTotMntNoGrv),
    amountSlot(Amount::kTotMntExpyAsim),
    amountSlot(Amount::kTotMntImpPerc),
    amountSlot(Amount::kTotMntIVAenSusp),
    amountSlot(Amount::kTotMntIVATasaMin),
    amountSlot(Amount::kTotMntIVATasaBas),
    amountSlot(Amount::kTotMntIVAOtra),
    amountSlot(Amount::kMntIVATasaMin),
    amountSlot(Amount::kMntIVATasaBas),
    amountSlot(Amount::kMntIVAOtra),
    rateSlot("IVATasaMin", 0),
    rateSlot("IVATasaBas", 1),
    amountSlot(Amount::kTotMntTotal),
    amountSlot(Amount::kTotMntRetenido, true),
    amountSlot(Amount::kTotMntCredFisc, true, false),
};
constexpr Slot kFExpSlots[] = {amountSlot(Amount::kTotMntExpyAsim), amountSlot(Amount::kTotMntTotal)};
constexpr Slot kRemExpSlots[] = {amountSlot(Amount::kTotMntExpyAsim, true), amountSlot(Amount::kTotMntTotal, true)};
constexpr Slot kResSlots[] = {amountSlot(Amount::kTotMntRetenido, true),
                              amountSlot(Amount::kTotMntCredFisc, true, false)};
constexpr Slot kBolSlots[] = {amountSlot(Amount::kTotMntNoGrv), amountSlot(Amount::kTotMntIVAenSusp),
                              amountSlot(Amount::kTotMntTotal), amountSlot(Amount::kTotMntRetenido, true)};

struct MontosShape {
  MontosKind kind;
  std::string_view item;  // the item element
  std::size_t maxItems;
  bool pagCta3ros;  // the item may hold IndPagCta3ros
  const Slot* slots;
  std::size_t slotCount;
};

template <std::size_t N>
constexpr MontosShape shape(MontosKind kind, std::string_view item, std::size_t maxItems, bool pagCta3ros,
                            const Slot (&slots)[N]) {
  return {kind, item, maxItems, pagCta3ros, slots, N};
}

constexpr MontosShape kShapes[] = {
    shape(MontosKind::kFyT, "Mnts_FyT_Item", 2000, true, kFyTSlots),
    shape(MontosKind::kFExp, "Mnts_FExp_Item", 1000, true, kFExpSlots),
    {MontosKind::kRem, "Mnts_Rem_Item", 1000, false, nullptr, 0},
    shape(MontosKind::kRemExp, "Mnts_Rem_Exp_Item", 1000, false, kRemExpSlots),
    shape(MontosKind::kRes, "Mnts_Res_Item", 1000, false, kResSlots),
    shape(MontosKind::kBol, "Mnts_Bol_Item", 1000, false, kBolSlots),
};

const MontosShape& shapeOf(MontosKind kind) {
  for (const auto& s : kShapes)
    if (s.kind == kind) return s;
  return kShapes[0];
}

const ReportType* reportTypeByElement(std::string_view element) {
  for (const auto& t : kReportTypes)
    if (t.element == element) return &t;
  return nullptr;
}

std::size_t typeOrder(const ReportType* t) { return static_cast<std::size_t>(t - kReportTypes); }

// --- Reading one CFE ------------------------------------------------------------------------

// declaredDocument gives a CFE's text with an XML declaration naming
// `encoding` when it has none of its own and the encoding is not UTF-8.
std::string declaredDocument(std::string_view document, std::string_view encoding) {
  std::string out;
  std::string_view body = document;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (!encoding.empty() && !body.starts_with("<?xml")) {
    std::string lower(encoding);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower != "utf-8" && lower != "utf8")
      out.append("<?xml version=\"1.0\" encoding=\"").append(encoding).append("\"?>");
  }
  out.append(document);
  return out;
}

// elementChild gives the first element child of `parent` that is not a
// Signature, or null.
const xmlNode* elementChild(const xmlNode* parent) {
  for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE && !detail::isElementNs(c, "Signature", detail::kDsigNs)) return c;
  return nullptr;
}

// converted gives an amount in another currency in pesos: hundredths times the
// rate in thousandths, rounded half away from zero.
std::optional<std::int64_t> converted(std::int64_t hundredths, std::int64_t rateThousandths) {
  const Wide product = static_cast<Wide>(hundredths) * rateThousandths;
  const Wide magnitude = product < 0 ? -product : product;
  const Wide rounded = (magnitude + 500) / 1000;
  if (rounded > kMaxAmount) return std::nullopt;
  return static_cast<std::int64_t>(product < 0 ? -rounded : rounded);
}

struct EntryReader {
  std::string why;

  bool fail(std::string text) {
    why = std::move(text);
    return false;
  }

  // field gives the trimmed text of a required child, or fails naming it.
  bool field(const xmlNode* parent, std::string_view name, std::string_view where, std::string& out) {
    const xmlNode* c = firstChild(parent, name);
    if (c == nullptr) return fail("the CFE has no " + std::string(where) + "/" + std::string(name));
    out = detail::textOf(c);
    return true;
  }

  bool read(std::string_view document, std::string_view encoding, ReportEntry& entry) {
    std::vector<detail::ParseIssue> issues;
    size_t count = 0;
    const std::string text = declaredDocument(document, encoding);
    Owned<xmlDoc> doc = detail::readOutsideDocument(text, issues, count, 1);
    if (!doc) return fail("not XML: " + (issues.empty() ? std::string("unreadable") : issues.front().message));
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!isElement(root, "CFE")) return fail("its root element is not a CFE");
    const xmlNode* typed = elementChild(root);
    if (typed == nullptr) return fail("the CFE holds no document element (eTck, eFact, ...)");
    const std::string typedName = reinterpret_cast<const char*>(typed->name);

    const xmlNode* encabezado = firstChild(typed, "Encabezado");
    const xmlNode* idDoc = firstChild(encabezado, "IdDoc");
    const xmlNode* emisor = firstChild(encabezado, "Emisor");
    if (idDoc == nullptr || emisor == nullptr) return fail("the CFE has no Encabezado/IdDoc or Encabezado/Emisor");

    std::string tipo, serie, nro, fecha, tmst, ruc, sucursal;
    if (!field(idDoc, "TipoCFE", "IdDoc", tipo) || !field(idDoc, "Serie", "IdDoc", serie) ||
        !field(idDoc, "Nro", "IdDoc", nro) || !field(idDoc, "FchEmis", "IdDoc", fecha) ||
        !field(typed, "TmstFirma", typedName, tmst) || !field(emisor, "RUCEmisor", "Emisor", ruc) ||
        !field(emisor, "CdgDGISucur", "Emisor", sucursal))
      return false;

    const auto tipoValue = parseInteger(tipo, 999);
    const ReportType* type = tipoValue ? reportTypeOf(static_cast<int>(*tipoValue)) : nullptr;
    if (type == nullptr) return fail("its TipoCFE " + detail::oneLine(tipo, 20) + " is none the daily report has");
    if (type->cfeElement != typedName)
      return fail("its TipoCFE " + tipo + " does not go in an element " + detail::oneLine(typedName, 40));
    entry.tipo = type->tipo;
    if (!isSerie(serie)) return fail("its Serie " + detail::oneLine(serie, 20) + " is not one or two letters");
    entry.serie = serie;
    const auto nroValue = parseInteger(nro, kMaxNro);
    if (!nroValue || *nroValue < 1) return fail("its Nro " + detail::oneLine(nro, 20) + " is not 1 to 9999999");
    entry.nro = static_cast<std::uint32_t>(*nroValue);
    if (!isSchemaDate(fecha)) return fail("its FchEmis " + detail::oneLine(fecha, 30) + " is not a date YYYY-MM-DD");
    entry.fecha = fecha;
    if (tmst.size() < 10 || !isDate(std::string_view(tmst).substr(0, 10)))
      return fail("its TmstFirma " + detail::oneLine(tmst, 40) + " does not begin with a date");
    entry.reportDay = tmst.substr(0, 10);
    if (ruc.size() != 12 || !allDigits(ruc))
      return fail("its RUCEmisor " + detail::oneLine(ruc, 20) + " is not 12 digits");
    entry.rucEmisor = ruc;
    const auto sucursalValue = parseInteger(sucursal, kMaxSucursal);
    if (!sucursalValue || *sucursalValue < 0)
      return fail("its CdgDGISucur " + detail::oneLine(sucursal, 20) + " is not 0 to 9999");
    entry.sucursal = static_cast<int>(*sucursalValue);
    if (const xmlNode* ind = firstChild(idDoc, "IndPagCta3ros"); ind != nullptr) {
      if (detail::textOf(ind) != "1") return fail("its IndPagCta3ros is not 1");
      entry.pagCta3ros = true;
    }
    return readTotales(firstChild(encabezado, "Totales"), entry);
  }

  bool readTotales(const xmlNode* totales, ReportEntry& entry) {
    if (totales == nullptr) return fail("the CFE has no Encabezado/Totales");
    std::int64_t rate = 1000;  // pesos
    if (const xmlNode* moneda = firstChild(totales, "TpoMoneda"); moneda != nullptr) {
      const std::string currency = detail::textOf(moneda);
      if (currency != "UYU") {
        const xmlNode* cambio = firstChild(totales, "TpoCambio");
        if (cambio == nullptr)
          return fail("its TpoMoneda " + detail::oneLine(currency, 10) + " comes without TpoCambio");
        const auto value = parseDecimal(detail::textOf(cambio), 3, kMaxExchangeRate);
        if (!value || *value <= 0) return fail("its TpoCambio is not a rate of up to three decimals");
        rate = *value;
      }
    }
    for (const AmountField& f : kAmountFields) {
      const xmlNode* c = firstChild(totales, f.cfe);
      if (c == nullptr) continue;
      auto value = parseAmount(detail::textOf(c));
      if (!value) return fail("its Totales/" + std::string(f.cfe) + " is not an amount of up to two decimals");
      if (rate != 1000) value = converted(*value, rate);
      if (!value) return fail("its Totales/" + std::string(f.cfe) + " in pesos passes the largest amount");
      entry.amounts[amountIndex(f.amount)] = *value;
    }
    struct RateField {
      std::string_view name;
      std::int32_t ReportEntry::*member;
    };
    for (const RateField& r :
         {RateField{"IVATasaMin", &ReportEntry::ivaTasaMin}, RateField{"IVATasaBasica", &ReportEntry::ivaTasaBas}}) {
      const xmlNode* c = firstChild(totales, r.name);
      if (c == nullptr) continue;
      const auto value = parseDecimal(detail::textOf(c), 3, kMaxRate);
      if (!value || *value <= 0) return fail("its Totales/" + std::string(r.name) + " is not a rate above 0");
      entry.*r.member = static_cast<std::int32_t>(*value);
    }
    return true;
  }
};

// --- Summing ------------------------------------------------------------------------------------

using ItemKey = std::tuple<std::string, int, bool>;  // fecha, branch, IndPagCta3ros

struct TypeWork {
  const ReportType* type = nullptr;
  TypeSummary summary;
  std::map<ItemKey, MontosItem> items;
  std::map<std::string, std::vector<std::uint32_t>> used, annulled;  // by series
};

std::string entryName(const ReportEntry& e) {
  return std::to_string(e.tipo) + " " + detail::oneLine(e.serie, 10) + " " + std::to_string(e.nro);
}

// rangesOf gives the runs of consecutive numbers of each series.
std::vector<NumberRange> rangesOf(std::map<std::string, std::vector<std::uint32_t>>& bySeries) {
  std::vector<NumberRange> out;
  for (auto& [serie, numbers] : bySeries) {
    std::sort(numbers.begin(), numbers.end());
    for (size_t k = 0; k < numbers.size();) {
      size_t end = k;
      while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1) ++end;
      out.push_back({serie, numbers[k], numbers[end]});
      k = end + 1;
    }
  }
  return out;
}

// aboveThreshold tells whether the total without IVA passes the threshold:
// hundredths times 100 against UI times the UI's ten-thousandths.
bool aboveThreshold(const ReportEntry& e, std::uint32_t thresholdUi, std::int64_t uiValue) {
  const auto& a = e.amounts;
  const Wide net = static_cast<Wide>(a[amountIndex(Amount::kTotMntTotal)]) - a[amountIndex(Amount::kMntIVATasaMin)] -
                   a[amountIndex(Amount::kMntIVATasaBas)] - a[amountIndex(Amount::kMntIVAOtra)];
  return net * 100 > static_cast<Wide>(thresholdUi) * uiValue;
}

struct Summarizer {
  std::string why;
  std::size_t ignored = 0;

  bool fail(std::string text) {
    why = std::move(text);
    return false;
  }

  bool add(TypeWork& work, const ReportEntry& e, const ReportOptions& options) {
    const ReportType& type = *work.type;
    TypeSummary& s = work.summary;
    if (e.annulled) {
      ++s.cantDocsUtil;
      ++s.cantDocsAnulados;
      work.used[e.serie].push_back(e.nro);
      work.annulled[e.serie].push_back(e.nro);
      return true;
    }
    if (!isSchemaDate(e.fecha))
      return fail(entryName(e) + ": its date " + detail::oneLine(e.fecha, 30) + " is not a date DGI's schema admits");
    if (e.sucursal < 0 || e.sucursal > kMaxSucursal) return fail(entryName(e) + ": its branch is not 0 to 9999");
    if (type.contingency) {
      ++s.cantCfcEmi;
    } else {
      ++s.cantDocsUtil;
      ++s.cantDocsEmi;
      work.used[e.serie].push_back(e.nro);
    }
    if (type.countsAboveUi) {
      bool above = false;
      if (e.aboveUiThreshold) {
        above = *e.aboveUiThreshold;
      } else if (options.uiValue) {
        above = aboveThreshold(e, options.uiThreshold, *options.uiValue);
      } else {
        return fail(entryName(e) + ": whether it passes " + std::to_string(options.uiThreshold) +
                    " UI cannot be told without the UI's value in pesos");
      }
      if (above) ++s.cantDocsMayTopeUi;
    }

    const MontosShape& shape = shapeOf(type.montos);
    const bool pagCta3ros = shape.pagCta3ros && e.pagCta3ros;
    auto [it, fresh] = work.items.try_emplace(ItemKey{e.fecha, e.sucursal, pagCta3ros});
    MontosItem& item = it->second;
    if (fresh) {
      if (work.items.size() > shape.maxItems)
        return fail(std::string(type.element) + ": more than " + std::to_string(shape.maxItems) +
                    " dates and branches, the most DGI's schema admits");
      item.fecha = e.fecha;
      item.codSuc = e.sucursal;
      item.pagCta3ros = pagCta3ros;
    }
    for (size_t k = 0; k < shape.slotCount; ++k) {
      const Slot& slot = shape.slots[k];
      if (slot.rate == 0 && item.ivaTasaMin == 0) item.ivaTasaMin = e.ivaTasaMin;
      if (slot.rate == 1 && item.ivaTasaBas == 0) item.ivaTasaBas = e.ivaTasaBas;
      if (slot.amount < 0) continue;
      const std::int64_t value = e.amounts[static_cast<size_t>(slot.amount)];
      std::int64_t& sum = item.amounts[static_cast<size_t>(slot.amount)];
      if (value > kMaxAmount || value < -kMaxAmount)
        return fail(entryName(e) + ": its " + std::string(slot.name) + " passes the largest amount");
      sum += value;
      if (sum > kMaxAmount || sum < -kMaxAmount)
        return fail(std::string(type.element) + ": the sum of " + std::string(slot.name) + " on " + e.fecha +
                    " passes the largest amount DGI's schema admits");
    }
    return true;
  }

  bool finish(TypeWork& work, DailyReport& report) {
    TypeSummary& s = work.summary;
    const MontosShape& shape = shapeOf(work.type->montos);
    for (auto& [key, item] : work.items) {
      for (size_t k = 0; k < shape.slotCount; ++k) {
        const Slot& slot = shape.slots[k];
        if (slot.amount >= 0 && !slot.signedValue && item.amounts[static_cast<size_t>(slot.amount)] < 0)
          return fail(std::string(work.type->element) + ": the sum of " + std::string(slot.name) + " on " + item.fecha +
                      " is negative, which DGI's schema does not admit there");
      }
      s.montos.push_back(std::move(item));
    }
    s.rngDocsUtil = rangesOf(work.used);
    s.rngDocsAnulados = rangesOf(work.annulled);
    if (s.rngDocsUtil.size() > kMaxRanges || s.rngDocsAnulados.size() > kMaxRanges)
      return fail(std::string(work.type->element) + ": more than " + std::to_string(kMaxRanges) +
                  " ranges of numbers, the most DGI's schema admits");
    report.cantComprobantes += s.cantDocsUtil + s.cantCfcEmi;
    report.types.push_back(std::move(s));
    return true;
  }

  std::optional<DailyReport> run(const std::vector<ReportEntry>& entries, std::string_view ruc,
                                 const ReportOptions& options) {
    if (!isSchemaDate(options.date)) {
      fail("the report's date " + detail::oneLine(options.date, 30) + " is not a date from " + std::string(kFirstDate) +
           " to " + std::string(kLastDate));
      return std::nullopt;
    }
    if (options.secEnvio > kMaxSecEnvio) {
      fail("the report's sequence " + std::to_string(options.secEnvio) + " is not 0 to 99");
      return std::nullopt;
    }
    if (options.idEmisor && *options.idEmisor > kMaxIdEmisor) {
      fail("IDEmisor has more than ten digits");
      return std::nullopt;
    }
    if (ruc.size() != 12 || !allDigits(ruc)) {
      fail("the issuer's RUC " + detail::oneLine(std::string(ruc), 20) + " is not 12 digits");
      return std::nullopt;
    }
    if (options.uiValue && *options.uiValue <= 0) {
      fail("the UI's value is not above 0");
      return std::nullopt;
    }
    DailyReport report;
    report.rucEmisor = std::string(ruc);
    report.fechaResumen = options.date;
    report.idEmisor = options.idEmisor;
    report.secEnvio = options.secEnvio;
    report.tmstFirmaEnv = localDateTime(options.now != 0 ? options.now : platform::now());
    if (report.tmstFirmaEnv.empty()) {
      fail("the local time cannot be written");
      return std::nullopt;
    }

    std::map<std::size_t, TypeWork> works;  // by the type's place in the schema
    std::set<std::tuple<int, std::string, std::uint32_t>> seen;
    for (const ReportEntry& e : entries) {
      if (e.reportDay != options.date) {
        ++ignored;
        continue;
      }
      const ReportType* type = reportTypeOf(e.tipo);
      if (type == nullptr) {
        fail("type " + std::to_string(e.tipo) + " is none the daily report has");
        return std::nullopt;
      }
      if (!e.rucEmisor.empty() && e.rucEmisor != ruc) {
        fail(entryName(e) + ": its issuer " + detail::oneLine(e.rucEmisor, 20) + " is not the report's " +
             std::string(ruc));
        return std::nullopt;
      }
      if (!isSerie(e.serie) || e.nro < 1 || e.nro > kMaxNro) {
        fail(entryName(e) + ": its series or number is none DGI's schema admits");
        return std::nullopt;
      }
      if (!seen.insert({e.tipo, e.serie, e.nro}).second) {
        fail(entryName(e) + ": given twice");
        return std::nullopt;
      }
      if (type->contingency && e.annulled) {
        ++ignored;  // the report counts no CFC annulled
        continue;
      }
      TypeWork& work = works[typeOrder(type)];
      work.type = type;
      work.summary.tipo = type->tipo;
      if (!add(work, e, options)) return std::nullopt;
    }
    for (auto& [order, work] : works)
      if (!finish(work, report)) return std::nullopt;
    return report;
  }
};

// --- Writing -------------------------------------------------------------------------------------

struct Writer {
  std::string out;

  void text(std::string_view s) { xml::appendXmlEscaped(out, s, xml::XmlEscape::kText); }
  void element(std::string_view name, std::string_view value) {
    out.append("<").append(name).append(">");
    text(value);
    out.append("</").append(name).append(">");
  }
  void count(std::string_view name, std::uint64_t value) { element(name, std::to_string(value)); }
  void open(std::string_view name) { out.append("<").append(name).append(">"); }
  void close(std::string_view name) { out.append("</").append(name).append(">"); }

  void ranges(std::string_view name, std::string_view item, const std::vector<NumberRange>& ranges) {
    if (ranges.empty()) return;
    open(name);
    for (const NumberRange& r : ranges) {
      open(item);
      element("Serie", r.serie);
      count("NroDesde", r.desde);
      count("NroHasta", r.hasta);
      close(item);
    }
    close(name);
  }

  void montos(const ReportType& type, const std::vector<MontosItem>& items) {
    if (items.empty()) return;
    const MontosShape& shape = shapeOf(type.montos);
    open("Montos");
    for (const MontosItem& item : items) {
      open(shape.item);
      element("Fecha", item.fecha);
      count("CodSuc", static_cast<std::uint64_t>(item.codSuc < 0 ? 0 : item.codSuc));
      if (shape.pagCta3ros && item.pagCta3ros) element("IndPagCta3ros", "1");
      for (size_t k = 0; k < shape.slotCount; ++k) {
        const Slot& slot = shape.slots[k];
        if (slot.rate >= 0) {
          const std::int32_t rate = slot.rate == 0 ? item.ivaTasaMin : item.ivaTasaBas;
          if (rate != 0) element(slot.name, formatDecimal(rate, 3));
          continue;
        }
        const std::int64_t value = item.amounts[static_cast<size_t>(slot.amount)];
        if (slot.always || value != 0) element(slot.name, formatAmount(value));
      }
      close(shape.item);
    }
    close("Montos");
  }

  void summary(const TypeSummary& s) {
    const ReportType* type = reportTypeOf(s.tipo);
    if (type == nullptr) return;
    open(type->element);
    count("TipoComp", static_cast<std::uint64_t>(type->tipo));
    open("RsmnData");
    montos(*type, s.montos);
    if (type->contingency) {
      if (type->countsAboveUi) count("CantDocsMay_topeUI", s.cantDocsMayTopeUi);
      count("CantCFCEmi", s.cantCfcEmi);
    } else {
      count("CantDocsUtil", s.cantDocsUtil);
      if (type->countsAboveUi) count("CantDocsMay_topeUI", s.cantDocsMayTopeUi);
      count("CantDocsAnulados", s.cantDocsAnulados);
      count("CantDocsEmi", s.cantDocsEmi);
      ranges("RngDocsUtil", "RDU_Item", s.rngDocsUtil);
      ranges("RngDocsAnulados", "RDA_Item", s.rngDocsAnulados);
    }
    close("RsmnData");
    close(type->element);
  }
};

// --- Reading a report -------------------------------------------------------------------------

struct ReportReader {
  std::string why;

  bool fail(const xmlNode* at, std::string text) {
    why = (at != nullptr ? detail::pathOf(at) + ": " : std::string()) + std::move(text);
    return false;
  }

  bool amount(const xmlNode* n, std::int64_t& out) {
    const auto v = parseAmount(detail::textOf(n));
    if (!v) return fail(n, "not an amount");
    out = *v;
    return true;
  }
  bool counted(const xmlNode* n, std::uint64_t max, std::uint64_t& out) {
    const auto v = parseCount(detail::textOf(n), max);
    if (!v) return fail(n, "not a whole number of at most " + std::to_string(max));
    out = *v;
    return true;
  }

  bool item(const xmlNode* n, const MontosShape& shape, MontosItem& item) {
    bool hasFecha = false, hasSuc = false;
    for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const std::string_view name = reinterpret_cast<const char*>(c->name);
      if (name == "Fecha") {
        item.fecha = detail::textOf(c);
        if (!isSchemaDate(item.fecha)) return fail(c, "not a date");
        hasFecha = true;
      } else if (name == "CodSuc") {
        const auto v = parseInteger(detail::textOf(c), kMaxSucursal);
        if (!v || *v < 0) return fail(c, "not a branch 0 to 9999");
        item.codSuc = static_cast<int>(*v);
        hasSuc = true;
      } else if (name == "IndPagCta3ros" && shape.pagCta3ros) {
        if (detail::textOf(c) != "1") return fail(c, "not 1");
        item.pagCta3ros = true;
      } else {
        const Slot* slot = nullptr;
        for (size_t k = 0; k < shape.slotCount && slot == nullptr; ++k)
          if (shape.slots[k].name == name) slot = &shape.slots[k];
        if (slot == nullptr) return fail(c, "an element the item does not hold");
        if (slot->rate >= 0) {
          const auto v = parseDecimal(detail::textOf(c), 3, kMaxRate);
          if (!v || *v <= 0) return fail(c, "not a rate above 0");
          (slot->rate == 0 ? item.ivaTasaMin : item.ivaTasaBas) = static_cast<std::int32_t>(*v);
        } else if (!amount(c, item.amounts[static_cast<size_t>(slot->amount)])) {
          return false;
        }
      }
    }
    if (!hasFecha || !hasSuc) return fail(n, "the item has no Fecha or CodSuc");
    return true;
  }

  bool ranges(const xmlNode* n, std::string_view itemName, std::vector<NumberRange>& out) {
    for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      if (!isElement(c, itemName)) return fail(c, "not an " + std::string(itemName));
      NumberRange r;
      r.serie = childText(c, "Serie");
      const auto desde = parseInteger(childText(c, "NroDesde"), kMaxNro);
      const auto hasta = parseInteger(childText(c, "NroHasta"), 0xFFFFFFFFll);
      if (!isSerie(r.serie) || !desde || !hasta || *desde < 1 || *hasta < 1) return fail(c, "not a range of numbers");
      r.desde = static_cast<std::uint32_t>(*desde);
      r.hasta = static_cast<std::uint32_t>(*hasta);
      out.push_back(std::move(r));
    }
    return true;
  }

  bool summary(const xmlNode* n, const ReportType& type, TypeSummary& s) {
    s.tipo = type.tipo;
    const auto tipo = parseInteger(childText(n, "TipoComp"), 999);
    if (!tipo || *tipo != type.tipo) return fail(n, "its TipoComp is not " + std::to_string(type.tipo));
    const xmlNode* data = firstChild(n, "RsmnData");
    if (data == nullptr) return fail(n, "no RsmnData");
    const MontosShape& shape = shapeOf(type.montos);
    for (const xmlNode* c = data->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const std::string_view name = reinterpret_cast<const char*>(c->name);
      constexpr std::uint64_t kMaxCount = 9999999999ull;
      bool ok = true;
      if (name == "Montos") {
        for (const xmlNode* i = c->children; i != nullptr && ok; i = i->next) {
          if (i->type != XML_ELEMENT_NODE) continue;
          if (!isElement(i, shape.item)) return fail(i, "not an " + std::string(shape.item));
          s.montos.emplace_back();
          ok = item(i, shape, s.montos.back());
        }
      } else if (name == "CantDocsUtil") {
        ok = counted(c, kMaxCount, s.cantDocsUtil);
      } else if (name == "CantDocsMay_topeUI") {
        ok = counted(c, kMaxCount, s.cantDocsMayTopeUi);
      } else if (name == "CantDocsAnulados") {
        ok = counted(c, kMaxCount, s.cantDocsAnulados);
      } else if (name == "CantDocsEmi") {
        ok = counted(c, kMaxCount, s.cantDocsEmi);
      } else if (name == "CantCFCEmi") {
        ok = counted(c, kMaxCount, s.cantCfcEmi);
      } else if (name == "RngDocsUtil") {
        ok = ranges(c, "RDU_Item", s.rngDocsUtil);
      } else if (name == "RngDocsAnulados") {
        ok = ranges(c, "RDA_Item", s.rngDocsAnulados);
      } else {
        return fail(c, "an element the summary does not hold");
      }
      if (!ok) return false;
    }
    return true;
  }

  bool read(std::string_view text, DailyReport& report) {
    std::vector<detail::ParseIssue> issues;
    size_t count = 0;
    Owned<xmlDoc> doc = detail::readOutsideDocument(text, issues, count, 1);
    if (!doc) return fail(nullptr, "not XML: " + (issues.empty() ? std::string("unreadable") : issues.front().message));
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!isElement(root, "Reporte")) return fail(nullptr, "its root element is not a Reporte");
    const xmlNode* caratula = firstChild(root, "Caratula");
    if (caratula == nullptr) return fail(root, "no Caratula");
    report.rucEmisor = childText(caratula, "RUCEmisor");
    report.fechaResumen = childText(caratula, "FechaResumen");
    report.tmstFirmaEnv = childText(caratula, "TmstFirmaEnv");
    if (report.rucEmisor.size() != 12 || !allDigits(report.rucEmisor))
      return fail(caratula, "RUCEmisor is not 12 digits");
    if (!isSchemaDate(report.fechaResumen)) return fail(caratula, "FechaResumen is not a date");
    if (const xmlNode* id = firstChild(caratula, "IDEmisor"); id != nullptr) {
      std::uint64_t v = 0;
      if (!counted(id, kMaxIdEmisor, v)) return false;
      report.idEmisor = v;
    }
    const xmlNode* sec = firstChild(caratula, "SecEnvio");
    std::uint64_t secEnvio = 0;
    if (sec == nullptr || !counted(sec, kMaxSecEnvio, secEnvio)) return fail(caratula, "SecEnvio is not 0 to 99");
    report.secEnvio = static_cast<unsigned>(secEnvio);
    const xmlNode* cant = firstChild(caratula, "CantComprobantes");
    if (cant == nullptr || !counted(cant, 9999999999ull, report.cantComprobantes))
      return fail(caratula, "CantComprobantes is not a count");

    for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
      if (c->type != XML_ELEMENT_NODE || c == caratula || detail::isElementNs(c, "Signature", detail::kDsigNs))
        continue;
      const ReportType* type = reportTypeByElement(reinterpret_cast<const char*>(c->name));
      if (type == nullptr) return fail(c, "no summary of the daily report");
      report.types.emplace_back();
      if (!summary(c, *type, report.types.back())) return false;
    }
    return true;
  }
};

std::optional<std::string> rucOf(const xCryptoUtils& context, std::string& why) {
  if (context.x509certificate().empty()) {
    why = "the crypto context holds no certificate";
    return std::nullopt;
  }
  if (context._rut().size() != 15 || !context._rut().starts_with("RUC") || !allDigits(context._rut().substr(3))) {
    why = "the context's certificate names no RUC (serialNumber RUC and 12 digits)";
    return std::nullopt;
  }
  return context._rut().substr(3);
}

ReportBuild build(xCryptoUtils& context, const std::vector<ReportEntry>& entries, const ReportOptions& options) {
  ReportBuild out;
  std::string why;
  const auto ruc = rucOf(context, why);
  if (!ruc) {
    out.refusals.push_back(why);
    return out;
  }
  auto report = summarizeReport(entries, *ruc, options, &why, &out.ignored);
  if (!report) {
    out.refusals.push_back(why);
    return out;
  }
  out.report = std::move(*report);
  std::string text = xCryptoSignCanonical(context, 1, composeReport(out.report), "Reporte", 1);
  if (text.empty()) {
    const std::string reason = lastSigningError();
    out.refusals.push_back("the report could not be signed" + (reason.empty() ? std::string() : ": " + reason));
    return out;
  }
  const std::string schemaDir = options.schemaDir.value_or(platform::snapshotSettings().schemaDir);
  if (schemaDir.empty()) {
    out.validation.verdict = ValidationVerdict::kNoSchemaFolder;
    out.validation.reason = "no schema folder was given or set";
  } else {
    out.validation = validate(text, schemaDir);
    if (out.validation.verdict == ValidationVerdict::kSchemaUnusable) {
      out.refusals.push_back("the report cannot be validated: " + out.validation.reason);
      return out;
    }
    if (!out.validation.ok()) {
      for (size_t k = 0; k < out.validation.errors.size() && k < 5; ++k) {
        const SchemaError& e = out.validation.errors[k];
        out.refusals.push_back("the report is not valid against " + out.validation.schema + ": " + e.path + ": " +
                               e.message);
      }
      if (out.refusals.empty()) out.refusals.push_back("the report is not valid against DGI's schema");
      return out;
    }
  }
  out.text = std::move(text);
  return out;
}

ReportBuild buildFromDocuments(xCryptoUtils& context, const std::vector<SignedDocument>& documents,
                               const ReportOptions& options) {
  ReportBuild out;
  CollectOptions collect;
  collect.schemaDir = options.schemaDir;
  std::vector<ReportEntry> entries;
  std::map<std::string, std::string> taken;  // type, series and number: the CFE's bytes
  for (const SignedDocument& document : documents) {
    const CfeBatch batch = collectSignedCfes(context, {document}, collect);
    if (!batch.refusals.empty()) {
      out.refusals.insert(out.refusals.end(), batch.refusals.begin(), batch.refusals.end());
      continue;
    }
    for (const SignedCfe& cfe : batch.cfes) {
      const std::string key = cfe.tipo + " " + cfe.serie + " " + cfe.nro;
      const auto [at, fresh] = taken.try_emplace(key, cfe.text);
      if (!fresh) {
        if (at->second != cfe.text)
          out.refusals.push_back(cfe.source + " (" + key +
                                 "): another CFE of the same type, series and number was given");
        continue;
      }
      std::string why;
      auto entry = readReportEntry(cfe.text, batch.encoding, &why);
      if (!entry) {
        out.refusals.push_back(cfe.source + " (" + key + "): " + why);
        continue;
      }
      entries.push_back(std::move(*entry));
    }
  }
  if (!out.refusals.empty()) return out;
  return build(context, entries, options);
}

}  // namespace

// --- Decimals --------------------------------------------------------------------------------------

std::optional<std::int64_t> parseDecimal(std::string_view text, int scale, std::int64_t maxMagnitude) {
  if (scale < 0 || scale > 9 || maxMagnitude < 0) return std::nullopt;
  std::string_view s = trimSpace(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if ((!whole.empty() && !allDigits(whole)) || (!fraction.empty() && !allDigits(fraction))) return std::nullopt;
  std::int64_t value = 0;
  auto push = [&](int digit) {
    if (digit > maxMagnitude || value > (maxMagnitude - digit) / 10) return false;
    value = value * 10 + digit;
    return true;
  };
  for (char c : whole)
    if (!push(c - '0')) return std::nullopt;
  for (int k = 0; k < scale; ++k)
    if (!push(static_cast<size_t>(k) < fraction.size() ? fraction[static_cast<size_t>(k)] - '0' : 0))
      return std::nullopt;
  for (size_t k = static_cast<size_t>(scale); k < fraction.size(); ++k)
    if (fraction[k] != '0') return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::int64_t> parseAmount(std::string_view text) { return parseDecimal(text, 2, kMaxAmount); }

std::string formatDecimal(std::int64_t units, int scale) {
  if (scale < 0 || scale > 9) scale = 0;
  const std::uint64_t magnitude =
      units < 0 ? static_cast<std::uint64_t>(-(units + 1)) + 1 : static_cast<std::uint64_t>(units);
  const auto power = static_cast<std::uint64_t>(kPowersOfTen[scale]);
  std::string out = units < 0 ? "-" : "";
  out += std::to_string(magnitude / power);
  std::uint64_t fraction = magnitude % power;
  if (fraction == 0) return out;
  std::string digits = std::to_string(fraction);
  digits.insert(0, static_cast<size_t>(scale) - digits.size(), '0');
  if (scale != 2)
    while (digits.back() == '0') digits.pop_back();
  return out + "." + digits;
}

std::string formatAmount(std::int64_t hundredths) { return formatDecimal(hundredths, 2); }

const ReportType* reportTypeOf(int tipo) {
  for (const auto& t : kReportTypes)
    if (t.tipo == tipo) return &t;
  return nullptr;
}

// --- The calls -------------------------------------------------------------------------------------

std::optional<ReportEntry> readReportEntry(std::string_view document, std::string_view encoding, std::string* why) {
  EntryReader reader;
  std::optional<ReportEntry> out;
  try {
    ReportEntry entry;
    if (reader.read(document, encoding, entry)) out = std::move(entry);
  } catch (...) {
    out.reset();
    reader.why = "out of memory";
  }
  if (!out && why != nullptr) *why = reader.why;
  return out;
}

std::optional<DailyReport> summarizeReport(const std::vector<ReportEntry>& entries, std::string_view rucEmisor,
                                           const ReportOptions& options, std::string* why, std::size_t* ignored) {
  Summarizer summarizer;
  std::optional<DailyReport> out;
  try {
    out = summarizer.run(entries, rucEmisor, options);
  } catch (...) {
    out.reset();
    summarizer.why = "out of memory";
  }
  if (!out && why != nullptr) *why = summarizer.why;
  if (ignored != nullptr) *ignored = summarizer.ignored;
  return out;
}

std::string composeReport(const DailyReport& report) {
  Writer w;
  w.out.reserve(1024 + report.types.size() * 1600);
  w.out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  w.out.append("<Reporte xmlns=\"");
  w.text(platform::snapshotSettings().cfeNamespace);
  w.out.append("\">");
  w.out.append("<Caratula version=\"1.0\">");
  w.element("RUCEmisor", report.rucEmisor);
  w.element("FechaResumen", report.fechaResumen);
  if (report.idEmisor) w.count("IDEmisor", *report.idEmisor);
  w.count("SecEnvio", report.secEnvio);
  w.element("TmstFirmaEnv", report.tmstFirmaEnv);
  w.count("CantComprobantes", report.cantComprobantes);
  w.close("Caratula");
  for (const TypeSummary& s : report.types) w.summary(s);
  w.close("Reporte");
  return std::move(w.out);
}

std::optional<DailyReport> readReport(std::string_view text, std::string* why) {
  ReportReader reader;
  std::optional<DailyReport> out;
  try {
    DailyReport report;
    if (reader.read(text, report)) out = std::move(report);
  } catch (...) {
    out.reset();
    reader.why = "out of memory";
  }
  if (!out && why != nullptr) *why = reader.why;
  return out;
}

ReportBuild buildReport(xCryptoUtils& context, const std::vector<ReportEntry>& entries, const ReportOptions& options) {
  try {
    return build(context, entries, options);
  } catch (...) {
    ReportBuild out;
    out.refusals.push_back("the report could not be built (out of memory)");
    return out;
  }
}

ReportBuild buildReport(xCryptoUtils& context, const std::vector<SignedDocument>& documents,
                        const ReportOptions& options) {
  try {
    return buildFromDocuments(context, documents, options);
  } catch (...) {
    ReportBuild out;
    out.refusals.push_back("the report could not be built (out of memory)");
    return out;
  }
}

}  // inline namespace v1
}  // namespace xc::formats
