// The outbox library's copy of the C boundary, reached from a source that
// compiles the layer's (capi_boundary_outbox.cpp defines these).
#pragma once

#include <string>

namespace xctest::boundary {

// outboxGuarded runs `raise` inside the outbox's guard and gives its status.
int outboxGuarded(void (*raise)()) noexcept;

// raiseOutboxFailure throws the outbox's Failure of XCRYPTO_ERROR_NOT_FOUND,
// "no such file".
void raiseOutboxFailure();

// outboxMessage gives the outbox's message of the calling thread.
std::string outboxMessage();

}  // namespace xctest::boundary
