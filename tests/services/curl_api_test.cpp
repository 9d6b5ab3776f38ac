// libcurl loaded on first use: the table filled from the library, a library
// that cannot be loaded or lacks a function named in the reason, and the
// tool not linked with libcurl or libpq.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "services/curl_api.h"

namespace {

TEST(CurlApi, FillsEveryFunctionFromLibcurl) {
  xc::CurlApi api;
  std::string why;
  ASSERT_TRUE(xc::loadCurlApi(xc::kCurlLibrary, api, &why)) << why;
#define XC_EXPECT_LOADED(name) EXPECT_NE(api.name, nullptr) << #name;
  XC_CURL_FUNCTIONS(XC_EXPECT_LOADED)
#undef XC_EXPECT_LOADED
  // The process-wide table is the same library's, loaded once.
  const xc::CurlApi* shared = xc::curlApi(&why);
  ASSERT_NE(shared, nullptr) << why;
  EXPECT_EQ(shared, xc::curlApi());
  EXPECT_EQ(shared->curl_easy_strerror(CURLE_OK), api.curl_easy_strerror(CURLE_OK));
}

TEST(CurlApi, ALibraryThatCannotServeIsNamedInTheReason) {
  struct Case {
    const char* soname;
    std::string said;  // what the reason holds after "SONAME cannot be loaded: "
  };
  const Case cases[] = {
      {"libxcrypto-no-such-library.so.9", "libxcrypto-no-such-library.so.9"},
      {"libc.so.6", "curl_global_init"},  // loads, but holds none of libcurl's functions
  };
  for (const auto& c : cases) {
    xc::CurlApi api;
    std::string why;
    EXPECT_FALSE(xc::loadCurlApi(c.soname, api, &why)) << c.soname;
    EXPECT_TRUE(why.starts_with(std::string(c.soname) + " cannot be loaded: ")) << why;
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
    EXPECT_EQ(api.curl_global_init, nullptr) << c.soname;
  }
}

// Commands that post nothing start without libcurl's TLS, Kerberos and LDAP
// libraries, nor libpq: the tool loads them when a call or a store needs them.
TEST(CurlApi, TheToolIsNotLinkedWithLibcurlOrLibpq) {
  std::string out;
  ASSERT_EQ(xctest::run("readelf -d " XCRYPTO_CLI, &out), 0);
  ASSERT_NE(out.find("(NEEDED)"), std::string::npos) << out;
  for (const char* library : {"libcurl", "libpq", "libgnutls", "libkrb5", "libldap", "libssh2"})
    EXPECT_EQ(out.find(std::string("[") + library), std::string::npos) << library << "\n" << out;
}

}  // namespace
