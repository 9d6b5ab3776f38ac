// The boundary of a public call: failures are results, so no standard-library
// exception (an allocation that fails, a length error) leaves the layer.
#pragma once

#include <exception>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

namespace xc::pki {

// noThrow gives what `call` gives, or `failure` when it throws a standard
// exception; `record`, when given, then receives the exception's text (it
// must not throw itself).
template <typename Call, typename Result = std::invoke_result_t<Call&>>
Result noThrow(Call&& call, Result failure = Result{},
               void (*record)(std::string_view) noexcept = nullptr) noexcept {
  try {
    return call();
  } catch (const std::exception& e) {
    if (record != nullptr) record(e.what());
  }
  return failure;
}

// passTransport gives what `call` gives, or `failure` when it throws a
// standard exception other than a std::runtime_error: that one is a web-service
// bridge's transport failure (xc::BridgeError, or another bridge's error),
// which the web-service calls let reach their caller.
template <typename Call, typename Result = std::invoke_result_t<Call&>>
Result passTransport(Call&& call, Result failure = Result{}) {
  try {
    return call();
  } catch (const std::runtime_error&) {
    throw;
  } catch (const std::exception&) {
  }
  return failure;
}

}  // namespace xc::pki
