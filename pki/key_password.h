// The rule that turns the password an application is given into the
// password of the company's key file, the one the key files were protected
// with (xmakecert and xCrypCreate apply it).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "secure.h"
#include "../xcrypto_export.h"
#include "../platform/environment_fwd.h"

namespace xc {

// xencripta turns a non-empty password into the password of the company's key
// file, by the rule of the default environment: by default the identity, so that the password of
// a PKCS#12 file works unchanged in xmakecert and xCrypCreate. What the rule
// raises reaches the caller. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT SecretText xencripta(std::string_view password);

// setXencriptaRule replaces the rule (an empty rule restores the identity) and
// gives the previous one. The rule must be the one the stored key files were
// protected with, deterministic, and callable from several threads at once.
using PasswordRule = std::function<SecretText(std::string_view)>;
XCRYPTO_EXPORT PasswordRule setXencriptaRule(PasswordRule rule);

// The rule as an environment holds it (platform/environment.h):
// makePasswordRule gives the part for Environment::withPasswordRule (null,
// the identity, for an empty rule); xencriptaWith applies the rule of
// `environment`, as xencripta applies the default environment's. Thread-safe.
struct PasswordRuleHolder;
[[nodiscard]] XCRYPTO_EXPORT std::shared_ptr<const PasswordRuleHolder> makePasswordRule(PasswordRule rule);
[[nodiscard]] XCRYPTO_EXPORT SecretText xencriptaWith(const platform::Environment& environment,
                                                      std::string_view password);

}  // namespace xc
