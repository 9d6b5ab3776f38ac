// sign_cfe: a program of a user of the installed library. It includes the
// chief headers as <xcrypto/...>, opens the crypto context, signs every CFE
// of a document and writes the QR image of a text.
//   XCRYPTO_PASSWORD=... sign_cfe CERT.pem IN.xml OUT.xml QR.bmp
#include <xcrypto/xcrypto.h>
#include <xcrypto/xqr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  const char* password = std::getenv("XCRYPTO_PASSWORD");
  if (argc != 5 || password == nullptr) {
    std::fprintf(stderr, "usage: XCRYPTO_PASSWORD=... sign_cfe CERT.pem IN.xml OUT.xml QR.bmp\n");
    return 2;
  }
  if (std::strcmp(xc::version(), XCRYPTO_VERSION_STRING) != 0) {
    std::fprintf(stderr, "sign_cfe: built with %s, runs with %s\n", XCRYPTO_VERSION_STRING, xc::version());
    return 1;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  xc::selectEdition(xc::Edition::kXcrypto);
  xc::decpki();
  if (xc::xCrypCreate(argv[1], password).empty()) {
    std::fprintf(stderr, "sign_cfe: no crypto context from %s\n", argv[1]);
    return 1;
  }
  std::string signedDocument = xc::xCryptoSign(1, document, "CFE", 0);
  xc::xBye();
  if (signedDocument.empty()) {
    std::fprintf(stderr, "sign_cfe: signing failed\n");
    return 1;
  }
  std::ofstream(argv[3], std::ios::binary) << signedDocument;
  if (xc::xQRBitMap("https://www.efactura.dgi.gub.uy/consultaQR/cfe?219999990016,101,A,1", argv[4]) != 1) {
    std::fprintf(stderr, "sign_cfe: no QR image\n");
    return 1;
  }
  std::printf("signed with xcrypto %s\n", xc::version());
  return 0;
}
