// The daily report of CFEs (DGI's ReporteDiarioCFE, root element Reporte):
// what one issuer used on one day, per CFE type, summed and counted as DGI's
// schema names it, signed by the crypto context; and the reader of a report's
// totals.
//
// A report covers the CFEs signed on its day (FechaResumen): each CFE belongs
// to the report of the date of its signature (TmstFirma, as written), and its
// amounts are summed under the date of the document (FchEmis) and its branch
// (CdgDGISucur), so that a contingency document entered days after its date
// is reported on the day it was entered, under its own date. Numbers annulled
// (never emitted: a CFE DGI rejected, for one) count as used and annulled, in
// the report of the day they were annulled.
//
// Building a report takes three steps, which buildReport makes in one:
// readReportEntry reads the facts the report needs out of one CFE (a store
// keeps those facts and feeds them without parsing again); summarizeReport
// sums, counts and ranges them into a DailyReport; composeReport writes it,
// and buildReport signs it (an enveloped signature of the Reporte element,
// the certificate in KeyInfo) and validates it against DGI's schema.
//
// Amounts are exact: hundredths of a peso in 64-bit integers, never binary
// floating point. An amount of a CFE in another currency is converted with
// the CFE's TpoCambio and rounded to the hundredth, half away from zero, once
// per CFE, before it is summed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../xcrypto_export.h"
#include "envelope.h"
#include "validation.h"

namespace xc {
class xCryptoUtils;
}  // namespace xc

