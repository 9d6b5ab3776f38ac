#include "pki/toolkit.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/date_time.h"
#include "pki/text_codec.h"
#include "pki/x509_dn.h"
#include "platform/files.h"

namespace xc::pki {
namespace {

// --- Last error ----------------------------------------------------------------

struct ErrorText {
  long code;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {kErrOpenFile, "Cannot open or read the input file"},
    {kErrFormat, "The data is not of the expected format"},
    {kErrPassword, "Wrong password or damaged key file"},
    {kErrShortBuffer, "The output buffer is too short"},
    {kErrParameter, "Invalid parameter"},
    {kErrKeyType, "The key is not an RSA key"},
    {kErrCrypto, "A cryptographic operation failed"},
    {kErrWriteFile, "Cannot write the output file"},
    {kErrNoData, "No data to work on"},
};

// One text for each thread, as OpenSSL keeps one error queue for each.
std::string& lastError() {
  thread_local std::string text;
  return text;
}

const char* errorText(long code) {
  for (const auto& e : kErrorTexts)
    if (e.code == code) return e.text;
  return nullptr;
}

// fail records the failure and gives its negative code.
long fail(long code, std::string_view detail = {}) {
  std::string text = errorText(code);
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  lastError() = std::move(text);
  ERR_clear_error();
  return -code;
}

// deliver copies `bytes` into the output, or gives their length for a size
// query.
long deliver(void* output, long outlen, const void* bytes, size_t n) {
  if (output == nullptr || outlen <= 0) return static_cast<long>(n);
  if (static_cast<size_t>(outlen) < n) return fail(kErrShortBuffer);
  if (n > 0) std::memcpy(output, bytes, n);
  return static_cast<long>(n);
}
long deliver(void* output, long outlen, std::string_view text) {
  return deliver(output, outlen, text.data(), text.size());
}

// --- Reading files -------------------------------------------------------------

bool startsWithPem(const std::string& content) {
  return content.find("-----BEGIN") != std::string::npos;
}

Owned<BIO> memoryBio(const std::string& content) {
  return Owned<BIO>(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
}

// readCertificate loads a PEM or DER certificate file.
Owned<X509> readCertificate(const char* path, long& err) {
  err = 0;
  if (path == nullptr) {
    err = kErrParameter;
    return nullptr;
  }
  auto content = platform::readCredentialFile(path);
  if (!content || content->empty()) {
    err = kErrOpenFile;
    return nullptr;
  }
  X509* cert = nullptr;
  if (startsWithPem(*content)) {
    auto bio = memoryBio(*content);
    cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  } else {
    const auto* p = reinterpret_cast<const unsigned char*>(content->data());
    cert = d2i_X509(nullptr, &p, static_cast<long>(content->size()));
  }
  if (cert == nullptr) err = kErrFormat;
  return Owned<X509>(cert);
}

struct Pfx {
  Owned<EVP_PKEY> key;
  Owned<X509> cert;
};

// readPfx opens a PKCS#12 file with the password (null for none).
std::optional<Pfx> readPfx(const char* path, const char* password, long& err) {
  err = 0;
  if (path == nullptr || *path == '\0') {
    err = kErrOpenFile;
    return std::nullopt;
  }
  auto content = platform::readCredentialFile(path);
  if (!content || content->empty()) {
    err = kErrOpenFile;
    return std::nullopt;
  }
  auto bio = memoryBio(*content);
  Owned<PKCS12> p12(d2i_PKCS12_bio(bio.get(), nullptr));
  if (!p12) {
    err = kErrFormat;
    return std::nullopt;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  if (PKCS12_parse(p12.get(), password, &key, &cert, &ca) != 1) {
    err = kErrPassword;
    return std::nullopt;
  }
  CertificateStack chain(ca);
  return Pfx{Owned<EVP_PKEY>(key), Owned<X509>(cert)};
}

// --- Key text ------------------------------------------------------------------

bool isRsa(const EVP_PKEY* key) { return key != nullptr && EVP_PKEY_is_a(key, "RSA") == 1; }

// privateKeyText gives the Base64 of the key's DER form; the DER copy is wiped.
SecretText privateKeyText(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int n = i2d_PrivateKey(key, &der);
  if (n <= 0) return {};
  SecretText text(base64Encode(der, static_cast<size_t>(n)));
  OPENSSL_clear_free(der, static_cast<size_t>(n));
  return text;
}

std::string publicKeyText(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(key, &der);
  if (n <= 0) return {};
  std::string text = base64Encode(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  return text;
}

// decodeKey decodes a key text: public (SubjectPublicKeyInfo) or private.
Owned<EVP_PKEY> decodeKey(std::string_view keytext, bool& isPrivate) {
  SecretText der;
  if (!base64Decode(keytext, der)) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  isPrivate = false;
  if (key == nullptr) {
    ERR_clear_error();
    p = reinterpret_cast<const unsigned char*>(der.data());
    key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    isPrivate = key != nullptr;
  }
  ERR_clear_error();
  return Owned<EVP_PKEY>(key);
}

// readKeyFile loads a PEM or DER key file of the given kind.
enum class KeyFile { kEncryptedPrivate, kPrivateInfo, kPublic };
Owned<EVP_PKEY> readKeyFile(const char* path, const char* password, KeyFile kind, long& err) {
  err = 0;
  if (path == nullptr) {
    err = kErrParameter;
    return nullptr;
  }
  auto content = platform::readCredentialFile(path);
  if (!content || content->empty()) {
    err = kErrOpenFile;
    return nullptr;
  }
  auto bio = memoryBio(*content);
  void* pass = const_cast<char*>(password != nullptr ? password : "");
  EVP_PKEY* key = nullptr;
  bool pem = startsWithPem(*content);
  switch (kind) {
    case KeyFile::kPublic:
      key = pem ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : d2i_PUBKEY_bio(bio.get(), nullptr);
      break;
    case KeyFile::kPrivateInfo:
      key = pem ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(""))
                : d2i_PrivateKey_bio(bio.get(), nullptr);
      break;
    case KeyFile::kEncryptedPrivate:
      key = pem ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, pass)
                : d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, nullptr, pass);
      break;
  }
  OPENSSL_cleanse(content->data(), content->size());
  if (key == nullptr) err = kind == KeyFile::kEncryptedPrivate ? kErrPassword : kErrFormat;
  return Owned<EVP_PKEY>(key);
}

long deliverPrivateKey(char* output, long outlen, EVP_PKEY* key) {
  if (!isRsa(key)) return fail(kErrKeyType);
  SecretText text = privateKeyText(key);
  if (text.empty()) return fail(kErrCrypto);
  return deliver(output, outlen, text.view());
}

long deliverPublicKey(char* output, long outlen, EVP_PKEY* key) {
  if (!isRsa(key)) return fail(kErrKeyType);
  std::string text = publicKeyText(key);
  if (text.empty()) return fail(kErrCrypto);
  return deliver(output, outlen, text);
}

// --- Certificate values -----------------------------------------------------

std::string isoTime(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  return isoTimestamp(tm);
}

}  // namespace

// --- Binding -------------------------------------------------------------------

namespace {

// The providers and the SHA-1 method, held for the life of the process and
// released before OpenSSL's own clean-up at exit.
struct Binding {
  OSSL_PROVIDER* defaultProvider = nullptr;
  OSSL_PROVIDER* legacyProvider = nullptr;  // absent on some systems; PKCS#12 files then need modern PBEs
  EVP_MD* sha1 = nullptr;
  Binding() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    ERR_clear_error();
  }
  ~Binding() {
    EVP_MD_free(sha1);
    if (legacyProvider != nullptr) OSSL_PROVIDER_unload(legacyProvider);
    if (defaultProvider != nullptr) OSSL_PROVIDER_unload(defaultProvider);
  }
};

const Binding& binding() {
  static const Binding b;
  return b;
}

}  // namespace

