#include "documents/signers.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "base/text.h"
#include "pki/text_codec.h"
#include "pki/x509_dn.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace xc::signers {
namespace {

// Bounds on what the files beside a document and the names in it may hold.
constexpr uintmax_t kMaxCertificateFile = 16u << 20;
constexpr size_t kMaxSerialDigits = 128;

// readCertificateFile appends the certificates of a PEM file (one or more) or
// of a DER file; false when it holds none.
bool readCertificateFile(const std::string& path, Certificates& out) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxCertificateFile) return false;
  auto bytes = platform::readFile(path);
  if (!bytes) return false;
  const size_t before = out.size();
  Owned<BIO> bio(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())));
  while (bio) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    out.emplace_back(cert);
  }
  if (out.size() == before) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes->data());
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(bytes->size()))) out.emplace_back(cert);
  }
  ERR_clear_error();
  return out.size() > before;
}

bool isPemName(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".pem";
}

bool holdsCrls(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_CRL) return true;
  return false;
}

// laterCrlCounts accepts a CRL issued after the signing time: it still tells
// which certificates were revoked.
int laterCrlCounts(int ok, X509_STORE_CTX* ctx) {
  if (ok == 0 && X509_STORE_CTX_get_error(ctx) == X509_V_ERR_CRL_NOT_YET_VALID) return 1;
  return ok;
}

std::string timeText(std::optional<std::time_t> t) { return t ? isoTimestamp(*t) : std::string("(unreadable)"); }

}  // namespace

X509Ptr certificateFromDer(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) cert.reset();
  return cert;
}

Certificates loadSignerFiles(const std::vector<std::string>& paths, std::string& notes) {
  Certificates out;
  auto note = [&](const std::string& path) {
    notes += (notes.empty() ? "" : "; ") + std::string("cannot read a certificate from ") + path;
  };
  for (const auto& path : paths) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
      if (!readCertificateFile(path, out)) note(path);
      continue;
    }
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      if (!isPemName(it->path()) || !it->is_regular_file(ec)) continue;
      if (!readCertificateFile(it->path().string(), out)) note(it->path().string());
    }
    if (ec) note(path);
  }
  return out;
}

X509* Carried::certificateOf(const std::string& base64) {
  auto known = byText_.find(base64);
  if (known != byText_.end()) return known->second.get();
  std::string der;
  X509Ptr cert = pki::base64Decode(base64, der) ? certificateFromDer(der) : nullptr;
  return byText_.emplace(base64, std::move(cert)).first->second.get();
}

bool sameSerial(std::string_view decimal, const X509* cert) {
  const std::string s(trimSpace(decimal));
  const size_t digits = s.size() - (!s.empty() && s[0] == '-' ? 1 : 0);
  if (digits == 0 || digits > kMaxSerialDigits || s.find_first_not_of("0123456789", s.size() - digits) != std::string::npos)
    return false;
  BIGNUM* raw = nullptr;
  if (BN_dec2bn(&raw, s.c_str()) == 0) return false;
  Owned<BIGNUM> given(raw);
  Owned<BIGNUM> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  return serial && BN_cmp(given.get(), serial.get()) == 0;
}

bool namesCertificate(std::string_view issuerName, std::string_view serial, const X509* cert) {
  return sameSerial(serial, cert) && pki::sameName(issuerName, X509_get_issuer_name(cert));
}

bool Trust::load(const std::string& caFile) {
  caFile_ = caFile;
  store_.reset(X509_STORE_new());
  if (store_ && X509_STORE_load_file(store_.get(), caFile.c_str()) != 1) store_.reset();
  checksCrls_ = store_ && holdsCrls(store_.get());
  return store_ != nullptr;
}

std::string Trust::chainFault(X509* cert, const std::vector<X509*>& untrusted, std::string_view signedAt,
                              std::time_t at) const {
  if (!store_) return "cannot read the CA file " + caFile_;
  pki::BorrowingCertificateStack chain(sk_X509_new_null());  // the certificates stay with their owners
  Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (!chain || !ctx) return "cannot check the certificate chain (out of memory)";
  for (X509* c : untrusted)
    if (sk_X509_push(chain.get(), c) <= 0) return "cannot check the certificate chain (out of memory)";
  if (X509_STORE_CTX_init(ctx.get(), store_.get(), cert, chain.get()) != 1) return "cannot check the certificate chain";
  X509_STORE_CTX_set_time(ctx.get(), 0, at);
  if (checksCrls_) X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_CRL_CHECK);
  X509_STORE_CTX_set_verify_cb(ctx.get(), laterCrlCounts);
  if (X509_verify_cert(ctx.get()) == 1) return {};
  const int depth = X509_STORE_CTX_get_error_depth(ctx.get());
  const X509* failed = X509_STORE_CTX_get_current_cert(ctx.get());
  std::string why = "certificate chain at TmstFirma " + std::string(signedAt) + ": " +
                    X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
  if (failed == nullptr || failed == cert || depth <= 0)
    return why + ", at the signer's certificate, " + validityText(cert);
  return why + ", at the issuing certificate \"" + pki::nameText(X509_get_subject_name(failed)) + "\" (depth " +
         std::to_string(depth) + "), " + validityText(failed);
}

std::optional<std::time_t> timeOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(tm.tm_year + 1900),
                                         std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                         std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
  if (!date.ok()) return std::nullopt;
  const long long days = std::chrono::sys_days(date).time_since_epoch().count();
  return static_cast<std::time_t>(days * 86400 + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec);
}

std::string validityText(const X509* cert) {
  return "valid from " + timeText(timeOf(X509_get0_notBefore(cert))) + " to " +
         timeText(timeOf(X509_get0_notAfter(cert)));
}

}  // namespace xc::signers