namespace xc::formats {
inline namespace v1 XCRYPTO_GENERATION(v1) {

// --- Exact decimals --------------------------------------------------------------------

// The largest amount DGI's schemas admit (MontoType): 999999999999999.99, in
// hundredths.
inline constexpr std::int64_t kMaxAmount = 99999999999999999;

// parseDecimal reads an xs:decimal as DGI's documents write one ("12",
// "-0.10", "584450.91", "+.5", blanks around it allowed) as an integer count
// of 10^-scale units (scale at most 9): "1.5" at scale 2 gives 150. Digits
// beyond `scale` must be zeros ("1.230" is 123 at scale 2). It gives no
// value for any other text, or when the magnitude passes `maxMagnitude`
// units. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::optional<std::int64_t> parseDecimal(std::string_view text, int scale, std::int64_t maxMagnitude);

// parseAmount is parseDecimal at scale 2 within kMaxAmount: an amount in
// hundredths. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::optional<std::int64_t> parseAmount(std::string_view text);

// formatDecimal writes `units` of 10^-scale (scale 0 to 9) as the shortest
// xs:decimal of that value whose fraction, when it has one, keeps `scale`
// digits up to the last one that is not zero, except that amounts (scale 2)
// keep both: "420", "5540540.10", "-0.05", "10" (10000 at scale 3), "10.5".
// Thread-safe.
XCRYPTO_EXPORT std::string formatDecimal(std::int64_t units, int scale);

// formatAmount writes hundredths as the report writes them: "0", "420",
// "584450.91", "5540540.10", "-0.05". Thread-safe.
XCRYPTO_EXPORT std::string formatAmount(std::int64_t hundredths);

// --- What the report sums ------------------------------------------------------------------

// The amounts of a Montos item, in the order of DGI's schema; each is summed
// from the CFE's Totales element named beside it in kAmountFields.
enum class Amount : std::uint8_t {
  kTotMntNoGrv,
  kTotMntExpyAsim,
  kTotMntImpPerc,
  kTotMntIVAenSusp,
  kTotMntIVATasaMin,
  kTotMntIVATasaBas,
  kTotMntIVAOtra,
  kMntIVATasaMin,
  kMntIVATasaBas,
  kMntIVAOtra,
  kTotMntTotal,
  kTotMntRetenido,
  kTotMntCredFisc,
};
inline constexpr std::size_t kAmountCount = 13;

struct XCRYPTO_EXPORT AmountField {
  Amount amount;
  std::string_view report;  // the element of the report's Montos item
  std::string_view cfe;     // the element of the CFE's Totales it sums
};
inline constexpr AmountField kAmountFields[kAmountCount] = {
    {Amount::kTotMntNoGrv, "TotMntNoGrv", "MntNoGrv"},
    {Amount::kTotMntExpyAsim, "TotMntExpyAsim", "MntExpoyAsim"},
    {Amount::kTotMntImpPerc, "TotMntImpPerc", "MntImpuestoPerc"},
    {Amount::kTotMntIVAenSusp, "TotMntIVAenSusp", "MntIVaenSusp"},
    {Amount::kTotMntIVATasaMin, "TotMntIVATasaMin", "MntNetoIvaTasaMin"},
    {Amount::kTotMntIVATasaBas, "TotMntIVATasaBas", "MntNetoIVATasaBasica"},
    {Amount::kTotMntIVAOtra, "TotMntIVAOtra", "MntNetoIVAOtra"},
    {Amount::kMntIVATasaMin, "MntIVATasaMin", "MntIVATasaMin"},
    {Amount::kMntIVATasaBas, "MntIVATasaBas", "MntIVATasaBasica"},
    {Amount::kMntIVAOtra, "MntIVAOtra", "MntIVAOtra"},
    {Amount::kTotMntTotal, "TotMntTotal", "MntTotal"},
    {Amount::kTotMntRetenido, "TotMntRetenido", "MntTotRetenido"},
    {Amount::kTotMntCredFisc, "TotMntCredFisc", "MntTotCredFisc"},
};

// Amounts holds one value of each Amount, in hundredths of a peso.
using Amounts = std::array<std::int64_t, kAmountCount>;
constexpr std::size_t amountIndex(Amount a) { return static_cast<std::size_t>(a); }

// The shape of a type's Montos item in DGI's schema.
enum class MontosKind : std::uint8_t {
  kFyT,     // Mnts_FyT_Item: e-Tickets and e-Facturas, their notes, Cta Aj, contingency
  kFExp,    // Mnts_FExp_Item: export e-Facturas and their notes
  kRem,     // Mnts_Rem_Item: e-Remitos (date and branch only)
  kRemExp,  // Mnts_Rem_Exp_Item: export e-Remitos
  kRes,     // Mnts_Res_Item: e-Resguardos
  kBol,     // Mnts_Bol_Item: e-Boletas de entrada and their notes
};

// One CFE type of the report: its summary element, the CFE element that
// carries it, its Montos item, whether it is a contingency type (CFC: only
// CantCFCEmi is counted, no ranges), and whether its summary counts the
// documents above the UI threshold (CantDocsMay_topeUI).
struct XCRYPTO_EXPORT ReportType {
  int tipo;
  std::string_view element;     // Rsmn_Tck, ...
  std::string_view cfeElement;  // eTck, eFact, eFact_Exp, eRem, eRem_Exp, eResg, eBoleta
  MontosKind montos;
  bool contingency;
  bool countsAboveUi;
};

// Every type of DGI's report schema, in the order its elements stand there.
inline constexpr ReportType kReportTypes[] = {
    {101, "Rsmn_Tck", "eTck", MontosKind::kFyT, false, true},
    {102, "Rsmn_Tck_Nota_Credito", "eTck", MontosKind::kFyT, false, true},
    {103, "Rsmn_Tck_Nota_Debito", "eTck", MontosKind::kFyT, false, true},
    {201, "Rsmn_Tck_Cont", "eTck", MontosKind::kFyT, true, true},
    {202, "Rsmn_Tck_Cont_Nota_Credito", "eTck", MontosKind::kFyT, true, true},
    {203, "Rsmn_Tck_Cont_Nota_Debito", "eTck", MontosKind::kFyT, true, true},
    {131, "Rsmn_Tck_CtaAj", "eTck", MontosKind::kFyT, false, true},
    {132, "Rsmn_Tck_Nota_Credito_CtaAj", "eTck", MontosKind::kFyT, false, true},
    {133, "Rsmn_Tck_Nota_Debito_CtaAj", "eTck", MontosKind::kFyT, false, true},
    {231, "Rsmn_Tck_CtaAj_Cont", "eTck", MontosKind::kFyT, true, true},
    {232, "Rsmn_Tck_CtaAj_Cont_Nota_Credito", "eTck", MontosKind::kFyT, true, true},
    {233, "Rsmn_Tck_CtaAj_Cont_Nota_Debito", "eTck", MontosKind::kFyT, true, true},
    {111, "Rsmn_Fac", "eFact", MontosKind::kFyT, false, false},
    {112, "Rsmn_Fac_Nota_Credito", "eFact", MontosKind::kFyT, false, false},
    {113, "Rsmn_Fac_Nota_Debito", "eFact", MontosKind::kFyT, false, false},
    {211, "Rsmn_Fac_Cont", "eFact", MontosKind::kFyT, true, false},
    {212, "Rsmn_Fac_Cont_Nota_Credito", "eFact", MontosKind::kFyT, true, false},
    {213, "Rsmn_Fac_Cont_Nota_Debito", "eFact", MontosKind::kFyT, true, false},
    {141, "Rsmn_Fac_CtaAj", "eFact", MontosKind::kFyT, false, false},
    {142, "Rsmn_Fac_Nota_Credito_CtaAj", "eFact", MontosKind::kFyT, false, false},
    {143, "Rsmn_Fac_Nota_Debito_CtaAj", "eFact", MontosKind::kFyT, false, false},
    {241, "Rsmn_Fac_CtaAj_Cont", "eFact", MontosKind::kFyT, true, false},
    {242, "Rsmn_Fac_CtaAj_Cont_Nota_Credito", "eFact", MontosKind::kFyT, true, false},
    {243, "Rsmn_Fac_CtaAj_Cont_Nota_Debito", "eFact", MontosKind::kFyT, true, false},
    {121, "Rsmn_Fac_Exp", "eFact_Exp", MontosKind::kFExp, false, false},
    {122, "Rsmn_Fac_Exp_Nota_Credito", "eFact_Exp", MontosKind::kFExp, false, false},
    {123, "Rsmn_Fac_Exp_Nota_Debito", "eFact_Exp", MontosKind::kFExp, false, false},
    {221, "Rsmn_Fac_Exp_Cont", "eFact_Exp", MontosKind::kFExp, true, false},
    {222, "Rsmn_Fac_Exp_Cont_Nota_Credito", "eFact_Exp", MontosKind::kFExp, true, false},
    {223, "Rsmn_Fac_Exp_Cont_Nota_Debito", "eFact_Exp", MontosKind::kFExp, true, false},
    {181, "Rsmn_Rem", "eRem", MontosKind::kRem, false, false},
    {281, "Rsmn_Rem_Cont", "eRem", MontosKind::kRem, true, false},
    {124, "Rsmn_Rem_Exp", "eRem_Exp", MontosKind::kRemExp, false, false},
    {224, "Rsmn_Rem_Exp_Cont", "eRem_Exp", MontosKind::kRemExp, true, false},
    {182, "Rsmn_Resg", "eResg", MontosKind::kRes, false, false},
    {282, "Rsmn_Resg_Cont", "eResg", MontosKind::kRes, true, false},
    {151, "Rsmn_Bol", "eBoleta", MontosKind::kBol, false, false},
    {152, "Rsmn_Bol_Nota_Credito", "eBoleta", MontosKind::kBol, false, false},
    {153, "Rsmn_Bol_Nota_Debito", "eBoleta", MontosKind::kBol, false, false},
    {251, "Rsmn_Bol_Cont", "eBoleta", MontosKind::kBol, true, false},
    {252, "Rsmn_Bol_Cont_Nota_Credito", "eBoleta", MontosKind::kBol, true, false},
    {253, "Rsmn_Bol_Cont_Nota_Debito", "eBoleta", MontosKind::kBol, true, false},
};

// reportTypeOf gives the row of a CFE type (TipoCFE), or null when the
// report has none. Thread-safe.
XCRYPTO_EXPORT const ReportType* reportTypeOf(int tipo);

// --- The facts of one CFE ------------------------------------------------------------------

// What the report needs of one CFE, or of one number annulled.
struct XCRYPTO_EXPORT ReportEntry {
  int tipo = 0;                 // TipoCFE: 101, 111, ...
  std::string serie;            // Serie: "A", "AB", "1A"
  std::uint32_t nro = 0;        // Nro: 1 to 9999999
  std::string reportDay;        // YYYY-MM-DD: the day of the report it belongs to (the date of its
                                // TmstFirma; for a number annulled, the day it was annulled)
  std::string fecha;            // YYYY-MM-DD: FchEmis, the date its amounts are summed under
  int sucursal = 0;             // CdgDGISucur: 0 to 9999
  std::string rucEmisor;        // RUCEmisor (12 digits); empty: not checked against the report's
  bool pagCta3ros = false;      // IndPagCta3ros 1: summed in an item of its own
  Amounts amounts{};            // in hundredths of a peso (converted with TpoCambio); 0 when absent
  std::int32_t ivaTasaMin = 0;  // IVATasaMin in thousandths (10.000 -> 10000); 0: not stated
  std::int32_t ivaTasaBas = 0;  // IVATasaBasica in thousandths; 0: not stated
  bool annulled = false;        // a number used and never emitted: counted, its amounts not summed
  // Whether its total without IVA passes the UI threshold. No value: told by
  // summarizeReport from the UI's value (ReportOptions::uiValue).
  std::optional<bool> aboveUiThreshold;
};

// readReportEntry reads the facts of one CFE from its bytes: a document whose
// root element is the CFE (by local name; as signed, Signature and all), in
// the encoding its XML declaration names, or `encoding` when it has none
// (CfeBatch::encoding; empty: UTF-8). It reads the CFE element of its type
// (eTck, eFact, ...), TmstFirma, IdDoc's TipoCFE, Serie, Nro, FchEmis and
// IndPagCta3ros, Emisor's RUCEmisor and CdgDGISucur, and the amounts,
// rates, currency and TpoCambio of Totales; an amount of another currency
// than UYU is converted to pesos with TpoCambio. The entry is never annulled
// and its aboveUiThreshold has no value. The signature is not checked here
// (collectSignedCfes and verifyCfes check it).
// It gives no value, with `why`, when the text is not XML or its root is no
// CFE, when the type is none of kReportTypes or its element does not match
// it, when a field is missing or not as DGI's schema writes it (series,
// number, dates, branch, RUC, amounts, rates), or when TpoCambio is missing
// for another currency. Never throws; linear in the text. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::optional<ReportEntry> readReportEntry(std::string_view document, std::string_view encoding = {},
                                                          std::string* why = nullptr);

// --- The report ------------------------------------------------------------------------------

// One Montos item: the amounts of one date, branch and IndPagCta3ros.
struct XCRYPTO_EXPORT MontosItem {
  std::string fecha;                            // YYYY-MM-DD
  int codSuc = 0;                               // CodSuc
  bool pagCta3ros = false;                      // IndPagCta3ros written as 1
  Amounts amounts{};                            // only those the type's item holds; the others stay 0
  std::int32_t ivaTasaMin = 0, ivaTasaBas = 0;  // thousandths; 0: not written
  bool operator==(const MontosItem&) const = default;
};

// One range of consecutive numbers of a series.
struct XCRYPTO_EXPORT NumberRange {
  std::string serie;
  std::uint32_t desde = 0, hasta = 0;
  bool operator==(const NumberRange&) const = default;
};

// The summary of one CFE type (an Rsmn_* element).
struct XCRYPTO_EXPORT TypeSummary {
  int tipo = 0;
  std::vector<MontosItem> montos;            // by date, branch, IndPagCta3ros; empty: no Montos
  std::uint64_t cantDocsUtil = 0;            // used: emitted and annulled (CFE types)
  std::uint64_t cantDocsMayTopeUi = 0;       // emitted above the UI threshold (types that count them)
  std::uint64_t cantDocsAnulados = 0;        // annulled (CFE types)
  std::uint64_t cantDocsEmi = 0;             // emitted (CFE types)
  std::uint64_t cantCfcEmi = 0;              // emitted (contingency types)
  std::vector<NumberRange> rngDocsUtil;      // numbers used, by series and number (CFE types)
  std::vector<NumberRange> rngDocsAnulados;  // numbers annulled (CFE types)
  bool operator==(const TypeSummary&) const = default;
};

struct XCRYPTO_EXPORT DailyReport {
  std::string rucEmisor;                  // 12 digits
  std::string fechaResumen;               // YYYY-MM-DD
  std::optional<std::uint64_t> idEmisor;  // IDEmisor, when written
  unsigned secEnvio = 1;                  // 0 to 99: 1 the day's first, each correction the one before + 1
  std::string tmstFirmaEnv;               // 2026-12-22T10:15:00-03:00
  std::uint64_t cantComprobantes = 0;     // every CFE used (emitted and annulled) and every CFC emitted
  std::vector<TypeSummary> types;         // the types used, in the order of kReportTypes
  bool operator==(const DailyReport&) const = default;
};

// The UI threshold: a CFE whose total without IVA passes this many UI counts
// in CantDocsMay_topeUI (e-Tickets above it go to DGI one by one). DGI's
// schema names the threshold without its value: this is the threshold of
// DGI's rules for e-Tickets; set ReportOptions::uiThreshold when it changes.
inline constexpr std::uint32_t kDefaultUiThreshold = 5000;

struct XCRYPTO_EXPORT ReportOptions {
  std::string date;                                 // FechaResumen, YYYY-MM-DD, 2011-10-01 to 2050-12-31
  unsigned secEnvio = 1;                            // SecEnvio, 0 to 99
  std::optional<std::uint64_t> idEmisor;            // IDEmisor (at most ten digits); no value: not written
  std::time_t now = 0;                              // TmstFirmaEnv, with the local offset; 0: the clock's now
  std::uint32_t uiThreshold = kDefaultUiThreshold;  // in UI
  // The value of one UI in pesos on the day, in ten-thousandths (6.1234 is
  // 61234: parseDecimal(text, 4, ...)). Needed only for entries of types that
  // count CantDocsMay_topeUI whose aboveUiThreshold has no value; their total
  // without IVA (TotMntTotal less the three IVA amounts) is compared with
  // uiThreshold times this.
  std::optional<std::int64_t> uiValue;
  // The folder of DGI's schemas, to validate the signed report with. No
  // value: the schemaDir setting; empty: not validated.
  std::optional<std::string> schemaDir;
};

// summarizeReport makes the report of `rucEmisor` for options.date from the
// entries: those whose reportDay is that date (the others are left out and
// counted in `ignored`), per type in the order of kReportTypes, only the
// types used. Per type: the amounts of the emitted entries summed per (fecha,
// sucursal, pagCta3ros), only those the type's item holds, the IVA rates of
// the first entry that states them; the counts (CantDocsUtil emitted and
// annulled, CantDocsEmi, CantDocsAnulados, CantDocsMay_topeUI of the emitted
// ones above the threshold; CantCFCEmi for contingency types); the ranges of
// numbers used and annulled per series. Contingency types (CFCs) have no
// annulled count in DGI's schema: an annulled CFC is left out (and counted in
// `ignored`). A day without entries gives a report with no summary and
// CantComprobantes 0. TmstFirmaEnv is options.now.
// It gives no value, with `why`, when options.date or secEnvio or idEmisor is
// out of the schema's range, rucEmisor is not 12 digits, an entry of the day
// is of another issuer, of a type the report has none of, has a number,
// series, date or branch the schema does not admit, or is given twice (the
// same type, series and number); when an entry needs the UI's value and
// options.uiValue has none; or when a sum passes the schema's bounds (or is
// negative where the schema admits no sign), or items or ranges pass the
// schema's counts. Never throws. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::optional<DailyReport> summarizeReport(const std::vector<ReportEntry>& entries,
                                                          std::string_view rucEmisor, const ReportOptions& options,
                                                          std::string* why = nullptr, std::size_t* ignored = nullptr);