void bind() { binding(); }

// --- Certificates -------------------------------------------------------------

namespace {

// The values of a certificate read, each a text or a negative code (recorded).

long certificateBase64(const X509* cert, std::string& text) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  if (n <= 0) return fail(kErrFormat);
  text = base64Encode(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  return static_cast<long>(text.size());
}

long certificateSerial(const X509* cert, long options, std::string& text) {
  Owned<BIGNUM> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!bn) return fail(kErrFormat);
  OpenSslMemory<char> digits((options & kSerialDecimal) ? BN_bn2dec(bn.get()) : BN_bn2hex(bn.get()));
  if (!digits) return fail(kErrCrypto);
  text = digits.get();
  return static_cast<long>(text.size());
}

long certificateValue(const X509* cert, std::string_view query, long options, std::string& value) {
  bool isName = false;
  if (query == "issuerName") {
    value = nameText(X509_get_issuer_name(cert));
    isName = true;
  } else if (query == "subjectName") {
    value = nameText(X509_get_subject_name(cert));
    isName = true;
  } else if (query == "notBefore") {
    value = isoTime(X509_get0_notBefore(cert));
  } else if (query == "notAfter") {
    value = isoTime(X509_get0_notAfter(cert));
  } else {
    return fail(kErrParameter, query);
  }
  if (isName && (options & kQueryLatin1)) value = utf8ToLatin1(value);
  if (value.empty()) return fail(kErrNoData, query);
  return static_cast<long>(value.size());
}

