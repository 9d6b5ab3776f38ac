#include "signing/dgi_actions.h"

#include <string>

#include "base/text.h"

namespace xc {
inline namespace v1 {
namespace {

constexpr DgiAction kDgiActions[] = {
    {"sobre", "dgi:WS_eFactura.EFACRECEPCIONSOBRE", kDatainPrefix, kDatainSuffix, true,
     kReceptionGroup, DgiEndpoint::kReception, "AWS_EFACTURA.EFACRECEPCIONSOBRE", "", ""},
    {"reporte", "dgi:WS_eFactura.EFACRECEPCIONREPORTE", kDatainPrefix, kDatainSuffix, true,
     kReceptionGroup, DgiEndpoint::kReception, "AWS_EFACTURA.EFACRECEPCIONREPORTE", "", ""},
    {"estado", "dgi:WS_eFactura.EFACCONSULTARESTADOENVIO", kDatainPrefix, kDatainSuffix, true,
     kReceptionGroup, DgiEndpoint::kReception, "AWS_EFACTURA.EFACCONSULTARESTADOENVIO", "", ""},
    {"ruc", "dgi:WS_eFactura_Consultas.EFACCONSULTARRUCEMISORES", "<dgi:Consultarucemisores>",
     "</dgi:Consultarucemisores>", false,
     "ruc", DgiEndpoint::kConsultation, "AWS_eFactura_Consultas.EFACCONSULTARRUCEMISORES", "Rucemisoresmail", ""},
    {"statcfe", "dgi:WS_eFactura_Consultas.EFACCONSULTARESTADOCFE", "<dgi:Cfeid>", "</dgi:Cfeid>", false,
     "statcfe", DgiEndpoint::kConsultation, "AWS_eFactura_Consultas.EFACCONSULTARESTADOCFE", "Ackconsultaestadocfe",
     ""},
    {"statrep", "dgi:WS_eFactura_Consultas.EFACCONSULTARENVIOSREPORTE", "<dgi:Consultaenviosreporte>",
     "</dgi:Consultaenviosreporte>", false,
     "statrep", DgiEndpoint::kConsultation, "AWS_eFactura_Consultas.EFACCONSULTARENVIOSREPORTE",
     "Ackconsultaenviosreporte", ""},
    {"resprep", "dgi:WS_eFactura_Consultas.EFACCONSULTARRESPUESTAREPORTE", "<dgi:Consultarespuestareporte>",
     "</dgi:Consultarespuestareporte>", false,
     "resprep", DgiEndpoint::kConsultation, "AWS_eFactura_Consultas.EFACCONSULTARRESPUESTAREPORTE", "Ackrepdiario",
     ""},
    {"diacfe", "dgi:WS_eFactura_Consultas.EFACCONSULTARCFERECIBIDOS", "<dgi:Consultacferecibidos>",
     "</dgi:Consultacferecibidos>", false,
     "diacfe", DgiEndpoint::kConsultation, "AWS_eFactura_Consultas.EFACCONSULTARCFERECIBIDOS",
     "Ackconsultaecferecibidos", "Ackconsultacferecibidos"},
    {"envios", "dgi:WS_eFactura_Consultas.EFACCONSULTARENVIOSCFE", "<dgi:Cfeid>", "</dgi:Cfeid>", false,
     "envios", DgiEndpoint::kConsultation, "AWS_eFactura_Consultas.EFACCONSULTARENVIOSCFE", "Ackconsultaenvioscfe",
     ""},
};

}  // namespace

std::span<const DgiAction> dgiActions() { return kDgiActions; }

const DgiAction* findDgiAction(std::string_view action) {
  const std::string name = lower(action);
  for (const auto& row : kDgiActions)
    if (std::string_view(name).starts_with(row.action)) return &row;
  return nullptr;
}

}  // inline namespace v1

}  // namespace xc
