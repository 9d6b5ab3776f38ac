// The environment: everything the layer takes from its surroundings rather
// than from a call's arguments, in one immutable value.
//
// An environment holds the settings (platform/settings.h), the message-box
// and message-line sinks, the clock, the edition, the number format, the
// password rule of the company's key files (pki/key_password.h) and the
// web-service bridges (services/bridge.h). It never changes once made: a
// different one is made from it by the with... functions, each of which gives
// a new environment and leaves the one it was called on as it was. It is held
// as std::shared_ptr<const Environment>; whoever keeps the pointer keeps the
// whole set of values, unchanged, however the process's default is replaced
// meanwhile (as the connections of one TLS configuration share it).
//
// The process has a default environment: defaultEnvironment gives it,
// setDefaultEnvironment replaces it whole. A crypto context keeps the one it
// was opened with (signing/context.h). The process-wide setters of the layer
// (updateSettings, setTextSetting, resetSettings, setMessageBoxSink,
// setMessageLineSink, setClock, setNumberFormat, selectEdition,
// setXencriptaRule, registerBridge, unregisterBridge, resetBridges) each make
// a new environment from the default one with their change and install it.
//
// Threads. An environment is immutable, so any number of threads read one at
// once. defaultEnvironment and setDefaultEnvironment are atomic: a reader gets
// the old environment or the new one, never a mixture. The process-wide
// setters are serialized among themselves, so that two changes made at once
// both stay.
#pragma once

#include <memory>

#include "../xcrypto_export.h"
#include "clock.h"
#include "edition.h"
#include "message.h"
#include "number_format.h"
#include "settings.h"
#include "environment_fwd.h"

namespace xc {
// The parts that belong to higher folders, defined there: the password rule
// (pki/key_password.h) and the bridge registry (services/bridge.h). An
// environment holds them as they are; each folder's header reads and sets its
// own part.
struct PasswordRuleHolder;
struct BridgeRegistry;
}  // namespace xc

namespace xc::platform {

inline namespace v1 XCRYPTO_GENERATION(v1) {

using EnvironmentPtr = std::shared_ptr<const Environment>;

// An environment made by this header's functions is owned by a shared
// pointer from the start, so that a holder of a reference to it can keep it
// (shared_from_this), as a bridge made from it does (services/bridge.h).
class XCRYPTO_EXPORT Environment : public std::enable_shared_from_this<Environment> {
 public:
  // settings gives the settings of this environment. The reference stays
  // valid while the caller keeps a pointer to the environment.
  const Settings& settings() const { return settings_; }
  // messageBoxSink and messageLineSink give the sinks; never empty.
  const MessageSink& messageBoxSink() const { return *boxSink_; }
  const MessageSink& messageLineSink() const { return *lineSink_; }
  // clock gives the clock source; never empty.
  const ClockSource& clock() const { return *clock_; }
  // edition gives the edition; editionTraits its traits.
  Edition edition() const { return edition_; }
  const EditionTraits& editionTraits() const { return traitsOf(edition_); }
  // numberFormat gives the number format.
  NumberFormat numberFormat() const { return numberFormat_; }
  // passwordRule gives the password rule; null means the identity.
  const std::shared_ptr<const PasswordRuleHolder>& passwordRule() const { return passwordRule_; }
  // bridges gives the bridge registry; null means the default one (the
  // libcurl bridge under both editions' ProgIDs).
  const std::shared_ptr<const BridgeRegistry>& bridges() const { return bridges_; }

  // The with... functions give a new environment equal to this one but for
  // the part named. An empty sink or clock means the default one (a line on
  // standard error, the system clock); a null rule or registry the default
  // one. They raise std::bad_alloc when out of memory, and nothing else.
  [[nodiscard]] EnvironmentPtr withSettings(Settings settings) const;
  [[nodiscard]] EnvironmentPtr withMessageBoxSink(MessageSink sink) const;
  [[nodiscard]] EnvironmentPtr withMessageLineSink(MessageSink sink) const;
  [[nodiscard]] EnvironmentPtr withClock(ClockSource clock) const;
  [[nodiscard]] EnvironmentPtr withEdition(Edition edition) const;
  [[nodiscard]] EnvironmentPtr withNumberFormat(NumberFormat format) const;
  [[nodiscard]] EnvironmentPtr withPasswordRule(std::shared_ptr<const PasswordRuleHolder> rule) const;
  [[nodiscard]] EnvironmentPtr withBridges(std::shared_ptr<const BridgeRegistry> bridges) const;

 private:
  friend struct EnvironmentAccess;  // the one maker of a first environment
  Environment();
  Settings settings_;
  std::shared_ptr<const MessageSink> boxSink_;
  std::shared_ptr<const MessageSink> lineSink_;
  std::shared_ptr<const ClockSource> clock_;
  Edition edition_ = Edition::kXcrypto;
  NumberFormat numberFormat_;
  std::shared_ptr<const PasswordRuleHolder> passwordRule_;
  std::shared_ptr<const BridgeRegistry> bridges_;
};

// freshEnvironment gives a new environment of the built-in defaults: the
// settings' defaults and the process environment's values (as resetSettings
// reads them: a refused value is said on the message line of the default
// environment), the sinks to standard error, the system clock, the xcrypto
// edition, the default number format, the identity password rule and the
// default bridges. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT EnvironmentPtr freshEnvironment();

// defaultEnvironment gives the process's default environment, made by
// freshEnvironment on first use. Never null. Thread-safe (an atomic load).
[[nodiscard]] XCRYPTO_EXPORT EnvironmentPtr defaultEnvironment();

// setDefaultEnvironment makes `environment` the process's default
// environment, whole, and gives the previous one. A null one is refused: the
// default stays and the result is null. Calls already made with the previous
// environment finish with it. Thread-safe.
XCRYPTO_EXPORT EnvironmentPtr setDefaultEnvironment(EnvironmentPtr environment);

// changeDefaultEnvironment replaces the default environment by what `change`
// makes of it, serialized with the other setters, and gives the previous
// one; a null result of `change` leaves the default as it was. `change` must
// not set the default environment itself. Thread-safe.
XCRYPTO_EXPORT EnvironmentPtr changeDefaultEnvironment(EnvironmentPtr (*change)(const Environment&, void*), void* data);

template <typename Change>
EnvironmentPtr changeDefault(Change&& change) {
  return changeDefaultEnvironment(
      [](const Environment& current, void* data) -> EnvironmentPtr { return (*static_cast<Change*>(data))(current); },
      &change);
}

}  // inline namespace v1

}  // namespace xc::platform
