#include "platform/clock.h"

#include "platform/environment.h"

#include <memory>
#include <mutex>
#include <utility>

#include "base/date_time.h"
#include "base/no_throw.h"

namespace xc::platform {

inline namespace v1 {
std::time_t nowWith(const Environment& environment) { return environment.clock()(); }
}  // inline namespace v1

std::time_t now() {
  const EnvironmentPtr environment = defaultEnvironment();
  return nowWith(*environment);
}

ClockSource setClock(ClockSource clock) {
  return changeDefault([&](const Environment& current) { return current.withClock(std::move(clock)); })->clock();
}

}  // namespace xc::platform

namespace xc {

std::string isoTimestamp(long long secondsSinceEpoch) {
  return noThrow([&]() -> std::string {
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr) return {};
    return isoTimestamp(utc);
  });
}

std::string iso_datestring() { return isoTimestamp(platform::now()); }

std::string iso_datestringWith(const platform::Environment& environment) {
  return isoTimestamp(platform::nowWith(environment));
}

}  // namespace xc
