#include "services/curl_bridge.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <map>
#include <mutex>

#include "base/text.h"
#include "pki/text_codec.h"
#include "pki/xml_text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "services/ca_bundle.h"
#include "services/curl_api.h"
#include "services/url.h"

namespace xc {
namespace {

// libcurl's functions, once postWith has found them loaded: everything
// below runs after that.
const CurlApi& libcurl() { return *curlApi(); }

// --- The process-wide caches ------------------------------------------------------

// One libcurl share handle: connections, TLS sessions and DNS answers, each
// kind behind its own lock.
class SharedCache {
 public:
  SharedCache() : share_(libcurl().curl_share_init()) {
    if (share_ == nullptr) return;
    // Without its locks a shared cache would be a race: then none is shared.
    bool ok = libcurl().curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedCache::lock) == CURLSHE_OK &&
              libcurl().curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedCache::unlock) == CURLSHE_OK &&
              libcurl().curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
    if (ok) {
      // Each kind shared where this libcurl can; a kind it cannot share stays per handle.
      (void)libcurl().curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      (void)libcurl().curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      (void)libcurl().curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    } else {
      libcurl().curl_share_cleanup(share_);
      share_ = nullptr;
    }
  }
  ~SharedCache() {
    if (share_ != nullptr) libcurl().curl_share_cleanup(share_);
  }
  SharedCache(const SharedCache&) = delete;
  SharedCache& operator=(const SharedCache&) = delete;
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedCache*>(self)->mutexes_[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<SharedCache*>(self)->mutexes_[data].unlock(); }

