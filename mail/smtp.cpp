// A message sent over SMTP with libcurl, loaded on first use.

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "base/url.h"
#include "mail/mail.h"
#include "pki/secure.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "services/ca_bundle.h"
#include "services/curl_api.h"

namespace xc::mail {
namespace {

// The TLS the settings may ask for, and libcurl's word for each.
struct TlsChoice {
  std::string_view name;
  long useSsl;
};
constexpr TlsChoice kTlsChoices[] = {
    {"required", CURLUSESSL_ALL},
    {"try", CURLUSESSL_TRY},
    {"none", CURLUSESSL_NONE},
};

// The message as libcurl reads it.
struct Upload {
  std::string_view text;
  size_t sent = 0;
};

size_t readUpload(char* buffer, size_t size, size_t count, void* user) noexcept {
  auto* upload = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, upload->text.size() - upload->sent);
  std::memcpy(buffer, upload->text.data() + upload->sent, n);
  upload->sent += n;
  return n;
}

// The server's last refusal (a reply of code 4xx or 5xx), kept as libcurl
// reads the replies. What the client says (the password among it, in an
// AUTH line) is never looked at.
struct Replies {
  std::string refusal;
};

int watchReplies(CURL*, curl_infotype type, char* data, size_t size, void* user) noexcept {
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* replies = static_cast<Replies*>(user);
  std::string_view line(data, std::min<size_t>(size, 512));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty() || (line[0] != '4' && line[0] != '5')) return 0;
  try {
    replies->refusal.clear();
    for (char c : line) replies->refusal += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  } catch (const std::exception&) {
    replies->refusal.clear();
  }
  return 0;
}

struct EasyFree {
  void operator()(CURL* h) const { curlApi()->curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curlApi()->curl_slist_free_all(l); }
};

SendResult failed(std::string why) {
  SendResult r;
  r.why = std::move(why);
  return r;
}

// readPassword gives the first line of the password file.
bool readPassword(const std::string& path, SecretText& password, std::string& why) {
  std::string problem;
  auto content = platform::readCredentialFile(path, &problem);
  if (!content) {
    why = "the SMTP password file cannot be read: " + problem;
    return false;
  }
  password = SecretText(std::string_view(*content).substr(0, content->find_first_of("\r\n")));
  secureWipe(content->data(), content->size());
  return true;
}

SendResult send(const Message& given, const SmtpOptions& options) {
  const platform::EnvironmentPtr environment = platform::defaultEnvironment();
  const platform::Settings& s = environment->settings();
  const std::string url = options.url.empty() ? s.smtpUrl : options.url;
  const std::string user = options.user.empty() ? s.smtpUser : options.user;
  const std::string passwordFile = options.passwordFile.empty() ? s.smtpPasswordFile : options.passwordFile;
  const std::string tlsName = options.tls.empty() ? s.smtpTls : options.tls;
  const long timeout = options.timeoutSeconds > 0 ? options.timeoutSeconds : s.timeoutSeconds;

  if (url.empty()) return failed("no SMTP server: set smtpUrl (XCRYPTO_SMTP_URL)");
  const std::string scheme = lower(url.substr(0, url.find("://")));
  if (url.find("://") == std::string::npos || (scheme != "smtp" && scheme != "smtps"))
    return failed("the SMTP URL " + redactedUrl(url) + " is neither smtp:// nor smtps://");
  const TlsChoice* tls = nullptr;
  for (const TlsChoice& t : kTlsChoices)
    if (t.name == tlsName) tls = &t;
  if (tls == nullptr) return failed("smtpTls takes required, try or none");

  Message message = given;
  if (message.from.empty()) message.from = s.mailFrom;
  if (message.from.empty()) return failed("no sender: set mailFrom (XCRYPTO_MAIL_FROM)");
  std::string why;
  const std::string text = composeMessage(message, why);
  if (text.empty()) return failed(why);

  SecretText password;
  if (!user.empty() && !passwordFile.empty() && !readPassword(passwordFile, password, why)) return failed(why);

  const CurlApi* api = curlApi(&why);
  if (api == nullptr) return failed(why);
  static std::once_flag initialised;
  std::call_once(initialised, [api] { api->curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyFree> handle(api->curl_easy_init());
  if (!handle) return failed("libcurl could not make a transfer");
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, ListFree> recipients;
  for (const std::string& to : message.to) {
    curl_slist* longer = api->curl_slist_append(recipients.get(), ("<" + to + ">").c_str());
    if (longer == nullptr) return failed("libcurl could not hold the recipients");
    (void)recipients.release();
    recipients.reset(longer);
  }
  Upload upload{text};
  Replies replies;
  char errors[CURL_ERROR_SIZE] = {};
  const std::string from = "<" + message.from + ">";
  bool ok = api->curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str()) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get()) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_READFUNCTION, &readUpload) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_READDATA, &upload) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size())) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_USE_SSL, tls->useSsl) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, s.connectTimeoutSeconds) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &watchReplies) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_DEBUGDATA, &replies) == CURLE_OK &&
            api->curl_easy_setopt(h, CURLOPT_VERBOSE, 1L) == CURLE_OK;
  services::BundleLoad bundle{&s.caBundle, {}};
  if (ok && !s.caBundle.empty()) {
    ok = api->curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &services::addCaBundle) == CURLE_OK &&
         api->curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &bundle) == CURLE_OK;
  }
  // Only SMTP (the scheme is checked above; a libcurl older than 7.85 lacks this option).
  if (ok) (void)api->curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  if (ok && !user.empty()) {
    ok = api->curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str()) == CURLE_OK &&
         api->curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str()) == CURLE_OK;
  }
  // libcurl holds its own copy from here on.
  password.wipe();
  if (!ok) return failed("libcurl refused an SMTP option");

  const CURLcode code = api->curl_easy_perform(h);
  SendResult result;
  long reply = 0;
  if (api->curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply) == CURLE_OK) result.smtpCode = reply;
  // libcurl's copy of the password goes now, not when the handle is cleaned up.
  (void)api->curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
  if (code == CURLE_OK) {
    result.sent = true;
    return result;
  }
  result.reply = replies.refusal;
  const std::string detail = errors[0] != '\0' ? std::string(errors) : std::string(api->curl_easy_strerror(code));
  result.why = "the message was not sent to " + redactedUrl(url) + ": " +
               (bundle.problem.empty() ? std::string(trim(detail)) : bundle.problem);
  if (!result.reply.empty()) result.why += " (the server said: " + result.reply + ")";
  return result;
}

}  // namespace

inline namespace v1 {

SendResult sendMessage(const Message& message, const SmtpOptions& options) {
  try {
    return send(message, options);
  } catch (const std::exception&) {
    return failed("out of memory sending the message");
  }
}

}  // inline namespace v1
}  // namespace xc::mail
