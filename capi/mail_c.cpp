// The C API of e-mail between companies (xcrypto_c.h, "E-mail between
// companies"): a file sent over SMTP, a Maildir's unread messages as JSON,
// one marked read.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "capi/boundary.h"
#include "mail/mail.h"
#include "pki/convert.h"
#include "xcrypto_c.h"

namespace {

using xc::base::jsonString;
using xc::capi::Failure;
using xc::capi::in;
using xc::capi::nameText;

std::string messageJson(const xc::mail::MaildirEntry& entry) {
  const xc::mail::ReceivedMessage& m = entry.message;
  std::string out = "{\"path\":" + jsonString(entry.path) + ",\"from\":" + jsonString(m.from) +
                    ",\"to\":" + jsonString(m.to) + ",\"subject\":" + jsonString(m.subject) +
                    ",\"date\":" + jsonString(m.date) + ",\"message_id\":" + jsonString(m.messageId) +
                    ",\"error\":" + jsonString(m.error) + ",\"attachments\":[";
  for (size_t k = 0; k < m.attachments.size(); ++k) {
    const xc::mail::ReceivedAttachment& a = m.attachments[k];
    out += (k == 0 ? "{" : ",{");
    out += "\"name\":" + jsonString(a.name) + ",\"content_type\":" + jsonString(a.contentType) +
           ",\"content_base64\":" + jsonString(a.content.empty() ? std::string() : xc::cnvB64StrFromBytes(a.content)) + "}";
  }
  return out + "]}";
}

}  // namespace

extern "C" {

int xcrypto_mail_send(const char* const* to, const size_t* to_lens, size_t to_count, const char* subject,
                      size_t subject_len, const char* name, size_t name_len, const char* content, size_t content_len,
                      long* smtp_code) {
  if (smtp_code != nullptr) *smtp_code = 0;
  return xc::capi::guarded([&] {
    if (to_count == 0) throw Failure{XCRYPTO_ERROR_ARGUMENT, "no recipient"};
    if (to == nullptr || to_lens == nullptr) throw Failure{XCRYPTO_ERROR_ARGUMENT, "a null list of recipients or of their lengths"};
    xc::mail::Message message;
    for (size_t k = 0; k < to_count; ++k) message.to.emplace_back(nameText(to[k], to_lens[k]));
    const std::string file(nameText(name, name_len));
    const std::string_view given = in(subject, subject_len);
    message.subject = given.empty() ? file : std::string(given);
    message.attachments = {{file, std::string(in(content, content_len)), "application/xml"}};
    const xc::mail::SendResult sent = xc::mail::sendMessage(message);
    if (smtp_code != nullptr) *smtp_code = sent.smtpCode;
    if (!sent.sent) throw Failure{XCRYPTO_ERROR_FAILED, sent.why};
    return XCRYPTO_OK;
  });
}

int xcrypto_mail_read(const char* maildir, size_t maildir_len, char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    std::vector<xc::mail::MaildirEntry> unread;
    std::string why;
    if (!xc::mail::unreadMessages(std::string(nameText(maildir, maildir_len)), unread, why))
      throw Failure{XCRYPTO_ERROR_FAILED, why};
    std::string json = "[";
    for (size_t k = 0; k < unread.size(); ++k) json += (k == 0 ? "" : ",") + messageJson(unread[k]);
    return json + "]";
  });
}

int xcrypto_mail_mark_read(const char* path, size_t path_len) {
  return xc::capi::guarded([&] {
    xc::mail::MaildirEntry entry;
    entry.path = std::string(nameText(path, path_len));
    std::string why;
    if (!xc::mail::markRead(entry, why)) throw Failure{XCRYPTO_ERROR_FAILED, why};
    return XCRYPTO_OK;
  });
}

}  // extern "C"