  CURLSH* share_;
  std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

// The share handles of the process, one per CA bundle setting in force: a
// connection or TLS session verified under one bundle is never resumed under
// another. libcurl is initialised first, so that this clean-up at exit runs
// before OpenSSL's.
class Caches {
 public:
  Caches() { libcurl().curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~Caches() {
    byBundle_.clear();
    libcurl().curl_global_cleanup();
  }
  CURLSH* forBundle(const std::string& bundle) {
    std::lock_guard lock(mutex_);
    auto& cache = byBundle_[bundle];
    if (!cache) cache = std::make_unique<SharedCache>();
    return cache->get();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<SharedCache>> byBundle_;
};

Caches& caches() {
  static Caches c;
  return c;
}

// --- Handles --------------------------------------------------------------------------

struct EasyFree {
  void operator()(CURL* h) const { libcurl().curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { libcurl().curl_slist_free_all(l); }
};

// threadHandle gives the calling thread's transfer handle, its options reset.
// Bridges come and go with every call; the handle stays, so a call does not
// pay for making one (and its internal multi handle) each time. Its
// connections live in the shared cache, not in it.
CURL* threadHandle() {
  thread_local std::unique_ptr<CURL, EasyFree> handle;
  if (!handle) {
    caches();  // libcurl initialised before the first handle
    handle.reset(libcurl().curl_easy_init());
  } else {
    libcurl().curl_easy_reset(handle.get());
  }
  return handle.get();
}

// --- The reply --------------------------------------------------------------------

struct Reply {
  std::string body;
  std::uint64_t limit = 0;
  bool tooLarge = false;
  bool outOfMemory = false;
};

// collect runs inside libcurl: a reply that cannot be held ends the transfer
// (a write error) rather than leaving as an exception.
size_t collect(char* data, size_t size, size_t count, void* user) noexcept {
  auto* reply = static_cast<Reply*>(user);
  size_t n = size * count;
  if (reply->body.size() + n > reply->limit) {
    reply->tooLarge = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  try {
    reply->body.append(data, n);
  } catch (const std::exception&) {
    reply->outOfMemory = true;
    return 0;
  }
  return n;
}

// parameterValue gives the value of `name=` in a Content-Type header's
// `text`, quotes taken off, or an empty text.
std::string parameterValue(std::string_view text, std::string_view name) {
  size_t at = findNoCase(text, name);
  if (at == std::string_view::npos) return "";
  std::string_view rest = trim(text.substr(at + name.size()));
  if (rest.empty() || rest.front() != '=') return "";
  rest = trim(rest.substr(1));
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
    char quote = rest.front();
    rest = rest.substr(1);
    return std::string(rest.substr(0, rest.find(quote)));
  }
  return std::string(rest.substr(0, rest.find_first_of("; \t")));
}

std::string declaredCharset(std::string_view body, std::string_view contentType) {
  std::string charset = parameterValue(contentType, "charset");
  if (charset.empty()) {
    const pki::XmlDeclaration declaration = pki::xmlDeclarationOf(body);
    charset = std::string(body.substr(declaration.valueAt, declaration.valueSize));
  }
  return lower(charset);
}

// toUtf8 converts the bytes from `charset` to UTF-8 with iconv, a byte that
// does not convert becoming "?"; no value when iconv knows no such charset.
std::optional<std::string> toUtf8(std::string_view body, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  struct Close {
    iconv_t cd;
    ~Close() { iconv_close(cd); }
  } closing{cd};
  std::string out;
  out.reserve(body.size() + body.size() / 2);
  char* in = const_cast<char*>(body.data());
  size_t inLeft = body.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    size_t rc = iconv(cd, &in, &inLeft, &to, &toLeft);
    out.append(buffer, to - buffer);
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      out.push_back('?');  // an invalid or cut sequence: one byte stands for it
      ++in;
      --inLeft;
    }
  }
  return out;
}

// --- One post -------------------------------------------------------------------------

// What a failed post reports: its message, the HTTP status (0 when none
// came), whether any of the request went out, and the setting whose time ran
// out (empty when the failure was no time-out).
struct PostFailure {
  PostFailure(std::string message, long status = 0, bool requestSent = false, std::string timeoutSetting = {})
      : message(std::move(message)),
        status(status),
        requestSent(requestSent),
        timeoutSetting(std::move(timeoutSetting)) {}
  std::string message;
  long status;
  bool requestSent;
  std::string timeoutSetting;
};

// requestHeaders gives the headers of a SOAP 1.1 post with that action, or
// null when libcurl cannot make them.
std::unique_ptr<curl_slist, ListFree> requestHeaders(std::string_view soapAction) {
  curl_slist* list = libcurl().curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
  std::unique_ptr<curl_slist, ListFree> headers(list);
  const std::string actionHeader = "SOAPAction: \"" + std::string(soapAction) + "\"";
  for (const char* header : {actionHeader.c_str(), "Expect:"}) {
    if (list == nullptr || (list = libcurl().curl_slist_append(list, header)) == nullptr) return nullptr;
  }
  return headers;
}

// What one post hands libcurl, all of it living until the post's end.
struct Post {
  CURLSH* share;  // the connection cache, or null
  const std::string& url;
  const std::string& body;  // UTF-8
  curl_slist* headers;
  Reply* reply;
  char* error;  // CURL_ERROR_SIZE bytes
  services::BundleLoad* bundle;
};

// setPostOptions sets every option of the post on `h`. Every option must
// take: a time-out or a protocol limit that did not would leave a call
// unbounded or open to other schemes. It gives why one did not, or an empty
// text.
std::string setPostOptions(CURL* h, const Post& post, const platform::Settings& settings) {
  CURLcode refused = CURLE_OK;
  auto check = [&refused](CURLcode c) {
    if (c != CURLE_OK && refused == CURLE_OK) refused = c;
  };
  if (post.share != nullptr) check(libcurl().curl_easy_setopt(h, CURLOPT_SHARE, post.share));
  check(libcurl().curl_easy_setopt(h, CURLOPT_URL, post.url.c_str()));
  check(libcurl().curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  check(libcurl().curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  check(libcurl().curl_easy_setopt(h, CURLOPT_ERRORBUFFER, post.error));
  check(libcurl().curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size())));
  check(libcurl().curl_easy_setopt(h, CURLOPT_POSTFIELDS, post.body.data()));
  check(libcurl().curl_easy_setopt(h, CURLOPT_HTTPHEADER, post.headers));
  check(libcurl().curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect));
  check(libcurl().curl_easy_setopt(h, CURLOPT_WRITEDATA, post.reply));
  check(libcurl().curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<std::uint64_t>(settings.maxResponseBytes, INT64_MAX))));
  check(libcurl().curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds));
  check(libcurl().curl_easy_setopt(h, CURLOPT_TIMEOUT, settings.timeoutSeconds));
  check(libcurl().curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  check(libcurl().curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  if (refused != CURLE_OK) return std::string("libcurl refused an option of the post: ") + libcurl().curl_easy_strerror(refused);
  if (!settings.caBundle.empty()) {
    if (libcurl().curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &services::addCaBundle) != CURLE_OK ||
        libcurl().curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, post.bundle) != CURLE_OK)
      return "this libcurl cannot add a CA bundle to the system's store";
  }
  return {};
}

