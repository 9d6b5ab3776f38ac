#include "checkers.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "capture.h"
#include "pki/convert.h"
#include "pki/elements.h"

namespace xctest {

std::vector<std::string> elementsOf(std::string_view document, std::string_view name) {
  std::vector<std::string> out;
  xc::ElementScanner scanner(document, name);
  while (auto span = scanner.next()) out.emplace_back(document.substr(span->begin, span->size()));
  return out;
}

bool xmlsecVerify(const std::string& xml, const std::string& args, std::string* log) {
  static int counter = 0;
  std::string file = "xmlsec-" + std::to_string(++counter) + ".xml";
  writeText(file, xml);
  std::string out;
  int status = run("xmlsec1 --verify " + args + " " + file + " 2>&1", &out);
  if (log != nullptr) *log = out;
  return status == 0 && out.rfind("OK", 0) == 0;
}

std::string withoutSignature(std::string_view signedElement) {
  size_t begin = signedElement.find("<Signature ");
  size_t end = signedElement.find("</Signature>");
  if (begin == std::string_view::npos || end == std::string_view::npos) return std::string(signedElement);
  std::string out(signedElement.substr(0, begin));
  out.append(signedElement.substr(end + 12));
  return out;
}

std::string sha1Base64(std::string_view bytes) {
  unsigned char digest[20];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha1(), nullptr);
  return xc::cnvB64StrFromBytes(std::string_view(reinterpret_cast<char*>(digest), n));
}

std::string digestBase64(std::string_view bytes, const char* digest) {
  const EVP_MD* md = EVP_get_digestbyname(digest);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr) != 1) return {};
  return xc::cnvB64StrFromBytes(std::string_view(reinterpret_cast<char*>(out), n));
}

bool signatureVerifies(std::string_view signedElement, const std::string& certPem, const char* digest) {
  std::string signedInfo = xc::gettoken(signedElement, "SignedInfo", 1);
  std::string value = xc::cnvBytesFromB64Str(xc::getvalue(xc::gettoken(signedElement, "SignatureValue", 1)));
  FILE* f = std::fopen(certPem.c_str(), "r");
  if (f == nullptr) return false;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (cert == nullptr) return false;
  const EVP_MD* md = EVP_get_digestbyname(digest);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = md != nullptr && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, X509_get0_pubkey(cert)) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(value.data()), value.size(),
                             reinterpret_cast<const unsigned char*>(signedInfo.data()), signedInfo.size()) == 1;
  EVP_MD_CTX_free(ctx);
  X509_free(cert);
  return ok && !signedInfo.empty();
}

OpenedData openEncryptedData(std::string_view text, const std::string& keyPem, const std::string& folder) {
  OpenedData out;
  auto values = elementsOf(xc::gettoken(text, "EncryptedData", 1), "CipherValue");
  if (values.size() != 2) return out;
  const std::string wrapped = folder + "/wrapped.bin";
  const std::string cipher = folder + "/cipher.bin";
  writeText(wrapped, xc::cnvBytesFromB64Str(xc::getvalue(values[0])));
  writeText(cipher, xc::cnvBytesFromB64Str(xc::getvalue(values[1])));
  if (run("openssl pkeyutl -decrypt -inkey " + keyPem + " -pkeyopt rsa_padding_mode:pkcs1 -in " + wrapped,
          &out.transport) != 0 ||
      out.transport.size() != 32) {
    out.transport.clear();
    return out;
  }
  std::string iv = xc::cnvHexStrFromBytes(out.transport.substr(0, 8));
  std::string key = xc::cnvHexStrFromBytes(out.transport.substr(8));
  if (run("openssl enc -d -des-ede3-cbc -nopad -K " + key + " -iv " + iv + " -in " + cipher, &out.plain) != 0)
    out.plain.clear();
  return out;
}

std::string sampleCfe(int number, const std::string& extra, const std::string& startTag) {
  return startTag +
         "<eTck><Encabezado><IdDoc><TipoCFE>101</TipoCFE><Serie>A</Serie><Nro>" + std::to_string(number) +
         "</Nro><FchEmis>2026-12-22</FchEmis>" + extra +
         "</IdDoc><Emisor><RUCEmisor>214563210012</RUCEmisor><RznSoc>Empresa \xD1" "and\xFA S.A.</RznSoc></Emisor>"
         "<Totales><TpoMoneda>UYU</TpoMoneda><MntNetoIVATasaBasica>300.00</MntNetoIVATasaBasica><IVATasaBasica>22"
         "</IVATasaBasica><MntIVATasaBasica>66.00</MntIVATasaBasica><MntTotal>366.00</MntTotal><CantLinDet>1"
         "</CantLinDet><MntPagar>366.00</MntPagar></Totales></Encabezado><Detalle><Item><NroLinDet>1</NroLinDet>"
         "<IndFact>3</IndFact><NomItem>Caf\xE9 molido</NomItem><Cantidad>2</Cantidad><PrecioUnitario>150.00"
         "</PrecioUnitario><MontoItem>300.00</MontoItem></Item></Detalle></eTck></CFE>";
}

}  // namespace xctest
