#include "outbox/issuers.h"

#include <cstdlib>
#include <filesystem>

#include "pki/convert.h"
#include "platform/files.h"
#include "platform/message.h"
#include "signing/context.h"

namespace xc::outbox {

std::optional<SecretText> readIssuerPassword(const Issuer& issuer, std::string* why) {
  if (!issuer.passwordFile.empty()) {
    std::string reason;
    auto content = platform::readCredentialFile(issuer.passwordFile, &reason);
    if (!content) {
      if (why != nullptr) *why = "cannot read its password file " + issuer.passwordFile + ": " + reason;
      return std::nullopt;
    }
    SecretText line(std::string_view(*content).substr(0, content->find_first_of("\r\n")));
    secureWipe(content->data(), content->size());
    return line;
  }
  if (!issuer.passwordEnv.empty()) {
    const char* value = std::getenv(issuer.passwordEnv.c_str());
    if (value == nullptr) {
      if (why != nullptr) *why = "the variable " + issuer.passwordEnv + " that holds its password is not set";
      return std::nullopt;
    }
    return SecretText(value);
  }
  if (why != nullptr) *why = "no password source is named (outbox issuer RUC --password-env VAR | --password-file FILE)";
  return std::nullopt;
}

bool isRuc(std::string_view text) {
  if (text.size() != 12) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<Issuer> checkIssuer(std::string_view ruc, std::string_view certFile, std::string_view passwordEnv,
                                  std::string_view passwordFile, std::string* note, IssuerFault* fault,
                                  std::string* why) {
  auto failed = [&](IssuerFault f, std::string text) -> std::optional<Issuer> {
    if (fault != nullptr) *fault = f;
    if (why != nullptr) *why = std::move(text);
    return std::nullopt;
  };
  if (fault != nullptr) *fault = IssuerFault::kNone;
  if (note != nullptr) note->clear();
  std::error_code ec;
  Issuer issuer;
  issuer.ruc = std::string(ruc);
  issuer.certFile = std::filesystem::absolute(std::filesystem::path(certFile), ec).string();
  issuer.passwordEnv = std::string(passwordEnv);
  if (!passwordFile.empty())
    issuer.passwordFile = std::filesystem::absolute(std::filesystem::path(passwordFile), ec).string();
  std::string reason;
  if (!platform::readCredentialFile(issuer.certFile, &reason))
    return failed(IssuerFault::kUnreadable, "cannot read the certificate " + std::string(certFile) + ": " + reason);
  // The certificate is opened when its password can be read here, to find
  // out now what a run would find out later.
  if (auto password = readIssuerPassword(issuer, &reason)) {
    std::unique_ptr<xCryptoUtils> context = xCrypOpen(issuer.certFile, *password);
    if (!context)
      return failed(IssuerFault::kNotOpened, "the certificate cannot be opened with that password; nothing recorded");
    if (rucOfContext(*context) != ruc)
      return failed(IssuerFault::kOtherRuc, "the certificate " + std::string(certFile) + " is of " + context->_rut() +
                                                ", not RUC" + std::string(ruc) + "; nothing recorded");
  } else if (note != nullptr) {
    *note = reason;
  }
  return issuer;
}

std::string rucOfContext(const xCryptoUtils& context) {
  const std::string& rut = context._rut();
  if (rut.size() != 15 || rut.compare(0, 3, "RUC") != 0) return {};
  for (size_t i = 3; i < rut.size(); ++i)
    if (rut[i] < '0' || rut[i] > '9') return {};
  return rut.substr(3);
}

IssuerContexts::IssuerContexts(std::shared_ptr<xCryptoUtils> fixed) : fixed_(std::move(fixed)) {
  if (fixed_) fixedRuc_ = rucOfContext(*fixed_);
}

bool IssuerContexts::blocked(std::string_view ruc) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(ruc);
  return found != entries_.end() && !found->second.context;
}

std::shared_ptr<xCryptoUtils> IssuerContexts::get(Store& store, std::string_view ruc, std::string* problem,
                                                  double retrySeconds) {
  auto say = [&](const std::string& why) {
    if (problem != nullptr) *problem = why;
    return nullptr;
  };
  if (fixed_) {
    if (ruc != fixedRuc_) return say("this run works the issuer " + fixedRuc_ + " alone");
    if (fixed_->expired()) return say("its certificate expired on " + fixed_->_notafter());
    return fixed_;
  }
  std::lock_guard lock(mutex_);
  auto found = entries_.find(ruc);
  const auto now = Clock::now();
  if (found != entries_.end()) {
    Entry& e = found->second;
    if (e.context && !e.context->expired()) return e.context;
    if (e.context) {
      e.problem = "its certificate expired on " + e.context->_notafter();
      e.context.reset();
      e.retryAt = now + std::chrono::milliseconds(static_cast<long long>(retrySeconds * 1000));
      (void)store.setIssuerProblem(ruc, e.problem);
    }
    if (now < e.retryAt) return say(e.problem);
  }
  Entry& e = entries_[std::string(ruc)];
  e.retryAt = now + std::chrono::milliseconds(static_cast<long long>(retrySeconds * 1000));
  std::optional<Issuer> issuer;
  std::string why;
  for (Issuer& i : store.issuers(&why))
    if (i.ruc == ruc) issuer = std::move(i);
  if (!issuer) {
    e.problem = why.empty() ? "the issuer is not in the store's table (xcrypto outbox issuer " + std::string(ruc) +
                                  " --cert FILE ...)"
                            : why;
    return say(e.problem);
  }
  if (issuer->certFile.empty()) {
    e.problem = "no certificate is named for it (xcrypto outbox issuer " + std::string(ruc) +
                " --cert FILE --password-env VAR | --password-file FILE, or run with --cert)";
  } else if (auto password = readIssuerPassword(*issuer, &why); !password) {
    e.problem = why;
  } else {
    platform::ThreadMessageCapture capture;
    std::shared_ptr<xCryptoUtils> context = xCrypOpen(issuer->certFile, *password);
    if (!context) {
      e.problem = "cannot open its certificate " + issuer->certFile +
                  (capture.last().empty() ? std::string() : ": " + ConvertUTF8(capture.last()));
    } else if (rucOfContext(*context) != ruc) {
      e.problem = "its certificate " + issuer->certFile + " is of the RUC " + context->_rut().substr(3) + ", not " +
                  std::string(ruc);
    } else if (context->expired()) {
      e.problem = "its certificate expired on " + context->_notafter();
    } else {
      e.context = std::move(context);
      e.problem.clear();
    }
  }
  if (e.problem != issuer->problem) (void)store.setIssuerProblem(ruc, e.problem);
  if (e.context) return e.context;
  return say(e.problem);
}

}  // namespace xc::outbox