long certificatePublicKey(const X509* cert, std::string& text) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!isRsa(key)) return fail(kErrKeyType);
  text = publicKeyText(key);
  if (text.empty()) return fail(kErrCrypto);
  return static_cast<long>(text.size());
}

// deliverValue reads the certificate file and gives one value of it (size
// query).
template <typename Value>
long deliverValue(char* output, long outlen, const char* certfile, Value value) {
  bind();
  long err = 0;
  auto cert = readCertificate(certfile, err);
  if (!cert) return fail(err, certfile ? certfile : "");
  std::string text;
  long n = value(cert.get(), text);
  if (n < 0) return n;
  return deliver(output, outlen, text);
}

}  // namespace

long X509_ReadStringFromFile(char* output, long outlen, const char* certfile, long /*options*/) {
  return deliverValue(output, outlen, certfile,
                      [](const X509* cert, std::string& text) { return certificateBase64(cert, text); });
}

long X509_CertSerialNumber(const char* certfile, char* output, long outlen, long options) {
  return deliverValue(output, outlen, certfile,
                      [&](const X509* cert, std::string& text) { return certificateSerial(cert, options, text); });
}

long X509_QueryCert(char* output, long outlen, const char* certfile, const char* query, long options) {
  if (query == nullptr) {
    bind();
    return fail(kErrParameter);
  }
  return deliverValue(output, outlen, certfile, [&](const X509* cert, std::string& text) {
    return certificateValue(cert, query, options, text);
  });
}


Certificate::Certificate(X509* cert) : cert_(cert) {}
Certificate::Certificate(Certificate&&) noexcept = default;
Certificate& Certificate::operator=(Certificate&&) noexcept = default;
Certificate::~Certificate() = default;

std::optional<Certificate> Certificate::fromFile(const char* certfile, long* err) {
  bind();
  long code = 0;
  auto cert = readCertificate(certfile, code);
  if (err != nullptr) *err = code;
  if (!cert) {
    fail(code, certfile ? certfile : "");
    return std::nullopt;
  }
  return Certificate(cert.release());
}

std::string Certificate::base64() const {
  std::string text;
  return certificateBase64(cert_.get(), text) > 0 ? text : std::string();
}

std::string Certificate::serialNumber(long options) const {
  std::string text;
  return certificateSerial(cert_.get(), options, text) > 0 ? text : std::string();
}

std::string Certificate::query(std::string_view what, long options) const {
  std::string text;
  return certificateValue(cert_.get(), what, options, text) > 0 ? text : std::string();
}

std::string Certificate::publicKeyText() const {
  std::string text;
  return certificatePublicKey(cert_.get(), text) > 0 ? text : std::string();
}

