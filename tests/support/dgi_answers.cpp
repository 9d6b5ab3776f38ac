#include "dgi_answers.h"

#include <gtest/gtest.h>

#include "capture.h"
#include "platform/files.h"

namespace xctest {

const char* const kAnswerSignatureTemplate =
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
    "<Reference URI=\"\"><Transforms>"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
    "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
    "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/></Reference>"
    "</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>";

namespace {

std::string caratula(const std::string& middle) {
  return "<Caratula><RUCReceptor>214844360018</RUCReceptor><RUCEmisor>214563210012</RUCEmisor>" + middle + "</Caratula>";
}

}  // namespace

std::string ackSobre(const std::string& detalle, const std::string& signature) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ACKSobre xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\">" +
         caratula("<IDRespuesta>901</IDRespuesta><NomArch>Sob_214563210012_20261222_7.xml</NomArch>"
                  "<FecHRecibido>2026-12-22T10:14:55-03:00</FecHRecibido><IDEmisor>7</IDEmisor>"
                  "<IDReceptor>1234</IDReceptor><CantidadCFE>2</CantidadCFE><Tmst>2026-12-22T10:14:56-03:00</Tmst>") +
         "<Detalle>" + detalle + "</Detalle>" + signature + "</ACKSobre>\n";
}

std::string ackCfe(const std::string& details, int cantidad, const std::string& signature) {
  const std::string n = std::to_string(cantidad);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ACKCFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\">" +
         caratula("<IDRespuesta>902</IDRespuesta><NomArch>Sob_214563210012_20261222_7.xml</NomArch>"
                  "<FecHRecibido>2026-12-22T10:14:55-03:00</FecHRecibido><IDEmisor>7</IDEmisor>"
                  "<IDReceptor>1234</IDReceptor><CantenSobre>" + n + "</CantenSobre><CantResponden>" + n +
                  "</CantResponden><CantCFEAceptados>1</CantCFEAceptados><CantCFERechazados>1</CantCFERechazados>"
                  "<Tmst>2026-12-22T10:20:00-03:00</Tmst>") +
         details + signature + "</ACKCFE>\n";
}

std::string ackRepDiario(const std::string& detalle, const std::string& signature) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ACKRepDiario xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\">" +
         caratula("<NomArch>Rep_214563210012_20261221_1.xml</NomArch>"
                  "<FecHRecibido>2026-12-22T09:00:00-03:00</FecHRecibido><IDEmisor>1</IDEmisor>"
                  "<IDReceptor>5678</IDReceptor><Tmst>2026-12-22T09:00:01-03:00</Tmst>") +
         "<Detalle>" + detalle + "</Detalle>" + signature + "</ACKRepDiario>\n";
}

std::string respuestas(const std::string& codigo, const std::string& descripcion, const std::string& detalle) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Respuestas><Respuesta><codigo>" + codigo +
         "</codigo><descripcion>" + descripcion + "</descripcion><detalle>" + detalle +
         "</detalle></Respuesta></Respuestas>\n";
}

std::string receptionResponse(const std::string& answer) {
  std::string escaped;
  for (char c : answer) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else
      escaped += c;
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
         "<WS_eFactura.EFACRECEPCIONSOBREResponse xmlns=\"http://dgi.gub.uy\"><Dataout><xmlData>" +
         escaped + "</xmlData></Dataout></WS_eFactura.EFACRECEPCIONSOBREResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string signWithXmlsec(const std::string& xml, const std::string& keyPem, const std::string& certPem) {
  xc::platform::TempDir dir("xcsignack");
  const std::string in = dir.path() + "/template.xml";
  const std::string out = dir.path() + "/signed.xml";
  writeText(in, xml);
  std::string log;
  const int status =
      run("xmlsec1 --sign --privkey-pem " + keyPem + "," + certPem + " --output " + out + " " + in + " 2>&1", &log);
  EXPECT_EQ(status, 0) << log;
  if (status != 0) return {};
  return xc::platform::readFile(out).value_or("");
}

}  // namespace xctest
