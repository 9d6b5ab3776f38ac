#include "signing/context.h"

#include <mutex>
#include <string>

#include "pki/convert.h"
#include "pki/elements.h"
#include "base/no_throw.h"
#include "pki/size_query.h"
#include "base/text.h"
#include "pki/toolkit.h"
#include "platform/files.h"
#include "platform/message.h"

namespace xc {

namespace {
// The process-wide context (read through processContext, and by the name
// _xCryptoPub of signing/context.h).
std::shared_ptr<xCryptoUtils> processWide;
}  // namespace

Credentials::Credentials() = default;
Credentials::~Credentials() = default;

xCryptoUtils::xCryptoUtils() = default;
xCryptoUtils::xCryptoUtils(std::shared_ptr<const Credentials> credentials, std::optional<Edition> edition)
    : xCryptoUtils(std::move(credentials), edition, nullptr) {}
xCryptoUtils::xCryptoUtils(std::shared_ptr<const Credentials> credentials, std::optional<Edition> edition,
                           platform::EnvironmentPtr environment)
    : credentials_(std::move(credentials)), environment_(std::move(environment)) {
  if (edition) setEdition(*edition);
}
xCryptoUtils::~xCryptoUtils() = default;

namespace {
const std::string kNone;
}  // namespace

const std::string& xCryptoUtils::errmsg() const { return kNone; }
bool xCryptoUtils::includebase64cert() const { return includebase64cert_.load(std::memory_order_relaxed); }
const std::string& xCryptoUtils::issuername() const { return credentials_ ? credentials_->issuername : kNone; }
const std::string& xCryptoUtils::issuerserial() const { return credentials_ ? credentials_->issuerserial : kNone; }
const std::string& xCryptoUtils::x509certificate() const {
  return credentials_ ? credentials_->x509certificate : kNone;
}
const std::string& xCryptoUtils::publickey() const { return credentials_ ? credentials_->publickey : kNone; }
const std::string& xCryptoUtils::privkfile() const { return credentials_ ? credentials_->privkfile : kNone; }
const std::string& xCryptoUtils::_rut() const { return credentials_ ? credentials_->_rut : kNone; }
const std::string& xCryptoUtils::_base() const { return credentials_ ? credentials_->_base : kNone; }
const std::string& xCryptoUtils::_notafter() const { return credentials_ ? credentials_->_notafter : kNone; }

const std::shared_ptr<const Credentials>& xCryptoUtils::credentials() const { return credentials_; }

namespace {

// Guards processWide itself; the context it holds is shared by reference.
std::mutex& processMutex() {
  static std::mutex m;
  return m;
}


// Messages (Latin-1).
constexpr std::string_view kCannotReadCert = "No pudo leerse el Archivo de Certificado '";
constexpr std::string_view kCannotReadSerial = "No pudo leerse el archivo de certificado '";
constexpr std::string_view kNotYetValid = "Este Certificado reci\xE9n ser\xE1 v\xE1lido a partir de ";
constexpr std::string_view kExpired = "Este Certificado caduc\xF3 en ";
constexpr std::string_view kNoKeyFile = "No se encuentra Archivo de Clave Privada '";
constexpr std::string_view kBadPassword = "No es v\xE1lida la contrase\xF1" "a";
constexpr std::string_view kCannotReadCertEn = "Cannot read certificate file '";

// show puts a message in the message box of `environment`.
void show(const platform::Environment& environment, std::string_view head, std::string_view value = {},
          std::string_view tail = {}) {
  std::string text(head);
  text += value;
  text += tail;
  platform::messageBoxWith(environment, text);
}

// The base name of a certificate file for the reuse test: without ".pem".
std::string requestedBase(std::string_view trimmedLower) {
  if (trimmedLower.size() >= 4 && trimmedLower.substr(trimmedLower.size() - 4) == ".pem")
    return std::string(trimmedLower.substr(0, trimmedLower.size() - 4));
  return std::string(trimmedLower);
}

// keyFileFor gives the PKCS#12 file beside a certificate whose name ends in
// "pem": the stem with ".pfx", or ".PFX" when only that one exists.
std::string keyFileFor(std::string_view file) {
  std::string stem(file.substr(0, file.size() - 4));
  std::string lowerCase = stem + ".pfx";
  std::string upperCase = stem + ".PFX";
  if (!platform::fileExists(lowerCase) && platform::fileExists(upperCase)) return upperCase;
  return lowerCase;
}

// readCredentials reads the credentials of a certificate file and its key
// file, step by step, each file once. It gives null after the message of the
// failing step.
std::shared_ptr<const Credentials> readCredentials(const platform::Environment& environment, const std::string& file,
                                                   std::string_view password) {
  // The certificate, as Base64 text of its DER form.
  const std::optional<pki::Certificate> cert = pki::Certificate::fromFile(file.c_str());
  std::string certText = cert ? cert->base64() : std::string();
  if (certText.empty()) {
    show(environment, kCannotReadCert, file, "'");
    return nullptr;
  }

  // The serial number in decimal.
  std::string serial = cert->serialNumber(pki::kSerialDecimal);
  if (serial.empty()) {
    show(environment, kCannotReadSerial, file, "'");
    return nullptr;
  }

  // Names and validity; a value that cannot be read is empty.
  constexpr long kNames = pki::kQueryLatin1 | pki::kQueryRfc4514;
  const std::string issuer = cert->query("issuerName", kNames);
  const std::string subject = cert->query("subjectName", kNames);
  const std::string notBefore = cert->query("notBefore", kNames);
  std::string notAfter = cert->query("notAfter", kNames);

  // Not yet valid or expired: validity is compared as ISO timestamps.
  const std::string now = iso_datestringWith(environment);
  if (now < notBefore) {
    show(environment, kNotYetValid, notBefore);
    return nullptr;
  }
  if (now > notAfter) {
    show(environment, kExpired, notAfter);
    return nullptr;
  }

  auto out = std::make_shared<Credentials>();
  // The base name: the lower-cased path without ".pem".
  const bool isPem = file.size() >= 3 && lower(std::string_view(file).substr(file.size() - 3)) == "pem";
  out->_base = isPem ? lower(std::string_view(file).substr(0, file.size() - 4)) : lower(trim(file));

  // The key file's password: the base name when none was given. It is
  // needed for this one reading only.
  const SecretText keyPassword = password.empty() ? SecretText(out->_base) : xencriptaWith(environment, password);

  // The key file, looked for only beside a ".pem" certificate.
  if (isPem) {
    out->privkfile = keyFileFor(file);
    if (!platform::fileExists(out->privkfile)) {
      show(environment, kNoKeyFile, out->privkfile, "'");
      return nullptr;
    }
  }

  // The private key, decoded once for the life of the context.
  std::optional<pki::RsaKey> key = pki::RsaKey::fromPfx(out->privkfile.c_str(), keyPassword.c_str());
  if (!key) {
    show(environment, kBadPassword);
    return nullptr;
  }
  out->key = std::make_unique<const pki::RsaKey>(std::move(*key));

  // The issuer's name goes into signatures in UTF-8.
  out->_notafter = std::move(notAfter);
  out->issuername = ConvertUTF8(issuer);
  out->issuerserial = std::move(serial);
  out->x509certificate = std::move(certText);

  // The tax number: "RUC" and the 12 characters after it in the subject.
  const size_t at = subject.find("=RUC");
  out->_rut = at == std::string::npos ? std::string("RUC") : subject.substr(at + 1, 15);

  // The public key, kept but not examined.
  out->publickey = cert->publicKeyText();
  return out;
}

}  // namespace

std::string xCryptoUtils::FindCertificate(std::string_view file, std::string_view password) {
  return noThrow([&]() -> std::string {
    pki::bind();
    const platform::EnvironmentPtr held = environment();
    std::shared_ptr<const Credentials> read = readCredentials(*held, std::string(file), password);
    if (!read) return {};
    credentials_ = std::move(read);
    return credentials_->_rut;
  });
}

void replaceProcessContext(std::shared_ptr<xCryptoUtils> next) {
  std::shared_ptr<xCryptoUtils> previous;
  std::lock_guard lock(processMutex());
  previous = std::exchange(processWide, std::move(next));
}

const std::shared_ptr<xCryptoUtils> processContext() {
  std::lock_guard lock(processMutex());
  return processWide;
}

std::string xCrypCreate(std::string_view file, std::string_view password) {
  return noThrow([&]() -> std::string {
    // The name is trimmed; its letter case is kept for opening files and
    // dropped for comparing base names.
    const std::string_view name = trim(file);
    const std::string_view pass = trim(password);

    std::shared_ptr<xCryptoUtils> open = processContext();
    if (open && requestedBase(lower(name)) == lower(open->_base())) {
      if (!open->_rut().empty() && !open->x509certificate().empty()) return open->x509certificate();
      replaceProcessContext(nullptr);
      return {};
    }
    // Another base name: the open context is released at once, and the new
    // one takes its place only when it opens.
    replaceProcessContext(nullptr);
    auto fresh = std::make_shared<xCryptoUtils>();
    if (fresh->FindCertificate(name, pass).empty()) return {};
    std::string certificate = fresh->x509certificate();
    if (!certificate.empty()) replaceProcessContext(std::move(fresh));
    return certificate;
  });
}

std::unique_ptr<xCryptoUtils> xCrypOpen(std::string_view file, std::string_view password,
                                        std::optional<Edition> edition) {
  return noThrow([&]() -> std::unique_ptr<xCryptoUtils> {
    auto context = std::make_unique<xCryptoUtils>(nullptr, edition.value_or(xc::edition().edition));
    if (context->FindCertificate(trim(file), trim(password)).empty()) return nullptr;
    return context;
  });
}

std::unique_ptr<xCryptoUtils> xCrypOpen(const platform::EnvironmentPtr& environment, std::string_view file,
                                        std::string_view password, std::optional<Edition> edition) {
  return noThrow([&]() -> std::unique_ptr<xCryptoUtils> {
    if (!environment) {
      setSigningError("no environment");
      return nullptr;
    }
    auto context = std::make_unique<xCryptoUtils>(nullptr, edition.value_or(environment->edition()), environment);
    if (context->FindCertificate(trim(file), trim(password)).empty()) return nullptr;
    return context;
  });
}

int xCrypClose() {
  replaceProcessContext(nullptr);
  return 0;
}

int xBye() { return xCrypClose(); }

int xmakecert(std::string_view nameView, std::string_view password) {
  return noThrow(
      [&]() -> int {
        pki::bind();
        std::string_view name = trim(nameView);
        if (endsWithNoCase(name, ".pfx")) name.remove_suffix(4);
        const std::string stem(name);
        // The PKCS#12 file as the caller wrote it, else with ".pfx" added.
        std::string pfx = std::string(trim(nameView));
        if (!endsWithNoCase(pfx, ".pfx")) pfx = stem + ".pfx";
        const std::string der = stem + ".cer";
        const std::string pem = stem + ".pem";
        if (!platform::fileExists(pfx)) return -1;

        const SecretText pass(password);  // unchanged: not trimmed, not through xencripta
        long extracted = pki::X509_GetCertFromPFX(der.c_str(), pfx.c_str(), pass.c_str(), 0);
        if (extracted <= 0) return static_cast<int>(extracted);
        return static_cast<int>(pki::PEM_FileFromBinFile(pem.c_str(), der.c_str(), "CERTIFICATE", 64));
      }, -1);
}

std::string GetRSAKeyValueFromCert(std::string_view fileView) {
  return noThrow(
      [&]() -> std::string {
        const std::string file(fileView);
        long size = 0;
        std::string key = pki::sizeQuery<std::string>(
            [&](char* out, long len) { return pki::RSA_GetPublicKeyFromCert(out, len, file.c_str(), 0); }, &size);
        if (size <= 0) {
          show(*platform::defaultEnvironment(), kCannotReadCertEn, file, "'");
          return {};
        }
        return pki::sizeQuery<std::string>(
            [&](char* out, long len) { return pki::RSA_ToXMLString(out, len, key.c_str(), 0); });
      });
}

namespace {

std::string& signingError() {
  thread_local std::string text;
  return text;
}

}  // namespace

std::string lastSigningError() {
  return noThrow([] { return signingError(); });
}

bool setSigningError(std::string_view reason) noexcept {
  try {
    signingError() = reason;
  } catch (const std::exception&) {
    signingError().clear();  // no room even for the reason: at least no stale one
  }
  return false;
}

bool toolkitStepFailed(std::string_view step) noexcept {
  try {
    std::string reason(step);
    reason += ": ";
    reason += pkiGetLastError();
    return setSigningError(reason);
  } catch (const std::exception&) {
    return setSigningError(step);
  }
}

const EditionTraits& xCryptoUtils::editionTraits() const {
  const int fixed = edition_.load(std::memory_order_relaxed);
  return traitsOf(fixed < 0 ? environment()->edition() : static_cast<Edition>(fixed));
}

platform::EnvironmentPtr xCryptoUtils::environment() const {
  return environment_ ? environment_ : platform::defaultEnvironment();
}

void xCryptoUtils::setEdition(Edition e) { edition_.store(static_cast<int>(e), std::memory_order_relaxed); }

bool xCryptoUtils::expired() const {
  const platform::EnvironmentPtr held = environment();
  return !(iso_datestringWith(*held) < _notafter());
}

bool refusedAsExpired(const xCryptoUtils& context) {
  const platform::EnvironmentPtr held = context.environment();
  if (!(iso_datestringWith(*held) < context._notafter())) {
    show(*held, kExpired, context._notafter());
    return true;
  }
  return false;
  return true;
}

bool warnAndCloseProcessContextIfExpired() { return warnAndCloseProcessContextIfExpired(processContext()); }

bool warnAndCloseProcessContextIfExpired(const std::shared_ptr<xCryptoUtils>& context) {
  if (!context || !refusedAsExpired(*context)) return false;
  // Closed, unless another thread replaced it meanwhile.
  std::shared_ptr<xCryptoUtils> closed;
  std::lock_guard lock(processMutex());
  if (processWide == context) closed = std::exchange(processWide, nullptr);
  return true;
}

}  // namespace xc
