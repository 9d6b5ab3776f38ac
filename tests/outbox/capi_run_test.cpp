// The outbox's run through its C API, from C++: a progress function that
// throws stops the run, is not called again, and its failure comes back as
// the call's status and message; nothing crosses into the caller's C frame.
#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "capture.h"
#include "services/bridge.h"
#include "xcrypto_outbox.h"

namespace {

struct Throwing {
  const char* name;
  void (*raise)();
  int status;
  const char* message;
};

int calls = 0;
void (*raiseNow)() = nullptr;

int throwingProgress(void*, const char*, size_t) {
  ++calls;
  raiseNow();
  return 0;
}

constexpr Throwing kThrowing[] = {
    {"RuntimeError", [] { throw std::runtime_error("boom"); }, XCRYPTO_ERROR_INTERNAL,
     "the progress function threw: boom"},
    {"BadAlloc", [] { throw std::bad_alloc(); }, XCRYPTO_ERROR_MEMORY, "out of memory"},
    // A function that calls DGI itself: its bridge's transport failure is
    // the status the C boundary gives a BridgeError, as in xcrypto_c.h.
    {"BridgeError", [] { throw xc::BridgeError("refused (https://dgi.invalid)", "https://dgi.invalid"); },
     XCRYPTO_ERROR_BRIDGE, "the progress function threw: refused (https://dgi.invalid)"},
    {"NotAnException", [] { throw 7; }, XCRYPTO_ERROR_INTERNAL, "the progress function threw"},
};

void PrintTo(const Throwing& t, std::ostream* os) { *os << t.name; }

class ThrowingProgressTest : public ::testing::TestWithParam<Throwing> {};

INSTANTIATE_TEST_SUITE_P(Kinds, ThrowingProgressTest, ::testing::ValuesIn(kThrowing),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ThrowingProgressTest, StopsTheRunAndGivesAStatus) {
  xctest::ScratchDir scratch;
  const std::string url = "sqlite:" + scratch.file("outbox.db");
  xcrypto_outbox* outbox = nullptr;
  ASSERT_EQ(xcrypto_outbox_open(url.data(), url.size(), &outbox), XCRYPTO_OK) << xcrypto_outbox_last_error();
  // An empty store: the run looks at what is left once, then it is idle.
  for (const int mode : {XCRYPTO_OUTBOX_RUN_UNTIL_IDLE, XCRYPTO_OUTBOX_RUN_FOREVER}) {
    calls = 0;
    raiseNow = GetParam().raise;
    char* out = reinterpret_cast<char*>(&calls);
    EXPECT_EQ(xcrypto_outbox_run_with(outbox, mode, 2, throwingProgress, nullptr, &out, nullptr), GetParam().status)
        << mode;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_STREQ(xcrypto_outbox_last_error(), GetParam().message);
  }
  // The handle still works.
  char* out = nullptr;
  EXPECT_EQ(xcrypto_outbox_run(outbox, XCRYPTO_OUTBOX_RUN_UNTIL_IDLE, 1, &out, nullptr), XCRYPTO_OK);
  EXPECT_NE(std::string(out != nullptr ? out : "").find("\"stopped\":false}"), std::string::npos);
  xcrypto_free(out);
  xcrypto_outbox_close(outbox);
}

}  // namespace
