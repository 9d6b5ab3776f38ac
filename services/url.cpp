#include "services/url.h"


#include <charconv>
#include <memory>

#include "platform/environment.h"
#include "platform/message.h"
#include "services/curl_api.h"

namespace xc {
namespace {

// libcurl's functions, once urlProblem has found them loaded.
const CurlApi& libcurl() { return *curlApi(); }

struct UrlFree {
  void operator()(CURLU* u) const { libcurl().curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* p) const { libcurl().curl_free(p); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;
using CurlText = std::unique_ptr<char, TextFree>;

CurlText part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (libcurl().curl_url_get(u, which, &out, 0) != CURLUE_OK) return nullptr;
  return CurlText(out);
}

}  // namespace

std::string urlProblem(std::string_view url) {
  if (url.empty()) return "it is empty";
  for (unsigned char c : url)
    if (c <= ' ' || c == 127) return "it holds a blank or a control character";
  // libcurl reads the address: without it none can be checked.
  if (std::string why; curlApi(&why) == nullptr) return why;
  UrlHandle u(libcurl().curl_url());
  if (!u) return "it cannot be read";
  const std::string text(url);
  // Only an absolute address with a scheme libcurl knows reads.
  if (libcurl().curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK || text.find("://") == std::string::npos)
    return "it is not an absolute web address";
  CurlText scheme = part(u.get(), CURLUPART_SCHEME);
  std::string_view s = scheme ? scheme.get() : "";
  if (s != "http" && s != "https") return "its scheme is not http or https";
  CurlText host = part(u.get(), CURLUPART_HOST);
  if (!host || *host.get() == '\0') return "it has no host";
  if (CurlText port = part(u.get(), CURLUPART_PORT)) {
    std::string_view p = port.get();
    unsigned value = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (ec != std::errc() || end != p.data() + p.size() || value < 1 || value > 65535)
      return "its port is not a number from 1 to 65535";
  }
  return "";
}

bool endpointUsableWith(const platform::Environment& environment, std::string_view url, std::string_view what) {
  std::string problem = urlProblem(url);
  if (problem.empty()) return true;
  platform::messageLineWith(environment, "xcrypto: the " + std::string(what) + " \"" + redactedUrl(url) +
                                             "\" is refused: " + problem + "; nothing was sent");
  return false;
}

bool endpointUsable(std::string_view url, std::string_view what) {
  const platform::EnvironmentPtr environment = platform::defaultEnvironment();
  return endpointUsableWith(*environment, url, what);
}

}  // namespace xc
