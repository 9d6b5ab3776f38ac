// libpq loaded when a PostgreSQL store is first opened: the table filled from
// the library, and a library that cannot be loaded named in the reason.
#include <gtest/gtest.h>

#include <string>

#include "outbox/pq_api.h"

namespace {

TEST(PqApi, FillsEveryFunctionFromLibpq) {
  xc::outbox::PqApi api;
  std::string why;
  ASSERT_TRUE(xc::outbox::loadPqApi(xc::outbox::kPqLibrary, api, &why)) << why;
#define XC_EXPECT_LOADED(name) EXPECT_NE(api.name, nullptr) << #name;
  XC_PQ_FUNCTIONS(XC_EXPECT_LOADED)
#undef XC_EXPECT_LOADED
  const xc::outbox::PqApi* shared = xc::outbox::pqApi(&why);
  ASSERT_NE(shared, nullptr) << why;
  EXPECT_EQ(shared, xc::outbox::pqApi());
}

TEST(PqApi, ALibraryThatCannotServeIsNamedInTheReason) {
  struct Case {
    const char* soname;
    std::string said;
  };
  const Case cases[] = {
      {"libxcrypto-no-such-library.so.9", "libxcrypto-no-such-library.so.9"},
      {"libc.so.6", "PQconnectdb"},
  };
  for (const auto& c : cases) {
    xc::outbox::PqApi api;
    std::string why;
    EXPECT_FALSE(xc::outbox::loadPqApi(c.soname, api, &why)) << c.soname;
    EXPECT_TRUE(why.starts_with(std::string(c.soname) + " cannot be loaded: ")) << why;
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
  }
}

}  // namespace
