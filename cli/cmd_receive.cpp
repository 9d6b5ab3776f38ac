// The commands of envelopes received from other companies: receive (judge,
// keep, answer) and received (the CFEs kept and their states).
#include <filesystem>

#include "cli/cli.h"
#include "mail/mail.h"
#include "outbox/received.h"
#include "outbox/store.h"
#include "platform/files.h"
#include "receive/receive.h"
#include "signing/context.h"

namespace xc::cli {
namespace {

std::unique_ptr<outbox::Store> openReceiveStore(const std::optional<std::string>& store, std::string_view command) {
  std::string why;
  std::unique_ptr<outbox::Store> out = outbox::openStore(outbox::storeUrl(store.value_or("")), &why);
  if (!out) say(std::string(command) + ": " + shown(why));
  return out;
}

bool isAnnulmentNotice(std::string_view text) {
  const std::size_t at = text.find("CFEs_Anulados_x_RechazoDGI");
  return at != std::string_view::npos && at < 512;
}

// receiveText receives one envelope or annulment notice, `file` naming it in
// messages and `name` its file name: its answers written into `dir`, one
// line on standard output. False after a message.
bool receiveText(outbox::Store& store, xCryptoUtils& context, const std::optional<std::string>& bytes,
                 const std::string& file, const std::string& name, const std::string& dir,
                 const receive::ReceiveOptions& options) {
  if (isAnnulmentNotice(*bytes)) {
    const outbox::AnnulOutcome a = outbox::applyAnnulment(store, context, *bytes, options.caFile);
    if (!a.ok()) return fail("receive: " + shown(file) + ": annulment notice refused: " + shown(a.why)) == kSuccess;
    return writeOutput(shown(file) + ": annulment notice of " + a.notice.rucEmisor + ": " + std::to_string(a.annulled) +
                       " annulled, " + std::to_string(a.unknown) + " not kept\n");
  }
  const outbox::ReceiveOutcome o = outbox::receiveEnvelope(store, context, *bytes, name, options);
  if (!o.ok()) return fail("receive: " + shown(file) + ": " + shown(o.why)) == kSuccess;
  const std::vector<std::string> names = outbox::answerFileNames(o);
  std::string why;
  const std::string sobrePath = (std::filesystem::path(dir) / names[0]).string();
  const std::string cfePath = (std::filesystem::path(dir) / names[1]).string();
  if (!platform::writeFileAtomic(sobrePath, o.ackSobre, &why) ||
      (!o.ackCfe.empty() && !platform::writeFileAtomic(cfePath, o.ackCfe, &why)))
    return fail("receive: " + shown(file) + ": the answers cannot be written: " + shown(why)) == kSuccess;
  if (!store.markAnswered(o.id, &why))
    return fail("receive: " + shown(file) + ": answered, but the store cannot record it: " + shown(why)) == kSuccess;
  const auto& j = o.judgement;
  std::string line = shown(file) + ": envelope " + (j.idemisor.empty() ? "-" : shown(j.idemisor)) + " of " +
                     (j.rucEmisor.empty() ? "-" : shown(j.rucEmisor)) + (j.received ? ": received" : ": rejected");
  for (const auto& r : j.reasons) line += " " + r.code + " (" + shown(r.detail.empty() ? r.gloss : r.detail) + ")";
  if (j.received) {
    std::size_t accepted = 0;
    for (const auto& c : j.cfes) accepted += c.accepted ? 1 : 0;
    line += ", " + std::to_string(accepted) + " of " + std::to_string(j.cfes.size()) + " CFEs accepted";
    for (const auto& c : j.cfes)
      if (!c.accepted) {
        line += "; " + std::to_string(c.tipo) + ":" + shown(c.serie) + ":" + std::to_string(c.nro);
        for (const auto& r : c.reasons) line += " " + r.code;
      }
  }
  if (o.resumed) line += " (answers kept before, delivered now)";
  if (!j.schemaChecked && !j.schemaNote.empty()) say("receive: " + shown(file) + ": " + shown(j.schemaNote));
  line += "\n  " + sobrePath + (o.ackCfe.empty() ? "" : "\n  " + cfePath) + "\n";
  return writeOutput(line);
}


// isMessage tells whether a file's bytes are an e-mail message rather than
// XML: its first line is a header field ("Name: value").
bool isMessage(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > 76) return false;
  for (std::size_t k = 0; k < colon; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c <= ' ' || c > '~') return false;
  }
  return text[0] != '<';
}

// isForReceive tells whether an attachment is one receive takes: an envelope
// between companies or an annulment notice (not an answer to our own).
bool isForReceive(std::string_view text) {
  const std::string_view head = text.substr(0, 1024);
  return head.find("EnvioCFE_entreEmpresas") != std::string_view::npos || isAnnulmentNotice(text);
}

// receiveMessage receives each envelope and notice a message carries. False
// after a message when one could not be received; `none` is set when it
// carries none.
bool receiveMessage(outbox::Store& store, xCryptoUtils& context, const mail::ReceivedMessage& message,
                    const std::string& file, const std::string& dir, const receive::ReceiveOptions& options,
                    bool& none) {
  bool all = true;
  std::size_t taken = 0;
  for (std::size_t k = 0; k < message.attachments.size(); ++k) {
    const mail::ReceivedAttachment& a = message.attachments[k];
    if (!isForReceive(a.content)) continue;
    ++taken;
    const std::string name = a.name.empty() ? "attachment-" + std::to_string(k + 1) + ".xml"
                                            : std::filesystem::path(a.name).filename().string();
    all = receiveText(store, context, a.content, file + " (" + name + ")", name, dir, options) && all;
  }
  none = taken == 0;
  return all;
}

