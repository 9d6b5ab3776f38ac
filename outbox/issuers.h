// The crypto contexts of the issuers an outbox works: the one given (the
// tool's --cert), or each issuer of the store's table, opened from its
// certificate file with the password read from where the table says, when
// first needed, and kept. A context that cannot be opened leaves its issuer
// with a problem, recorded in the store, and never stops the others.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "outbox/store.h"
#include "pki/secure.h"

namespace xc {
class xCryptoUtils;
}  // namespace xc

namespace xc::outbox {

// readIssuerPassword gives the password of an issuer: the first line of its
// password file, or the value of its variable. No value, with `why`, when
// the file cannot be read, the variable is not set, or neither is named.
std::optional<SecretText> readIssuerPassword(const Issuer& issuer, std::string* why);

// isRuc tells whether a text is a RUC: twelve digits.
bool isRuc(std::string_view text);

// What checkIssuer found wrong: the certificate cannot be read, it cannot be
// opened with the password read, or it names another RUC.
enum class IssuerFault { kNone, kUnreadable, kNotOpened, kOtherRuc };

// checkIssuer gives the row of the store's issuer table that names the
// certificate `certFile` and the password source (a variable's name or a
// file's path) of the issuer `ruc`, the paths made absolute, once the
// certificate is readable; when its password can be read here, the
// certificate is opened with it and must be of that RUC, and `note` stays
// empty, else `note` says why it was not opened. No value, with `fault`
// and `why` (one line, naming the certificate as `certFile` gives it),
// when it fails. The caller gives a RUC and one password source.
// Thread-safe.
std::optional<Issuer> checkIssuer(std::string_view ruc, std::string_view certFile, std::string_view passwordEnv,
                                  std::string_view passwordFile, std::string* note, IssuerFault* fault,
                                  std::string* why);

// rucOfContext gives the twelve digits of a context's tax number, or an
// empty text.
std::string rucOfContext(const xCryptoUtils& context);

class IssuerContexts {
 public:
  // With a context, only its issuer is worked; without, the store's issuers.
  explicit IssuerContexts(std::shared_ptr<xCryptoUtils> fixed = nullptr);

  // fixedRuc gives the RUC of the given context, or an empty text.
  const std::string& fixedRuc() const { return fixedRuc_; }

  // get gives the context of the issuer `ruc`, opening it the first time
  // from the store's issuer table (re-read when the issuer is not yet known).
  // It gives null, with `problem`, when the issuer is not worked here, has no
  // certificate named, its password cannot be read, its certificate cannot
  // be opened or names another RUC, or has expired; the problem is recorded in
  // the store's issuer row (cleared once the context opens). A failed issuer
  // is tried again after `retrySeconds`. Thread-safe.
  std::shared_ptr<xCryptoUtils> get(Store& store, std::string_view ruc, std::string* problem,
                                    double retrySeconds = 60);

  // blocked tells whether the issuer failed lately (get gave null).
  bool blocked(std::string_view ruc);

 private:
  struct Entry {
    std::shared_ptr<xCryptoUtils> context;
    std::string problem;
    Clock::time_point retryAt{};
  };
  std::shared_ptr<xCryptoUtils> fixed_;
  std::string fixedRuc_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace xc::outbox
