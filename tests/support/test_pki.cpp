#include "test_pki.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>

#include "pki/toolkit.h"

namespace xctest {
namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    ERR_print_errors_fp(stderr);
    throw std::runtime_error(std::string("test PKI: ") + what);
  }
}

// Keys are slow to make, so they are kept between test programs in a cache
// folder of the system's temporary folder: the n-th key a program asks for is
// the cache's n-th key of that kind. Certificates are made anew every time.
EVP_PKEY* newKey(bool ec, int rsaBits = 2048, int rsaPrimes = 2) {
  static std::map<std::string, int> slots;
  const std::string kind = ec ? "ec" : rsaBits == 2048 && rsaPrimes == 2
                                           ? "rsa"
                                           : "rsa" + std::to_string(rsaBits) + "x" + std::to_string(rsaPrimes);
  int slot = slots[kind]++;
  std::filesystem::path cache = std::filesystem::temp_directory_path() / "xctest-key-cache";
  std::error_code error;
  std::filesystem::create_directories(cache, error);
  std::string path = (cache / (kind + "-" + std::to_string(slot) + ".pem")).string();
  if (BIO* in = BIO_new_file(path.c_str(), "r")) {
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (key != nullptr) return key;
  }
  ERR_clear_error();
  EVP_PKEY* key = nullptr;
  if (ec) {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  } else if (EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) {
    if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, rsaBits) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_primes(ctx, rsaPrimes) != 1 || EVP_PKEY_generate(ctx, &key) != 1)
      key = nullptr;
    EVP_PKEY_CTX_free(ctx);
  }
  check(key != nullptr, "key generation");
  // Written under a unique name, then renamed: programs running at once never
  // read a half-written key.
  std::string temp = path + "." + std::to_string(::getpid());
  if (BIO* out = BIO_new_file(temp.c_str(), "w")) {
    bool ok = PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    BIO_free(out);
    if (ok) std::filesystem::rename(temp, path, error);
    std::filesystem::remove(temp, error);
  }
  return key;
}

void addEntry(X509_NAME* name, const char* field, const std::string& value) {
  if (value.empty()) return;
  check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   -1, -1, 0) == 1,
        field);
}

X509* newCert(EVP_PKEY* key, X509_NAME* subject, X509* issuer, EVP_PKEY* issuerKey, long serial, std::time_t from,
              std::time_t to, bool ca, const std::string& keyUsage = "critical,digitalSignature,nonRepudiation,keyEncipherment") {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  ASN1_TIME_set(X509_getm_notBefore(cert), from);
  ASN1_TIME_set(X509_getm_notAfter(cert), to);
  X509_set_subject_name(cert, subject);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
  X509_set_pubkey(cert, key);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  const char* bc = ca ? "critical,CA:TRUE" : "CA:FALSE";
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, bc);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ca || !keyUsage.empty()) {
    ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : keyUsage.c_str());
    check(ext != nullptr, "key usage");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  check(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "certificate signature");
  return cert;
}

void writePem(const std::string& path, X509* cert) {
  BIO* bio = BIO_new_file(path.c_str(), "w");
  check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "write certificate");
  BIO_free(bio);
}

void writeKey(const std::string& path, EVP_PKEY* key) {
  BIO* bio = BIO_new_file(path.c_str(), "w");
  check(bio != nullptr && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
  BIO_free(bio);
}

void writePfx(const std::string& path, EVP_PKEY* key, X509* cert, const std::string& password, bool legacy) {
  PKCS12* p12 = legacy ? PKCS12_create(password.c_str(), "empresa", key, cert, nullptr,
                                       NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC,
                                       2048, 1, 0)
                       : PKCS12_create(password.c_str(), "empresa", key, cert, nullptr, 0, 0, 0, 0, 0);
  check(p12 != nullptr, "PKCS#12");
  BIO* bio = BIO_new_file(path.c_str(), "wb");
  check(bio != nullptr && i2d_PKCS12_bio(bio, p12) == 1, "write PKCS#12");
  BIO_free(bio);
  PKCS12_free(p12);
}

}  // namespace

struct TestPki::Impl {
  EVP_PKEY* caKey = nullptr;
  X509* ca = nullptr;
  long serial = 1000;
};

