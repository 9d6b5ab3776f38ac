#include "crypto_check.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

#include "pki/convert.h"

namespace xcfuzz {

std::string sha1Base64(std::string_view bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return xc::cnvB64StrFromBytes(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool verifiesRsaSha1(std::string_view signedText, std::string_view signature, std::string_view certificateBase64) {
  const std::string der = xc::cnvBytesFromB64Str(certificateBase64);
  const std::string sig = xc::cnvBytesFromB64Str(signature);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (!cert || sig.empty()) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, X509_get0_pubkey(cert.get())) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size()) == 1;
}

std::string_view between(std::string_view text, std::string_view open, std::string_view close) {
  size_t a = text.find(open);
  if (a == std::string_view::npos) return {};
  a += open.size();
  size_t b = text.find(close, a);
  return b == std::string_view::npos ? std::string_view() : text.substr(a, b - a);
}

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

}  // namespace xcfuzz
