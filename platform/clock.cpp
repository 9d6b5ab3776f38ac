#include "platform/clock.h"

#include <utility>

namespace xc::platform {
namespace {

std::time_t systemNow() { return std::time(nullptr); }

ClockSource& source() {
  static ClockSource clock = systemNow;
  return clock;
}

}  // namespace

std::time_t now() { return source()(); }

ClockSource setClock(ClockSource clock) {
  if (!clock) clock = systemNow;
  return std::exchange(source(), std::move(clock));
}

}  // namespace xc::platform