long X509_GetCertFromPFX(const char* outfile, const char* pfxfile, const char* password, long /*options*/) {
  bind();
  if (outfile == nullptr) return fail(kErrParameter);
  long err = 0;
  auto pfx = readPfx(pfxfile, password, err);
  if (!pfx) return fail(err, pfxfile ? pfxfile : "");
  if (!pfx->cert) return fail(kErrNoData, "no certificate in the PKCS#12 file");
  unsigned char* der = nullptr;
  int n = i2d_X509(pfx->cert.get(), &der);
  if (n <= 0) return fail(kErrFormat);
  bool written = platform::writeFileAtomic(outfile, std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
  OPENSSL_free(der);
  if (!written) return fail(kErrWriteFile, outfile);
  return n;
}

long PEM_FileFromBinFile(const char* outfile, const char* binfile, const char* label, long linelen) {
  bind();
  if (outfile == nullptr || binfile == nullptr || label == nullptr) return fail(kErrParameter);
  auto content = platform::readCredentialFile(binfile);
  if (!content || content->empty()) return fail(kErrOpenFile, binfile);
  size_t width = linelen > 0 ? static_cast<size_t>(linelen) : 64;
  std::string b64 = base64Encode(content->data(), content->size());
  std::string pem = "-----BEGIN " + std::string(label) + "-----\n";
  for (size_t i = 0; i < b64.size(); i += width) {
    pem.append(b64, i, width);
    pem += '\n';
  }
  pem += "-----END " + std::string(label) + "-----\n";
  if (!platform::writeFileAtomic(outfile, pem)) return fail(kErrWriteFile, outfile);
  return 0;
}

// --- RSA keys -----------------------------------------------------------------

long RSA_ReadPrivateKeyFromPFX(char* output, long outlen, const char* pfxfile, const char* password,
                               long /*options*/) {
  bind();
  long err = 0;
  auto pfx = readPfx(pfxfile, password, err);
  if (!pfx) return fail(err);
  if (!pfx->key) return fail(kErrNoData, "no key in the PKCS#12 file");
  return deliverPrivateKey(output, outlen, pfx->key.get());
}

long RSA_GetPublicKeyFromCert(char* output, long outlen, const char* certfile, long /*options*/) {
  return deliverValue(output, outlen, certfile,
                      [](const X509* cert, std::string& text) { return certificatePublicKey(cert, text); });
}

namespace {

// Reads a key file of the kind and gives its key text (size query).
long deliverKeyFile(char* output, long outlen, const char* keyfile, const char* password, KeyFile kind) {
  bind();
  long err = 0;
  auto key = readKeyFile(keyfile, password, kind, err);
  if (!key) return fail(err);
  return kind == KeyFile::kPublic ? deliverPublicKey(output, outlen, key.get())
                                  : deliverPrivateKey(output, outlen, key.get());
}

}  // namespace

long RSA_ReadEncPrivateKey(char* output, long outlen, const char* keyfile, const char* password, long) {
  return deliverKeyFile(output, outlen, keyfile, password, KeyFile::kEncryptedPrivate);
}

long RSA_ReadPrivateKeyInfo(char* output, long outlen, const char* keyfile, long) {
  return deliverKeyFile(output, outlen, keyfile, nullptr, KeyFile::kPrivateInfo);
}

long RSA_ReadPublicKey(char* output, long outlen, const char* keyfile, long) {
  return deliverKeyFile(output, outlen, keyfile, nullptr, KeyFile::kPublic);
}

long RSA_KeyBytes(const char* keytext) {
  if (keytext == nullptr) return fail(kErrParameter);
  auto key = RsaKey::fromText(keytext);
  if (!key) return fail(kErrFormat, "not an RSA key text");
  return key->bytes();
}

long RSA_ToXMLString(char* output, long outlen, const char* keytext, long /*options*/) {
  bind();
  if (keytext == nullptr) return fail(kErrParameter);
  bool isPrivate = false;
  auto key = decodeKey(keytext, isPrivate);
  if (!isRsa(key.get())) return fail(kErrKeyType);
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
  Owned<BIGNUM> ownN(n), ownE(e);
  if (n == nullptr || e == nullptr) return fail(kErrCrypto);
  auto b64 = [](const BIGNUM* bn) {
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    return base64Encode(bytes.data(), bytes.size());
  };
  std::string xml = "<RSAKeyValue><Modulus>" + b64(n) + "</Modulus><Exponent>" + b64(e) +
                    "</Exponent></RSAKeyValue>";
  return deliver(output, outlen, xml);
}

long RSA_EncodeMsg(unsigned char* block, long blocklen, const unsigned char* message, long msglen,
                   long options) {
  bind();
  if (block == nullptr || blocklen <= 0 || msglen < 0 || (message == nullptr && msglen > 0))
    return fail(kErrParameter);
  auto k = static_cast<size_t>(blocklen);
  if (options & kEncodeSignatureSha1) {
    // EMSA-PKCS1-v1_5: 00 01 FF..FF 00 DigestInfo(SHA-1, H).
    static constexpr unsigned char kPrefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                                0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    constexpr size_t tlen = sizeof kPrefix + 20;
    if (k < tlen + 11) return fail(kErrParameter, "key too short for the digest");
    unsigned char digest[20];
    if (HASH_Bytes(digest, 20, message, msglen, 0) != 20) return fail(kErrCrypto);
    block[0] = 0x00;
    block[1] = 0x01;
    std::memset(block + 2, 0xFF, k - tlen - 3);
    block[k - tlen - 1] = 0x00;
    std::memcpy(block + k - tlen, kPrefix, sizeof kPrefix);
    std::memcpy(block + k - 20, digest, 20);
    return 0;
  }
  // EME-PKCS1-v1_5: 00 02 PS 00 M, PS at least 8 random nonzero bytes.
  auto m = static_cast<size_t>(msglen);
  if (m + 11 > k) return fail(kErrParameter, "message too long for the key");
  size_t ps = k - m - 3;
  block[0] = 0x00;
  block[1] = 0x02;
  unsigned char* pad = block + 2;
  if (RAND_bytes(pad, static_cast<int>(ps)) != 1) return fail(kErrCrypto, "no random bytes");
  for (size_t i = 0; i < ps; ++i) {
    while (pad[i] == 0)
      if (RAND_bytes(pad + i, 1) != 1) return fail(kErrCrypto, "no random bytes");
  }
  block[2 + ps] = 0x00;
  if (m > 0) std::memcpy(block + 3 + ps, message, m);
  return 0;
}

long RSA_RawPrivate(unsigned char* block, long blocklen, const char* keytext, long /*options*/) {
  if (keytext == nullptr) return fail(kErrParameter);
  auto key = RsaKey::fromText(keytext);
  if (!key) return fail(kErrFormat, "not an RSA key text");
  return key->rawPrivate(block, blocklen);
}

long RSA_RawPublic(unsigned char* block, long blocklen, const char* keytext, long /*options*/) {
  if (keytext == nullptr) return fail(kErrParameter);
  auto key = RsaKey::fromText(keytext);
  if (!key) return fail(kErrFormat, "not an RSA key text");
  return key->rawPublic(block, blocklen);
}

// --- RsaKey -------------------------------------------------------------------


namespace {

// A thread's own copy of a key with a signing context made ready for it
// (PKCS#1 v1.5 padding, the digest `md`), used by that thread alone.
struct Signer {
  Owned<EVP_PKEY> key;
  Owned<EVP_PKEY_CTX> ctx;
  const EVP_MD* md = nullptr;
};

// The signers the threads made from one key, kept with the key so that they
// go with it (a thread's own table reaches them while the key lives).
struct Signers {
  std::mutex mutex;
  std::vector<std::unique_ptr<Signer>> list;
  // Set when the key is gone: a new key made at its address is another key.
  std::atomic<bool> gone = false;

  // adopt keeps `signer` with the key; false when there is no room.
  bool adopt(std::unique_ptr<Signer>& signer) noexcept {
    try {
      std::lock_guard lock(mutex);
      list.push_back(std::move(signer));
      return true;
    } catch (...) {
      return false;
    }
  }
  // release frees `signer`, its thread done with it.
  void release(const Signer* signer) noexcept {
    std::lock_guard lock(mutex);
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == signer; });
    if (found != list.end()) list.erase(found);
  }
};