// composeReport writes the report, unsigned, in UTF-8: <?xml version="1.0"
// encoding="UTF-8"?>, then the Reporte element in canonical XML form (as the
// signer digests it): <Reporte xmlns="CFE NAMESPACE"> (the cfeNamespace
// setting), the Caratula (version 1.0), each summary in schema order and
// </Reporte>. Every count DGI's schema asks of a
// type is written, 0 too, and every amount of a Montos item (0 too), except
// TotMntCredFisc and the IVA rates, written when not 0; a summary of a type
// kReportTypes does not hold is left out. Thread-safe.
XCRYPTO_EXPORT std::string composeReport(const DailyReport& report);

// readReport reads a daily report's totals (any prefix, DGI's sample too)
// into a DailyReport: the Caratula, each summary, its Montos items, counts
// and ranges; an element absent reads as 0. The signature is not checked.
// It gives no value, with `why`, when the text is not XML, its root is no
// Reporte, a summary element is none of kReportTypes or its TipoComp is not
// its type, or a value is not as the schema writes it. Never throws; linear
// in the text. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::optional<DailyReport> readReport(std::string_view text, std::string* why = nullptr);

struct XCRYPTO_EXPORT ReportBuild {
  DailyReport report;
  std::string text;                   // the signed report in UTF-8; empty on failure
  std::vector<std::string> refusals;  // why not, one line each; empty on success
  std::size_t ignored = 0;            // entries or CFEs of other days (and annulled CFCs) left out
  Validation validation;              // the signed report's verdict (kNoSchemaFolder: not validated)
  bool ok() const { return refusals.empty() && !text.empty(); }
};

