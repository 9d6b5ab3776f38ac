// The tables of the local DGI service: the operations it answers, the paths
// it serves, the environment settings that point the library at it, which of
// DGI's checks it makes (with DGI's codes), the issuer registry and the
// exchange rates built in.
#pragma once

#include <string_view>

#include "formats/codes.h"

namespace dgi {

// What kind of request a path takes.
enum class Service { kReception, kConsultation, kExchangeRate, kInbox };

// One DGI operation: the action name the library uses, the local name of the
// operation element in the body, the SOAP action after DGI's prefix (service
// namespace + "action/"), the service that takes it and, for a consultation,
// the element that holds the answer.
struct Operation {
  std::string_view action;
  std::string_view element;
  std::string_view soapAction;
  Service service;
  std::string_view answer;
};

inline constexpr Operation kOperations[] = {
    {"sobre", "WS_eFactura.EFACRECEPCIONSOBRE", "AWS_EFACTURA.EFACRECEPCIONSOBRE", Service::kReception, ""},
    {"reporte", "WS_eFactura.EFACRECEPCIONREPORTE", "AWS_EFACTURA.EFACRECEPCIONREPORTE", Service::kReception, ""},
    {"estado", "WS_eFactura.EFACCONSULTARESTADOENVIO", "AWS_EFACTURA.EFACCONSULTARESTADOENVIO", Service::kReception,
     ""},
    {"ruc", "WS_eFactura_Consultas.EFACCONSULTARRUCEMISORES", "AWS_eFactura_Consultas.EFACCONSULTARRUCEMISORES",
     Service::kConsultation, "Rucemisoresmail"},
    {"statcfe", "WS_eFactura_Consultas.EFACCONSULTARESTADOCFE", "AWS_eFactura_Consultas.EFACCONSULTARESTADOCFE",
     Service::kConsultation, "Ackconsultaestadocfe"},
    {"envios", "WS_eFactura_Consultas.EFACCONSULTARENVIOSCFE", "AWS_eFactura_Consultas.EFACCONSULTARENVIOSCFE",
     Service::kConsultation, "Ackconsultaenvioscfe"},
    {"statrep", "WS_eFactura_Consultas.EFACCONSULTARENVIOSREPORTE", "AWS_eFactura_Consultas.EFACCONSULTARENVIOSREPORTE",
     Service::kConsultation, "Ackconsultaenviosreporte"},
    {"resprep", "WS_eFactura_Consultas.EFACCONSULTARRESPUESTAREPORTE",
     "AWS_eFactura_Consultas.EFACCONSULTARRESPUESTAREPORTE", Service::kConsultation, "Ackrepdiario"},
    // The answer element of "diacfe" differs by edition: see Options::diacfeAnswer.
    {"diacfe", "WS_eFactura_Consultas.EFACCONSULTARCFERECIBIDOS", "AWS_eFactura_Consultas.EFACCONSULTARCFERECIBIDOS",
     Service::kConsultation, "Ackconsultaecferecibidos"},
};

// operationByElement gives the operation whose element has this local name,
// or null.
constexpr const Operation* operationByElement(std::string_view element) {
  for (const Operation& op : kOperations)
    if (op.element == element) return &op;
  return nullptr;
}

// One served path.
struct Endpoint {
  std::string_view path;
  Service service;
  std::string_view query;  // a query parameter the path must carry, or empty
};

inline constexpr Endpoint kEndpoints[] = {
    {"/efactura/ws_certificacion", Service::kReception, ""},
    {"/efactura/ws_efactura", Service::kReception, ""},
    {"/ePrueba/ws_eprueba", Service::kReception, ""},
    {"/efactura/ws_consultas", Service::kConsultation, ""},
    {"/wscotizaciones/servlet/awsbcucotizaciones", Service::kExchangeRate, ""},
    {"/Inbox/CfeService.svc", Service::kInbox, "singleWsdl"},
};

// The library's settings that point it at the service: variable, then the
// path (and query) after the base URL.
struct EnvironmentSetting {
  std::string_view variable;
  std::string_view path;
};

inline constexpr EnvironmentSetting kEnvironment[] = {
    {"XCRYPTO_CERTIFICATION_URL", "/efactura/ws_certificacion"},
    {"XCRYPTO_PRODUCTION_URL", "/efactura/ws_efactura"},
    {"XCRYPTO_CONSULTATION_URL", "/efactura/ws_consultas"},
    {"XCRYPTO_BRIDGE_URL", "/ePrueba/ws_eprueba"},
    {"XCRYPTO_EXCHANGE_RATE_URL", "/wscotizaciones/servlet/awsbcucotizaciones"},
    {"XCRYPTO_INBOX_URL", "/Inbox/CfeService.svc?singleWsdl"},
    {"XCRYPTO_INBOX_CONSOLIDATED_URL", "/Inbox/CfeService.svc?singleWsdl"},
};

// The service's own tax number: the inbox issuer tax number it hands out.
inline constexpr std::string_view kServiceRuc = "219999830019";

// DGI's RUT: the receiver in the service's acknowledgements and the
// serialNumber (RUC and these digits) of the DGI certificate it makes.
inline constexpr std::string_view kDgiRuc = "214844360018";

// The SOAP action of the exchange-rate service, and the path that ends the
// inbox's SOAP action (its scheme and host are the installation's).
inline constexpr std::string_view kExchangeRateAction = "Cotizaaction/AWSBCUCOTIZACIONES.Execute";
inline constexpr std::string_view kInboxActionPath = "/ucfe/inbox/webservice/ICfeService/Invoke";

// --- DGI's checks ---------------------------------------------------------------------

// Where the code of a check's failure is answered: the envelope's
// acknowledgement (ACKSobre, BS), a CFE's line of the second message (ACKCFE,
// BE), a daily report's acknowledgement (ACKRepDiario, BR).
enum class Place : unsigned char { kEnvelope, kCfe, kReport };

// The checks of DGI's that the service makes. Each fails with DGI's code;
// the gloss is DGI's, from xc::formats' tables (gloss below).
enum class Check : unsigned char {
  kEnvelopeFile,
  kEnvelopeRuc,
  kEnvelopeCertificate,
  kEnvelopeFormat,
  kEnvelopeCount,
  kEnvelopeSigner,
  kEnvelopeSize,
  kEnvelopeRepeated,
  kCfeRepeated,
  kCfeCaeRange,
  kCfeSignature,
  kCfeFormat,
  kCfeCaeDates,
  kCfeCaeIssuer,
  kCfeRules,
  kCfeExchangeRate,
  kCfeCaeSpecial,
  kCfeReference,
  kReportFile,
  kReportRuc,
  kReportFormat,
  kReportContent,
};

struct DgiCheck {
  Check check;
  Place place;
  std::string_view code;  // DGI's code of its failure
  std::string_view what;  // what the service checks, for people
};

inline constexpr DgiCheck kDgiChecks[] = {
    {Check::kEnvelopeFile, Place::kEnvelope, "S01", "well-formed XML whose root is EnvioCFE"},
    {Check::kEnvelopeRuc, Place::kEnvelope, "S02",
     "one RUC: the Caratula's RUCEmisor, its certificate's, the WS-Security sender's and each CFE's"},
    {Check::kEnvelopeCertificate, Place::kEnvelope, "S03",
     "the Caratula's certificate valid at its Fecha and each signer's at TmstFirma, chaining to --trust-ca"},
    {Check::kEnvelopeFormat, Place::kEnvelope, "S04",
     "the envelope's own elements (EnvioCFE.xsd with --schemas), every CFE one signed CFE of its own"},
    {Check::kEnvelopeCount, Place::kEnvelope, "S05", "CantCFE counts the CFEs present"},
    {Check::kEnvelopeSigner, Place::kEnvelope, "S06", "every CFE signed with the Caratula's certificate"},
    {Check::kEnvelopeSize, Place::kEnvelope, "S07", "the envelope within --max-envelope-bytes"},
    {Check::kEnvelopeRepeated, Place::kEnvelope, "S08", "no envelope of the issuer with that Idemisor accepted before"},
    {Check::kCfeRepeated, Place::kCfe, "E02", "no CFE of that issuer, type, series and number accepted before"},
    {Check::kCfeCaeRange, Place::kCfe, "E03", "with --cae: the series and number within the CAE the CFE names"},
    {Check::kCfeSignature, Place::kCfe, "E04", "the CFE's signature verifies, TmstFirma not ahead nor too old"},
    {Check::kCfeFormat, Place::kCfe, "E05", "the CFE valid against DGI's schema (with --schemas), TmstFirma present"},
    {Check::kCfeCaeDates, Place::kCfe, "E07", "with --cae: the day of TmstFirma within the CAE's FA and FVD"},
    {Check::kCfeCaeIssuer, Place::kCfe, "E09", "with --cae: the CFE's RUCEmisor and type the CAE's"},
    {Check::kCfeRules, Place::kCfe, "E05",
     "DGI's content rules (--rules): the fields DGI validates, the totals' formulas, the receptor, FchEmis"},
    {Check::kCfeExchangeRate, Place::kCfe, "E10", "--rules: TpoCambio given, above zero, for a currency other than UYU"},
    {Check::kCfeCaeSpecial, Place::kCfe, "E11", "--rules with --cae: CAEData's CAEEspecial the CAE's"},
    {Check::kCfeReference, Place::kCfe, "E12", "--rules: a note's referenced CFE received before or in the envelope"},

    {Check::kReportFile, Place::kReport, "R02", "well-formed XML whose root is Reporte"},
    {Check::kReportRuc, Place::kReport, "R04", "the report's RUCEmisor the WS-Security sender's"},
    {Check::kReportFormat, Place::kReport, "R06",
     "the report valid against ReporteDiarioCFE.xsd (with --schemas), FechaResumen present"},
    {Check::kReportContent, Place::kReport, "R06",
     "--process-reports: each type's CantDocsEmi, amounts and RngDocsUtil those of the CFEs accepted signed that day"},
};

// How DGI's content rules (rules/rules.h) are applied to each CFE: a broken
// rule rejects it (BE, the rule's code), is written in the log only, or is
// not looked for.
enum class RulesMode : unsigned char { kOn, kWarn, kOff };

// checkOf gives the row of a check.
constexpr const DgiCheck& checkOf(Check check) {
  for (const DgiCheck& row : kDgiChecks)
    if (row.check == check) return row;
  return kDgiChecks[0];
}

// gloss gives DGI's gloss of a check's code, from the table of its place.
constexpr std::string_view gloss(const DgiCheck& row) {
  switch (row.place) {
    case Place::kEnvelope:
      return xc::formats::glossOf(xc::formats::kEnvelopeRejections, row.code);
    case Place::kCfe:
      return xc::formats::glossOf(xc::formats::kCfeRejections, row.code);
    case Place::kReport:
      return xc::formats::glossOf(xc::formats::kReportRejections, row.code);
  }
  return {};
}

// Every check has its row, and every row's code is one of DGI's.
constexpr bool everyCheckHasDgisCode() {
  for (const DgiCheck& row : kDgiChecks)
    if (gloss(row).empty() || &checkOf(row.check) != &row) return false;
  return true;
}
static_assert(everyCheckHasDgisCode());

// The codes of DGI's service exceptions the service answers with
// (Respuestas; their texts are xc::formats::kServiceExceptions').
inline constexpr std::string_view kIdNotPositive = "2";
inline constexpr std::string_view kTokenOfAnotherId = "3";
inline constexpr std::string_view kTokenOfAnotherRuc = "4";
inline constexpr std::string_view kNoSuchEnvelope = "104";
inline constexpr std::string_view kNotYetProcessed = "105";
inline constexpr std::string_view kReportRepeated = "109";

// DGI's CFE types (CFEType of DGITypes.xsd): a CFE's type is written in an
// acknowledgement only when it is one of them.
inline constexpr std::string_view kCfeTypes[] = {
    "101", "102", "103", "111", "112", "113", "121", "122", "123", "124", "131", "132", "133", "141",
    "142", "143", "151", "152", "153", "181", "182", "201", "202", "203", "211", "212", "213", "221",
    "222", "223", "224", "231", "232", "233", "241", "242", "243", "251", "252", "253", "281", "282",
};

// The issuer registry built in (a --registry file replaces it).
struct RegistryEntry {
  std::string_view ruc;
  std::string_view mail;
  std::string_view fechaInicio;
  std::string_view denominacion;
};

inline constexpr RegistryEntry kRegistry[] = {
    {"214563210012", "facturacion@empresa-de-prueba.example", "2013-05-20", "EMPRESA DE PRUEBA S.A."},
    {"219999830019", "efactura@dgi.example", "2011-01-01", "DIRECCION GENERAL IMPOSITIVA"},
    {"210000000019", "cfe@proveedor.example", "2018-03-01", "PROVEEDOR DE PRUEBA S.R.L."},
};

// The exchange rates built in (currency 2225, the US dollar): from each date
// on, the rate holds until the next row's date.
struct ExchangeRate {
  std::string_view fecha;  // YYYY-MM-DD
  std::string_view tcc;    // buying rate
};

inline constexpr ExchangeRate kExchangeRates[] = {
    {"2024-01-02", "39.020"}, {"2024-07-01", "40.160"}, {"2025-01-02", "44.070"},
    {"2025-07-01", "40.790"}, {"2026-01-02", "39.650"},
};

}  // namespace dgi