// The threads' signers of each key, by the key's copies: an entry is made
// at a key's first signature and goes with the key.
struct SignersOfKeys {
  std::mutex mutex;
  std::unordered_map<const void*, std::shared_ptr<Signers>> byKey;
};
SignersOfKeys& signersOfKeys() {
  static SignersOfKeys* all = new SignersOfKeys;  // never freed: keys may outlive the statics
  return *all;
}

// signersOf gives the signers of the key whose copies are at `key`, made when
// there are none yet.
std::shared_ptr<Signers> signersOf(const void* key) {
  SignersOfKeys& all = signersOfKeys();
  std::lock_guard lock(all.mutex);
  std::shared_ptr<Signers>& entry = all.byKey[key];
  if (!entry) entry = std::make_shared<Signers>();
  return entry;
}

// forgetSigners frees the signers of the key whose copies are at `key` (each
// as soon as no thread is signing with it).
void forgetSigners(const void* key) noexcept {
  std::shared_ptr<Signers> gone;
  SignersOfKeys& all = signersOfKeys();
  std::lock_guard lock(all.mutex);
  auto found = all.byKey.find(key);
  if (found == all.byKey.end()) return;
  gone = std::move(found->second);
  gone->gone.store(true, std::memory_order_release);
  all.byKey.erase(found);
}

}  // namespace

