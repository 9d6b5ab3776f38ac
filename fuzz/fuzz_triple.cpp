// xtriple: the document with its first Compl_Fiscal_Data element replaced
// by an EncryptedData block, which DGI's test key opens (RSA PKCS#1 v1.5 for
// the IV and key, then Triple-DES-CBC) to the element padded with blanks;
// every other byte of the document unchanged. The input is the document.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypto_check.h"
#include "signing/encryption.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "support.h"

namespace {

using xcfuzz::check;

EVP_PKEY* dgiKey() {
  static EVP_PKEY* key = [] {
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(xcfuzz::fixture().pki.dgi.keyPem.c_str(), "r"), fclose);
    check(file != nullptr, "DGI's test key file");
    return PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
  }();
  check(key != nullptr, "DGI's test key");
  return key;
}

// decrypt opens an EncryptedData block with DGI's test key, or gives no value.
std::optional<std::string> decrypt(std::string_view block) {
  const std::string wrapped = xc::cnvBytesFromB64Str(xcfuzz::between(block, "<CipherValue>", "</CipherValue>"));
  const size_t second = block.find("</EncryptedKey>");
  if (second == std::string_view::npos) return std::nullopt;
  const std::string cipher =
      xc::cnvBytesFromB64Str(xcfuzz::between(block.substr(second), "<CipherValue>", "</CipherValue>"));

  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(EVP_PKEY_CTX_new(dgiKey(), nullptr),
                                                                    EVP_PKEY_CTX_free);
  unsigned char transport[512];
  size_t n = sizeof transport;
  if (!pctx || EVP_PKEY_decrypt_init(pctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_decrypt(pctx.get(), transport, &n, reinterpret_cast<const unsigned char*>(wrapped.data()),
                       wrapped.size()) != 1 ||
      n != 32)
    return std::nullopt;

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(cipher.size() + 8, '\0');
  int a = 0, b = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, transport + 8, transport) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &a,
                        reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + a, &b) != 1)
    return std::nullopt;
  plain.resize(static_cast<size_t>(a + b));
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xcfuzz::fixture();
  const std::string_view document = xcfuzz::bytes(data, size);
  const std::string out = xc::xtriple(document);
  const std::optional<xc::ElementSpan> span = xc::tokenSpan(document, "Compl_Fiscal_Data", 1);
  if (!span) {
    check(out == document, "a document without the element is unchanged", document);
    return 0;
  }
  const std::string_view before = document.substr(0, span->begin), after = document.substr(span->end);
  check(out.size() > before.size() + after.size() && std::string_view(out).starts_with(before) &&
            std::string_view(out).ends_with(after),
        "only the element is replaced", document);
  const std::string_view block =
      std::string_view(out).substr(before.size(), out.size() - before.size() - after.size());
  check(block.starts_with("<EncryptedData ") && block.ends_with("</EncryptedData>"), "the block", out);
  std::string padded(document.substr(span->begin, span->size()));
  padded.append((8 - padded.size() % 8) % 8, ' ');
  check(decrypt(block) == padded, "DGI's test key opens the block to the element", document);
  return 0;
}
