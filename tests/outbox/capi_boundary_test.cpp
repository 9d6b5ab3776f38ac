// The C boundary that both C libraries compile (capi/boundary.h), each copy
// in a namespace of its library's: this program links both static
// libraries, and each copy gives every kind of exception the same status
// and message (a bridge's BridgeError XCRYPTO_ERROR_BRIDGE in both), and
// keeps its own thread's message, as xcrypto_last_error and
// xcrypto_outbox_last_error do through the C calls.
#define XCRYPTO_CAPI_BOUNDARY libxcrypto
#include "capi/boundary.h"

#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "capi_boundary_copies.h"
#include "services/bridge.h"
#include "xcrypto_c.h"
#include "xcrypto_outbox.h"

namespace {

using xctest::boundary::outboxGuarded;
using xctest::boundary::outboxMessage;
using xctest::boundary::raiseOutboxFailure;

int layerGuarded(void (*raise)()) noexcept {
  return xc::capi::guarded([&] {
    raise();
    return XCRYPTO_OK;
  });
}

struct Thrown {
  const char* name;
  void (*raise)();
  int status;
  const char* message;
};

constexpr Thrown kThrown[] = {
    {"Nothing", [] {}, XCRYPTO_OK, ""},
    {"BridgeError", [] { throw xc::BridgeError("refused (https://dgi.invalid)", "https://dgi.invalid"); },
     XCRYPTO_ERROR_BRIDGE, "refused (https://dgi.invalid)"},
    {"BadAlloc", [] { throw std::bad_alloc(); }, XCRYPTO_ERROR_MEMORY, "out of memory"},
    {"RuntimeError", [] { throw std::runtime_error("boom"); }, XCRYPTO_ERROR_INTERNAL, "boom"},
    {"NotAnException", [] { throw 7; }, XCRYPTO_ERROR_INTERNAL, "unknown failure"},
};

void PrintTo(const Thrown& t, std::ostream* os) { *os << t.name; }

class BoundaryTest : public ::testing::TestWithParam<Thrown> {};

INSTANTIATE_TEST_SUITE_P(Kinds, BoundaryTest, ::testing::ValuesIn(kThrown),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BoundaryTest, BothLibrariesGiveTheSameStatusAndMessage) {
  EXPECT_EQ(layerGuarded(GetParam().raise), GetParam().status);
  EXPECT_EQ(xc::capi::lastError(), GetParam().message);
  EXPECT_EQ(outboxGuarded(GetParam().raise), GetParam().status);
  EXPECT_EQ(outboxMessage(), GetParam().message);
}

// A Failure is a status of the library that raised it: each guard tells
// its own, and another library's is no exception of its.
TEST(BoundaryCopies, EachLibraryHasItsOwnFailure) {
  const auto raiseLayerFailure = [] { throw xc::capi::Failure{XCRYPTO_ERROR_NOT_FOUND, "no such file"}; };
  EXPECT_EQ(layerGuarded(raiseLayerFailure), XCRYPTO_ERROR_NOT_FOUND);
  EXPECT_EQ(xc::capi::lastError(), "no such file");
  EXPECT_EQ(outboxGuarded(raiseOutboxFailure), XCRYPTO_ERROR_NOT_FOUND);
  EXPECT_EQ(outboxMessage(), "no such file");
  EXPECT_EQ(outboxGuarded(raiseLayerFailure), XCRYPTO_ERROR_INTERNAL);
  EXPECT_EQ(outboxMessage(), "unknown failure");
  EXPECT_EQ(layerGuarded(raiseOutboxFailure), XCRYPTO_ERROR_INTERNAL);
  EXPECT_EQ(xc::capi::lastError(), "unknown failure");
}

TEST(BoundaryCopies, EachLibraryKeepsItsOwnMessage) {
  EXPECT_EQ(layerGuarded([] { throw std::runtime_error("the layer's"); }), XCRYPTO_ERROR_INTERNAL);
  EXPECT_EQ(outboxGuarded([] { throw std::runtime_error("the outbox's"); }), XCRYPTO_ERROR_INTERNAL);
  EXPECT_EQ(xc::capi::lastError(), "the layer's");
  EXPECT_EQ(outboxMessage(), "the outbox's");
  EXPECT_EQ(outboxGuarded([] {}), XCRYPTO_OK);
  EXPECT_EQ(xc::capi::lastError(), "the layer's");
  EXPECT_EQ(outboxMessage(), "");
}

TEST(BoundaryCopies, TheCCallsKeepTheirOwnMessages) {
  char* out = nullptr;
  ASSERT_EQ(xcrypto_triple(nullptr, 5, &out, nullptr), XCRYPTO_ERROR_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_STREQ(xcrypto_last_error(), "a null text with a length");
  xcrypto_outbox* outbox = nullptr;
  ASSERT_EQ(xcrypto_outbox_open("x\0y", 3, &outbox), XCRYPTO_ERROR_ARGUMENT);
  EXPECT_EQ(outbox, nullptr);
  EXPECT_STREQ(xcrypto_outbox_last_error(), "a NUL byte inside a path, a URL, a name or a password");
  EXPECT_STREQ(xcrypto_last_error(), "a null text with a length");
  ASSERT_EQ(xcrypto_outbox_open(nullptr, 0, nullptr), XCRYPTO_ERROR_ARGUMENT);
  EXPECT_STREQ(xcrypto_outbox_last_error(), "a null result pointer");
  EXPECT_STREQ(xcrypto_last_error(), "a null text with a length");
}

}  // namespace
