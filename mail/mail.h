// E-mail between companies: the messages that carry an envelope, an answer
// or an annulment notice to another company, sent over SMTP and read from a
// Maildir.
//
// DGI asks every electronic issuer to take and give envelopes and answers by
// e-mail at least: each message carries one XML file as an attachment, named
// as DGI names the file (Sob_RUC_AAAAMMDD_Idemisor.xml for an envelope,
// M_..., ME_... for the answers, Rech_... for an annulment notice).
//
// composeMessage writes an RFC 5322 message (multipart/mixed: a short text
// part, then each attachment in Base64 with its file name); sendMessage sends
// it with libcurl (loaded on first use) to an SMTP server; readMessage takes
// the XML attachments out of a received message; unreadMessages and markRead
// read a Maildir so that each message is taken once.
//
// Nothing here throws: each call gives its failure as its result, with a
// text that says why. The SMTP password is a secret: it is read from a file
// when a message is sent, wiped after use, and never shown in a result.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "../xcrypto_export.h"

namespace xc::mail {
inline namespace v1 XCRYPTO_GENERATION(v1) {

// One file carried by a message.
struct Attachment {
  std::string name;                            // its file name: printable ASCII, no quote, backslash or slash
  std::string content;                         // its bytes, as they are
  std::string contentType = "application/xml";  // a MIME type, type/subtype
};

// A message to send.
struct Message {
  std::string from;             // the sender's address, local@domain
  std::vector<std::string> to;  // one address or more, local@domain
  std::string subject;          // one line; UTF-8 or Latin-1 outside ASCII is encoded
  std::string text;             // the text part (UTF-8); empty: a line naming the attachments
  std::vector<Attachment> attachments;
  std::string date;       // the Date header; empty: the layer's clock, in UTC
  std::string messageId;  // the Message-ID header, "<...@...>"; empty: a random one at the sender's domain
};

// isAddress tells whether `text` is an address of the form local@domain that
// this module sends to: a dot-atom local part and a domain of letters,
// digits, hyphens and dots (at most 254 characters, no space, no angle
// bracket, no control character). Thread-safe.
XCRYPTO_EXPORT bool isAddress(const std::string& text);

// composeMessage gives the text of the message, lines ended by CRLF. It
// gives an empty text and `why` when an address is not isAddress's form,
// there is no recipient, a header value (subject, date, message id) holds a
// CR, LF or another control character, an attachment's name or type is not
// of its form, or there is no attachment. Thread-safe.
XCRYPTO_EXPORT std::string composeMessage(const Message& message, std::string& why);

// How a message leaves. Each empty field takes the setting of the default
// environment (platform/settings.h): smtpUrl, mailFrom (when the message's
// own from is empty), smtpUser, smtpPasswordFile, smtpTls.
struct SmtpOptions {
  std::string url;           // smtp://host[:port] or smtps://host[:port]
  std::string user;          // empty: no authentication
  std::string passwordFile;  // a file whose first line is the password; with user
  std::string tls;           // "required" (STARTTLS or smtps), "try" or "none"; the server's
                             // certificate checked against the system's CAs and the caBundle setting's
  long timeoutSeconds = 0;   // a whole send; 0: the settings' timeoutSeconds
};

// What a send came to.
struct SendResult {
  bool sent = false;   // the server took the message for every recipient
  long smtpCode = 0;   // the server's last reply code (250 when sent; 550 for a refused recipient...); 0: none
  std::string reply;   // the server's refusal (its last reply of code 4xx or 5xx), or empty
  std::string why;     // on failure: why, in one line (the reply's code and text among it)
};

// sendMessage composes the message and sends it over SMTP to each of its
// recipients: sent true when the server took it. A message composeMessage
// refuses, a missing URL or sender, a URL that is neither smtp:// nor
// smtps://, a password file that cannot be read, libcurl that cannot be
// loaded, a connection or TLS failure and a refusal of the server (a sender,
// a recipient or the data) each give sent false and `why`; a refusal gives
// the server's code and reply too. The password is never part of `why`.
// Thread-safe (each call its own transfer).
XCRYPTO_EXPORT SendResult sendMessage(const Message& message, const SmtpOptions& options = {});

// Bounds on what readMessage takes from a received message.
struct ReadLimits {
  std::size_t maxMessageBytes = 32u << 20;     // a longer message is refused whole
  std::size_t maxDepth = 8;                    // multipart within multipart
  std::size_t maxParts = 256;                  // parts of the whole message
  std::size_t maxHeaderBytes = 64u << 10;      // the header of the message or of one part
  std::size_t maxMessages = 1000;              // unreadMessages: the oldest this many, the rest next time
};

// One file taken out of a received message.
struct ReceivedAttachment {
  std::string name;         // its file name as the message gives it (filename or name), or empty
  std::string contentType;  // its MIME type, in lower case
  std::string content;      // its bytes, decoded (Base64, quoted-printable, 7bit, 8bit, binary)
};

// A received message, as readMessage reads it.
struct ReceivedMessage {
  std::string from, to, subject, date, messageId;  // the header values, unfolded, as they stand
  std::vector<ReceivedAttachment> attachments;     // its XML files, in the message's order
  std::string error;                               // empty when the message was read whole
};

// readMessage reads a message's text (RFC 5322 and MIME, lines ended by
// CRLF or LF) and gives its XML files: each part whose type is
// application/xml or text/xml, or whose file name ends in .xml, at any depth
// of multipart parts; a message that is itself such a part gives itself.
// It sets `error` (and gives what it read before) for a message beyond the
// limits, a multipart part without its boundary or without its closing
// line, an encoding it does not know, or Base64 or quoted-printable text
// that does not decode. Never throws. Thread-safe.
XCRYPTO_EXPORT ReceivedMessage readMessage(const std::string& text, const ReadLimits& limits = {});

// A message of a Maildir not read yet.
struct MaildirEntry {
  std::string path;  // its file, under new/ or cur/
  ReceivedMessage message;
};

// unreadMessages gives the messages of the Maildir `dir` not read yet: each
// file of new/, and each of cur/ without the S (seen) flag, oldest name
// first, each read with readMessage (a message that cannot be read is given
// with its error), at most limits.maxMessages of them (the oldest). A file larger than limits.maxMessageBytes is given with
// an error, unread. It gives false and `why` when new/ or cur/ cannot be
// read. Reads nothing of dir/tmp/. Safe from several threads and processes
// (it only reads).
XCRYPTO_EXPORT bool unreadMessages(const std::string& dir, std::vector<MaildirEntry>& out, std::string& why,
                                   const ReadLimits& limits = {});

// markRead moves an entry unreadMessages gave into cur/ with the S flag
// added to its name ("NAME:2,S"), so that no later unreadMessages gives it
// again. It gives false and `why` when the file is gone (another reader
// took it) or cannot be moved. Safe from several threads and processes: of
// two that mark one entry, one succeeds.
XCRYPTO_EXPORT bool markRead(const MaildirEntry& entry, std::string& why);

}  // inline namespace v1
}  // namespace xc::mail
