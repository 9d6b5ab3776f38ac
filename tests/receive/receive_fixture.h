// The tests' provider and receiver (internal to the tests): the test PKI's
// second company sends signed e-Facturas in an envelope between companies
// to its first, and the checks of an answer by xmllint and xmlsec1.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/date_time.h"
#include "capture.h"
#include "checkers.h"
#include "dgi_material.h"
#include "pki/convert.h"
#include "receive/receive.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

namespace xctest {


using xc::receive::EnvelopeJudgement;

constexpr const char* kOurRuc = "214563210012";       // the test PKI's company: the receiver
constexpr const char* kProviderRuc = "217777770013";  // the test PKI's second company: the provider

// An unsigned e-Factura of the provider to us, in UTF-8, signed an hour ago.
inline std::string eFactura(int nro) {
  std::string fch;
  const std::string tmst = xctest::recentTmstFirma(&fch);
  const std::string caeExpiry = std::to_string(std::stoi(fch.substr(0, 4)) + 1) + "-12-31";
  return "<CFE version=\"1.0\"><eFact><TmstFirma>" + tmst +
         "</TmstFirma><Encabezado><IdDoc><TipoCFE>111</TipoCFE><Serie>A</Serie><Nro>" + std::to_string(nro) +
         "</Nro><FchEmis>" + fch + "</FchEmis><FmaPago>1</FmaPago></IdDoc><Emisor><RUCEmisor>" + kProviderRuc +
         "</RUCEmisor><RznSoc>Proveedor S.A.</RznSoc><CdgDGISucur>1</CdgDGISucur><DomFiscal>Rambla 1</DomFiscal>"
         "<Ciudad>Montevideo</Ciudad><Departamento>Montevideo</Departamento></Emisor><Receptor><TipoDocRecep>2"
         "</TipoDocRecep><CodPaisRecep>UY</CodPaisRecep><DocRecep>" + std::string(kOurRuc) +
         "</DocRecep><RznSocRecep>Empresa S.A.</RznSocRecep><DirRecep>Avenida 2</DirRecep><CiudadRecep>Montevideo"
         "</CiudadRecep></Receptor><Totales><TpoMoneda>UYU</TpoMoneda><MntNetoIVATasaBasica>100.00"
         "</MntNetoIVATasaBasica><IVATasaBasica>22</IVATasaBasica><MntIVATasaBasica>22.00</MntIVATasaBasica>"
         "<MntTotal>122.00</MntTotal><CantLinDet>1</CantLinDet><MntPagar>122.00</MntPagar></Totales></Encabezado>"
         "<Detalle><Item><NroLinDet>1</NroLinDet><IndFact>3</IndFact><NomItem>Café molido</NomItem><Cantidad>1"
         "</Cantidad><UniMed>kg</UniMed><PrecioUnitario>100.00</PrecioUnitario><MontoItem>100.00</MontoItem></Item>"
         "</Detalle><CAEData><CAE_ID>90120000208</CAE_ID><DNro>1</DNro><HNro>99999</HNro><FecVenc>" + caeExpiry +
         "</FecVenc></CAEData></eFact></CFE>";
}

struct EnvelopeShape {
  std::string receptor = kOurRuc;
  std::string idemisor = "7";
  int cfes = 2;
  std::string cantCfe;  // empty: the number of CFEs
  bool fecha = true;
  bool cfeCertificates = true;  // false: each CFE's KeyInfo names only its certificate's issuer and serial
  // Changes the k-th CFE's text (k from 1) before it is signed: unset, none.
  std::function<void(int k, std::string& cfe)> editCfe;
};

class ReceiveTest : public ::testing::Test {
 public:
  void SetUp() override {
    xc::decpki();
    provider = xc::xCrypOpen(pki.other.pem, pki.other.password);
    receiver = xc::xCrypOpen(pki.company.pem, pki.company.password);
    ASSERT_TRUE(provider && receiver);
  }

  // envelope gives a signed envelope of the provider's.
  std::string envelope(const EnvelopeShape& shape = {}) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE_entreEmpresas xmlns=\"http://cfe.dgi.gub.uy\" "
                       "version=\"1.0\"><Caratula version=\"1.0\"><RutReceptor>" + shape.receptor +
                       "</RutReceptor><RUCEmisor>" + kProviderRuc + "</RUCEmisor><Idemisor>" + shape.idemisor +
                       "</Idemisor><CantCFE>" + (shape.cantCfe.empty() ? std::to_string(shape.cfes) : shape.cantCfe) +
                       "</CantCFE>" + (shape.fecha ? "<Fecha>" + xc::localDateTime(std::time(nullptr)) + "</Fecha>" : "") +
                       "<X509Certificate>" + provider->x509certificate() + "</X509Certificate></Caratula>";
    // Each CFE signed on its own in DGI's namespace (in Latin-1, as an
    // application keeps it), then put in its CFE_Adenda.
    for (int k = 1; k <= shape.cfes; ++k) {
      std::string unsignedCfe = eFactura(100 + k);
      if (shape.editCfe) shape.editCfe(k, unsignedCfe);
      const std::string signedCfe = xc::xCryptoSignCanonical(
          *provider, 1, "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\">" + xc::ConvertLatin1(unsignedCfe) + "</EnvioCFE>",
          "CFE", 1);
      EXPECT_FALSE(signedCfe.empty()) << xc::lastSigningError();
      const auto cfes = xctest::elementsOf(signedCfe, "CFE");
      EXPECT_EQ(cfes.size(), 1u);
      std::string cfe = cfes.empty() ? std::string() : cfes[0];
      // KeyInfo is outside what the signature covers: its certificate taken out, the signature holds.
      if (!shape.cfeCertificates)
        if (const size_t at = cfe.find("<X509Certificate>"); at != std::string::npos)
          cfe.erase(at, cfe.find("</X509Certificate>") + 18 - at);
      if (!cfes.empty()) text += "<CFE_Adenda>" + cfe + "<Adenda>Entrega en depósito</Adenda></CFE_Adenda>";
    }
    text += "</EnvioCFE_entreEmpresas>\n";
    std::string out = text;
    return out;
  }

  xc::receive::ReceiveOptions options() {
    xc::receive::ReceiveOptions o;
    o.schemaDir = xctest::dgiSchemas();
    o.caFile = pki.caPem;
    return o;
  }

  xc::receive::AnswerIds ids() {
    xc::receive::AnswerIds i;
    i.idReceptor = 41;
    i.ackSobreId = 81;
    i.ackCfeId = 82;
    i.fileName = "Sob_217777770013_7.xml";
    return i;
  }

  // checkedByPeers validates a signed answer with xmllint against its
  // schema and verifies its signature with xmlsec1 against the test CA.
  void checkedByPeers(const std::string& text, const std::string& schema) {
    ASSERT_FALSE(text.empty());
    const std::string file = scratch.file("answer-" + std::to_string(++files) + ".xml");
    xctest::writeText(file, text);
    std::string log;
    EXPECT_EQ(xctest::run("xmllint --noout --nonet --schema " + xctest::dgiSchemas() + "/" + schema + " " + file + " 2>&1",
                          &log),
              0)
        << log << "\n"
        << text;
    EXPECT_TRUE(xctest::xmlsecVerify(text, "--trusted-pem " + pki.caPem, &log)) << log;
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  std::unique_ptr<xc::xCryptoUtils> provider, receiver;
  int files = 0;
};

}  // namespace xctest
