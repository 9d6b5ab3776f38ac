#include "signing/encryption.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <exception>
#include <vector>

#include "base/no_throw.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "pki/toolkit.h"
#include "xml/names.h"

namespace xc {
namespace {

constexpr const char* kDgiTestCertificate = "dgiprueba.pem";

// Key and IV of one call, wiped when the call ends.
struct SessionKey {
  unsigned char iv[8];
  unsigned char key[24];
  ~SessionKey() { OPENSSL_cleanse(this, sizeof *this); }
};

// The block is written as canonical XML writes it (explicit end tags), so that
// a signature over the text that holds it verifies.
std::string composeEncryptedData(std::string_view wrappedKey, std::string_view cipherValue) {
  namespace n = xmlnames;
  std::string out;
  out.reserve(600 + wrappedKey.size() + cipherValue.size());
  out.append("<EncryptedData xmlns:xenc=\"").append(n::kXenc).append("\" Type=\"").append(n::kXencElement).append("\">\n");
  out.append("<EncryptionMethod Algorithm=\"").append(n::kTripleDesCbc).append("\"></EncryptionMethod>\n");
  out.append("<KeyInfo xmlns:dsig=\"").append(n::kDsig).append("\">\n");
  out.append("<EncryptedKey Recipient=\"name:CERT_DGI_EFACTURA\">\n");
  out.append("<EncryptionMethod Algorithm=\"").append(n::kRsa15).append("\"></EncryptionMethod>\n");
  out.append("<KeyInfo><KeyName>CERT_DGI_EFACTURA</KeyName></KeyInfo>\n");
  out.append("<CipherData><CipherValue>").append(wrappedKey).append("</CipherValue></CipherData></EncryptedKey></KeyInfo>\n");
  out.append("<CipherData><CipherValue>").append(cipherValue).append("</CipherValue></CipherData></EncryptedData>");
  return out;
}

// encrypt is xtriple without its guard against exceptions.
std::string encrypt(std::string_view document) {
  pki::bind();
  // The plain element, padded with blanks to a multiple of 8.
  auto span = tokenSpan(document, "Compl_Fiscal_Data", 1);
  if (!span) return std::string(document);
  const size_t length = span->size();
  std::string padded(document.substr(span->begin, length));
  padded.append((8 - length % 8) % 8, ' ');

  // A fresh key and IV; the ciphertext is as long as the padded text.
  SessionKey session;
  if (RAND_priv_bytes(session.iv, sizeof session.iv) != 1 || RAND_priv_bytes(session.key, sizeof session.key) != 1)
    return std::string(document);
  std::vector<unsigned char> cipher(padded.size());
  if (pki::CIPHER_Bytes(pki::kEncrypt, cipher.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                        static_cast<long>(padded.size()), session.key, session.iv, "tdea-cbc-pkcs5", 0) != 0)
    return std::string(document);
  std::string cipherValue =
      cnvB64StrFromBytes(std::string_view(reinterpret_cast<const char*>(cipher.data()), cipher.size()));

  // The key-transport block (IV, then key) wrapped for DGI's public key.
  std::string dgiKey = rsaGetPublicKeyFromCert(kDgiTestCertificate);
  auto publicKey = pki::RsaKey::fromText(dgiKey);
  if (!publicKey) return std::string(document);
  const long k = publicKey->bytes();
  unsigned char transport[32];
  std::memcpy(transport, session.iv, 8);
  std::memcpy(transport + 8, session.key, 24);
  std::vector<unsigned char> block(static_cast<size_t>(k));
  long encoded = pki::RSA_EncodeMsg(block.data(), k, transport, sizeof transport, pki::kEncodeEncryption);
  OPENSSL_cleanse(transport, sizeof transport);
  if (encoded != 0 || publicKey->rawPublic(block.data(), k) != 0) {
    OPENSSL_cleanse(block.data(), block.size());
    return std::string(document);
  }
  std::string wrappedKey =
      cnvB64StrFromBytes(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));

  // The block in place of the plain element's bytes. The element
  // begins at the first "<Compl_Fiscal_Data" that is a start tag of that very
  // name (a longer name that only begins with it is passed over).
  std::string out(document.substr(0, span->begin));
  out += composeEncryptedData(wrappedKey, cipherValue);
  out.append(document.substr(span->end));
  return out;
}

}  // namespace

std::string xtriple(std::string_view document) {
  try {
    return encrypt(document);
  } catch (const std::exception&) {
  }
  // Unchanged, as after any failure; empty when not even the copy fits.
  return noThrow([&] { return std::string(document); });
}

}  // namespace xc
