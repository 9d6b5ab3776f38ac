// The wall clock, replaceable so that tests can set the time.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "../xcrypto_export.h"
#include "environment_fwd.h"

namespace xc::platform {

using ClockSource = std::function<std::time_t()>;

// now gives the current time in seconds since the epoch (UTC), from the clock
// source in force. The source is called on the calling thread, outside the
// clock's lock; a source set while several threads call the layer must itself
// be safe to call from them at once.
XCRYPTO_EXPORT std::time_t now();

// nowWith gives the current time as now does, from the clock source of
// `environment` (platform/environment.h) rather than the default
// environment's. Thread-safe as the source is.
inline namespace v1 XCRYPTO_GENERATION(v1) {
XCRYPTO_EXPORT std::time_t nowWith(const Environment& environment);
}  // inline namespace v1

// setClock replaces the clock source and gives the previous one. An empty
// source restores the system clock. Calls of now() that already took the
// previous source finish with it.
XCRYPTO_EXPORT ClockSource setClock(ClockSource source);

}  // namespace xc::platform

namespace xc {

// iso_datestring gives the current time (platform::now) in UTC as an ISO
// timestamp of exactly 20 characters, "2013-05-20T15:18:58Z".
XCRYPTO_EXPORT std::string iso_datestring();

// iso_datestringWith gives the same of the time of `environment`'s clock
// (platform::nowWith); an empty text when the time cannot be broken down.
XCRYPTO_EXPORT std::string iso_datestringWith(const platform::Environment& environment);

// isoTimestamp gives the ISO timestamp of a time in seconds since the epoch:
// UTC, every field zero-padded (base/date_time.h holds the one formatter). It
// gives an empty text for a time the system cannot break down.
XCRYPTO_EXPORT std::string isoTimestamp(long long secondsSinceEpoch);

}  // namespace xc