// The spare copies of a key: a private-key operation takes one (or makes one
// when none is spare) and gives it back when it is done. The threads'
// signers of the key go with it.
struct RsaKey::Copies {
  std::mutex mutex;
  std::vector<EVP_PKEY*> spare;

  ~Copies() {
    forgetSigners(this);
    for (EVP_PKEY* k : spare) EVP_PKEY_free(k);
  }
  // take gives a copy of `original` for one operation, or null.
  EVP_PKEY* take(EVP_PKEY* original) {
    {
      std::lock_guard lock(mutex);
      if (!spare.empty()) {
        EVP_PKEY* k = spare.back();
        spare.pop_back();
        return k;
      }
    }
    return EVP_PKEY_dup(original);
  }
  // giveBack keeps `k` for a later operation.
  void giveBack(EVP_PKEY* k) noexcept {
    try {
      std::lock_guard lock(mutex);
      spare.push_back(k);
    } catch (...) {
      EVP_PKEY_free(k);  // no room to keep it
    }
  }
  // Lease holds a copy taken for one operation and gives it back at its end.
  struct Lease {
    Copies& copies;
    EVP_PKEY* key;
    ~Lease() {
      if (key != nullptr) copies.giveBack(key);
    }
  };
};

namespace {

// The signers of one thread, by key (the address of its copies): a few, for
// a thread that signs with more than one key; the oldest makes room. A key
// that is gone is only forgotten (the key freed the signer with it); at the
// thread's end the signers of keys still alive are released to them.
class ThreadSigners {
 public:
  ThreadSigners() = default;
  ThreadSigners(const ThreadSigners&) = delete;
  ThreadSigners& operator=(const ThreadSigners&) = delete;
  ~ThreadSigners() {
    for (Slot& slot : slots_) forget(slot);
  }

  // find gives this thread's signer for the key whose copies are at `key`
  // (and holds the key's signers in `held`), or null.
  Signer* find(const void* key, std::shared_ptr<Signers>& held) {
    for (Slot& slot : slots_) {
      if (slot.signer == nullptr || slot.key != key) continue;
      held = slot.owner.lock();
      if (held && !held->gone.load(std::memory_order_acquire)) return slot.signer;
      held.reset();
      slot = {};  // that key is gone (another may stand at its address)
    }
    return nullptr;
  }
  // keep records `signer` (adopted by `owner`, the signers of `key`) for this thread.
  void keep(const void* key, const std::shared_ptr<Signers>& owner, Signer* signer) {
    Slot& slot = slots_[next_];
    next_ = (next_ + 1) % kSlots;
    forget(slot);
    slot = {owner, key, signer};
  }

 private:
  struct Slot {
    std::weak_ptr<Signers> owner;
    const void* key = nullptr;
    Signer* signer = nullptr;
  };
  static void forget(Slot& slot);
  static constexpr size_t kSlots = 4;
  Slot slots_[kSlots];
  size_t next_ = 0;
};

}  // namespace

void ThreadSigners::forget(Slot& slot) {
  if (slot.signer != nullptr)
    if (std::shared_ptr<Signers> owner = slot.owner.lock()) owner->release(slot.signer);
  slot = {};
}

namespace {
thread_local ThreadSigners tSigners;
}  // namespace

RsaKey::RsaKey(EVP_PKEY* key, bool isPrivate) : key_(key), copies_(std::make_unique<Copies>()), private_(isPrivate) {}
RsaKey::RsaKey(RsaKey&&) noexcept = default;
RsaKey& RsaKey::operator=(RsaKey&&) noexcept = default;
RsaKey::~RsaKey() = default;

std::optional<RsaKey> RsaKey::fromPfx(const char* pfxfile, const char* password, long* err) {
  bind();
  long code = 0;
  auto pfx = readPfx(pfxfile, password, code);
  if (pfx && !pfx->key) code = kErrNoData;
  if (pfx && pfx->key && !isRsa(pfx->key.get())) code = kErrKeyType;
  if (err != nullptr) *err = code;
  if (code != 0) {
    fail(code, code == kErrNoData ? "no key in the PKCS#12 file" : "");
    return std::nullopt;
  }
  return RsaKey(pfx->key.release(), true);
}