// buildReport makes the report of the context's issuer (its certificate's
// RUC) from the entries (summarizeReport), composes it, signs it with the
// context (xCryptoSignCanonical of the Reporte element: an enveloped
// signature, RSA, the certificate in KeyInfo) and, with a schema folder,
// validates it against ReporteDiarioCFE.xsd. It gives the signed text, or
// refusals that say why not: the context holds no certificate or RUC, the
// summary failed, signing failed (lastSigningError's reason), or the report
// is not valid (its first errors). Never throws. Thread-safe; the context is
// only read.
[[nodiscard]] XCRYPTO_EXPORT ReportBuild buildReport(xCryptoUtils& context, const std::vector<ReportEntry>& entries,
                                       const ReportOptions& options);

// buildReport from documents collects the CFEs of each document (signed CFEs,
// or envelopes of them; collectSignedCfes, one document at a time, so that
// documents in different encodings may be given): each must verify with the
// context's certificate and be of its RUC (and valid against CFEDGI.xsd with
// a schema folder), and a CFE given again with the same bytes is taken once.
// It reads each one's entry (readReportEntry) and builds as above; CFEs of
// other days are left out. No document makes the report of a day without
// CFEs. It gives the refusals of every CFE refused (nothing is built then),
// or what the form above gives. Never throws. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT ReportBuild buildReport(xCryptoUtils& context, const std::vector<SignedDocument>& documents,
                                       const ReportOptions& options);

}  // inline namespace v1
}  // namespace xc::formats