// transferFailure says what a transfer that ended with `rc` came to: the
// most telling message (the reply's bound, the CA bundle, libcurl's error
// buffer, its code's text), whether the request went out, and for a
// time-out which bound ran out.
PostFailure transferFailure(CURL* h, CURLcode rc, long status, const Post& post, const platform::Settings& settings) {
  // Whether any of the request went out: until then the peer cannot have
  // acted on it.
  long requestBytes = 0;
  const bool requestSent = libcurl().curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes) != CURLE_OK || requestBytes > 0;
  std::string message = post.reply->outOfMemory ? std::string("not enough memory to hold the reply")
                        : post.reply->tooLarge || rc == CURLE_FILESIZE_EXCEEDED
                            ? "the reply is larger than " + std::to_string(settings.maxResponseBytes) + " bytes"
                        : !post.bundle->problem.empty() ? post.bundle->problem
                        : post.error[0] != '\0'        ? std::string(post.error)
                                                        : std::string(libcurl().curl_easy_strerror(rc));
  std::string timeoutSetting;
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // Before the request went out the connection was being made: the
    // shorter of the two bounds ran out; after, the whole call's.
    const bool connecting = !requestSent && settings.connectTimeoutSeconds <= settings.timeoutSeconds;
    timeoutSetting = connecting ? "XCRYPTO_CONNECT_TIMEOUT" : "XCRYPTO_TIMEOUT";
    const long seconds = connecting ? settings.connectTimeoutSeconds : settings.timeoutSeconds;
    message = (requestSent ? "no answer within " : "no connection within ") + timeoutSetting + " (" +
              std::to_string(seconds) + " s): " + message;
  }
  return {std::move(message), status, requestSent, std::move(timeoutSetting)};
}

}  // namespace

std::string responseToLatin1(std::string_view body, std::string_view contentType) {
  std::string charset = declaredCharset(body, contentType);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") {
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    return pki::utf8ToLatin1(body);
  }
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "iso_8859-1" || charset == "us-ascii" ||
      charset == "ascii")
    return std::string(body);
  std::optional<std::string> utf8 = toUtf8(body, charset);
  return pki::utf8ToLatin1(utf8 ? *utf8 : body);
}

namespace {

// postWith is callws of a libcurl bridge under `settings`.
std::string postWith(WebServiceBridge& bridge, const platform::Settings& settings, std::string_view soapAction,
                     std::string_view envelope) {
  const std::string url = bridge.wsurl;
  const std::string shown = redactedUrl(url);
  bridge.httpStatus = 0;
  // Every failure is told to the post observer, then raised.
  auto fail = [&](PostFailure failure) {
    notifyPost({shown, soapAction, failure.status, failure.message});
    throw BridgeError(failure.message + " (" + shown + ")", shown, failure.requestSent,
                      std::move(failure.timeoutSetting));
  };
  for (unsigned char c : soapAction)
    if (c < ' ' || c == 127) fail(PostFailure("the SOAP action holds a line break or a control character"));

  // libcurl is loaded with the first post; without it nothing goes out.
  if (std::string why; curlApi(&why) == nullptr) fail(PostFailure(why));
  CURLSH* share = caches().forBundle(settings.caBundle);
  CURL* h = threadHandle();
  if (h == nullptr) fail(PostFailure("libcurl cannot start a transfer"));
  const std::string body = pki::latin1ToUtf8(envelope);
  std::unique_ptr<curl_slist, ListFree> headers = requestHeaders(soapAction);
  if (!headers) fail(PostFailure("libcurl cannot start a transfer"));

  Reply reply;
  reply.limit = settings.maxResponseBytes;
  services::BundleLoad bundle{&settings.caBundle, {}};
  char error[CURL_ERROR_SIZE] = {};
  const Post post{share, url, body, headers.get(), &reply, error, &bundle};
  if (std::string problem = setPostOptions(h, post, settings); !problem.empty()) fail(PostFailure(problem));

  CURLcode rc = libcurl().curl_easy_perform(h);
  long status = 0;
  libcurl().curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) fail(transferFailure(h, rc, status, post, settings));
  bridge.httpStatus = status;
  char* contentType = nullptr;
  libcurl().curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
  std::string answer = responseToLatin1(reply.body, contentType != nullptr ? contentType : "");
  notifyPost({shown, soapAction, status, {}});  // last: an observer may post again on this thread's handle
  return answer;
}

// A libcurl bridge held to an environment of the caller's.
class HeldCurlBridge final : public CurlBridge {
 public:
  explicit HeldCurlBridge(platform::EnvironmentPtr environment) : environment_(std::move(environment)) {
    wsurl = environment_->settings().bridgeUrl;
  }
  std::string callws(std::string_view soapAction, std::string_view, std::string_view envelope) override {
    return postWith(*this, environment_->settings(), soapAction, envelope);
  }

 private:
  const platform::EnvironmentPtr environment_;
};

}  // namespace

CurlBridge::CurlBridge() { wsurl = platform::bridgeEndpoint(); }

std::string CurlBridge::callws(std::string_view soapAction, std::string_view, std::string_view envelope) {
  // The environment is held for the whole post: its settings stay as they are.
  const platform::EnvironmentPtr held = platform::defaultEnvironment();
  return postWith(*this, held->settings(), soapAction, envelope);
}

std::unique_ptr<WebServiceBridge> makeCurlBridge() { return std::make_unique<CurlBridge>(); }

std::unique_ptr<WebServiceBridge> makeCurlBridgeWith(platform::EnvironmentPtr environment) {
  if (!environment) return makeCurlBridge();
  return std::make_unique<HeldCurlBridge>(std::move(environment));
}

}  // namespace xc
