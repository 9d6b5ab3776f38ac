// Sample documents for the benchmarks: CFEs of about 3 KB with Latin-1 text.
#pragma once

#include <string>

namespace xcbench {

inline std::string cfe(int number) {
  std::string s = "<CFE version=\"1.0\"><eFact><Encabezado><IdDoc><TipoCFE>111</TipoCFE>\n<Serie>A</Serie>\n<Nro>" +
                  std::to_string(number) +
                  "</Nro>\n<FchEmis>2026-12-22</FchEmis><MntBruto>1</MntBruto><FmaPago>1</FmaPago></IdDoc>"
                  "<Emisor><RUCEmisor>214563210012</RUCEmisor><RznSoc>Empresa \xD1" "and\xFA S.A.</RznSoc>"
                  "<Sucursal>Casa Central</Sucursal><CdgDGISucur>1</CdgDGISucur><DomFiscal>Avenida Libertador 1234"
                  "</DomFiscal><Ciudad>Montevideo</Ciudad><Departamento>Montevideo</Departamento></Emisor>"
                  "<Receptor><TipoDocRecep>2</TipoDocRecep><CodPaisRecep>UY</CodPaisRecep><DocRecep>210000000012"
                  "</DocRecep><RznSocRecep>Compradora Ltda.</RznSocRecep></Receptor><Totales><TpoMoneda>UYU</TpoMoneda>"
                  "<MntNetoIVATasaBasica>1000.00</MntNetoIVATasaBasica><MntIVATasaBasica>220.00</MntIVATasaBasica>"
                  "<MntTotal>1220.00</MntTotal><CantLinDet>12</CantLinDet><MntPagar>1220.00</MntPagar></Totales>"
                  "</Encabezado><Detalle>";
  for (int i = 1; i <= 12; ++i)
    s += "<Item><NroLinDet>" + std::to_string(i) +
         "</NroLinDet><IndFact>3</IndFact><NomItem>Caf\xE9 molido de especialidad</NomItem><Cantidad>1</Cantidad>"
         "<UniMed>kg</UniMed><PrecioUnitario>83.33</PrecioUnitario><MontoItem>83.33</MontoItem></Item>";
  s += "</Detalle></eFact></CFE>";
  return s;
}

inline std::string envelope(int count) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE version=\"1.0\"><Caratula version=\"1.0\">"
                  "<RutReceptor>219999830019</RutReceptor></Caratula>\n";
  for (int i = 1; i <= count; ++i) s += cfe(i) + "\n";
  s += "</EnvioCFE>";
  return s;
}

}  // namespace xcbench
