/*
 * Turns the numeric code of a CFE field into DGI's Spanish words by a linear search of one
 * constexpr table, keyed by field and code together. The same number can therefore stand under
 * several fields: 1 is "Venta" for kTipoTraslado and "Contado" for kFmaPago. The code arrives as
 * text, is trimmed and checked to be a few digits, becomes an int and is then compared with the
 * rows. Nothing is allocated: the view returned points into string literals and stays valid as
 * long as the program runs.
 */
#include "print/glosses.h"

#include <array>

#include "base/text.h"

namespace xc::print {
namespace {

// One row of the table. No pair of field and code occurs twice, so the order of the rows has no
// effect on the result; a new row must keep to that, or the later of two would be unreachable.
struct Gloss {
  CodedField field;
  int code;
  std::string_view words;
};

// DGI's tables, in UTF-8: the CFE types (table A), the codes each field's
// description lists.
constexpr std::array kGlosses = std::to_array<Gloss>({
    {CodedField::kTipoCFE, 101, "e-Ticket"},
    {CodedField::kTipoCFE, 102, "Nota de Crédito de e-Ticket"},
    {CodedField::kTipoCFE, 103, "Nota de Débito de e-Ticket"},
    {CodedField::kTipoCFE, 111, "e-Factura"},
    {CodedField::kTipoCFE, 112, "Nota de Crédito de e-Factura"},
    {CodedField::kTipoCFE, 113, "Nota de Débito de e-Factura"},
    {CodedField::kTipoCFE, 121, "e-Factura Exportación"},
    {CodedField::kTipoCFE, 122, "Nota de Crédito de e-Factura Exportación"},
    {CodedField::kTipoCFE, 123, "Nota de Débito de e-Factura Exportación"},
    {CodedField::kTipoCFE, 124, "e-Remito de Exportación"},
    {CodedField::kTipoCFE, 131, "e-Ticket Venta por Cuenta Ajena"},
    {CodedField::kTipoCFE, 132, "Nota de Crédito de e-Ticket Venta por Cuenta Ajena"},
    {CodedField::kTipoCFE, 133, "Nota de Débito de e-Ticket Venta por Cuenta Ajena"},
    {CodedField::kTipoCFE, 141, "e-Factura Venta por Cuenta Ajena"},
    {CodedField::kTipoCFE, 142, "Nota de Crédito de e-Factura Venta por Cuenta Ajena"},
    {CodedField::kTipoCFE, 143, "Nota de Débito de e-Factura Venta por Cuenta Ajena"},
    {CodedField::kTipoCFE, 151, "e-Boleta de entrada"},
    {CodedField::kTipoCFE, 152, "Nota de Crédito de e-Boleta de entrada"},
    {CodedField::kTipoCFE, 153, "Nota de Débito de e-Boleta de entrada"},
    {CodedField::kTipoCFE, 181, "e-Remito"},
    {CodedField::kTipoCFE, 182, "e-Resguardo"},
    {CodedField::kTipoCFE, 201, "e-Ticket Contingencia"},
    {CodedField::kTipoCFE, 202, "Nota de Crédito de e-Ticket Contingencia"},
    {CodedField::kTipoCFE, 203, "Nota de Débito de e-Ticket Contingencia"},
    {CodedField::kTipoCFE, 211, "e-Factura Contingencia"},
    {CodedField::kTipoCFE, 212, "Nota de Crédito de e-Factura Contingencia"},
    {CodedField::kTipoCFE, 213, "Nota de Débito de e-Factura Contingencia"},
    {CodedField::kTipoCFE, 221, "e-Factura Exportación Contingencia"},
    {CodedField::kTipoCFE, 222, "Nota de Crédito de e-Factura Exportación Contingencia"},
    {CodedField::kTipoCFE, 223, "Nota de Débito de e-Factura Exportación Contingencia"},
    {CodedField::kTipoCFE, 224, "e-Remito de Exportación Contingencia"},
    {CodedField::kTipoCFE, 231, "e-Ticket Venta por Cuenta Ajena Contingencia"},
    {CodedField::kTipoCFE, 232, "Nota de Crédito de e-Ticket Venta por Cuenta Ajena Contingencia"},
    {CodedField::kTipoCFE, 233, "Nota de Débito de e-Ticket Venta por Cuenta Ajena Contingencia"},
    {CodedField::kTipoCFE, 241, "e-Factura Venta por Cuenta Ajena Contingencia"},
    {CodedField::kTipoCFE, 242, "Nota de Crédito de e-Factura Venta por Cuenta Ajena Contingencia"},
    {CodedField::kTipoCFE, 243, "Nota de Débito de e-Factura Venta por Cuenta Ajena Contingencia"},
    {CodedField::kTipoCFE, 251, "e-Boleta de entrada Contingencia"},
    {CodedField::kTipoCFE, 252, "Nota de Crédito de e-Boleta de entrada"},
    {CodedField::kTipoCFE, 253, "Nota de Débito de e-Boleta de entrada"},
    {CodedField::kTipoCFE, 281, "e-Remito Contingencia"},
    {CodedField::kTipoCFE, 282, "e-Resguardo Contingencia"},
    {CodedField::kTipoTraslado, 1, "Venta"},
    {CodedField::kTipoTraslado, 2, "Traslados internos"},
    {CodedField::kIndPropiedad, 1, "Bienes de terceros"},
    {CodedField::kTipoDoc, 1, "NIE"},
    {CodedField::kTipoDoc, 2, "RUC"},
    {CodedField::kTipoDoc, 3, "C.I."},
    {CodedField::kTipoDoc, 4, "Otros"},
    {CodedField::kTipoDoc, 5, "Pasaporte"},
    {CodedField::kTipoDoc, 6, "DNI"},
    {CodedField::kTipoDoc, 7, "NIFE"},
    {CodedField::kFmaPago, 1, "Contado"},
    {CodedField::kFmaPago, 2, "Crédito"},
    {CodedField::kIVAalDia, 1, "No IVA al día emisor"},
    {CodedField::kIVAalDia, 2, "No IVA al día mandante"},
    {CodedField::kIVAalDia, 3, "No IVA al día emisor y mandante"},
    {CodedField::kIndCobPropia, 1, "Cobranza propia"},
    {CodedField::kCAEEspecial, 1, "Contribuyente Exonerado"},
    {CodedField::kCAEEspecial, 2, "Contribuyente IVA MINIMO"},
    {CodedField::kCAEEspecial, 3, "MONOTRIBUTO"},
    {CodedField::kCAEEspecial, 4, "MONOTRIBUTO SOCIAL MIDES"},
});

}  // namespace

// An empty result covers three cases alike: nothing left after trimming, text that is not a short
// run of digits, and a number without a row under this field.
std::string_view gloss(CodedField field, std::string_view code) {
  code = trimSpace(code);
  // Four digits at most keep value at 9999 or below, so the int cannot overflow. Leading zeros
  // count towards the bound: "0101" is found as 101, "00101" is refused.
  if (code.empty() || code.size() > 4) return {};
  int value = 0;
  for (char c : code) {
    // A sign, a point or a blank between digits refuses the whole code, not just its tail.
    if (c < '0' || c > '9') return {};
    // "111" builds up as 1, 11, 111 and finds "e-Factura" under kTipoCFE.
    value = value * 10 + (c - '0');
  }
  // The field is compared as well as the number, since small codes repeat from field to field.
  for (const Gloss& g : kGlosses)
    if (g.field == field && g.code == value) return g.words;
  return {};
}

}  // namespace xc::print