std::optional<RsaKey> RsaKey::fromText(std::string_view keytext) {
  bind();
  bool isPrivate = false;
  auto key = decodeKey(keytext, isPrivate);
  if (!isRsa(key.get())) return std::nullopt;
  return RsaKey(key.release(), isPrivate);
}

long RsaKey::bytes() const { return EVP_PKEY_get_size(key_.get()); }

long RsaKey::rawPrivate(unsigned char* block, long blocklen) const {
  if (!private_) return fail(kErrKeyType, "not a private key");
  if (block == nullptr || blocklen != bytes()) return fail(kErrParameter, "block length is not the key length");
  // A copy of the key and an operation context for this call alone.
  Copies::Lease copy{*copies_, copies_->take(key_.get())};
  if (copy.key == nullptr) return fail(kErrCrypto);
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, copy.key, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1)
    return fail(kErrCrypto);
  // The output is as long as the modulus, whatever the key's size.
  SecretText out(static_cast<size_t>(blocklen), '\0');
  size_t outlen = out.size();
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outlen, block, out.size()) != 1 ||
      outlen != out.size())
    return fail(kErrCrypto, "RSA private operation");
  std::memcpy(block, out.data(), outlen);
  return 0;
}

long RsaKey::signDigest(const EVP_MD* md, const unsigned char* digest, long digestlen, unsigned char* signature,
                        long siglen) const {
  if (!private_) return fail(kErrKeyType, "not a private key");
  if (md == nullptr || digest == nullptr || signature == nullptr || digestlen != EVP_MD_get_size(md) ||
      siglen != bytes())
    return fail(kErrParameter, "digest or signature length does not fit");
  // This thread's signer for the key (made on its first signature): no lock
  // is taken, and the context is set up again only for another digest.
  std::shared_ptr<Signers> held;
  Signer* signer = tSigners.find(copies_.get(), held);
  if (signer == nullptr) {
    try {
      auto made = std::make_unique<Signer>();
      made->key.reset(EVP_PKEY_dup(key_.get()));
      if (made->key) made->ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, made->key.get(), nullptr));
      if (!made->ctx || EVP_PKEY_sign_init(made->ctx.get()) != 1 ||
          EVP_PKEY_CTX_set_rsa_padding(made->ctx.get(), RSA_PKCS1_PADDING) != 1)
        return fail(kErrCrypto);
      signer = made.get();
      held = signersOf(copies_.get());
      if (!held->adopt(made)) return fail(kErrCrypto);
      tSigners.keep(copies_.get(), held, signer);
    } catch (const std::bad_alloc&) {
      return fail(kErrCrypto, "no memory for the signer");
    }
  }
  if (signer->md != md) {
    signer->md = nullptr;
    if (EVP_PKEY_CTX_set_signature_md(signer->ctx.get(), md) != 1) return fail(kErrCrypto);
    signer->md = md;
  }
  size_t outlen = static_cast<size_t>(siglen);
  if (EVP_PKEY_sign(signer->ctx.get(), signature, &outlen, digest, static_cast<size_t>(digestlen)) != 1 ||
      outlen != static_cast<size_t>(siglen))
    return fail(kErrCrypto, "RSA signature");
  return 0;
}

long RsaKey::rawPublic(unsigned char* block, long blocklen) const {
  if (block == nullptr || blocklen != bytes()) return fail(kErrParameter, "block length is not the key length");
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1)
    return fail(kErrCrypto);
  std::vector<unsigned char> out(static_cast<size_t>(blocklen));
  size_t outlen = out.size();
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &outlen, block, static_cast<size_t>(blocklen)) != 1 ||
      outlen != out.size())
    return fail(kErrCrypto, "RSA public operation");
  std::memcpy(block, out.data(), outlen);
  return 0;
}

// --- Digests and ciphers -------------------------------------------------------

long HASH_Bytes(unsigned char* output, long outlen, const void* message, long msglen, long /*options*/) {
  EVP_MD* sha1 = binding().sha1;
  if (output == nullptr || outlen < 20 || msglen < 0 || (message == nullptr && msglen > 0))
    return fail(kErrParameter);
  unsigned int n = 0;
  if (sha1 == nullptr || EVP_Digest(message, static_cast<size_t>(msglen), output, &n, sha1, nullptr) != 1)
    return fail(kErrCrypto, "SHA-1");
  return static_cast<long>(n);
}

