// The wall clock, replaceable so that tests can set the time.
#pragma once

#include <ctime>
#include <functional>

namespace xc::platform {

using ClockSource = std::function<std::time_t()>;

// now gives the current time in seconds since the epoch (UTC), from the clock
// source in force.
std::time_t now();

// setClock replaces the clock source and gives the previous one. An empty
// source restores the system clock.
ClockSource setClock(ClockSource source);

}  // namespace xc::platform
