// DGI's published schema package and samples, beside the checkout
// (XCRYPTO_DGI_MATERIAL, set by the build): read in place, never copied.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "pki/elements.h"

namespace xctest {

// dgiFolder gives the folder of DGI's material.
inline std::string dgiFolder() { return XCRYPTO_DGI_MATERIAL; }

// dgiSchemas gives the folder of DGI's schema package.
inline std::string dgiSchemas() { return dgiFolder() + "/schemas/1.44.2"; }

// dgiMaterialMissing gives why DGI's material cannot be used here (a clone
// without it beside the checkout), or an empty text when its schema package
// and samples are there.
inline std::string dgiMaterialMissing() {
  std::error_code ec;
  for (const std::string& needed : {dgiSchemas() + "/EnvioCFE.xsd", dgiFolder() + "/samples"})
    if (!std::filesystem::exists(needed, ec))
      return "DGI's material is not at " + dgiFolder() + " (" + needed + " is missing): skipped";
  return {};
}

// XCTEST_SKIP_WITHOUT_DGI_MATERIAL skips the GoogleTest test that calls it,
// saying why, when DGI's material is missing.
#define XCTEST_SKIP_WITHOUT_DGI_MATERIAL()                                                         \
  if (const std::string xctestMissing_ = ::xctest::dgiMaterialMissing(); !xctestMissing_.empty()) \
  GTEST_SKIP() << xctestMissing_

// dgiSample gives the bytes of one of DGI's sample files (empty when missing).
inline std::string dgiSample(const std::string& name) {
  return xc::readstringfromfile(dgiFolder() + "/samples/" + name);
}

// recentTmstFirma gives a signing time `secondsAgo` before now (an hour by
// default), in Montevideo's offset (-03:00), as a CFE signed then would carry
// it; `date` gets its day. The test PKI's certificates are valid from 30 days
// ago, so any time within that suits a signature.
inline std::string recentTmstFirma(std::string* date = nullptr, long secondsAgo = 3600) {
  const std::time_t at = std::time(nullptr) - secondsAgo - 3 * 3600;
  std::tm fields{};
  gmtime_r(&at, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S-03:00", &fields);
  if (date != nullptr) *date = std::string(text, 10);
  return text;
}

// eTicket gives an unsigned e-Ticket (type 101) of DGI's schema, in Latin-1,
// with the elements the schema requires and its TmstFirma where the schema
// puts it (an hour ago unless given), its CAE valid to the end of the next
// year; signed, it validates against CFEDGI.xsd and EnvioCFE.xsd.
inline std::string eTicket(int nro, const std::string& rucEmisor = "214563210012",
                           std::string tmstFirma = {}) {
  std::string fchEmis = tmstFirma.substr(0, 10);
  if (tmstFirma.empty()) tmstFirma = recentTmstFirma(&fchEmis);
  // The CAE's expiry: the end of the year after the issue date.
  const std::string caeExpiry = std::to_string(std::stoi(fchEmis.substr(0, 4)) + 1) + "-12-31";
  return "<CFE version=\"1.0\"><eTck><TmstFirma>" + tmstFirma +
         "</TmstFirma><Encabezado><IdDoc><TipoCFE>101</TipoCFE><Serie>A</Serie><Nro>" + std::to_string(nro) +
         "</Nro><FchEmis>" + fchEmis + "</FchEmis><FmaPago>1</FmaPago></IdDoc><Emisor><RUCEmisor>" + rucEmisor +
         "</RUCEmisor><RznSoc>Empresa \xD1" "and\xFA S.A.</RznSoc><CdgDGISucur>1</CdgDGISucur><DomFiscal>Avenida "
         "Libertador 1234</DomFiscal><Ciudad>Montevideo</Ciudad><Departamento>Montevideo</Departamento></Emisor>"
         "<Totales><TpoMoneda>UYU</TpoMoneda><MntNetoIVATasaBasica>100.00</MntNetoIVATasaBasica><IVATasaBasica>22"
         "</IVATasaBasica><MntIVATasaBasica>22.00</MntIVATasaBasica><MntTotal>122.00</MntTotal><CantLinDet>1"
         "</CantLinDet><MntPagar>122.00</MntPagar></Totales></Encabezado><Detalle><Item><NroLinDet>1</NroLinDet>"
         "<IndFact>3</IndFact><NomItem>Caf\xE9 molido</NomItem><Cantidad>1</Cantidad><UniMed>kg</UniMed>"
         "<PrecioUnitario>100.00</PrecioUnitario><MontoItem>100.00</MontoItem></Item></Detalle><CAEData><CAE_ID>"
         "90120000194</CAE_ID><DNro>1</DNro><HNro>99999</HNro><FecVenc>" + caeExpiry + "</FecVenc></CAEData></eTck></CFE>";
}

}  // namespace xctest
