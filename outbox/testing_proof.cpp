/*
 * Builds test invoices from a small fixed table and runs them through issuing, sending and
 * reporting until a checklist can be filled. Each invoice is a pure function of its type and an
 * index k: the JSON text is assembled first, then parsed by the composer into an Invoice. The run
 * keeps no tally of its own; it counts the day's CFEs in the store before each type is issued and
 * again after the outbox has gone idle. A repeated run on the same day therefore issues just what
 * is still short.
 */
#include "outbox/testing_proof.h"

#include <algorithm>
#include <map>

#include "formats/report.h"
#include "outbox/caes.h"
#include "platform/environment.h"
#include "platform/settings.h"

namespace xc::outbox {
namespace {

// One line of a proof invoice: DGI's billing indicator (IndFact), its
// quantity and price, and a discount in percent (empty: none).
struct Line {
  int indFact;
  const char* nombre;
  // Written into the JSON as a bare number, and used for the first line of a set alone; later
  // lines take a quantity derived from k.
  const char* cantidad;
  // On the first line of a set this goes through plusCents, so it must have a dot and exactly two
  // decimals.
  const char* precio;
  const char* descuentoPct;
};

// The cycle of line sets: the basic and the minimum rate, exempt and
// non-billable lines, line discounts.
struct LineSet {
  Line lines[3];
  // How many entries of `lines` are filled; the rest are value-initialized with null pointers and
  // must not be read.
  std::size_t count;
};
// Indexed by k modulo the table's size, so adding a set changes which lines every later k gets.
// Each set needs at least one line, because the above-threshold item is appended after a comma.
inline constexpr LineSet kLineSets[] = {
    {{{3, "Servicio de mantenimiento", "2", "150.00", ""}, {2, "Pan", "3", "80.50", ""}}, 2},
    {{{3, "Herramienta", "1", "1200.00", "10"}, {1, "Libro", "2", "450.00", ""}}, 2},
    {{{2, "Leche", "6", "42.30", ""}, {6, "Envase retornable", "6", "5.00", ""}}, 2},
    {{{3, "Cable", "4", "99.90", ""}, {1, "Revista", "1", "120.00", ""}, {2, "Arroz", "2", "61.25", "5"}}, 3},
    {{{3, "Lampara", "1", "875.40", "2.5"}, {6, "Flete a cargo del cliente", "1", "300.00", ""}}, 2},
};

// The last digit decides: 102, 103, 112 and 113 are notes, 101 and 111 are not.
bool isNote(int tipo) { return tipo % 10 == 2 || tipo % 10 == 3; }
// Integer division keeps 101, 102 and 103 (10) apart from 111, 112 and 113 (11).
bool isTicket(int tipo) { return tipo / 10 == 10; }

// A text the composer's JSON carries as it is: no quote, backslash nor
// control character.
bool plain(std::string_view text) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
  // compare below 0x20 and make accented names fail. An empty text passes.
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

// plusCents gives a price of two decimals ("150.00") raised by `cents`.
std::string plusCents(std::string_view price, std::size_t cents) {
  // The sum is done in whole cents, so carries come out right and no floating point rounding
  // enters: "99.90" with 12 cents is 9990 + 12 = 10002, given as "100.02".
  const std::size_t dot = price.find('.');
  const long long whole = std::stoll(std::string(price.substr(0, dot)));
  const long long total = whole * 100 + std::stoll(std::string(price.substr(dot + 1))) + static_cast<long long>(cents);
  const std::string fraction = std::to_string(total % 100);
  // The remainder loses its leading zero as a number (2 for 02), so it is padded back to two
  // digits.
  return std::to_string(total / 100) + "." + (fraction.size() < 2 ? "0" : "") + fraction;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// Returns an empty text when the input is refused, which proofInvoice turns into a reason. Texts
// are pasted between quotes without escaping, so the checks at the top must come before any of the
// assembly.
std::string proofInvoiceJson(int tipo, std::size_t k, const ProofIssuer& issuer, std::string_view fecha,
                             const ProofReference* reference, std::string_view usdRate, std::string_view aboveUi) {
  if (std::find(std::begin(kProofTypes), std::end(kProofTypes), tipo) == std::end(kProofTypes)) return {};
  // The null test comes first because the other two dereference the pointer; the Referencia block
  // at the end relies on this check as well.
  if (isNote(tipo) && (reference == nullptr || reference->nro == 0 || !plain(reference->serie))) return {};
  for (std::string_view t : {std::string_view(issuer.ruc), std::string_view(issuer.razonSocial),
                             std::string_view(issuer.domicilio), std::string_view(issuer.ciudad),
                             std::string_view(issuer.departamento), fecha, usdRate, aboveUi})
    if (!plain(t)) return {};
  // True for e-Tickets and their notes at k = 9, 19, 29 and so on, which is five of the first
  // fifty.
  const bool aboveThreshold = isTicket(tipo) && k % 10 == 9 && !aboveUi.empty();
  // True at k = 3, 10, 17 and so on. An empty rate keeps every invoice in pesos. The first k that
  // is both in dollars and above the threshold is 59.
  const bool usd = k % 7 == 3 && !usdRate.empty();
  std::string json = "{\"Encabezado\":{\"IdDoc\":{\"TipoCFE\":" + std::to_string(tipo) +
                     ",\"FchEmis\":" + quoted(fecha) + ",\"FmaPago\":" + (k % 3 == 2 ? "2" : "1") + "}";
  json += ",\"Emisor\":{\"RUCEmisor\":" + quoted(issuer.ruc) + ",\"RznSoc\":" + quoted(issuer.razonSocial) +
          ",\"CdgDGISucur\":" + std::to_string(issuer.sucursal) + ",\"DomFiscal\":" + quoted(issuer.domicilio) +
          ",\"Ciudad\":" + quoted(issuer.ciudad) + ",\"Departamento\":" + quoted(issuer.departamento) + "}";
  // Three cases: types outside the e-Ticket group get a receptor with a RUC, e-Tickets above the
  // threshold or in dollars get one with another document type, and remaining e-Tickets carry no
  // Receptor at all.
  if (!isTicket(tipo))
    json += ",\"Receptor\":{\"TipoDocRecep\":2,\"CodPaisRecep\":\"UY\",\"DocRecep\":\"214844360018\","
            "\"RznSocRecep\":\"Cliente S.A.\",\"DirRecep\":\"Fernandez Crespo 1534\",\"CiudadRecep\":\"Montevideo\"}";
  else if (aboveThreshold || usd)  // in dollars its net may pass the threshold too
    json += ",\"Receptor\":{\"TipoDocRecep\":3,\"CodPaisRecep\":\"UY\",\"DocRecep\":\"13353214\","
            "\"RznSocRecep\":\"Juan Perez\",\"DirRecep\":\"18 de Julio 2016\",\"CiudadRecep\":\"Montevideo\"}";
  // The two braces after the currency close Totales and Encabezado; Detalle then opens beside
  // them, at the top level.
  json += ",\"Totales\":{\"TpoMoneda\":" + std::string(usd ? "\"USD\",\"TpoCambio\":" + quoted(usdRate) : "\"UYU\"") +
          "}},\"Detalle\":{\"Item\":[";
  const LineSet& set = kLineSets[k % std::size(kLineSets)];
  // Runs from 1 to 4 and replaces the table's quantity on lines after the first. For k = 23 the
  // set is number 3 (Cable), the later quantities are 4, and the first price is 99.90 + 0.23 =
  // 100.13.
  const std::string quantityShift = std::to_string(1 + k % 4);
  for (std::size_t i = 0; i < set.count; ++i) {
    const Line& l = set.lines[i];
    if (i > 0) json += ",";
    // The first line's price rises a cent with k, so that no two invoices
    // of a type are alike.
    json += "{\"IndFact\":" + std::to_string(l.indFact) + ",\"NomItem\":" + quoted(l.nombre) +
            ",\"Cantidad\":" + (i == 0 ? std::string(l.cantidad) : quantityShift) +
            ",\"UniMed\":\"N/A\",\"PrecioUnitario\":" + quoted(i == 0 ? plusCents(l.precio, k) : l.precio);
    // The key is left out when there is no discount, rather than written with an empty value.
    if (*l.descuentoPct != '\0') json += ",\"DescuentoPct\":" + quoted(l.descuentoPct);
    json += "}";
  }
  // Adds one more item whose price alone carries the amount over the threshold, whatever the set's
  // own lines add up to.
  if (aboveThreshold)
    json += ",{\"IndFact\":3,\"NomItem\":\"Equipo\",\"Cantidad\":1,\"UniMed\":\"N/A\",\"PrecioUnitario\":" +
            quoted(aboveUi) + "}";
  json += "]}";
  if (isNote(tipo))
    json += ",\"Referencia\":{\"Referencia\":[{\"TpoDocRef\":" + std::to_string(reference->tipo) +
            ",\"Serie\":" + quoted(reference->serie) + ",\"NroCFERef\":" + std::to_string(reference->nro) + "}]}";
  return json + "}";
}

// Can fail in two places: the JSON builder refuses the input, and the reason is worded here, or
// the composer refuses the JSON, and `why` is left as the composer set it. `why` may be null.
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

namespace {

// The proof's types as DGI's checklist names them.
struct ProofType {
  int tipo;
  std::string_view name;
  int references;  // the type a note references; 0 for an invoice
};
// Order matters: runTestingProof issues in this order, so 101 and 111 must precede the notes that
// reference them. The checklist follows it too.
inline constexpr ProofType kProofTypeNames[] = {
    {101, "e-Ticket", 0},         {111, "e-Factura", 0},
    {102, "e-Ticket credit note", 101}, {103, "e-Ticket debit note", 101},
    {112, "e-Factura credit note", 111}, {113, "e-Factura debit note", 111},
};
// Catches a type added to one table and not the other; it compares sizes only, so the values must
// be kept equal by hand.
static_assert(std::size(kProofTypeNames) == std::size(kProofTypes));

// abovePesos gives the price of a line that takes an e-Ticket above the UI
// threshold (the threshold in pesos, plus a thousand), from the settings.
std::string abovePesos() {
  const platform::Settings& settings = platform::defaultEnvironment()->settings();
  // The value is held in ten-thousandths, hence the division by 10000 below: a UI of 6.25 is
  // 62500, and with a threshold of 5000 the price is 62500 * 5000 / 10000 + 1000, "32250.00".
  const std::optional<std::int64_t> value = formats::parseDecimal(settings.uiValue, 4, 99999999999999ll);
  const std::optional<std::int64_t> threshold = formats::parseDecimal(settings.uiThreshold, 0, 999999999ll);
  // A setting that does not parse does not stop the proof; this fixed price is used instead.
  if (!value || !threshold) return "40000.00";
  return std::to_string(*value * *threshold / 10000 + 1000) + ".00";
}

// What the store holds of the day, per type: those not rejected, those
// accepted, those rejected, and the references a note may name.
struct DayCount {
  // live and rejected split the day's CFEs between them; accepted is a part of live, while sent
  // counts whatever has left the queued state, rejected ones included.
  std::size_t live = 0, accepted = 0, rejected = 0, sent = 0;
  std::vector<ProofReference> numbers;
};

std::map<int, DayCount> countDay(Store& store, const std::string& ruc, const std::string& fecha) {
  std::map<int, DayCount> out;
  for (const DayCfe& c : store.cfesOfDay(ruc, fecha)) {
    if (c.reportDay != fecha) continue;
    DayCount& d = out[c.tipo];
    // The worker marks the CFEs of a rejected envelope kHeld, so they count as rejected here and
    // the next run issues others in their place.
    const bool rejected = c.state == CfeState::kRejected || c.state == CfeState::kHeld;
    d.rejected += rejected;
    d.live += !rejected;
    d.accepted += c.state == CfeState::kAccepted;
    d.sent += c.state != CfeState::kQueued;
    // Rejected CFEs are kept out, so a note never references one; the list's size therefore equals
    // live.
    if (!rejected) d.numbers.push_back({c.tipo, c.serie, c.nro});
  }
  return out;
}

}  // namespace

bool ProofResult::ok() const {
  // The empty checklist is tested explicitly because all_of is true for an empty range, and a run
  // that stopped early must not pass.
  if (storeFailed || !why.empty() || checklist.empty()) return false;
  return std::all_of(checklist.begin(), checklist.end(), [](const ProofItem& i) { return i.passed; });
}

ProofResult runTestingProof(Store& store, IssuerContexts& contexts, const ProofOptions& options) {
  ProofResult result;
  auto note = [&](const std::string& line) {
    // Calling an empty std::function throws, so the callback is tested each time.
    if (options.note) options.note(line);
  };
  const std::string today = localDay(Clock::now());
  const std::string fecha = options.fecha.empty() ? today : options.fecha;
  const std::string& ruc = contexts.fixedRuc();
  if (fecha != today) {
    result.why = "the proof's CFEs are all signed on its day, and they are signed now: give today's date, " + today;
    return result;
  }
  if (ruc.empty()) {
    result.why = "the proof needs the company's certificate";
    return result;
  }
  ProofIssuer issuer;
  issuer.ruc = ruc;
  const std::string above = abovePesos();
  IssueOptions issue;
  issue.intake = options.intake;
  issue.today = fecha;
  // Invoices first: the notes reference the day's invoices.
  for (const ProofType& type : kProofTypeNames) {
    // Counted afresh for each type, so that the notes' turn sees the invoices issued in earlier
    // turns.
    std::map<int, DayCount> day = countDay(store, ruc, fecha);
    const std::size_t have = day[type.tipo].live;
    if (have >= options.perType) continue;
    // For an invoice type this looks up key 0 and creates an empty entry, which goes unused. The
    // reference stays valid, since inserting in a std::map does not move its elements.
    const std::vector<ProofReference>& references = day[type.references].numbers;
    if (type.references != 0 && references.empty()) {
      result.why = std::to_string(type.tipo) + ": no " + std::to_string(type.references) + " of the day to reference";
      return result;
    }
    std::vector<std::pair<std::string, compose::Invoice>> invoices;
    // Starts at the number already live: with 47 of 50 present, k takes 47, 48 and 49, continuing
    // the cycle instead of restarting it.
    for (std::size_t k = have; k < options.perType; ++k) {
      // Goes round the day's invoices, so fewer references than notes is fine: with 20 of them, k
      // = 23 takes index 3. The pointer is into `day`, which lives until this turn ends.
      const ProofReference* reference = type.references != 0 ? &references[k % references.size()] : nullptr;
      std::string why;
      std::optional<compose::Invoice> invoice =
          proofInvoice(type.tipo, k, issuer, fecha, reference, options.usdRate, above, &why);
      if (!invoice) {
        result.why = std::to_string(type.tipo) + " #" + std::to_string(k + 1) + ": " + why;
        return result;
      }
      invoices.emplace_back(std::to_string(type.tipo) + " #" + std::to_string(k + 1), std::move(*invoice));
    }
    note("issuing " + std::to_string(invoices.size()) + " CFEs of type " + std::to_string(type.tipo));
    for (const Issued& issued : issueInvoices(store, contexts, invoices, issue))
      if (!issued.ok()) {
        result.why = issued.source + ": " + issued.errors.front();
        return result;
      }
  }
  // The last point at which a stop leaves the issued CFEs queued and unsent; a later run counts
  // them as live.
  if (options.stopRequested && options.stopRequested()) {
    result.why = "stopped";
    return result;
  }
  note("sending them to DGI");
  RunOptions run;
  run.mode = RunMode::kUntilIdle;
  // runOutbox opens its own connections from this URL, so it must name the same store as `store`,
  // or the CFEs just issued would not be found.
  run.storeUrl = options.storeUrl;
  run.settings = options.settings;
  run.note = options.note;
  run.stopRequested = options.stopRequested;
  const RunSummary sent = runOutbox(run, contexts);
  if (sent.storeFailed || !sent.problems.empty()) {
    result.storeFailed = sent.storeFailed;
    result.why = sent.storeFailed ? sent.why : sent.problems.front();
    return result;
  }
  // Read again because the outbox has changed the states since the earlier counts.
  const std::map<int, DayCount> day = countDay(store, ruc, fecha);
  for (const ProofType& type : kProofTypeNames) {
    const auto found = day.find(type.tipo);
    const DayCount d = found != day.end() ? found->second : DayCount{};
    ProofItem item;
    item.item = std::to_string(type.tipo) + " " + std::string(type.name);
    item.state = "sent " + std::to_string(d.sent) + ", accepted " + std::to_string(d.accepted) +
                 (d.rejected > 0 ? ", rejected " + std::to_string(d.rejected) : "");
    // Only kAccepted counts. CFEs that end observed, or unconfirmed because only an unsigned query
    // told their state, show as sent and leave the item short.
    item.passed = d.accepted >= options.perType;
    if (!item.passed)
      item.state += ": DGI asks for " + std::to_string(options.perType) + " accepted" +
                    (d.rejected > 0 ? " (outbox status tells why it rejected some)" : "");
    result.checklist.push_back(std::move(item));
  }
  note("sending the daily report of " + fecha);
  DayReportOptions report;
  report.fecha = fecha;
  report.ruc = ruc;
  report.uiValue = formats::parseDecimal(platform::defaultEnvironment()->settings().uiValue, 4, 99999999999999ll);
  report.schemaDir = options.schemaDir;
  report.settings = options.settings;
  report.stopRequested = options.stopRequested;
  report.note = options.note;
  // Comes after the outbox has worked, so that the report is built on the states DGI's answers
  // left. It is made even when some type fell short.
  const ReportResult reported = reportDay(store, contexts, report);
  ProofItem item;
  item.item = "daily report " + fecha;
  // `passed` keeps its default of false in this branch, which is enough to make ok() false.
  if (reported.storeFailed || reported.lines.empty()) {
    item.state = "not sent: " + (reported.why.empty() ? std::string("no report was built") : reported.why);
  } else {
    const ReportLine& line = reported.lines.front();
    item.passed = line.ok();
    std::string reasons = reasonsText(line.reasons);
    // The reasons come one per line, while a checklist state must fit on a single line.
    std::replace(reasons.begin(), reasons.end(), '\n', ';');
    item.state = line.ok()                              ? std::string("sent, processed (AR)")
                 : line.state == ReportState::kRejected ? "sent, mismatch (BR): " + reasons
                                                        : "not processed: " + line.detail;
    if (!line.idReceptor.empty()) item.state += ", IDReceptor " + line.idReceptor;
  }
  while (!item.state.empty() && item.state.back() == '\n') item.state.pop_back();
  result.checklist.push_back(std::move(item));
  return result;
}

}  // namespace xc::outbox
