// DGI's answer codes with DGI's own glosses (UTF-8): why an envelope, a CFE
// or a daily report was rejected or observed, and the exceptions of DGI's
// reception service. From DGI's format of the answer messages and its schema
// package (DGITypes.xsd, ExcepcionesServicios.xsd).
#pragma once

#include <cstddef>
#include <string_view>

#include "../xcrypto_export.h"

namespace xc::formats {
inline namespace v1 XCRYPTO_GENERATION(v1) {

struct XCRYPTO_EXPORT DgiCode {
  std::string_view code;
  std::string_view gloss;
};

// Reasons for rejecting an envelope (ACKSobre, Estado BS). S20 is used by
// receiving companies.
inline constexpr DgiCode kEnvelopeRejections[] = {
    {"S01", "Formato del archivo no es el indicado"},
    {"S02", "No coincide RUC de Sobre, Certificado, envío o CFE"},
    {"S03", "Certificado electrónico no es válido"},
    {"S04", "No cumple validaciones según Formato de sobre"},
    {"S05", "No coinciden cantidad CFE de carátula y contenido"},
    {"S06", "No coinciden certificado de sobre y comprobantes"},
    {"S07", "Sobre enviado supera el tamaño máximo admitido"},
    {"S08", "Sobre enviado ya existe en los registros de DGI"},
    {"S20", "Sobre enviado ya existe en los registros del receptor"},
};

// Reasons for rejecting a CFE (ACKCFE, Estado BE). Every rejected CFE must be
// annulled and its number is spent, except for E02 and E09.
inline constexpr DgiCode kCfeRejections[] = {
    {"E01", "Tipo y Nº de CFE ya fue reportado como anulado"},
    {"E02", "Tipo y Nº de CFE ya existe en los registros"},
    {"E03", "Tipo y Nº de CFE no se corresponden con el CAE"},
    {"E04", "Firma electrónica no es válida"},
    {"E05", "No cumple validaciones de Formato comprobantes"},
    {"E06", "Importe informado en el CFE excede montos habituales"},
    {"E07", "Fecha Firma de CFE no se corresponde con fecha CAE"},
    {"E08", "No coincide RUC de CFE y Complemento Fiscal"},
    {"E09", "RUC emisor y/o tipo de CFE no se corresponden con el CAE"},
    {"E10", "Tipo de cambio no válido"},
    {"E11", "Tipo de CAE especial del CFE no se corresponde con el CAE"},
    {"E12", "Información en Zona de Referencia no existe en los registros"},
    {"E13", "Tipo de CAE del CFE no se corresponde con el CAE utilizado"},
    {"E14", "Irregularidades detectadas"},
    {"E15", "Deudor contumaz sin informar situación"},
};

// Observations of a paper contingency document (ACKCFE, Estado CE).
inline constexpr DgiCode kCfcObservations[] = {
    {"C03", "Constancia no autorizada según registros"},
    {"C04", "Firma electrónica no es válida"},
    {"C05", "No cumple validaciones de Formato comprobantes"},
    {"C06", "Importe informado en el CFE excede montos habituales"},
    {"C08", "No coincide RUC de CFE y Complemento Fiscal"},
    {"C09", "Tipo de CFC recibido no figura en la base de CFE certificados"},
    {"C10", "Tipo de cambio no válido"},
    {"C11", "Tipo de constancia especial del CFC no se corresponde con el constancia"},
    {"C12", "Información en Zona de Referencia no existe en nuestros registros"},
    {"C13", "Tipo de constancia del CFC no se corresponde con la constancia"},
    {"C14", "Irregularidades detectadas"},
    {"C15", "Deudor contumaz sin informar situación"},
};

// Reasons for rejecting a daily report (ACKRepDiario, Estado BR).
inline constexpr DgiCode kReportRejections[] = {
    {"R01", "Tamaño del archivo excede el máximo establecido"},
    {"R02", "Formato del archivo no es el indicado"},
    {"R03", "No coincide nombre del archivo con carátula"},
    {"R04", "No coincide RUC en Reporte, Certificado o envío"},
    {"R05", "Firma o Certificado electrónicos no son válidos"},
    {"R06", "No cumple validaciones según Formato de Reporte"},
    {"R07", "La secuencia indicada en el reporte no es correcta"},
};

// The exceptions of DGI's services (Respuestas/Respuesta/codigo), when the
// service answers with no acknowledgement.
inline constexpr DgiCode kServiceExceptions[] = {
    {"1", "El XML token recibido no está bien formado"},
    {"2", "El IdReceptor debe ser un número positivo"},
    {"3", "El Token corresponde a otro IdReceptor"},
    {"4", "El Token corresponde a otro RUC"},
    {"5", "Error al validar el Certificado"},
    {"6", "No se ha podido determinar el RUC del consumidor del Servicio Web"},
    {"7", "No se ha podido determinar el Documento del consumidor del Servicio Web"},
    {"8", "Usuario no válido"},
    {"9", "Usuario no autorizado"},
    {"10", "Usuario no autorizado"},
    {"11", "Sobre enviado supera el tamaño máximo admitido"},
    {"12", "Error al validar el Certificado"},
    {"13", "Su envío aún no ha sido procesado"},
    {"99", "Información aún no disponible"},
    {"100", "El método invocado ha detectado una excepción en su ejecución."},
    {"101", "Error de Seguridad en la invocación"},
    {"102", "El método invocado ha detectado una excepción en su ejecución"},
    {"103", "El RUC no es Emisor Electrónico"},
    {"104", "El método invocado ha detectado una excepción en su ejecución o no existe un sobre con dicho Id "
            "Receptor para el RUC especificado"},
    {"105", "El sobre con el Id Receptor especificado aún no ha sido procesado. Vuelva a consultar luego"},
    {"108", "Sobre duplicado"},
    {"109", "Reporte duplicado"},
    {"111", "RUCEmisor o IdEmisor exceden el largo permitido"},
    {"201", "Certificación: No se encontró postulación en estado requerido"},
    {"202", "Certificación: Postulación de tipo no esperado"},
    {"211", "Certificación: No se encuentra el sobre"},
    {"212", "Certificación: El sobre incluye al menos un CFE que no tiene el CAE solicitado"},
    {"221", "Certificación: No se encuentra el reporte"},
    {"222", "Certificación: Error inesperado en Gestión"},
    {"223", "Certificación: El reporte se encuentra gestionado"},
    {"224", "Certificación: No se encontró el reporte en estado procesado"},
    {"225", "Certificación: Los comprobantes recibidos no cumplen con la cantidad exigida en la prueba de "
            "simulación. Envíe nuevamente la totalidad de los comprobantes y el Reporte."},
    {"226", "Certificación: Los comprobantes anulados recibidos no cumplen con la cantidad exigida en la prueba de "
            "simulación. Envíe nuevamente la totalidad de los comprobantes y el Reporte."},
    {"227", "Certificación: Los comprobantes recibidos deben pertenecer al menos a dos fechas de emisión diferentes."},
};

// glossOf gives DGI's gloss of `code` in `table`, or an empty text when the
// table does not hold the code. Thread-safe.
template <std::size_t N>
constexpr std::string_view glossOf(const DgiCode (&table)[N], std::string_view code) {
  for (const DgiCode& row : table)
    if (row.code == code) return row.gloss;
  return {};
}

}  // inline namespace v1
}  // namespace xc::formats
