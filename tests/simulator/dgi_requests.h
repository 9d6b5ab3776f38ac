// What the service's tests send and read: DGI's SOAP actions, signed
// envelopes of sample CFEs, and the pieces of an answer.
#pragma once

#include <string>

#include "checkers.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"

namespace xctest {

// dgiSoapAction gives the SOAP action of a DGI action name, as DGI publishes
// them.
inline std::string dgiSoapAction(const std::string& action) {
  static const std::pair<const char*, const char*> kActions[] = {
      {"sobre", "AWS_EFACTURA.EFACRECEPCIONSOBRE"},
      {"reporte", "AWS_EFACTURA.EFACRECEPCIONREPORTE"},
      {"estado", "AWS_EFACTURA.EFACCONSULTARESTADOENVIO"},
      {"statcfe", "AWS_eFactura_Consultas.EFACCONSULTARESTADOCFE"},
  };
  for (const auto& [name, op] : kActions)
    if (action == name) return std::string("http://dgi.gub.uy") + "action/" + op;
  return {};
}

// ackOf takes the acknowledgement out of a reception answer as the library
// does: "&lt;" restored, then the first xmlData element.
inline std::string ackOf(std::string response) {
  for (size_t at; (at = response.find("&lt;")) != std::string::npos;) response.replace(at, 4, "<");
  return xc::gettoken(response, "xmlData", 1);
}

// valueOf gives the content of the first element of that name.
inline std::string valueOf(const std::string& text, const std::string& name) {
  return xc::getvalue(xc::gettoken(text, name, 1));
}

// signedEnvelope gives the envelope of `count` CFEs numbered from `first`,
// each signed with the open crypto context and carrying its signing time.
inline std::string signedEnvelope(int first, int count = 2) {
  std::string document =
      "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula><RutReceptor>219999830019"
      "</RutReceptor><RUCEmisor>214563210012</RUCEmisor><CantCFE>" +
      std::to_string(count) + "</CantCFE></Caratula>";
  for (int i = first; i < first + count; ++i) {
    std::string cfe = sampleCfe(i);
    cfe.insert(cfe.rfind("</eTck>"), "<TmstFirma>" + xc::iso_datestring() + "</TmstFirma>");
    document += cfe;
  }
  return xc::xCryptoSign(1, document + "</EnvioCFE>", "CFE", 1);
}

// signedRequest gives the SOAP request of an action, signed under WS-Security
// with the open crypto context, in UTF-8 as the bridge posts it.
inline std::string signedRequest(const std::string& action, const std::string& payload) {
  return xc::ConvertUTF8(xc::_xCryptoPub->SignSoap(payload, action));
}

}  // namespace xctest
