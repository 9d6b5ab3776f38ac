#include "platform/environment.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace xc::platform {

// Defined beside the settings' table (settings.cpp): the settings' defaults
// and the process environment's values, each refused value's line put in
// `refusals`.
Settings settingsFromProcess(std::vector<std::string>& refusals);
// Defined beside the sinks (message.cpp): the sink a fresh environment holds.
void standardErrorSink(std::string_view text);

inline namespace v1 {

namespace {

std::time_t systemNow() { return std::time(nullptr); }

EnvironmentPtr makeFresh(std::vector<std::string>& refusals);

struct DefaultSlot {
  std::mutex setters;  // serializes the read-change-install of the setters
  EnvironmentPtr current;
  DefaultSlot() {
    std::vector<std::string> refusals;
    current = makeFresh(refusals);
    for (const std::string& line : refusals) messageLineWith(*current, line);
  }
};

DefaultSlot& slot() {
  static DefaultSlot s;
  return s;
}

}  // namespace

Environment::Environment()
    : boxSink_(std::make_shared<const MessageSink>(standardErrorSink)),
      lineSink_(boxSink_),
      clock_(std::make_shared<const ClockSource>(systemNow)) {}

// EnvironmentAccess makes the environment of the built-in defaults, settings
// left at their defaults without the process environment's values.
struct EnvironmentAccess {
  static EnvironmentPtr blank() { return std::shared_ptr<Environment>(new Environment()); }
};

namespace {

EnvironmentPtr makeFresh(std::vector<std::string>& refusals) {
  Settings settings = settingsFromProcess(refusals);
  return EnvironmentAccess::blank()->withSettings(std::move(settings));
}

}  // namespace

EnvironmentPtr freshEnvironment() {
  std::vector<std::string> refusals;
  EnvironmentPtr made = makeFresh(refusals);
  for (const std::string& line : refusals) messageLine(line);
  return made;
}

EnvironmentPtr Environment::withSettings(Settings settings) const {
  auto next = std::make_shared<Environment>(*this);
  next->settings_ = std::move(settings);
  return next;
}

EnvironmentPtr Environment::withMessageBoxSink(MessageSink sink) const {
  auto next = std::make_shared<Environment>(*this);
  next->boxSink_ = std::make_shared<const MessageSink>(sink ? std::move(sink) : MessageSink(standardErrorSink));
  return next;
}

EnvironmentPtr Environment::withMessageLineSink(MessageSink sink) const {
  auto next = std::make_shared<Environment>(*this);
  next->lineSink_ = std::make_shared<const MessageSink>(sink ? std::move(sink) : MessageSink(standardErrorSink));
  return next;
}

EnvironmentPtr Environment::withClock(ClockSource clock) const {
  auto next = std::make_shared<Environment>(*this);
  next->clock_ = std::make_shared<const ClockSource>(clock ? std::move(clock) : ClockSource(systemNow));
  return next;
}

EnvironmentPtr Environment::withEdition(Edition edition) const {
  auto next = std::make_shared<Environment>(*this);
  next->edition_ = edition;
  return next;
}

EnvironmentPtr Environment::withNumberFormat(NumberFormat format) const {
  auto next = std::make_shared<Environment>(*this);
  next->numberFormat_ = format;
  return next;
}

EnvironmentPtr Environment::withPasswordRule(std::shared_ptr<const PasswordRuleHolder> rule) const {
  auto next = std::make_shared<Environment>(*this);
  next->passwordRule_ = std::move(rule);
  return next;
}

EnvironmentPtr Environment::withBridges(std::shared_ptr<const BridgeRegistry> bridges) const {
  auto next = std::make_shared<Environment>(*this);
  next->bridges_ = std::move(bridges);
  return next;
}

EnvironmentPtr defaultEnvironment() { return std::atomic_load(&slot().current); }

EnvironmentPtr setDefaultEnvironment(EnvironmentPtr environment) {
  if (!environment) return nullptr;
  DefaultSlot& s = slot();
  std::lock_guard lock(s.setters);
  return std::atomic_exchange(&s.current, std::move(environment));
}

EnvironmentPtr changeDefaultEnvironment(EnvironmentPtr (*change)(const Environment&, void*), void* data) {
  DefaultSlot& s = slot();
  std::lock_guard lock(s.setters);
  EnvironmentPtr current = std::atomic_load(&s.current);
  EnvironmentPtr next = change(*current, data);
  if (next) std::atomic_store(&s.current, std::move(next));
  return current;
}

}  // inline namespace v1

}  // namespace xc::platform

namespace xc {

void selectEdition(Edition e) {
  platform::changeDefault([e](const platform::Environment& current) { return current.withEdition(e); });
}

inline namespace v1 {
namespace {

// The editions' differences, one row per Edition in its order.
constexpr EditionTraits kEditions[] = {
    {Edition::kXcrypto, "xcrypto", "wirra.dgiws", false, true, true, "A", false},
    {Edition::kXcrypto5, "xcrypto5", "pelko.dgiws5", true, false, false, "", true},
};
static_assert(static_cast<int>(Edition::kXcrypto) == 0 && static_cast<int>(Edition::kXcrypto5) == 1);

}  // namespace

std::span<const EditionTraits> editions() { return kEditions; }

const EditionTraits& edition() { return traitsOf(platform::defaultEnvironment()->edition()); }

const EditionTraits& traitsOf(Edition e) { return kEditions[static_cast<int>(e)]; }

}  // inline namespace v1

std::optional<Edition> editionByName(std::string_view name) {
  for (const auto& traits : editions())
    if (traits.name == name) return traits.edition;
  return std::nullopt;
}

}  // namespace xc
