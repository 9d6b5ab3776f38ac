// The composer: each CFE type's table, DGI's formulas over the invoice's
// tree, and the writer in schema order.
#include "compose/compose.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "formats/report.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/settings.h"

namespace xc::compose {
// Completes an invoice's element tree, checks it against tables of CFE types, field obligations
// and child order, and writes it as Latin-1 XML. The public functions hand the tree to a Composer,
// whose run finds the type, then numbers and prices the lines, derives the totals from them, and
// checks the finished tree. The steps share the tree, the sums per indicator and per retention
// code, and a list of error texts, so their order matters: the totals need the lines, and the
// later checks need the totals. A missing value is mostly filled in, while a given one is compared
// with the computed one. Errors are collected rather than thrown, and a result carries either the
// text or the errors.
inline namespace v1 {
namespace {

using Units = std::int64_t;
// Amounts are integers in hundredths, quantities in thousandths and unit prices in millionths, so
// a product of two can pass 64 bits before it is divided back to hundredths. The __extension__
// mark keeps pedantic builds quiet about the 128-bit type.
__extension__ typedef __int128 Wide;  // products of quantities, prices and rates

// --- The CFE types ------------------------------------------------------------------------

enum class Family : std::uint8_t { kTicket, kFactura, kExport, kExportRemito, kRemito, kResguardo, kBoleta };

// One CFE type of DGI's schema: its document element, its family, whether
// it is a note (credit or debit), its obligation column, its most lines.
struct CfeKind {
  // The electronic type only. A contingency number has no row of its own and reaches one through
  // findKind.
  int tipo;
  std::string_view element;
  Family family;
  bool note;
  // Runs from 0 to 10 and indexes Obligation::columns directly, so a new column must be added to
  // every obligation row as well.
  int column;  // the column of kObligations
  std::string_view name;
  int maxLines;
};

// The obligation columns: 101/131, 102-103/132-133, 111/141, 112-113/142-143,
// 181, 182, 121, 122-123, 124, 151, 152-153. A contingency type (2xx) is
// its electronic type's.
constexpr std::array<CfeKind, 21> kKinds{{
    {101, "eTck", Family::kTicket, false, 0, "e-Ticket", 700},
    {102, "eTck", Family::kTicket, true, 1, "e-Ticket credit note", 700},
    {103, "eTck", Family::kTicket, true, 1, "e-Ticket debit note", 700},
    {111, "eFact", Family::kFactura, false, 2, "e-Factura", 200},
    {112, "eFact", Family::kFactura, true, 3, "e-Factura credit note", 200},
    {113, "eFact", Family::kFactura, true, 3, "e-Factura debit note", 200},
    {121, "eFact_Exp", Family::kExport, false, 6, "export e-Factura", 200},
    {122, "eFact_Exp", Family::kExport, true, 7, "export e-Factura credit note", 200},
    {123, "eFact_Exp", Family::kExport, true, 7, "export e-Factura debit note", 200},
    {124, "eRem_Exp", Family::kExportRemito, false, 8, "export e-Remito", 200},
    {131, "eTck", Family::kTicket, false, 0, "e-Ticket on behalf of others", 700},
    {132, "eTck", Family::kTicket, true, 1, "e-Ticket on behalf of others credit note", 700},
    {133, "eTck", Family::kTicket, true, 1, "e-Ticket on behalf of others debit note", 700},
    {141, "eFact", Family::kFactura, false, 2, "e-Factura on behalf of others", 200},
    {142, "eFact", Family::kFactura, true, 3, "e-Factura on behalf of others credit note", 200},
    {143, "eFact", Family::kFactura, true, 3, "e-Factura on behalf of others debit note", 200},
    {151, "eBoleta", Family::kBoleta, false, 9, "e-Boleta de entrada", 200},
    {152, "eBoleta", Family::kBoleta, true, 10, "e-Boleta de entrada credit note", 200},
    {153, "eBoleta", Family::kBoleta, true, 10, "e-Boleta de entrada debit note", 200},
    {181, "eRem", Family::kRemito, false, 4, "e-Remito", 200},
    {182, "eResg", Family::kResguardo, false, 5, "e-Resguardo", 200},
}};

// The pointer leads into the constant table, so it stays valid for the whole run of the program.
// Null means a type without a row, which run reports before any other step uses the kind.
const CfeKind* findKind(int tipo) {
  // 211 becomes 111 and 282 becomes 182. A number outside 200 to 299 is looked up unchanged.
  const int electronic = tipo >= 200 && tipo < 300 ? tipo - 100 : tipo;
  for (const CfeKind& k : kKinds)
    if (k.tipo == electronic) return &k;
  return nullptr;
}

// --- Each field's obligation per CFE type -------------------------------------------------

// DGI's obligation codes: 1 required, 2 conditional, 3 optional, 0 not admitted.
struct Obligation {
  // A row ties one field to its parent element. The code serves the error texts, while the parent
  // and name locate the field in the tree.
  std::string_view code;    // DGI's field code
  std::string_view parent;  // the element that holds it
  std::string_view name;    // its element name
  // Indexed by CfeKind::column. TipoTraslado, for example, has 1 in columns 4 and 8, so types 181
  // and 124 must carry it, and 0 elsewhere, so the other types may not.
  std::array<std::uint8_t, 11> columns;
};

// The fields whose obligation is checked on the composed CFE, from DGI's
// obligation columns (DGI's text governs where they differ: the receptor's
// and the references' rules are applied on their own below).
constexpr std::array<Obligation, 70> kObligations{{
    {"A-C2", "IdDoc", "TipoCFE", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"A-C3", "IdDoc", "Serie", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"A-C4", "IdDoc", "Nro", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"A-C4.1", "IdDoc", "NroInterno", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
    {"A-C5", "IdDoc", "FchEmis", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"A-C5.1", "IdDoc", "FchValor", {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
    {"A-C6", "IdDoc", "TipoTraslado", {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
    {"A-C6.1", "IdDoc", "IndPropiedad", {0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0}},
    {"A-C6.2", "IdDoc", "TipoDocProp", {0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0}},
    {"A-C6.3", "IdDoc", "CodPaisProp", {0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0}},
    {"A-C6.4", "IdDoc", "DocProp", {0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0}},
    {"A-C6.5", "IdDoc", "DocPropExt", {0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0}},
    {"A-C6.6", "IdDoc", "RznSocProp", {0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0}},
    {"A-C7", "IdDoc", "PeriodoDesde", {3, 3, 3, 3, 0, 0, 3, 3, 0, 3, 3}},
    {"A-C8", "IdDoc", "PeriodoHasta", {3, 3, 3, 3, 0, 0, 3, 3, 0, 3, 3}},
    {"A-C10", "IdDoc", "MntBruto", {2, 2, 2, 2, 0, 0, 2, 2, 0, 2, 2}},
    {"A-C11", "IdDoc", "FmaPago", {1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1}},
    {"A-C12", "IdDoc", "FchVenc", {3, 3, 3, 3, 0, 0, 3, 3, 0, 3, 3}},
    {"A-C13", "IdDoc", "ClauVenta", {0, 0, 0, 0, 0, 0, 1, 1, 3, 0, 0}},
    {"A-C14", "IdDoc", "ModVenta", {2, 2, 2, 2, 0, 0, 1, 2, 1, 0, 0}},
    {"A-C15", "IdDoc", "ViaTransp", {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0}},
    {"A-C16", "IdDoc", "InfoAdicionalDoc", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
    {"A-C17", "IdDoc", "IVAalDia", {2, 2, 2, 2, 0, 0, 2, 2, 0, 0, 0}},
    {"A-C18", "IdDoc", "SecProf", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
    {"A-C19", "IdDoc", "IndPagCta3ros", {2, 2, 2, 2, 0, 0, 2, 2, 0, 0, 0}},
    {"A-C20", "IdDoc", "IndCobPropia", {2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"A-C21", "IdDoc", "IndCompraMEReventa", {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2}},
    {"A-C40", "Emisor", "RUCEmisor", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"A-C41", "Emisor", "RznSoc", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"A-C42", "Emisor", "NomComercial", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
    {"A-C43", "Emisor", "GiroEmis", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
    {"A-C44", "Emisor", "Telefono", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
    {"A-C45", "Emisor", "CorreoEmisor", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
    {"A-C46", "Emisor", "EmiSucursal", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
    {"A-C47", "Emisor", "CdgDGISucur", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"A-C48", "Emisor", "DomFiscal", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"A-C49", "Emisor", "Ciudad", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"A-C50", "Emisor", "Departamento", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"A-C62.1", "Receptor", "DocRecepExt", {2, 2, 0, 0, 2, 2, 2, 2, 2, 2, 2}},
    {"A-C69", "Receptor", "LugarDestEnt", {3, 3, 3, 3, 3, 0, 3, 3, 3, 3, 3}},
    {"A-C70", "Receptor", "CompraID", {3, 3, 3, 3, 3, 0, 3, 3, 3, 3, 3}},
    {"A-C110", "Totales", "TpoMoneda", {1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1}},
    {"A-C111", "Totales", "TpoCambio", {2, 2, 2, 2, 0, 2, 2, 2, 2, 2, 2}},
    {"A-C112", "Totales", "MntNoGrv", {2, 2, 2, 2, 0, 0, 0, 0, 0, 2, 2}},
    {"A-C113", "Totales", "MntExpoyAsim", {2, 2, 2, 2, 0, 0, 1, 1, 1, 0, 0}},
    {"A-C114", "Totales", "MntImpuestoPerc", {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0}},
    {"A-C115", "Totales", "MntIVaenSusp", {2, 2, 2, 2, 0, 0, 0, 0, 0, 2, 2}},
    {"A-C116", "Totales", "MntNetoIvaTasaMin", {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0}},
    {"A-C117", "Totales", "MntNetoIVATasaBasica", {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0}},
    {"A-C118", "Totales", "MntNetoIVAOtra", {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0}},
    {"A-C119", "Totales", "IVATasaMin", {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0}},
    {"A-C120", "Totales", "IVATasaBasica", {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0}},
    {"A-C121", "Totales", "MntIVATasaMin", {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0}},
    {"A-C122", "Totales", "MntIVATasaBasica", {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0}},
    {"A-C123", "Totales", "MntIVAOtra", {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0}},
    {"A-C124", "Totales", "MntTotal", {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1}},
    {"A-C125", "Totales", "MntTotRetenido", {2, 2, 2, 2, 0, 2, 0, 0, 0, 2, 2}},
    {"A-C125.1", "Totales", "MntTotCredFisc", {2, 2, 2, 2, 0, 2, 0, 0, 0, 0, 0}},
    {"A-C126", "Totales", "CantLinDet", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"A-C129", "Totales", "MontoNF", {2, 2, 2, 2, 0, 0, 2, 2, 0, 2, 2}},
    {"A-C130", "Totales", "MntPagar", {1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1}},
    {"B-C1", "Item", "NroLinDet", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"B-C6", "Item", "IndAgenteResp", {2, 2, 2, 2, 0, 0, 0, 0, 0, 2, 2}},
    {"B-C7", "Item", "NomItem", {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1}},
    {"B-C7.1", "Item", "NCM", {0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0}},
    {"B-C8", "Item", "DscItem", {2, 2, 2, 2, 2, 0, 2, 2, 2, 2, 2}},
    {"B-C9", "Item", "Cantidad", {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1}},
    {"B-C10", "Item", "UniMed", {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1}},
    {"B-C11", "Item", "PrecioUnitario", {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1}},
    {"B-C24", "Item", "MontoItem", {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1}},
}};

// The code and name of a field for the errors: "A-C124 MntTotal".
std::string fieldLabel(std::string_view name) {
  // The search goes by name alone, and the first row of that name gives the code. A name without a
  // row, such as GlosaSTI, comes back bare, so the result can be used for any element.
  for (const Obligation& o : kObligations)
    if (o.name == name) return std::string(o.code) + " " + std::string(name);
  return std::string(name);
}

// --- DGI's schema order -----------------------------------------------------------------------

// Each element's children in the order of DGI's schema, as (parent, child)
// pairs: a child's rank is its place among its parent's pairs (the types of
// one element name across the CFE types list their children in one order;
// the zone's Referencia holds Referencia items, both read from its pairs).
struct ChildOrder {
  std::string_view parent;
  std::string_view child;
};

// The document element has its own list because its name changes with the type (eTck, eFact and so
// on), while its children keep one order. The position in this list is the rank that write sorts
// by.
constexpr std::string_view kDocumentChildren[] = {"TmstFirma", "Encabezado", "Detalle",    "SubTotInfo", "DscRcgGlobal",
                                                  "MediosPago", "Referencia", "CAEData", "Compl_Fiscal"};

// The pairs of one parent must stay next to each other: blockOf takes the first run of them and
// stops at the next parent. A pair added elsewhere would be left out of the block, and write would
// report that child as unknown.
constexpr ChildOrder kChildOrders[] = {
    {"Encabezado", "IdDoc"}, {"Encabezado", "Emisor"}, {"Encabezado", "Receptor"}, {"Encabezado", "Totales"},
    {"IdDoc", "TipoCFE"}, {"IdDoc", "Serie"}, {"IdDoc", "Nro"}, {"IdDoc", "NroInterno"}, {"IdDoc", "FchEmis"},
    {"IdDoc", "FchValor"}, {"IdDoc", "PeriodoDesde"}, {"IdDoc", "PeriodoHasta"}, {"IdDoc", "MntBruto"},
    {"IdDoc", "FmaPago"}, {"IdDoc", "FchVenc"}, {"IdDoc", "TipoTraslado"}, {"IdDoc", "IndPropiedad"},
    {"IdDoc", "TipoDocProp"}, {"IdDoc", "CodPaisProp"}, {"IdDoc", "DocProp"}, {"IdDoc", "DocPropExt"},
    {"IdDoc", "RznSocProp"}, {"IdDoc", "ClauVenta"}, {"IdDoc", "ModVenta"}, {"IdDoc", "ViaTransp"},
    {"IdDoc", "InfoAdicionalDoc"}, {"IdDoc", "IVAalDia"}, {"IdDoc", "SecProf"}, {"IdDoc", "IndPagCta3ros"},
    {"IdDoc", "IndCobPropia"}, {"IdDoc", "IndCompraMEReventa"},
    {"Emisor", "RUCEmisor"}, {"Emisor", "RznSoc"}, {"Emisor", "NomComercial"}, {"Emisor", "GiroEmis"},
    {"Emisor", "Telefono"}, {"Emisor", "CorreoEmisor"}, {"Emisor", "EmiSucursal"}, {"Emisor", "CdgDGISucur"},
    {"Emisor", "DomFiscal"}, {"Emisor", "Ciudad"}, {"Emisor", "Departamento"}, {"Emisor", "InfoAdicionalEmisor"},
    {"Receptor", "TipoDocRecep"}, {"Receptor", "CodPaisRecep"}, {"Receptor", "DocRecep"},
    {"Receptor", "DocRecepExt"}, {"Receptor", "RznSocRecep"}, {"Receptor", "DirRecep"}, {"Receptor", "CiudadRecep"},
    {"Receptor", "DeptoRecep"}, {"Receptor", "PaisRecep"}, {"Receptor", "CP"}, {"Receptor", "InfoAdicional"},
    {"Receptor", "LugarDestEnt"}, {"Receptor", "CompraID"},
    {"Totales", "TpoMoneda"}, {"Totales", "TpoCambio"}, {"Totales", "MntNoGrv"}, {"Totales", "MntExpoyAsim"},
    {"Totales", "MntImpuestoPerc"}, {"Totales", "MntIVaenSusp"}, {"Totales", "MntNetoIvaTasaMin"},
    {"Totales", "MntNetoIVATasaBasica"}, {"Totales", "MntNetoIVAOtra"}, {"Totales", "IVATasaMin"},
    {"Totales", "IVATasaBasica"}, {"Totales", "MntIVATasaMin"}, {"Totales", "MntIVATasaBasica"},
    {"Totales", "MntIVAOtra"}, {"Totales", "MntTotal"}, {"Totales", "MntTotRetenido"}, {"Totales", "MntTotCredFisc"},
    {"Totales", "CantLinDet"}, {"Totales", "RetencPercep"}, {"Totales", "MontoNF"}, {"Totales", "MntPagar"},
    {"RetencPercep", "CodRet"}, {"RetencPercep", "Tasa"}, {"RetencPercep", "MntSujetoaRet"},
    {"RetencPercep", "InfoAdicionalRet"}, {"RetencPercep", "ValRetPerc"},
    {"Detalle", "Item"},
    {"Item", "NroLinDet"}, {"Item", "CodItem"}, {"Item", "IndFact"}, {"Item", "IndAgenteResp"}, {"Item", "NomItem"},
    {"Item", "NCM"}, {"Item", "DscItem"}, {"Item", "Cantidad"}, {"Item", "UniMed"}, {"Item", "PrecioUnitario"},
    {"Item", "DescuentoPct"}, {"Item", "DescuentoMonto"}, {"Item", "SubDescuento"}, {"Item", "RecargoPct"},
    {"Item", "RecargoMnt"}, {"Item", "SubRecargo"}, {"Item", "RetencPercep"}, {"Item", "MontoItem"},
    {"CodItem", "TpoCod"}, {"CodItem", "Cod"},
    {"SubDescuento", "DescTipo"}, {"SubDescuento", "DescVal"},
    {"SubRecargo", "RecargoTipo"}, {"SubRecargo", "RecargoVal"},
    {"SubTotInfo", "STI_Item"},
    {"STI_Item", "NroSTI"}, {"STI_Item", "GlosaSTI"}, {"STI_Item", "OrdenSTI"}, {"STI_Item", "ValSubtotSTI"},
    {"DscRcgGlobal", "DRG_Item"},
    {"DRG_Item", "NroLinDR"}, {"DRG_Item", "TpoMovDR"}, {"DRG_Item", "TpoDR"}, {"DRG_Item", "CodDR"},
    {"DRG_Item", "GlosaDR"}, {"DRG_Item", "ValorDR"}, {"DRG_Item", "IndFactDR"},
    {"MediosPago", "MedioPago"},
    {"MedioPago", "NroLinMP"}, {"MedioPago", "CodMP"}, {"MedioPago", "GlosaMP"}, {"MedioPago", "OrdenMP"},
    {"MedioPago", "ValorPago"},
    {"Referencia", "Referencia"}, {"Referencia", "NroLinRef"}, {"Referencia", "IndGlobal"},
    {"Referencia", "TpoDocRef"}, {"Referencia", "Serie"}, {"Referencia", "NroCFERef"}, {"Referencia", "RazonRef"},
    {"Referencia", "FechaCFEref"}, {"Referencia", "MntCFEref"}, {"Referencia", "TpoMonedaRef"},
    {"Referencia", "TpoCambioRef"},
    {"CAEData", "CAE_ID"}, {"CAEData", "DNro"}, {"CAEData", "HNro"}, {"CAEData", "FecVenc"},
    {"CAEData", "CAEEspecial"}, {"CAEData", "CausalCAEEsp"},
    {"Compl_Fiscal", "Compl_Fiscal_Data"},
    {"Compl_Fiscal_Data", "RUCEmisor"}, {"Compl_Fiscal_Data", "TipoDocMdte"}, {"Compl_Fiscal_Data", "Pais"},
    {"Compl_Fiscal_Data", "DocMdte"}, {"Compl_Fiscal_Data", "NombreMdte"},
};

// The elements DGI's schema lets repeat; any other is given once.
constexpr std::string_view kRepeatable[] = {"Item",     "RetencPercep", "Telefono",   "CodItem", "SubDescuento",
                                            "SubRecargo", "STI_Item",   "DRG_Item", "MedioPago", "Referencia"};

// Matched by name whatever the parent is, so RetencPercep may repeat in a line and in the totals
// alike.
bool repeatable(std::string_view name) {
  return std::find(std::begin(kRepeatable), std::end(kRepeatable), name) != std::end(kRepeatable);
}

// The pairs of one parent: a contiguous block of kChildOrders.
struct ChildBlock {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Scans for the first pair of the parent, then on to the first pair of another one. A parent
// without pairs gives an empty block at the end of the table, so rankOf finds none of its
// children.
ChildBlock blockOf(std::string_view parent) {
  ChildBlock b;
  const std::size_t n = std::size(kChildOrders);
  while (b.begin < n && kChildOrders[b.begin].parent != parent) ++b.begin;
  b.end = b.begin;
  while (b.end < n && kChildOrders[b.end].parent == parent) ++b.end;
  return b;
}

// rankOf gives the place of `child` among its parent's children (the
// parent's block, or the document element's), or -1.
int rankOf(const ChildBlock& block, std::string_view child, bool documentElement) {
  // For the document element the block is ignored, and write passes an empty one.
  if (documentElement) {
    for (std::size_t k = 0; k < std::size(kDocumentChildren); ++k)
      if (kDocumentChildren[k] == child) return static_cast<int>(k);
    return -1;
  }
  // The rank counts from the start of the block, so Nro, the third pair of IdDoc, has rank 2.
  // Ranks can be compared only within one parent.
  for (std::size_t k = block.begin; k < block.end; ++k)
    if (kChildOrders[k].child == child) return static_cast<int>(k - block.begin);
  return -1;
}

// appendLatin1 appends the UTF-8 text in Latin-1, escaped as canonical XML
// writes character content; false (nothing sensible appended) at a
// character outside Latin-1 or a byte that is not UTF-8.
bool appendLatin1(std::string& out, std::string_view utf8) {
  for (std::size_t k = 0; k < utf8.size(); ++k) {
    const auto c = static_cast<unsigned char>(utf8[k]);
    // A carriage return is escaped with the three markup characters because an XML parser turns a
    // raw one into a line feed, and the text read back would then differ from the text written.
    if (c < 0x80 && c != '&' && c != '<' && c != '>' && c != '\r') {
      // A run of characters written as they are, taken at once.
      std::size_t end = k + 1;
      while (end < utf8.size()) {
        const auto d = static_cast<unsigned char>(utf8[end]);
        if (d >= 0x80 || d == '&' || d == '<' || d == '>' || d == '\r') break;
        ++end;
      }
      out.append(utf8.substr(k, end - k));
      // Stops on the last character of the run, since the loop's own increment moves on to the
      // next one.
      k = end - 1;
    } else if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#xD;"; break;
        default: out += static_cast<char>(c);
      }
    } else if ((c == 0xC2 || c == 0xC3) && k + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[k + 1]) & 0xC0) == 0x80) {
      // Lead bytes C2 and C3 cover exactly U+0080 to U+00FF. For C3 A9 the lead gives 0xC0 and the
      // second byte 0x29, which together make the single Latin-1 byte E9.
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[k + 1]) & 0x3F));
      // Steps over the continuation byte, which would otherwise be read as a character of its own
      // and refused.
      ++k;
    } else {
      // The three-byte euro sign ends here, for instance. What was appended earlier stays in the
      // output, so the caller has to discard it, as run does once write has recorded an error.
      return false;
    }
  }
  return true;
}

// --- Exact decimals -----------------------------------------------------------------------------

// roundDiv gives n / d rounded half away from zero (d > 0).
Wide roundDiv(Wide n, Wide d) {
  // Integer division truncates toward zero and the remainder takes the sign of n, so the remainder
  // is made positive and the step away from zero follows the sign of n. For -15 / 10 the quotient
  // is -1 and the remainder 5; twice 5 reaches 10, so the result is -2. 14 / 10 stays 1.
  Wide q = n / d;
  Wide r = n % d;
  if (r < 0) r = -r;
  if (2 * r >= d) q += n < 0 ? -1 : 1;
  return q;
}

// Two values of this size multiply to about 34 digits, which a Wide still holds with room to
// spare.
constexpr Units kMaxQuantity = 99999999999999999;  // 17 digits
constexpr Units kMaxRate = 999999;                  // 999.999 in thousandths

// fixed2 writes hundredths with their two decimals: "0.00", "-0.05", "122.00".
std::string fixed2(Units hundredths) {
  const bool negative = hundredths < 0;
  // The negation is done on the unsigned value, because negating the smallest 64-bit integer as a
  // signed number would overflow.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(hundredths) : static_cast<std::uint64_t>(hundredths);
  std::string cents = std::to_string(magnitude % 100);
  // Pads the cents to two digits: -5 hundredths give "5", then "05", and the result is "-0.05".
  if (cents.size() < 2) cents.insert(0, 1, '0');
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + cents;
}

// --- The composition ----------------------------------------------------------------------------

// viewOf gives the text of the child of that name, or an empty text (also
// for a null parent), without a copy.
std::string_view viewOf(const Element* parent, std::string_view name) {
  // The view points at the text inside the tree, so it must not be kept across a change to that
  // element or to the list that holds it.
  const Element* c = parent == nullptr ? nullptr : parent->child(name);
  return c == nullptr ? std::string_view() : std::string_view(c->text);
}

// Holds the state of one composition. On success run moves the tree out of body_, and on failure
// it moves the errors out, so an object serves for one run only.
class Composer {
 public:
  // The tree is taken by value, so a caller that must keep its invoice pays for a copy while one
  // that gives it up moves it in.
  Composer(Element body, const ComposeOptions& options) : body_(std::move(body)), options_(options) {}

  Composed run();

 private:
  // Recording an error does not stop the step that found it, so one run can report several
  // problems. Any entry here keeps run from returning a CFE.
  void error(std::string text) { errors_.push_back(std::move(text)); }
  // Needs kind_ to be set. It gives phrases such as "an export e-Factura (121)", and for 211 "a
  // contingency e-Factura (211)": the name comes from the electronic type and the number is the
  // one given.
  std::string typeText() const {
    const std::string_view n = kind_->name;
    const bool vowel = n.substr(0, 2) == "e-" || n[0] == 'e' || n[0] == 'a' || n[0] == 'i' || n[0] == 'o';
    std::string prefix = tipo_ >= 200 ? "a contingency " : (vowel ? "an " : "a ");
    return prefix + std::string(n) + " (" + std::to_string(tipo_) + ")";
  }
  // No value can mean two things: the element is absent, which records nothing here, or its text
  // is not an amount, which amountOf has already reported. Callers that treat the two differently
  // look for the child again.
  std::optional<Units> amount(const Element& parent, std::string_view name, std::string_view code = {}) {
    const Element* e = parent.child(name);
    if (e == nullptr) return std::nullopt;
    return amountOf(*e, code);
  }
  // Gives hundredths. The caller passes a code for elements that kObligations does not list, such
  // as DescuentoMonto; without one, fieldLabel supplies it.
  std::optional<Units> amountOf(const Element& e, std::string_view code = {}) {
    auto v = formats::parseAmount(e.text);
    if (!v) {
      error((code.empty() ? fieldLabel(e.name) : std::string(code) + " " + e.name) + ": " + quoted(e.text) +
            " is not an amount of at most two decimals");
      return std::nullopt;
    }
    return v;
  }
  // Cuts the text at 60 bytes, so an overlong value cannot swell an error message.
  static std::string quoted(std::string_view t) { return "\"" + std::string(t.substr(0, 60)) + "\""; }
  // decimal reads a quantity or price (17 digits) or, with `percent`, a rate
  // or percentage of DGI's (3 digits and 3 decimals, at most 999.999).
  std::optional<Units> decimal(const Element& parent, std::string_view name, int scale, std::string_view code,
                               bool percent = false) {
    // The value comes back as an integer scaled by 10 to the power of `scale`: "1.5" at scale 3 is
    // 1500. An absent element gives no value and no error, so the caller decides whether it was
    // required.
    const Element* e = parent.child(name);
    if (e == nullptr) return std::nullopt;
    auto v = formats::parseDecimal(e->text, scale, percent ? kMaxRate : kMaxQuantity);
    if (!v) error(std::string(code) + " " + std::string(name) + ": " + quoted(e->text) + " is not a decimal of at most " +
                  std::to_string(scale) + " decimals" + (percent ? " up to 999.999" : ""));
    return v;
  }
  std::optional<long long> integer(const Element& parent, std::string_view name, std::string_view code, long long lo,
                                   long long hi) {
    // An absent element passes silently here too. Text that does not parse and a number outside lo
    // to hi get the same error, so a value that is returned can be used as an index or a shift
    // within that range.
    const Element* e = parent.child(name);
    if (e == nullptr) return std::nullopt;
    auto v = formats::parseDecimal(e->text, 0, 999999999999);
    if (!v || *v < lo || *v > hi) {
      error(std::string(code) + " " + std::string(name) + ": " + quoted(e->text) + " is not a whole number from " +
            std::to_string(lo) + " to " + std::to_string(hi));
      return std::nullopt;
    }
    return *v;
  }
  // Amounts keep both decimals, while rates and counts go through the general formatter with their
  // own scale.
  static std::string written(Units value, int scale) {
    return scale == 2 ? fixed2(value) : formats::formatDecimal(value, scale);
  }
  // settle writes a computed amount where it is absent (when `always` or
  // when it is not zero), and checks it where it is present.
  void settle(Element& parent, std::string_view name, Units computed, bool always, int scale = 2) {
    // This is how a computed field meets a given one: an absent field is filled in, and a present
    // one must agree with the computation. At most one error is added per call, which computeItems
    // relies on to attach the line number.
    Element* e = parent.child(name);
    if (e == nullptr) {
      // Without `always` a zero total stays out of the document: an MntNoGrv of 0 is not added,
      // whereas an MntTotal of 0 is written as "0.00".
      if (always || computed != 0) parent.children.push_back({std::string(name), written(computed, scale), {}});
      return;
    }
    auto given = scale == 2 ? formats::parseAmount(e->text) : formats::parseDecimal(e->text, scale, kMaxQuantity);
    if (!given) {
      error(fieldLabel(name) + ": " + quoted(e->text) + " is not a decimal of at most " + std::to_string(scale) +
            " decimals");
      return;
    }
    // The comparison is between numbers, not texts, so "100" agrees with a computed 10000
    // hundredths. There is no tolerance: a difference of one cent is an error.
    if (*given != computed) {
      error(fieldLabel(name) + ": " + e->text + " given, " + written(computed, scale) + " computed");
      return;
    }
    // Rewrites the accepted value in its full form, so "100" leaves as "100.00".
    e->text = written(*given, scale);
  }
  // Takes a Wide so that the test comes before any narrowing to Units. A caller that gets false
  // must not cast the value and go on with it.
  bool checkAmountBound(std::string_view label, Wide v) {
    if (v > formats::kMaxAmount || v < -formats::kMaxAmount) {
      error(std::string(label) + ": beyond DGI's largest amount");
      return false;
    }
    return true;
  }

  void checkIndicator(int indFact, long long line);
  void computeItems();
  void computeTotals();
  void checkObligations();
  void checkReceptor();
  void checkReferences();
  void checkPrincipal();
  void numberItems(std::string_view zoneName, std::string_view itemName, std::string_view numberName,
                   std::string_view code, long long most);
  void checkDates();
  void write(const Element& e, bool documentElement, std::string& out);

  // Completed in place by the steps of run, which later ones then read. On success its children
  // become those of the written document.
  Element body_;
  ComposeOptions options_;
  std::vector<std::string> errors_;
  // Null until run has found the type. The other methods dereference it without a test, so they
  // may only be called after that.
  const CfeKind* kind_ = nullptr;
  // The number as the invoice gives it, so it is 211 where kind_->tipo is 111.
  int tipo_ = 0;
  // Settled by run before the checks; checkDates measures the issue date against its day.
  std::string tmstFirma_;
  // In hundredths, with slots 0 to 17. Slot 0 collects priced lines that have no usable indicator,
  // and no total reads it.
  std::array<Wide, 18> byIndicator_{};  // the sums of MontoItem, then global moves, by IndFact
  Units otherLines_ = 0;                // the export e-Remito's lines of an indicator other than 8
  // A vector rather than a map, so that the totals list the codes in the order in which the lines
  // first name them. Values are in hundredths and may be negative.
  std::vector<std::pair<std::string, Wide>> retentions_;  // by CodRet, in order of appearance
  // The total without IVA, in hundredths of the document's own currency. computeTotals sets it,
  // and checkReceptor compares it with the threshold for an e-Ticket.
  Units netIvaExcluded_ = 0;
};

// checkIndicator applies DGI's rules that tie a line's indicator to the
// header: sales by IVA-minimum taxpayers (A-C10 3), the collections on the
// issuer's own account (A-C20 1), the e-Boleta's seller (A-C60) and its
// foreign-currency purchases (A-C21).
void Composer::checkIndicator(int indFact, long long line) {
  // Runs once for each line that has a valid indicator. It relies on run having found Encabezado
  // and IdDoc, while Receptor may be missing, in which case tipoDoc is empty.
  const auto where = [line] { return " (line " + std::to_string(line) + ")"; };
  const auto text = [indFact] { return "B-C4 IndFact: " + std::to_string(indFact); };
  const Element& enc = *body_.child("Encabezado");
  const Element& id = *enc.child("IdDoc");
  const std::string_view tipoDoc = viewOf(enc.child("Receptor"), "TipoDocRecep");
  // One bit per refused indicator, so a single test covers the set. Indicator 3 gives 1 << 3,
  // which is in the mask, while 6 is not and passes with MntBruto 3.
  constexpr std::uint32_t kNotForMinimum = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 11) | (1u << 12);
  if (viewOf(&id, "MntBruto") == "3" && (kNotForMinimum & (1u << indFact)) != 0)
    error(text() + " is not admitted with A-C10 MntBruto 3" + where());
  if (viewOf(&id, "IndCobPropia") == "1" && indFact != 6 && indFact != 7)
    error(text() + " is not admitted with A-C20 IndCobPropia 1, which takes 6 or 7 only" + where());
  // The rules below concern the e-Boleta only.
  if (kind_->family != Family::kBoleta) return;
  if (indFact == 13 && tipoDoc == "2") error(text() + " is not admitted with A-C60 TipoDocRecep 2 (a RUC)" + where());
  if ((indFact == 14 || indFact == 15) && tipoDoc != "2")
    error(text() + " requires A-C60 TipoDocRecep 2 (a RUC)" + where());
  const std::string me(viewOf(&id, "IndCompraMEReventa"));
  if (indFact == 17 && me != "1" && me != "2") error(text() + " requires A-C21 IndCompraMEReventa 1 or 2" + where());
  // Together with the test before it this makes the rule work in both directions: a line of
  // indicator 17 needs IndCompraMEReventa 1 or 2, and with either value every line must be of
  // indicator 17.
  if ((me == "1" || me == "2") && indFact != 17)
    error(text() + " is not admitted with A-C21 IndCompraMEReventa " + me + where());
}

// Completes and checks each line, and gathers the sums per indicator and per retention code from
// which computeTotals builds the totals. A line in error leaves the loop body early but still
// counts, so later lines keep their numbers.
void Composer::computeItems() {
  Element* detalle = body_.child("Detalle");
  if (detalle == nullptr || detalle->child("Item") == nullptr) {
    error("B-C1 NroLinDet: a CFE has at least one line (Detalle/Item)");
    return;
  }
  const Family f = kind_->family;
  // These two families have no unit price or line amount, as their columns in kObligations show.
  // Their lines are still numbered, and their indicators and retentions are still read.
  const bool priced = f != Family::kRemito && f != Family::kResguardo;
  long long line = 0;
  // New elements are pushed into the item and not into this list, so the reference and the
  // iteration stay valid throughout.
  for (Element& item : detalle->children) {
    // Anything else in Detalle is passed over here and reported by write, which has no rank for
    // it.
    if (item.name != "Item") continue;
    ++line;
    const auto where = [line] { return " (line " + std::to_string(line) + ")"; };
    // B-C1: the lines numbered from 1.
    if (Element* n = item.child("NroLinDet"); n == nullptr) {
      item.children.push_back({"NroLinDet", std::to_string(line), {}});
    } else if (auto v = formats::parseDecimal(n->text, 0, 999); !v || *v != line) {
      // A given number must match the line's place among the items: gaps, repeats and another
      // order are errors rather than being renumbered.
      error("B-C1 NroLinDet: " + n->text + " given, " + std::to_string(line) + " computed");
    } else {
      n->text = std::to_string(line);
    }
    // B-C4: the billing indicator, as each family admits it.
    int indFact = 0;
    if (auto v = integer(item, "IndFact", "B-C4", 1, 17)) {
      indFact = static_cast<int>(*v);
      item.child("IndFact")->text = std::to_string(indFact);
      static constexpr std::array<std::uint32_t, 7> kAdmitted{
          (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 10) |
              (1u << 11) | (1u << 12) | (1u << 16),           // e-Ticket
          (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 10) |
              (1u << 11) | (1u << 12) | (1u << 16),           // e-Factura
          (1u << 5) | (1u << 6) | (1u << 7) | (1u << 10),     // export e-Factura
          (1u << 5) | (1u << 8),                              // export e-Remito
          (1u << 5) | (1u << 8),                              // e-Remito
          (1u << 9),                                          // e-Resguardo
          (1u << 5) | (1u << 6) | (1u << 7) | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15) | (1u << 17),  // e-Boleta
      };
      // The table is indexed by the value of Family, so its rows must stay in the order of that
      // enum. Indicator 8 on an e-Ticket tests bit 8 of the first row, which is not set, and is
      // refused. The range 1 to 17 was checked before, so the shift stays inside 32 bits.
      if ((kAdmitted[static_cast<std::size_t>(f)] & (1u << indFact)) == 0)
        error("B-C4 IndFact: " + std::to_string(indFact) + " is not admitted on " + typeText() + where());
      checkIndicator(indFact, line);
    } else if (priced && f != Family::kExportRemito && item.child("IndFact") == nullptr) {
      // Reached only when the element is absent, since an unreadable one was reported by integer.
      // An export e-Remito may leave it out, and its line then counts in otherLines_.
      error("B-C4 IndFact: required for " + typeText() + where());
    }
    // B-C6: an agent's or responsible's line carries its retentions or perceptions.
    if (item.child("IndAgenteResp") != nullptr && item.child("RetencPercep") == nullptr)
      error("B-C6 IndAgenteResp: given without the line's RetencPercep (B-C20..B-C23)" + where());
    // B-C20..B-C23: the retentions and perceptions of the line.
    for (Element& r : item.children) {
      if (r.name != "RetencPercep") continue;
      const std::string code = r.childText("CodRet");
      if (code.empty()) {
        // A code is what the sums are kept under, so a pair without one cannot be added to any of
        // them and is skipped.
        error("B-C20 CodRet: required in each RetencPercep" + where());
        continue;
      }
      Wide value = 0;
      // A written ValRetPerc is taken as it stands and only brought to two decimals. The rate and
      // the base are needed only when it is absent.
      if (r.child("ValRetPerc") == nullptr) {
        auto rate = decimal(r, "Tasa", 3, "B-C21", true);
        auto base = amount(r, "MntSujetoaRet", "B-C22");
        if (!rate || !base) {
          error("B-C23 ValRetPerc: required when B-C21 Tasa and B-C22 MntSujetoaRet are not both given" + where());
          continue;
        }
        // The base is in hundredths and the rate in thousandths of a percent, so dividing by
        // 100000 gives hundredths again. 1000.00 at 7 % is 100000 * 7000 / 100000 = 7000, or
        // 70.00.
        value = roundDiv(static_cast<Wide>(*base) * *rate, 100000);  // within the amounts: a rate is below 1000 %
        r.children.push_back({"ValRetPerc", fixed2(static_cast<Units>(value)), {}});
      } else if (auto v = amount(r, "ValRetPerc", "B-C23")) {
        value = *v;
        r.child("ValRetPerc")->text = fixed2(*v);
      }
      auto found = std::find_if(retentions_.begin(), retentions_.end(), [&](const auto& p) { return p.first == code; });
      // The iterator is taken anew after the push, because growing the vector can invalidate the
      // old one.
      if (found == retentions_.end()) retentions_.push_back({code, 0}), found = retentions_.end() - 1;
      // A line of indicator 9 takes its value off the code's sum: 100.00 on one line and 40.00 on
      // a line of indicator 9 with the same code leave 60.00.
      found->second += indFact == 9 ? -value : value;
    }
    // Lines without prices end here, after their retentions have been summed, and add nothing to
    // byIndicator_.
    if (!priced) continue;
    // B-C24 = B-C9 * B-C11 - B-C13 + B-C17, rounded to two decimals.
    auto quantity = decimal(item, "Cantidad", 3, "B-C9");
    auto price = decimal(item, "PrecioUnitario", 6, "B-C11");
    // Both a missing and an unreadable value lead here. The unreadable one was reported by
    // decimal, so only absence is reported below.
    if (!quantity || !price) {
      if (item.child("Cantidad") == nullptr) error("B-C9 Cantidad: required for " + typeText() + where());
      if (item.child("PrecioUnitario") == nullptr) error("B-C11 PrecioUnitario: required for " + typeText() + where());
      continue;
    }
    if (indFact == 5 && *price != 0) {  // DGI's B-C11: a free delivery's unit price is 0
      error("B-C11 PrecioUnitario: must be 0 on a line of IndFact 5 (a free delivery), not " +
            quoted(item.childText("PrecioUnitario")) + where());
      continue;
    }
    // Thousandths times millionths carry nine decimals, and dividing by 10 to the 7th leaves two.
    // 2.5 units at 48.80 are 2500 * 48800000 / 10000000 = 12200, or 122.00. The price keeps its
    // six decimals until this one rounding.
    const Wide gross = roundDiv(static_cast<Wide>(*quantity) * *price, 10000000);
    // Tested while still a Wide. The percentages below then work on a bounded amount, and their
    // results fit when they are cast to Units.
    if (gross > formats::kMaxAmount || gross < -formats::kMaxAmount) {
      error("B-C24 MontoItem: B-C9 Cantidad times B-C11 PrecioUnitario is beyond DGI's largest amount" + where());
      continue;
    }
    Wide discount = 0;
    Wide surcharge = 0;
    // A given amount has precedence over the percentage, which is then not read. An amount
    // computed from the percentage is added to the line, so the document shows both.
    if (auto d = amount(item, "DescuentoMonto", "B-C13")) {
      discount = *d;
    } else if (auto pct = decimal(item, "DescuentoPct", 3, "B-C12", true)) {
      // 10 % of 122.00 is 12200 * 10000 / 100000 = 1220, or 12.20.
      discount = roundDiv(gross * *pct, 100000);
      item.children.push_back({"DescuentoMonto", fixed2(static_cast<Units>(discount)), {}});
    }
    if (auto r = amount(item, "RecargoMnt", "B-C17")) {
      surcharge = *r;
    } else if (auto pct = decimal(item, "RecargoPct", 3, "B-C16", true)) {
      // The surcharge is taken on the gross amount, not on what the discount leaves: 100.00 with
      // 10 % off and 5 % added gives 100.00 - 10.00 + 5.00 = 95.00.
      surcharge = roundDiv(gross * *pct, 100000);
      item.children.push_back({"RecargoMnt", fixed2(static_cast<Units>(surcharge)), {}});
    }
    Wide monto = gross - discount + surcharge;
    // The price was checked to be 0, but a discount or surcharge given as an amount could still
    // move the result away from zero.
    if (indFact == 5) monto = 0;  // a free delivery: its MontoItem is zero
    if (monto > formats::kMaxAmount || monto < -formats::kMaxAmount) {
      error("B-C24 MontoItem: beyond DGI's largest amount" + where());
      continue;
    }
    // settle does not know the line. Comparing the count of errors before and after shows whether
    // it added one, and that text then gets the line number.
    const Units before = static_cast<Units>(errors_.size());
    settle(item, "MontoItem", static_cast<Units>(monto), true);
    if (static_cast<Units>(errors_.size()) != before) errors_.back() += where();
    if (f == Family::kExportRemito && indFact != 8) otherLines_ += static_cast<Units>(monto);
    // The computed amount is summed even when the line gave a different one, so a wrong MontoItem
    // does not bring follow-up errors in the totals.
    byIndicator_[static_cast<std::size_t>(indFact)] += monto;
  }
  Element* totales = body_.child("Encabezado") ? body_.child("Encabezado")->child("Totales") : nullptr;
  (void)totales;
  // Checked once after the loop, so an invoice that is too long gets one error for the count
  // instead of one per extra line.
  if (line > kind_->maxLines)
    error("A-C126 CantLinDet: " + std::to_string(line) + " lines, more than the " + std::to_string(kind_->maxLines) +
          " of " + typeText());
}

// Turns the sums gathered by computeItems into the elements of Totales. The global moves must go
// in first, since every total below reads the sums that they change.
void Composer::computeTotals() {
  Element& enc = *body_.child("Encabezado");
  // Creates the element when the invoice has none. checkReceptor later dereferences it without a
  // test for an e-Ticket.
  if (enc.child("Totales") == nullptr) enc.children.push_back({"Totales", {}, {}});
  // Bound after the push above, which may move the children of Encabezado in memory.
  Element& tot = *enc.child("Totales");
  const Family f = kind_->family;

  // Zone D: global discounts and surcharges, each on the sum of its indicator.
  if (Element* d = body_.child("DscRcgGlobal")) {
    long long n = 0;
    for (Element& it : d->children) {
      if (it.name != "DRG_Item") continue;
      ++n;
      if (Element* k = it.child("NroLinDR"); k == nullptr) {
        it.children.push_back({"NroLinDR", std::to_string(n), {}});
      } else if (k->text != std::to_string(n)) {
        // Compared as text, so only the plain form of the number is accepted: "01" is an error
        // where 1 is due.
        error("D-C1 NroLinDR: " + k->text + " given, " + std::to_string(n) + " computed");
      }
      const std::string move = it.childText("TpoMovDR");
      if (move != "D" && move != "R") error("D-C2 TpoMovDR: " + quoted(move) + " is neither D nor R");
      auto value = amount(it, "ValorDR", "D-C6");
      auto ind = integer(it, "IndFactDR", "D-C7", 1, 17);
      if (!value) error("D-C6 ValorDR: required in each DRG_Item");
      // D-C7: the indicators a global move may name.
      static constexpr std::uint32_t kMoveIndicators = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 6) |
                                                       (1u << 7) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 13) |
                                                       (1u << 14) | (1u << 15) | (1u << 16) | (1u << 17);
      // Leaves out 5, 8 and 9. The value is known to lie within 1 to 17, which keeps the shift
      // valid.
      if (ind && (kMoveIndicators & (1u << *ind)) == 0) {
        error("D-C7 IndFactDR: " + std::to_string(*ind) + " is not admitted on a global discount or surcharge");
        continue;
      }
      if (!ind) {
        if (it.child("IndFactDR") == nullptr) error("D-C7 IndFactDR: required in each DRG_Item");
        continue;
      }
      // Only D subtracts. With 500.00 on indicator 3, a D of 50.00 leaves 450.00, and IVA is then
      // computed on the reduced sum. A move that is neither D nor R has already been reported.
      if (value) byIndicator_[static_cast<std::size_t>(*ind)] += move == "D" ? -*value : *value;
    }
    if (n > 20) error("D-C1 NroLinDR: " + std::to_string(n) + " global discounts or surcharges, more than 20");
  }
  const auto& s = byIndicator_;

  // A-C110 / A-C111: the currency, and its exchange rate unless pesos.
  if (f != Family::kRemito) {
    // An absent currency passes both tests here and is left to checkObligations.
    const std::string currency = tot.childText("TpoMoneda");
    if (currency == "UYU" && tot.child("TpoCambio") != nullptr)
      error("A-C111 TpoCambio: " + tot.childText("TpoCambio") + " given for pesos (UYU), which take none");
    if (!currency.empty() && currency != "UYU" && tot.child("TpoCambio") == nullptr)
      error("A-C111 TpoCambio: required for the currency " + currency);
  }

  // Narrows a sum to Units only when it is within the largest amount. Beyond that it records an
  // error and gives 0, so the arithmetic that follows stays in range.
  const auto bound = [&](std::string_view name, Wide v) {
    return checkAmountBound(fieldLabel(name), v) ? static_cast<Units>(v) : Units{0};
  };
  Units retained = 0;
  Units credits = 0;
  const bool retains = f == Family::kTicket || f == Family::kFactura || f == Family::kResguardo || f == Family::kBoleta;
  if (retains) {
    // A-C127/A-C128: one pair per code, summed from the lines.
    Wide retainedSum = 0;
    Wide creditSum = 0;
    // Taken by reference, because a sum beyond the largest amount is set to 0 in retentions_
    // itself; the steps below cast these values to Units.
    for (auto& [code, value] : retentions_) {
      if (!checkAmountBound("A-C128 ValRetPerc of " + code, value)) value = 0;
      (code.rfind("2181", 0) == 0 ? creditSum : retainedSum) += value;
    }
    retained = bound("MntTotRetenido", retainedSum);
    credits = bound("MntTotCredFisc", creditSum);
    // These pointers lead into the children of Totales. They hold because the branch that uses
    // them adds nothing there.
    std::vector<const Element*> given;
    for (const Element& c : tot.children)
      if (c.name == "RetencPercep") given.push_back(&c);
    if (!given.empty()) {
      // Pairs given in the totals are compared with the sums of the lines and left in place; none
      // is added beside them.
      for (const Element* g : given) {
        const std::string code = g->childText("CodRet");
        auto found = std::find_if(retentions_.begin(), retentions_.end(), [&](const auto& p) { return p.first == code; });
        auto v = formats::parseAmount(g->childText("ValRetPerc"));
        if (found == retentions_.end())
          error("A-C127 CodRet: " + code + " is in the totals but on no line");
        else if (!v || *v != found->second)
          error("A-C128 ValRetPerc: " + g->childText("ValRetPerc") + " given for " + code + ", " +
                fixed2(static_cast<Units>(found->second)) + " computed");
      }
      // The loop above finds codes that no line has. This count finds the opposite case, a code of
      // the lines that the totals leave out.
      if (given.size() != retentions_.size()) error("A-C127 CodRet: the totals list not every code of the lines");
    } else {
      // Without given pairs, one is written per code in the order of retentions_, carrying only
      // the code and the value.
      for (const auto& [code, value] : retentions_)
        tot.children.push_back({"RetencPercep",
                                {},
                                {{"CodRet", code, {}}, {"ValRetPerc", fixed2(static_cast<Units>(value)), {}}}});
    }
    if (retentions_.size() > 20) error("A-C127 CodRet: more than 20 codes");
  }

  Units total = 0;
  // Indicator 6 adds and indicator 7 subtracts: 30.00 and 50.00 give -20.00. It is computed for
  // every family so that those without an amount to pay can report it at the end.
  Units nonBillable = bound("MontoNF", s[6] - s[7]);
  switch (f) {
    case Family::kTicket:
    case Family::kFactura: {
      const Units noGrv = bound("MntNoGrv", s[1] + s[16]);
      const Units expo = bound("MntExpoyAsim", s[10]);
      const Units perc = bound("MntImpuestoPerc", s[11]);
      const Units susp = bound("MntIVaenSusp", s[12]);
      Units rateMin = 10000, rateBasic = 22000;  // A-C119, A-C120 at 10 % and 22 % unless given
      // A given rate replaces the default in everything below. An unreadable one is reported by
      // decimal, and the default is kept.
      if (auto r = decimal(tot, "IVATasaMin", 3, "A-C119", true)) rateMin = *r;
      if (auto r = decimal(tot, "IVATasaBasica", 3, "A-C120", true)) rateBasic = *r;
      // With MntBruto 1 the line amounts include the IVA, so the net must be worked out of the
      // sum.
      const bool grossPrices = body_.child("Encabezado")->child("IdDoc")->childText("MntBruto") == "1";
      // Rates are in thousandths of a percent, so 22 % is 22000 and the divisor 122000. A gross
      // 122.00 gives 12200 * 100000 / 122000 = 10000, or 100.00. The whole sum of the indicator is
      // divided once, so the rounding of single lines does not add up.
      const auto net = [&](Wide sum, Units rate) { return grossPrices ? roundDiv(sum * 100000, 100000 + rate) : sum; };
      // DGI's A-C121 and A-C122 are the written net times the rate, gross
      // prices or not: the IVA is never the gross sum less the net, which
      // can differ from that product by a cent.
      const auto iva = [&](Wide, Wide netValue, Units rate) { return roundDiv(netValue * rate, 100000); };
      const Units netMin = bound("MntNetoIvaTasaMin", net(s[2], rateMin));
      const Units netBasic = bound("MntNetoIVATasaBasica", net(s[3], rateBasic));
      const Units netOther = bound("MntNetoIVAOtra", s[4]);
      // Uses the net already rounded to cents. A gross 0.03 at 22 % gives a net of 0.02 and an IVA
      // of 0.00, so MntTotal is 0.02 and not 0.03.
      const Units ivaMin = bound("MntIVATasaMin", iva(s[2], netMin, rateMin));
      const Units ivaBasic = bound("MntIVATasaBasica", iva(s[3], netBasic, rateBasic));
      Units ivaOther = 0;
      // No rate is stated for indicator 4, so its IVA cannot be computed: the given amount is used
      // as it stands and is required as soon as there is a net amount.
      if (auto v = amount(tot, "MntIVAOtra")) ivaOther = *v;
      if (netOther > 0 && tot.child("MntIVAOtra") == nullptr)
        error("A-C123 MntIVAOtra: required when A-C118 MntNetoIVAOtra is " + fixed2(netOther));
      // Taking the net out of a gross sum needs the rate, which indicator 4 does not have.
      if (grossPrices && s[4] != 0) error("A-C10 MntBruto: gross prices leave the IVA of another rate (IndFact 4) unknown");
      // The calls with false leave out fields whose computed amount is zero, while a given field
      // must still match it.
      settle(tot, "MntNoGrv", noGrv, false);
      settle(tot, "MntExpoyAsim", expo, false);
      settle(tot, "MntImpuestoPerc", perc, false);
      settle(tot, "MntIVaenSusp", susp, false);
      settle(tot, "MntNetoIvaTasaMin", netMin, false);
      settle(tot, "MntNetoIVATasaBasica", netBasic, false);
      settle(tot, "MntNetoIVAOtra", netOther, false);
      if (netMin > 0 && rateMin == 0) error("A-C119 IVATasaMin: 0 given while A-C116 MntNetoIvaTasaMin is " + fixed2(netMin));
      if (netBasic > 0 && rateBasic == 0)
        error("A-C120 IVATasaBasica: 0 given while A-C117 MntNetoIVATasaBasica is " + fixed2(netBasic));
      // Both rates are written even when no line uses them. Since the computed value is the given
      // rate itself, settle adds the default or rewrites the text at scale 3.
      settle(tot, "IVATasaMin", rateMin, true, 3);
      settle(tot, "IVATasaBasica", rateBasic, true, 3);
      settle(tot, "MntIVATasaMin", ivaMin, false);
      settle(tot, "MntIVATasaBasica", ivaBasic, false);
      // The first term is widened so that the whole sum is taken in 128 bits and checked before it
      // is narrowed. The non-billable amount and the retentions are not part of it.
      total = bound("MntTotal", static_cast<Wide>(noGrv) + expo + perc + susp + netMin + netBasic + netOther + ivaMin +
                                    ivaBasic + ivaOther);
      // Takes the three IVA amounts off again, since the threshold in checkReceptor is compared
      // with the net.
      netIvaExcluded_ = total - ivaMin - ivaBasic - ivaOther;
      settle(tot, "MntTotal", total, true);
      settle(tot, "MntTotRetenido", retained, false);
      settle(tot, "MntTotCredFisc", credits, false);
      break;
    }
    case Family::kExport: {
      // Only the lines and global moves of indicator 10 count towards an export e-Factura's total.
      total = bound("MntExpoyAsim", s[10]);
      settle(tot, "MntExpoyAsim", total, true);
      settle(tot, "MntTotal", total, true);
      break;
    }
    case Family::kExportRemito: {
      // Lines of indicator 8 reduce the total: other lines of 300.00 and one of 50.00 with
      // indicator 8 give 250.00. They were summed as positive amounts in their own slot.
      total = bound("MntExpoyAsim", static_cast<Wide>(otherLines_) - s[8]);
      settle(tot, "MntExpoyAsim", total, true);
      settle(tot, "MntTotal", total, true);
      break;
    }
    case Family::kRemito: break;
    case Family::kResguardo: {
      settle(tot, "MntTotRetenido", retained, true);  // the e-Resguardo's total, even when zero
      settle(tot, "MntTotCredFisc", credits, false);
      break;
    }
    case Family::kBoleta: {
      // An e-Boleta has no IVA amounts of its own, so its total is also its net.
      const Units noGrv = bound("MntNoGrv", s[13] + s[14] + s[15] + s[17]);
      const Units susp = bound("MntIVaenSusp", s[12]);
      total = bound("MntTotal", static_cast<Wide>(noGrv) + susp);
      netIvaExcluded_ = total;
      settle(tot, "MntNoGrv", noGrv, false);
      settle(tot, "MntIVaenSusp", susp, false);
      settle(tot, "MntTotal", total, true);
      settle(tot, "MntTotRetenido", retained, false);
      break;
    }
  }
  // A-C126: the lines.
  long long lines = 0;
  if (const Element* d = body_.child("Detalle"))
    for (const Element& c : d->children) lines += c.name == "Item";
  // A count, hence scale 0 and no decimals. It is written for every family, and a given count must
  // match the items found.
  settle(tot, "CantLinDet", lines, true, 0);
  // A-C129, A-C130: the non-billable amount and the amount to pay.
  const bool pays = f == Family::kTicket || f == Family::kFactura || f == Family::kExport || f == Family::kBoleta;
  if (pays) {
    // With collections on the issuer's own account (A-C20 1) MontoNF is always written.
    settle(tot, "MontoNF", nonBillable, viewOf(body_.child("Encabezado")->child("IdDoc"), "IndCobPropia") == "1");
    // Total 122.00, retained 5.00 and non-billable -2.00 give 125.00 to pay. MntTotCredFisc takes
    // no part in it.
    const Wide pay = static_cast<Wide>(total) + (f == Family::kExport ? 0 : retained) + nonBillable;
    const Units computed = bound("MntPagar", pay);
    // The one case in which a given amount may differ from the computed one: a given zero is kept
    // when the sum is negative. Any other given value goes through settle and must match.
    if (Element* given = tot.child("MntPagar"); given != nullptr && computed < 0 && formats::parseAmount(given->text) == 0)
      given->text = "0";  // DGI admits 0 when the sum is negative
    else
      settle(tot, "MntPagar", computed, true);
  } else if (nonBillable != 0) {
    // The remaining families have no MntPagar, so an amount on indicators 6 or 7 would have
    // nowhere to go.
    error("A-C129 MontoNF: not admitted on " + typeText());
  }
}

// Runs after the items and totals, so that fields filled in by those steps count as present. It
// looks only at whether a field is there, not at its value.
void Composer::checkObligations() {
  const Element* enc = body_.child("Encabezado");
  for (const Obligation& o : kObligations) {
    const std::uint8_t need = o.columns[static_cast<std::size_t>(kind_->column)];
    // Codes 2 and 3 cannot be decided from presence alone. The conditions that are checked have
    // rules of their own in the other methods.
    if (need != 0 && need != 1) continue;
    const auto check = [&](const Element* parent, long long line) {
      const auto where = [line] { return line == 0 ? std::string() : " (line " + std::to_string(line) + ")"; };
      if (parent == nullptr) return;
      const bool present = parent->child(o.name) != nullptr;
      if (need == 1 && !present)
        error(std::string(o.code) + " " + std::string(o.name) + ": required for " + typeText() + where());
      if (need == 0 && present)
        error(std::string(o.code) + " " + std::string(o.name) + ": " + quoted(parent->childText(o.name)) +
              " is not admitted on " + typeText() + where());
    };
    if (o.parent == "Item") {
      if (const Element* d = body_.child("Detalle")) {
        long long n = 0;
        for (const Element& it : d->children)
          if (it.name == "Item") check(&it, ++n);
      }
    } else if (enc != nullptr) {
      const Element* parent = enc->child(o.parent);
      // A missing parent lacks all its required fields, and each is reported. Receptor is left
      // out, because checkReceptor decides whether the document needs one.
      if (parent == nullptr && need == 1 && o.parent != "Receptor") {
        error(std::string(o.code) + " " + std::string(o.name) + ": required for " + typeText());
        continue;
      }
      check(parent, 0);
    }
  }
}

// First settles whether the document must name its receptor, and why, then checks the fields. It
// must follow computeTotals, which provides the retention totals and the net amount used here.
void Composer::checkReceptor() {
  const Element& enc = *body_.child("Encabezado");
  const Element* r = enc.child("Receptor");
  const Family f = kind_->family;
  // Empty as long as no receptor is required. Otherwise it holds the reason, which ends each error
  // text below.
  std::string why;
  if (f == Family::kFactura || f == Family::kRemito || f == Family::kExport || f == Family::kExportRemito ||
      f == Family::kBoleta || f == Family::kResguardo) {
    why = typeText();
  } else if (f == Family::kTicket) {
    const Element& tot = *enc.child("Totales");
    // Any of these totals makes the receptor required whatever the amount, so the threshold is not
    // looked at.
    if (tot.child("MntTotRetenido") != nullptr || tot.child("MntTotCredFisc") != nullptr) {
      why = typeText() + " that documents a retention or perception";
    } else {
      // The threshold in pesos: UI times the UI's value; a foreign
      // currency's amount in pesos by its exchange rate.
      const platform::EnvironmentPtr env = platform::defaultEnvironment();
      // A reference into the environment, which is held by a local for as long as the settings are
      // read.
      const platform::Settings& st = env->settings();
      // A value in the options replaces the one in the settings, and each of the two is replaced
      // on its own.
      const std::string thresholdText = options_.uiThreshold.empty() ? st.uiThreshold : options_.uiThreshold;
      const std::string valueText = options_.uiValue.empty() ? st.uiValue : options_.uiValue;
      auto threshold = formats::parseDecimal(thresholdText, 3, kMaxQuantity);
      auto value = formats::parseDecimal(valueText, 6, kMaxQuantity);
      if (!threshold || !value) {
        error("A-C60 TipoDocRecep: the UI threshold setting (" + thresholdText + " UI at " + valueText +
              ") is not a pair of decimals");
        return;
      }
      Wide net = netIvaExcluded_;  // hundredths
      if (tot.childText("TpoMoneda") != "UYU") {
        auto rate = formats::parseDecimal(tot.childText("TpoCambio"), 3, kMaxQuantity);
        // The rate has three decimals: 100.00 at 40.000 is 10000 * 40000 / 1000 = 400000
        // hundredths, or 4000.00 pesos.
        if (rate) net = roundDiv(net * *rate, 1000);
      }
      // Three and six decimals make nine, and dividing by 10 to the 7th leaves hundredths. 1000 UI
      // at 6.00 would be 1000000 * 6000000 / 10000000 = 600000, or 6000.00 pesos.
      const Wide limit = roundDiv(static_cast<Wide>(*threshold) * *value, 10000000);  // hundredths of pesos
      // Strictly above: a net amount equal to the limit needs no receptor.
      if (net > limit)
        why = typeText() + " whose net amount " + fixed2(static_cast<Units>(net)) + " exceeds " +
              thresholdText + " UI (" + fixed2(static_cast<Units>(limit)) + " pesos)";
    }
  }
  if (why.empty()) return;
  // Copes with a missing Receptor as well, so each required field is named even when the whole
  // element is absent.
  const auto need = [&](std::string_view code, std::string_view name) {
    if (r == nullptr || r->child(name) == nullptr)
      error(std::string(code) + " " + std::string(name) + ": required for " + why);
  };
  need("A-C60", "TipoDocRecep");
  need("A-C61", "CodPaisRecep");
  // Either form of the document number will do, so the two are tested together instead of through
  // `need`.
  if (r == nullptr || (r->child("DocRecep") == nullptr && r->child("DocRecepExt") == nullptr))
    error("A-C62 DocRecep: required for " + why);
  if (f == Family::kFactura) {
    need("A-C63", "RznSocRecep");
    if (r != nullptr && r->child("TipoDocRecep") != nullptr && r->childText("TipoDocRecep") != "2")
      error("A-C60 TipoDocRecep: " + r->childText("TipoDocRecep") + " given, an e-Factura's receptor has a RUC (2)");
  }
}

// Zone K: a sale on behalf of others (131-133, 141-143) names its principal,
// as does an e-Boleta of a foreign-currency purchase (A-C21 2). The zone is
// written as given (the signer of the xcrypto edition may encrypt it).
void Composer::checkPrincipal() {
  // Uses the electronic type, so the contingency types 231 and 241 follow the rules of 131 and
  // 141.
  const int kind = kind_->tipo;
  const bool onBehalf = (kind >= 131 && kind <= 133) || (kind >= 141 && kind <= 143);
  const bool boleta = kind_->family == Family::kBoleta &&
                      viewOf(body_.child("Encabezado")->child("IdDoc"), "IndCompraMEReventa") == "2";
  const Element* zone = body_.child("Compl_Fiscal");
  if (!onBehalf && !boleta) {
    // Where no principal is needed, e-Tickets, e-Facturas and e-Boletas may still carry the zone.
    // The other families may not.
    if (zone != nullptr && kind_->family != Family::kTicket && kind_->family != Family::kFactura &&
        kind_->family != Family::kBoleta)
      error("K-C1 RUCEmisor: Compl_Fiscal is not admitted on " + typeText());
    return;
  }
  // Null when either level is missing, and then all five fields are reported.
  const Element* data = zone == nullptr ? nullptr : zone->child("Compl_Fiscal_Data");
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPrincipal{{
      {"K-C1", "RUCEmisor"}, {"K-C2", "TipoDocMdte"}, {"K-C3", "Pais"}, {"K-C4", "DocMdte"}, {"K-C5", "NombreMdte"}}};
  for (const auto& [code, name] : kPrincipal)
    if (data == nullptr || data->child(name) == nullptr)
      error(std::string(code) + " " + std::string(name) + ": required (Compl_Fiscal/Compl_Fiscal_Data) for " + typeText());
}

// numberItems numbers the items of a zone from 1 (C-C1 NroSTI, E-C1
// NroLinMP), checking those given; at most `most` items.
void Composer::numberItems(std::string_view zoneName, std::string_view itemName, std::string_view numberName,
                           std::string_view code, long long most) {
  // A zone that is absent is fine. Only items of the given name are counted, and others are left
  // for write to report.
  Element* zone = body_.child(zoneName);
  if (zone == nullptr) return;
  long long n = 0;
  for (Element& it : zone->children) {
    if (it.name != itemName) continue;
    // The expected number is compared as text, so a given "01" does not pass for 1.
    const std::string expected = std::to_string(++n);
    if (Element* k = it.child(numberName); k == nullptr)
      it.children.push_back({std::string(numberName), expected, {}});
    else if (k->text != expected)
      error(std::string(code) + " " + std::string(numberName) + ": " + k->text + " given, " + expected + " computed");
  }
  if (n > most)
    error(std::string(code) + " " + std::string(numberName) + ": " + std::to_string(n) + " items, more than " +
          std::to_string(most));
}

void Composer::checkReferences() {
  Element* zone = body_.child("Referencia");
  if (zone == nullptr) {
    // A credit or debit note must refer to something. For the other types the zone is optional.
    if (kind_->note) error("F-C1 NroLinRef: a reference is required for " + typeText());
    return;
  }
  long long n = 0;
  for (Element& ref : zone->children) {
    if (ref.name != "Referencia") continue;
    ++n;
    if (Element* k = ref.child("NroLinRef"); k == nullptr)
      ref.children.push_back({"NroLinRef", std::to_string(n), {}});
    else if (k->text != std::to_string(n))
      error("F-C1 NroLinRef: " + k->text + " given, " + std::to_string(n) + " computed");
    // A global reference points to no single document, so it needs a reason in words. Any other
    // reference must give type, series and number together.
    if (ref.childText("IndGlobal") == "1") {
      if (ref.child("RazonRef") == nullptr) error("F-C6 RazonRef: required with F-C2 IndGlobal 1 (reference " + std::to_string(n) + ")");
    } else if (ref.child("TpoDocRef") == nullptr || ref.child("Serie") == nullptr || ref.child("NroCFERef") == nullptr) {
      error("F-C3 TpoDocRef: F-C3 TpoDocRef, F-C4 Serie and F-C5 NroCFERef are required without F-C2 IndGlobal 1 "
            "(reference " + std::to_string(n) + ")");
    }
  }
  // Catches a note whose zone is present but holds no reference at all.
  if (n == 0 && kind_->note) error("F-C1 NroLinRef: a reference is required for " + typeText());
  if (n > 40) error("F-C1 NroLinRef: " + std::to_string(n) + " references, more than 40");
}

// The day number of an AAAA-MM-DD date, or no value.
std::optional<long> dayNumber(std::string_view text) {
  // Reads only the first ten characters, so the day of a full date and time such as TmstFirma can
  // be taken too. Whoever needs a bare date must check the length as well, as checkDates does.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  for (int k : {0, 1, 2, 3}) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    y = y * 10 + (text[k] - '0');
  }
  for (int k : {5, 6}) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    m = m * 10 + (text[k] - '0');
  }
  for (int k : {8, 9}) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    d = d * 10 + (text[k] - '0');
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first, because it indexes kDays. February counts as 29 days here, and the
  // next test removes the 29th in common years.
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return std::nullopt;
  if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return std::nullopt;
  // Days from the civil calendar (H. Hinnant's algorithm).
  y -= m <= 2;
  // January and February count as months of the year before, so a leap day comes at the end of its
  // year. The adjustment for a negative year makes the division round down, which year 0000 needs
  // in its first two months.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 is day 0: era 4 gives 584388, the day within the era is 135080, and their sum less
  // 719468 is 0. Only differences and comparisons of these numbers are used.
  return era * 146097 + doe - 719468;
}

// DGI's window of issue dates: from 2011-10-01 to 2050-12-31, and at most
// 60 days after the day DGI receives it (here: the day of TmstFirma).
constexpr std::string_view kFirstIssueDay = "2011-10-01";
constexpr std::string_view kLastIssueDay = "2050-12-31";
constexpr long kDaysAhead = 60;

void Composer::checkDates() {
  // Needs tmstFirma_, which run settles before any check.
  const Element& id = *body_.child("Encabezado")->child("IdDoc");
  const std::string fch = id.childText("FchEmis");
  if (fch.empty()) return;  // reported by the obligations
  auto day = dayNumber(fch);
  // The length is tested too, since dayNumber would accept a date with a time after it.
  if (!day || fch.size() != 10) {
    error("A-C5 FchEmis: " + quoted(fch) + " is not a date AAAA-MM-DD");
    return;
  }
  if (*day < *dayNumber(kFirstIssueDay) || *day > *dayNumber(kLastIssueDay))
    error("A-C5 FchEmis: " + fch + " is outside DGI's range " + std::string(kFirstIssueDay) + " to " +
          std::string(kLastIssueDay));
  // Without a readable signing day this limit is skipped. For a document signed on 2024-01-01 the
  // last issue date admitted is 2024-03-01, 60 days later.
  auto signDay = dayNumber(tmstFirma_);
  if (signDay && *day > *signDay + kDaysAhead)
    error("A-C5 FchEmis: " + fch + " is more than " + std::to_string(kDaysAhead) + " days after the signing day " +
          tmstFirma_.substr(0, 10));
}

// Writes an element and, recursively, its children in schema order. It adds errors for unknown or
// repeated children and for characters that Latin-1 lacks, so run must look at the errors again
// afterwards.
void Composer::write(const Element& e, bool documentElement, std::string& out) {
  out += '<';
  // Names need no escaping: the root's comes from kKinds, and a child is written only after its
  // name was found in the order tables.
  out += e.name;
  out += '>';
  // An element holds either text or children. Once it has children its own text is not written.
  if (e.children.empty()) {
    if (!appendLatin1(out, e.text))
      error(fieldLabel(e.name) + ": " + quoted(e.text) + " holds a character outside Latin-1");
  } else {
    std::vector<std::pair<int, const Element*>> ranked;
    ranked.reserve(e.children.size());
    // The block is looked up once per element and then serves all its children. The document
    // element uses kDocumentChildren instead.
    const ChildBlock block = documentElement ? ChildBlock{} : blockOf(e.name);
    for (const Element& c : e.children) {
      const int rank = rankOf(block, c.name, documentElement);
      if (rank < 0) {
        // Reported and left out. The text still being built is of no use from here on, but going
        // on collects further errors.
        error(std::string(e.name) + ": " + c.name + " is not an element of DGI's CFE there");
        continue;
      }
      ranked.push_back({rank, &c});
    }
    // Must be stable: repeated elements such as the lines share a rank and have to keep the order
    // in which they were numbered.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // After the sort, equal names stand next to each other, so comparing neighbours finds every
    // repeat.
    for (std::size_t k = 1; k < ranked.size(); ++k)
      if (ranked[k].first == ranked[k - 1].first && !repeatable(ranked[k].second->name))
        error(e.name + ": " + ranked[k].second->name + " given more than once");
    for (const auto& [rank, c] : ranked) write(*c, false, out);
  }
  out += "</";
  out += e.name;
  out += '>';
}

// montevideoNow gives the clock's time in Montevideo's offset (-03:00).
std::string montevideoNow() {
  // Moves the clock back three hours and then formats it as UTC, which gives the local wall time
  // for the fixed suffix. 01:30 UTC becomes 22:30 of the day before.
  const std::time_t at = platform::now() - 3 * 3600;
  std::tm fields{};
  if (gmtime_r(&at, &fields) == nullptr) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S-03:00", &fields);
  return text;
}

// Drives the whole composition: header, type and signing time first, then the steps that fill in
// and check the tree, and the writing last. The first two failures return at once because nothing
// after them could work.
Composed Composer::run() {
  Composed result;
  Element* enc = body_.child("Encabezado");
  Element* id = enc != nullptr ? enc->child("IdDoc") : nullptr;
  // Later steps dereference Encabezado and IdDoc without a test, so the run cannot go on without
  // them.
  if (id == nullptr) {
    result.errors.push_back("A-C2 TipoCFE: the invoice has no Encabezado/IdDoc");
    return result;
  }
  const std::string tipoText = id->childText("TipoCFE");
  auto tipo = formats::parseDecimal(tipoText, 0, 999);
  kind_ = tipo ? findKind(static_cast<int>(*tipo)) : nullptr;
  if (kind_ == nullptr) {
    result.errors.push_back("A-C2 TipoCFE: " + quoted(tipoText) + " is not a CFE type of DGI's schema");
    return result;
  }
  tipo_ = static_cast<int>(*tipo);
  id->child("TipoCFE")->text = std::to_string(tipo_);
  if (enc->child("Emisor") == nullptr) error("A-C40 RUCEmisor: the invoice has no Emisor");
  // TmstFirma: the options', else the invoice's, else the clock's.
  tmstFirma_ = options_.tmstFirma;
  if (Element* t = body_.child("TmstFirma")) {
    if (tmstFirma_.empty()) tmstFirma_ = t->text;
    // The tree gets the value that was chosen, so the written TmstFirma and the day used by
    // checkDates are the same.
    t->text = tmstFirma_;
  } else {
    if (tmstFirma_.empty()) tmstFirma_ = montevideoNow();
    body_.children.push_back({"TmstFirma", tmstFirma_, {}});
  }
  if (!xc::parseDateTime(tmstFirma_)) error("TmstFirma: " + quoted(tmstFirma_) + " is not a date and time");
  if (body_.child("CAEData") == nullptr) error("G-C1 CAE_ID: the invoice has no CAEData");
  if (const Element* fmt = id->child("MntBruto"); fmt != nullptr && fmt->text != "1" && fmt->text != "2" && fmt->text != "3")
    error("A-C10 MntBruto: " + quoted(fmt->text) + " is not 1, 2 or 3");

  // The order counts. The lines feed the totals, the totals supply fields that the obligations and
  // the receptor check look for, and all of them add to the same errors.
  computeItems();
  computeTotals();
  checkObligations();
  checkReceptor();
  checkReferences();
  numberItems("SubTotInfo", "STI_Item", "NroSTI", "C-C1", 20);
  numberItems("MediosPago", "MedioPago", "NroLinMP", "E-C1", 40);
  checkPrincipal();
  checkDates();
  // Writing waits for a tree without errors, so the writer sees only amounts and numbers that have
  // been settled.
  if (!errors_.empty()) {
    result.errors = std::move(errors_);
    return result;
  }
  Element document;
  document.name = std::string(kind_->element);
  // The children of the invoice's root move under the element name of the type, and the root's own
  // name is not used. body_ is left without them.
  document.children = std::move(body_.children);
  // The text starts directly with the CFE element: no XML declaration is written.
  std::string latin1 = "<CFE version=\"1.0\">";
  latin1.reserve(8192);
  write(document, true, latin1);
  latin1 += "</CFE>";
  // The writer can add errors of its own, and a partly written text is then dropped instead of
  // returned.
  if (!errors_.empty()) {
    result.errors = std::move(errors_);
    return result;
  }
  result.cfe = std::move(latin1);
  return result;
}

}  // namespace

// Copies the tree, since the caller's invoice must stay as it was while the composer completes its
// own.
Composed compose(const Invoice& invoice, const ComposeOptions& options) {
  return Composer(invoice.body, options).run();
}

namespace {

// composeOwned composes an invoice the caller hands over (no copy of its tree).
Composed composeOwned(Invoice&& invoice, const ComposeOptions& options) {
  return Composer(std::move(invoice.body), options).run();
}

}  // namespace

// Sets type, series, number and CAE range from the numbering, over whatever the invoice says, and
// then composes as usual. The caller's invoice is left unchanged.
Composed compose(const Invoice& invoice, const Numbering& numbering, const ComposeOptions& options) {
  Invoice numbered = invoice;
  Element& body = numbered.body;
  // Missing containers are created, so an invoice without a header gets past the first test in run
  // and is reported field by field instead.
  if (body.child("Encabezado") == nullptr) body.children.push_back({"Encabezado", {}, {}});
  Element& enc = *body.child("Encabezado");
  if (enc.child("IdDoc") == nullptr) enc.children.push_back({"IdDoc", {}, {}});
  Element& id = *enc.child("IdDoc");
  // Overwrites the text of an existing element or adds a new one. The place of an added element
  // does not matter, since write sorts the children.
  const auto put = [](Element& parent, std::string_view name, std::string value) {
    if (Element* e = parent.child(name)) e->text = std::move(value);
    else parent.children.push_back({std::string(name), std::move(value), {}});
  };
  put(id, "TipoCFE", std::to_string(numbering.tipoCFE));
  put(id, "Serie", numbering.serie);
  put(id, "Nro", std::to_string(numbering.nro));
  // enc and id are not used from here on: adding CAEData may move the body's children in memory,
  // so the three IdDoc fields have to be set before it.
  if (body.child("CAEData") == nullptr) body.children.push_back({"CAEData", {}, {}});
  Element& cae = *body.child("CAEData");
  put(cae, "CAE_ID", numbering.caeId);
  put(cae, "DNro", std::to_string(numbering.dNro));
  put(cae, "HNro", std::to_string(numbering.hNro));
  put(cae, "FecVenc", numbering.fecVenc);
  // The numbered copy is given up here, so the tree is copied once and not twice.
  return composeOwned(std::move(numbered), options);
}

// A text that cannot be read gives a result with the reader's reason as its only error, so callers
// handle it like a failed composition.
Composed composeText(std::string_view text, const ComposeOptions& options) {
  Invoice invoice;
  std::string why;
  if (!readInvoice(text, invoice, &why)) {
    Composed failed;
    failed.errors.push_back(why);
    return failed;
  }
  return composeOwned(std::move(invoice), options);
}

}  // inline namespace v1
}  // namespace xc::compose