TestPki::TestPki() : impl_(new Impl) {
  xc::pki::bind();  // the legacy provider, for the older PKCS#12 algorithms
  std::string templ = (std::filesystem::temp_directory_path() / "xcpki-XXXXXX").string();
  check(::mkdtemp(templ.data()) != nullptr, "temporary folder");
  dir = templ;

  std::time_t now = std::time(nullptr);
  impl_->caKey = newKey(false);
  X509_NAME* caName = X509_NAME_new();
  addEntry(caName, "C", "UY");
  addEntry(caName, "O", "Autoridad de Prueba");
  addEntry(caName, "CN", "CA de Prueba \xC3\x91\xC3\xBA");
  impl_->ca = newCert(impl_->caKey, caName, nullptr, nullptr, 1, now - 365L * 86400, now + 20L * 365 * 86400, true);
  X509_NAME_free(caName);
  caPem = dir + "/ca.pem";
  writePem(caPem, impl_->ca);

  company = make({.name = "empresa"}, dir);
  legacy = make({.name = "legado", .legacy = true}, dir);
  expired = make({.name = "vencido", .notBeforeOffset = -400LL * 86400, .notAfterOffset = -86400}, dir);
  future = make({.name = "futuro", .notBeforeOffset = 86400, .notAfterOffset = 400LL * 86400}, dir);
  noRuc = make({.name = "sinruc", .serialNumber = ""}, dir);
  ecCert = make({.name = "curva", .ec = true}, dir);
  dgi = make({.name = "dgiprueba", .organisation = "DGI", .serialNumber = "", .commonName = "CERT_DGI_EFACTURA"}, dir);
  other = make({.name = "proveedor", .organisation = "Proveedor \xC3\x91" "and\xC3\xBA S.R.L.",
                .serialNumber = "RUC217777770013", .commonName = "Proveedor de Prueba"},
               dir);
  shortRsa = make({.name = "corta", .rsaBits = 1024}, dir);
  encipherOnly = make({.name = "cifrado", .keyUsage = "critical,keyEncipherment"}, dir);
  revoked = make({.name = "revocado"}, dir);

  // The CA's CRL, revoking `revoked` since yesterday.
  X509_CRL* crl = X509_CRL_new();
  check(crl != nullptr && X509_CRL_set_version(crl, 1) == 1 &&
            X509_CRL_set_issuer_name(crl, X509_get_subject_name(impl_->ca)) == 1,
        "CRL");
  ASN1_TIME* last = ASN1_TIME_set(nullptr, now - 86400);
  ASN1_TIME* next = ASN1_TIME_set(nullptr, now + 30L * 86400);
  X509_REVOKED* entry = X509_REVOKED_new();
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  check(last && next && entry && serial && ASN1_INTEGER_set(serial, revoked.serial) == 1 &&
            X509_REVOKED_set_serialNumber(entry, serial) == 1 && X509_REVOKED_set_revocationDate(entry, last) == 1 &&
            X509_CRL_add0_revoked(crl, entry) == 1 && X509_CRL_set1_lastUpdate(crl, last) == 1 &&
            X509_CRL_set1_nextUpdate(crl, next) == 1 && X509_CRL_sort(crl) == 1 &&
            X509_CRL_sign(crl, impl_->caKey, EVP_sha256()) > 0,
        "CRL entries");
  ASN1_INTEGER_free(serial);
  ASN1_TIME_free(last);
  ASN1_TIME_free(next);
  crlPem = dir + "/ca.crl.pem";
  caAndCrlPem = dir + "/ca-y-crl.pem";
  for (const std::string& path : {crlPem, caAndCrlPem}) {
    BIO* bio = BIO_new_file(path.c_str(), "w");
    check(bio != nullptr && (path == crlPem || PEM_write_bio_X509(bio, impl_->ca) == 1) &&
              PEM_write_bio_X509_CRL(bio, crl) == 1,
          "write CRL");
    BIO_free(bio);
  }
  X509_CRL_free(crl);
}

TestPki::~TestPki() {
  X509_free(impl_->ca);
  EVP_PKEY_free(impl_->caKey);
  delete impl_;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

const TestPki& TestPki::get() {
  static TestPki pki;
  return pki;
}

TestCert TestPki::make(const CertSpec& spec, const std::string& folder) const {
  std::time_t now = std::time(nullptr);
  TestCert out;
  out.notBefore = static_cast<std::time_t>(now + spec.notBeforeOffset);
  out.notAfter = static_cast<std::time_t>(now + spec.notAfterOffset);
  out.password = spec.password;
  out.caPem = caPem;
  X509* ca = impl_->ca;
  EVP_PKEY* caKey = impl_->caKey;
  if (!spec.caOrganisation.empty()) {
    caKey = newKey(false);
    X509_NAME* caName = X509_NAME_new();
    addEntry(caName, "C", "UY");
    addEntry(caName, "O", spec.caOrganisation);
    addEntry(caName, "CN", spec.caOrganisation);
    ca = newCert(caKey, caName, nullptr, nullptr, ++impl_->serial, now - 365L * 86400, now + 20L * 365 * 86400, true);
    X509_NAME_free(caName);
    out.caPem = folder + "/" + spec.name + "-ca.pem";
    writePem(out.caPem, ca);
  }
  EVP_PKEY* key = newKey(spec.ec, spec.rsaBits, spec.rsaPrimes);
  X509_NAME* name = X509_NAME_new();
  addEntry(name, "C", "UY");
  addEntry(name, "O", spec.organisation);
  addEntry(name, "serialNumber", spec.serialNumber);
  addEntry(name, "CN", spec.commonName);
  out.serial = ++impl_->serial * 7919;
  X509* cert = newCert(key, name, ca, caKey, out.serial, out.notBefore, out.notAfter, false, spec.keyUsage);
  X509_NAME_free(name);
  if (ca != impl_->ca) {
    X509_free(ca);
    EVP_PKEY_free(caKey);
  }
  out.pem = folder + "/" + spec.name + ".pem";
  out.pfx = folder + "/" + spec.name + ".pfx";
  out.keyPem = folder + "/" + spec.name + ".key.pem";
  writePem(out.pem, cert);
  writeKey(out.keyPem, key);
  writePfx(out.pfx, key, cert, spec.password, spec.legacy);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

TestCert TestPki::forge(const TestCert& victim, const std::string& name, const std::string& folder) const {
  BIO* in = BIO_new_file(victim.pem.c_str(), "r");
  X509* cert = in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  check(cert != nullptr, "read the certificate to forge");
  EVP_PKEY* key = newKey(false);
  check(X509_set_pubkey(cert, key) == 1 && X509_sign(cert, key, EVP_sha256()) > 0, "forged certificate");
  TestCert out = victim;
  out.pem = folder + "/" + name + ".pem";
  out.pfx = folder + "/" + name + ".pfx";
  out.keyPem = folder + "/" + name + ".key.pem";
  writePem(out.pem, cert);
  writeKey(out.keyPem, key);
  writePfx(out.pfx, key, cert, victim.password, false);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace xctest
