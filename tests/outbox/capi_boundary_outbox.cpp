// The outbox library's copy of the C boundary (capi/boundary.h), as the
// outbox's objects compile it, for capi_boundary_test.cpp; that file holds
// the layer's.
#define XCRYPTO_CAPI_BOUNDARY libxcrypto_outbox
#include "capi/boundary.h"

#include "capi_boundary_copies.h"

namespace xctest::boundary {

int outboxGuarded(void (*raise)()) noexcept {
  return xc::capi::guarded([&] {
    raise();
    return XCRYPTO_OK;
  });
}

void raiseOutboxFailure() { throw xc::capi::Failure{XCRYPTO_ERROR_NOT_FOUND, "no such file"}; }

std::string outboxMessage() { return xc::capi::lastError(); }

}  // namespace xctest::boundary