// receiveOne receives one file: an envelope, a notice, or an e-mail message
// that carries them. False after a message.
bool receiveOne(outbox::Store& store, xCryptoUtils& context, const std::string& file, const std::string& dir,
                const receive::ReceiveOptions& options) {
  auto bytes = readInput(file);
  if (!bytes) return false;
  if (!isMessage(*bytes))
    return receiveText(store, context, bytes, file, std::filesystem::path(file).filename().string(), dir, options);
  const mail::ReceivedMessage message = mail::readMessage(*bytes);
  if (!message.error.empty())
    return fail("receive: " + shown(file) + ": the message cannot be read: " + shown(message.error)) == kSuccess;
  bool none = false;
  const bool all = receiveMessage(store, context, message, file, dir, options, none);
  if (none) return fail("receive: " + shown(file) + ": the message carries no envelope nor annulment notice") == kSuccess;
  return all;
}

// receiveMaildir receives each unread message of a Maildir, marking it read
// only once all it carries is kept and answered: a process that ends before
// leaves it unread, and the next run takes it again (the store answers what
// it kept before as it did, and keeps nothing twice). A message that cannot
// be read, or that carries no envelope, is left unread and told. False when
// one could not be received.
bool receiveMaildir(outbox::Store& store, xCryptoUtils& context, const std::string& maildir, const std::string& dir,
                    const receive::ReceiveOptions& options) {
  std::vector<mail::MaildirEntry> entries;
  std::string why;
  if (!mail::unreadMessages(maildir, entries, why))
    return fail("receive: --maildir " + shown(maildir) + ": " + shown(why)) == kSuccess;
  bool all = true;
  for (const mail::MaildirEntry& e : entries) {
    if (!e.message.error.empty()) {
      all = fail("receive: " + shown(e.path) + ": the message cannot be read (left unread): " +
                 shown(e.message.error)) == kSuccess && all;
      continue;
    }
    bool none = false;
    if (!receiveMessage(store, context, e.message, e.path, dir, options, none)) {
      all = false;
      continue;
    }
    if (none) {
      say("receive: " + shown(e.path) + ": carries no envelope nor annulment notice (left unread)");
      continue;
    }
    if (!mail::markRead(e, why)) all = fail("receive: " + shown(e.path) + ": received, not marked read: " + shown(why)) == kSuccess && all;
  }
  return all;
}

}  // namespace

int runReceive(Invocation& inv) {
  const auto outputDir = inv.option("--output-dir");
  const auto storeOption = inv.option("--store");
  const auto schemas = inv.option("--schemas");
  const auto ca = inv.option("--ca");
  const auto maildir = inv.option("--maildir");
  receive::ReceiveOptions options;
  for (std::optional<std::string> r; (r = inv.option("--reject"));) {
    std::string why;
    if (auto rejection = receive::parseRejection(*r, &why))
      options.rejections.push_back(std::move(*rejection));
    else
      inv.setUsageError("--reject: " + why);
  }
  const std::vector<std::string> files = inv.positional();
  if (!inv.usageError() && files.empty() && !maildir)
    inv.setUsageError("receive: name the envelopes received (FILE...) or a Maildir (--maildir DIR)");
  if (inv.usageError()) return kUsage;
  if (schemas) options.schemaDir = *schemas;
  if (ca) options.caFile = *ca;
  const std::string dir = outputDir.value_or(".");
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return fail("receive: no folder " + shown(dir));

  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  const std::shared_ptr<xCryptoUtils> context = processContext();
  if (!context) return kFailure;
  const std::unique_ptr<outbox::Store> store = openReceiveStore(storeOption, "receive");
  if (!store) return kFailure;
  bool all = true;
  for (const auto& file : files) all = receiveOne(*store, *context, file, dir, options) && all;
  if (maildir) all = receiveMaildir(*store, *context, *maildir, dir, options) && all;
  return all ? kSuccess : kFailure;
}

int runReceived(Invocation& inv) {
  const auto from = inv.option("--from");
  const auto date = inv.option("--date");
  const auto storeOption = inv.option("--store");
  const bool json = inv.flag("--json");
  const std::vector<std::string> rest = inv.positional();
  if (!inv.usageError() && !rest.empty()) inv.setUsageError("received takes no FILE");
  if (from && (from->size() != 12 || from->find_first_not_of("0123456789") != std::string::npos))
    inv.setUsageError("--from is a RUC of 12 digits");
  if (date && (date->size() != 10 || (*date)[4] != '-' || (*date)[7] != '-'))
    inv.setUsageError("--date is a day, YYYY-MM-DD");
  if (inv.usageError()) return kUsage;
  const std::unique_ptr<outbox::Store> store = openReceiveStore(storeOption, "received");
  if (!store) return kFailure;
  std::string why;
  const auto cfes = store->receivedCfes(from.value_or(""), date.value_or(""), &why);
  if (!cfes) return fail("received: " + shown(why));
  const std::string out = outbox::receivedListing(*cfes, json);
  return writeOutput(out) ? kSuccess : kFailure;
}

}  // namespace xc::cli
