// The table of signature algorithms, and OpenSSL's digests fetched once.
#include "signing/signature_algorithm.h"

#include <openssl/evp.h>

#include <iterator>

#include "pki/text_codec.h"
#include "pki/toolkit.h"
#include "platform/settings.h"
#include "signing/context.h"
#include "xml/names.h"

namespace xc {
namespace {

namespace n = xmlnames;
using platform::kSignatureAlgorithmNames;

constexpr SignatureAlgorithm kAlgorithms[] = {
    {kSignatureAlgorithmNames[0], n::kRsaSha1, n::kSha1, EVP_sha1, 20},
    {kSignatureAlgorithmNames[1], n::kRsaSha256, n::kSha256, EVP_sha256, 32},
};
static_assert(std::size(kAlgorithms) == std::size(kSignatureAlgorithmNames),
              "a row for every value of the signatureAlgorithm setting");

// The digests of the rows, fetched once (after the toolkit loaded its
// providers) and released before OpenSSL's own clean-up at exit.
struct Fetched {
  EVP_MD* md[std::size(kAlgorithms)] = {};
  Fetched() {
    pki::bind();
    for (size_t i = 0; i < std::size(kAlgorithms); ++i)
      md[i] = EVP_MD_fetch(nullptr, EVP_MD_get0_name(kAlgorithms[i].md()), nullptr);
  }
  ~Fetched() {
    for (EVP_MD* m : md) EVP_MD_free(m);
  }
  Fetched(const Fetched&) = delete;
  Fetched& operator=(const Fetched&) = delete;
};

const Fetched& fetched() {
  static const Fetched f;
  return f;
}

template <std::string_view SignatureAlgorithm::*field>
const SignatureAlgorithm* rowWith(std::string_view value) {
  for (const SignatureAlgorithm& row : kAlgorithms)
    if (row.*field == value) return &row;
  return nullptr;
}

}  // namespace

inline namespace v1 {
std::span<const SignatureAlgorithm> signatureAlgorithms() { return kAlgorithms; }

const SignatureAlgorithm* findSignatureAlgorithm(std::string_view name) {
  return rowWith<&SignatureAlgorithm::name>(name);
}

const SignatureAlgorithm* signatureAlgorithmOfMethod(std::string_view uri) {
  return rowWith<&SignatureAlgorithm::signatureMethod>(uri);
}

const SignatureAlgorithm* signatureAlgorithmOfDigest(std::string_view uri) {
  return rowWith<&SignatureAlgorithm::digestMethod>(uri);
}

const SignatureAlgorithm* signatureAlgorithmOf(std::string_view name) {
  const SignatureAlgorithm* row = findSignatureAlgorithm(name);
  if (row == nullptr) {
    std::string names;
    for (size_t i = 0; i < std::size(kAlgorithms); ++i)
      names.append(i == 0 ? "" : " or ").append(kAlgorithms[i].name);
    setSigningError("the signatureAlgorithm setting \"" + std::string(name) + "\" names no signature algorithm (" +
                    names + ")");
  }
  return row;
}

const EVP_MD* fetchedDigest(const SignatureAlgorithm& algorithm) {
  for (size_t i = 0; i < std::size(kAlgorithms); ++i)
    if (kAlgorithms[i].name == algorithm.name && kAlgorithms[i].md == algorithm.md) return fetched().md[i];
  return algorithm.md != nullptr ? algorithm.md() : nullptr;
}

std::string digestBase64(const SignatureAlgorithm& algorithm, std::string_view bytes) {
  const EVP_MD* md = fetchedDigest(algorithm);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), digest, &n, md, nullptr) != 1 ||
      n != algorithm.digestBytes)
    return {};
  return pki::base64Encode(digest, n);
}

}  // inline namespace v1

}  // namespace xc