long CIPHER_Bytes(long encrypt, unsigned char* output, const unsigned char* input, long length,
                  const unsigned char* key, const unsigned char* iv, const char* algorithm, long /*options*/) {
  bind();
  if (output == nullptr || input == nullptr || key == nullptr || iv == nullptr || algorithm == nullptr ||
      length <= 0 || length % 8 != 0)
    return fail(kErrParameter);
  if (strncasecmp(algorithm, "tdea-cbc", 8) != 0) return fail(kErrParameter, algorithm);
  Owned<EVP_CIPHER> cipher(EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr));
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx) return fail(kErrCrypto);
  int outl = 0;
  int finl = 0;
  bool ok = EVP_CipherInit_ex2(ctx.get(), cipher.get(), key, iv, encrypt == kEncrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_CipherUpdate(ctx.get(), output, &outl, input, static_cast<int>(length)) == 1 &&
            EVP_CipherFinal_ex(ctx.get(), output + outl, &finl) == 1 && outl + finl == length;
  if (!ok) return fail(kErrCrypto, "Triple DES");
  return 0;
}

// --- Conversions ---------------------------------------------------------------

long CNV_B64StrFromBytes(char* output, long outlen, const unsigned char* input, long count) {
  if (count < 0 || (input == nullptr && count > 0)) return fail(kErrParameter);
  if (output == nullptr || outlen <= 0) return static_cast<long>(base64EncodedLength(static_cast<size_t>(count)));
  return deliver(output, outlen, base64Encode(input, static_cast<size_t>(count)));
}

long CNV_BytesFromB64Str(unsigned char* output, long outlen, const char* text) {
  if (text == nullptr) return fail(kErrParameter);
  std::string bytes;
  if (!base64Decode(text, bytes)) return fail(kErrFormat, "not Base64");
  long n = deliver(output, outlen, bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return n;
}

long CNV_HexStrFromBytes(char* output, long outlen, const unsigned char* input, long count) {
  if (count < 0 || (input == nullptr && count > 0)) return fail(kErrParameter);
  if (output == nullptr || outlen <= 0) return 2 * count;
  return deliver(output, outlen, hexEncode(input, static_cast<size_t>(count)));
}

long CNV_BytesFromHexStr(unsigned char* output, long outlen, const char* text) {
  if (text == nullptr || output == nullptr) return fail(kErrParameter);
  std::string bytes;
  if (!hexDecode(text, bytes)) return fail(kErrFormat, "not hex");
  return deliver(output, outlen, bytes);
}

long CNV_UTF8BytesFromLatin1(unsigned char* output, long outlen, const char* text) {
  if (text == nullptr) return fail(kErrParameter);
  std::string_view latin1(text);  // ends at the first zero byte
  if (output == nullptr || outlen <= 0) return static_cast<long>(utf8LengthOfLatin1(latin1));
  return deliver(output, outlen, latin1ToUtf8(latin1));
}

long CNV_Latin1FromUTF8Bytes(char* output, long outlen, const unsigned char* input, long count) {
  if (count < 0 || (input == nullptr && count > 0)) return fail(kErrParameter);
  std::string_view utf8(reinterpret_cast<const char*>(input), static_cast<size_t>(count));
  return deliver(output, outlen, utf8ToLatin1(utf8));
}

// --- Errors ----------------------------------------------------------------------

long PKI_LastError(char* output, long outlen) {
  const std::string& text = lastError();
  if (output == nullptr || outlen <= 0) return static_cast<long>(text.size());
  size_t n = std::min(text.size(), static_cast<size_t>(outlen));
  std::memcpy(output, text.data(), n);
  return static_cast<long>(n);
}

long PKI_ErrorLookup(char* output, long outlen, long code) {
  const char* text = errorText(code < 0 ? -code : code);
  if (text == nullptr) return 0;
  size_t len = std::strlen(text);
  if (output == nullptr || outlen <= 0) return static_cast<long>(len);
  size_t n = std::min(len, static_cast<size_t>(outlen));
  std::memcpy(output, text, n);
  return static_cast<long>(n);
}

}  // namespace xc::pki
