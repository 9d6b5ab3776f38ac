// The commands of envelopes received from other companies: receive (judge,
// keep, answer) and received (the CFEs kept and their states).
#include <filesystem>

#include "cli/cli.h"
#include "mail/mail.h"
#include "outbox/received.h"
#include "outbox/store.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "receive/receive.h"
#include "signing/context.h"

namespace xc::cli {
namespace {

// Shared by the three commands of this file: without --store, an empty text goes to storeUrl,
// which chooses the store's address. On failure the reason is told under the command's name and
// the result is null, which the callers turn into kFailure.
std::unique_ptr<outbox::Store> openReceiveStore(const std::optional<std::string>& store, std::string_view command) {
  std::string why;
  std::unique_ptr<outbox::Store> out = outbox::openStore(outbox::storeUrl(store.value_or("")), &why);
  if (!out) say(std::string(command) + ": " + shown(why));
  return out;
}

// Goes by position, not by parsing: the name must begin within the first 512 bytes, where a root
// element stands. Found at byte 40 it makes a notice; found first at byte 600, deep in some other
// document's content, it does not.
bool isAnnulmentNotice(std::string_view text) {
  const std::size_t at = text.find("CFEs_Anulados_x_RechazoDGI");
  return at != std::string_view::npos && at < 512;
}

// isPartyAnswer tells whether a text is a receiver's answer to one of our
// envelopes: its root element ACKSobre or ACKCFE.
bool isPartyAnswer(std::string_view text) {
  // substr stops at the end of a shorter text, so an empty text gives an empty head and the answer
  // is false.
  const std::string_view head = text.substr(0, 512);
  // The forms with a colon match a root written with a namespace prefix, such as <ns0:ACKSobre.
  for (std::string_view root : {"<ACKSobre", "<ACKCFE", ":ACKSobre", ":ACKCFE"})
    if (const std::size_t at = head.find(root); at != std::string_view::npos) {
      // Steps back to the '<' that opens the tag. In "<ns0:ACKSobre>" the match is at 4 and lt is
      // 0; for "<ACKSobre" both are the same place. A blank or '>' must follow within the head, so
      // a name in plain text with no tag before it does not count.
      const std::size_t lt = head.rfind('<', at);
      if (lt != std::string_view::npos && head.substr(lt).find_first_of(" >") != std::string_view::npos) return true;
    }
  return false;
}

// receiveText receives one envelope or annulment notice, `file` naming it in
// messages and `name` its file name: its answers written into `dir`, one
// line on standard output. False after a message.
bool receiveText(outbox::Store& store, xCryptoUtils& context, const std::optional<std::string>& bytes,
                 const std::string& file, const std::string& name, const std::string& dir,
                 const receive::ReceiveOptions& options) {
  // `bytes` must hold a value, as it is read here without a test. Answers to our own envelopes are
  // taken first and end in this branch: they update the sent side of the store, and nothing is
  // written into `dir`.
  if (isPartyAnswer(*bytes)) {
    const outbox::SentAnswerOutcome a = outbox::applySentAnswer(store, context, *bytes, options.caFile);
    // fail tells the message and gives an exit code; comparing it with kSuccess turns that code
    // into the false this function owes its caller. The same form is used down to sendOne.
    if (!a.ok()) return fail("receive: " + shown(file) + ": answer refused: " + shown(a.why)) == kSuccess;
    const auto& p = a.answer;
    std::string line = shown(file) + ": " + (p.isSobre ? "ACKSobre" : "ACKCFE") + " of " + p.rucReceptor +
                       " to our envelope " + p.idemisor + ": ";
    if (p.isSobre) {
      line += p.sobre.estado;
      for (const auto& r : p.sobre.reasons) line += " " + r.code;
    } else {
      std::size_t accepted = 0;
      // AE alone counts as accepted; a CFE in another state is listed below with its reason codes.
      // With three CFEs, one of them not AE, the line reads "2 of 3 CFEs accepted; 101:A:7" and
      // then that CFE's codes.
      for (const auto& c : p.cfe.cfes) accepted += c.estado == "AE" ? 1 : 0;
      line += std::to_string(accepted) + " of " + std::to_string(p.cfe.cfes.size()) + " CFEs accepted";
      for (const auto& c : p.cfe.cfes)
        if (c.estado != "AE") {
          line += "; " + shown(c.tipo) + ":" + shown(c.serie) + ":" + shown(c.nro);
          for (const auto& r : c.reasons) line += " " + r.code;
        }
    }
    // An answer to an envelope we have no record of is told on the line but is not a failure: the
    // result depends on the output alone.
    if (!a.known) line += " (no envelope of that number was sent: nothing recorded)";
    return writeOutput(line + "\n");
  }
  // CFEs the notice names but the store does not hold are counted as "not kept" and do not make
  // the command fail.
  if (isAnnulmentNotice(*bytes)) {
    const outbox::AnnulOutcome a = outbox::applyAnnulment(store, context, *bytes, options.caFile);
    if (!a.ok()) return fail("receive: " + shown(file) + ": annulment notice refused: " + shown(a.why)) == kSuccess;
    return writeOutput(shown(file) + ": annulment notice of " + a.notice.rucEmisor + ": " + std::to_string(a.annulled) +
                       " annulled, " + std::to_string(a.unknown) + " not kept\n");
  }
  const outbox::ReceiveOutcome o = outbox::receiveEnvelope(store, context, *bytes, name, options);
  if (!o.ok()) return fail("receive: " + shown(file) + ": " + shown(o.why)) == kSuccess;
  // Index 0 names the ACKSobre and index 1 the ACKCFE. Both are read below even when there is no
  // ACKCFE, so the list must have two entries in that case too.
  const std::vector<std::string> names = outbox::answerFileNames(o);
  std::string why;
  const std::string sobrePath = (std::filesystem::path(dir) / names[0]).string();
  const std::string cfePath = (std::filesystem::path(dir) / names[1]).string();
  // The ACKCFE is written only when there is one, and after the ACKSobre. If either write fails,
  // the function returns before markAnswered, so the store does not record as answered an envelope
  // whose files are incomplete.
  if (!platform::writeFileAtomic(sobrePath, o.ackSobre, &why) ||
      (!o.ackCfe.empty() && !platform::writeFileAtomic(cfePath, o.ackCfe, &why)))
    return fail("receive: " + shown(file) + ": the answers cannot be written: " + shown(why)) == kSuccess;
  // Must stay after both writes: recorded earlier, a process ending in between would leave an
  // envelope marked answered with no answer in the folder.
  if (!store.markAnswered(o.id, &why))
    return fail("receive: " + shown(file) + ": answered, but the store cannot record it: " + shown(why)) == kSuccess;
  const auto& j = o.judgement;
  // A dash stands for an identifier the judgement could not give, so an envelope rejected for its
  // form still gets its line.
  std::string line = shown(file) + ": envelope " + (j.idemisor.empty() ? "-" : shown(j.idemisor)) + " of " +
                     (j.rucEmisor.empty() ? "-" : shown(j.rucEmisor)) + (j.received ? ": received" : ": rejected");
  for (const auto& r : j.reasons) line += " " + r.code + " (" + shown(r.detail.empty() ? r.gloss : r.detail) + ")";
  // CFEs are counted only for an envelope received; a rejected one shows its own reasons alone.
  // Both cases return true once the line is written, since a rejection is a completed answer and
  // not a failure of the command.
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
  // The second path appears only when an ACKCFE was written, so the paths listed are those of
  // files this call produced.
  line += "\n  " + sobrePath + (o.ackCfe.empty() ? "" : "\n  " + cfePath) + "\n";
  return writeOutput(line);
}


// isMessage tells whether a file's bytes are an e-mail message rather than
// XML: its first line is a header field ("Name: value").
bool isMessage(std::string_view text) {
  // A byte order mark means a text file, here XML, and settles the question before the header
  // test.
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  const std::size_t colon = text.find(':');
  // An empty text has no colon and ends here, which is what allows text[0] to be read at the end.
  if (colon == 0 || colon == std::string_view::npos || colon > 76) return false;
  for (std::size_t k = 0; k < colon; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    // A blank, a control character or a byte outside ASCII before the colon rules out a header
    // name. Line ends are among them, so the colon has to be on the first line. "Received: from"
    // passes with its colon at 8; "<?xml version=" fails at the blank.
    if (c <= ' ' || c > '~') return false;
  }
  // Needed for XML with a prefixed root and no declaration: in "<ns0:EnvioCFE" the characters
  // before the colon are all printable, and the '<' alone tells it from a header.
  return text[0] != '<';
}

// isForReceive tells whether an attachment is one receive takes: an envelope
// between companies or an annulment notice (not an answer to our own).
bool isForReceive(std::string_view text) {
  const std::string_view head = text.substr(0, 1024);
  // Answers to envelopes we sent are taken as well, through isPartyAnswer; receiveText then sends
  // each kind to its own branch.
  return head.find("EnvioCFE_entreEmpresas") != std::string_view::npos || isAnnulmentNotice(text) ||
         isPartyAnswer(text);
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
    // An unnamed attachment is numbered by its place among all attachments, skipped ones included:
    // the third becomes attachment-3.xml even if it is the first one taken. For a named one,
    // folders in the sender's text are dropped, so "a/b.xml" gives "b.xml".
    const std::string name = a.name.empty() ? "attachment-" + std::to_string(k + 1) + ".xml"
                                            : std::filesystem::path(a.name).filename().string();
    // The call stands left of && so that it runs even after an earlier attachment failed; the
    // other way round, the first failure would skip the rest.
    all = receiveText(store, context, a.content, file + " (" + name + ")", name, dir, options) && all;
  }
  // With nothing taken the result is still true, so callers have to look at `none` as well.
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
  // For a file named on the command line, carrying nothing to receive is a failure;
  // receiveMaildir, which may meet unrelated mail, tells it and goes on without failing.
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
  // One bad message does not stop the others: each failure clears `all` and the loop goes on.
  for (const mail::MaildirEntry& e : entries) {
    if (!e.message.error.empty()) {
      all = fail("receive: " + shown(e.path) + ": the message cannot be read (left unread): " +
                 shown(e.message.error)) == kSuccess && all;
      continue;
    }
    bool none = false;
    // The message is the unit: if one of two attachments fails, it stays unread and the next run
    // takes both again.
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


// --- The sending side: envelopes to other companies ------------------------------------------

// coverText gives the text of the first element of that name (the cover's,
// which comes first), or empty.
std::string coverText(std::string_view text, std::string_view name) {
  // Looks for the exact tag, with no prefix or attributes, and copies up to the next '<' without
  // trimming or undoing references. For "<RUCEmisor>" at 0 followed by 12 digits, from is 11 and
  // end is 23. A text that ends before another '<' gives empty.
  const std::string open = "<" + std::string(name) + ">";
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + open.size();
  const std::size_t end = text.find('<', from);
  return end == std::string_view::npos ? std::string() : std::string(text.substr(from, end - from));
}

// sendOne completes, checks, keeps and sends one envelope to the receiver
// `ruc`: its number the next of our counter for that receiver. One line on
// standard output; false after a message.
bool sendOne(outbox::Store& store, const std::string& file, const std::string& ruc,
             const std::vector<std::string>& recipients, const std::optional<std::string>& outputDir,
             const receive::ReceiveOptions& check) {
  auto bytes = readInput(file);
  if (!bytes) return false;
  const std::string us = coverText(*bytes, "RUCEmisor");
  const std::string to = coverText(*bytes, "RutReceptor");
  // Checked before use because this value selects the counter and becomes part of the file name. A
  // missing element gives an empty text and fails on its size.
  if (us.size() != 12 || us.find_first_not_of("0123456789") != std::string::npos)
    return fail("deliver: " + shown(file) + ": not an envelope between companies (no RUCEmisor in its cover)") == kSuccess;
  // Compared before a number is taken, so a file meant for another receiver does not use one up.
  if (to != ruc)
    return fail("deliver: " + shown(file) + ": the envelope is addressed to " + shown(to.empty() ? "no RUC" : to) +
                ", not to " + ruc) == kSuccess;
  std::string why;
  // From here on nothing in this function gives the number back, so a later refusal leaves a gap
  // in the sequence. A check that does not need the number belongs above this line.
  const auto idemisor = store.takeExchangeIdemisor(us, ruc, &why);
  if (!idemisor) return fail("deliver: " + shown(file) + ": " + shown(why)) == kSuccess;
  const std::time_t at = platform::now();
  const receive::CompletedEnvelope done = receive::completeEnvelope(*bytes, *idemisor, at, check.schemaDir);
  if (!done.ok()) return fail("deliver: " + shown(file) + ": " + shown(done.why)) == kSuccess;
  if (!done.validated) return fail("deliver: " + shown(file) + ": DGI's schemas are needed (--schemas DIR or XCRYPTO_SCHEMA_DIR)") == kSuccess;
  // Judged as its receiver will judge it: what it would refuse does not leave.
  receive::ReceiveOptions judging = check;
  // The same instant completes and judges the envelope, so its date is not compared with a later
  // reading of the clock.
  judging.now = at;
  const receive::EnvelopeJudgement j = receive::judgeEnvelope(done.text, ruc, judging);
  std::string refused;
  for (const auto& r : j.reasons) refused += " " + r.code + " (" + r.detail + ")";
  for (const auto& c : j.cfes)
    for (const auto& r : c.reasons)
      refused += " " + std::to_string(c.tipo) + ":" + c.serie + ":" + std::to_string(c.nro) + " " + r.code + " (" + r.detail + ")";
  // Stricter than reception: a reason against one CFE holds back the whole envelope, even when the
  // envelope itself would be received.
  if (!j.received || !refused.empty())
    return fail("deliver: " + shown(file) + ": its receiver would refuse it:" + shown(refused)) == kSuccess;

  outbox::SentEnvelope sent;
  sent.rucEmisor = us;
  sent.rucReceptor = ruc;
  sent.idemisor = *idemisor;
  // Named by the day of its Fecha (YYYY-MM-DDThh:mm:ss-03:00, as completed).
  std::string day;
  // Takes the day from the judged envelope rather than from the clock, so name and content agree:
  // the first 10 characters, YYYY-MM-DD, become YYYYMMDD.
  for (char c : j.fecha.substr(0, 10))
    if (c != '-') day.push_back(c);
  sent.fileName = "Sob_" + us + "_" + day + "_" + std::to_string(*idemisor) + ".xml";
  for (const std::string& r : recipients) sent.sentTo += (sent.sentTo.empty() ? "" : " ") + r;
  sent.state = "unsent";
  sent.bytes = done.text;
  for (const auto& c : j.cfes) sent.cfes.push_back({c.ordinal, c.tipo, c.serie, c.nro, "sent", ""});
  // Kept before it leaves: a process that ends between leaves it "unsent",
  // its number never given again.
  const auto id = store.keepSent(sent, &why);
  if (!id) return fail("deliver: " + shown(file) + ": the store cannot keep it: " + shown(why)) == kSuccess;
  // The copy is written after the envelope is kept and before it is mailed. If it cannot be
  // written, the function stops with the envelope kept as "unsent" and no mail sent.
  if (outputDir && !platform::writeFileAtomic((std::filesystem::path(*outputDir) / sent.fileName).string(), done.text, &why))
    return fail("deliver: " + shown(file) + ": " + shown(why)) == kSuccess;
  mail::Message message;
  message.to = recipients;
  message.subject = sent.fileName;
  message.attachments = {{sent.fileName, done.text, "application/xml"}};
  const mail::SendResult result = mail::sendMessage(message);
  if (!result.sent)
    return fail("deliver: " + shown(file) + ": envelope " + std::to_string(*idemisor) + " kept unsent: " +
                shown(result.why)) == kSuccess;
  // The update carries the envelope's new state and no CFE entries; those were stored by keepSent
  // with their state already "sent".
  outbox::SentEnvelope state = sent;
  state.state = "sent";
  state.cfes.clear();
  // Both an error and a false result count as failure here. The mail has already left by then, so
  // the message says so.
  if (const auto kept = store.recordSentAnswer(state, &why); !kept || !*kept)
    return fail("deliver: " + shown(file) + ": sent, but the store cannot record it: " + shown(why)) == kSuccess;
  return writeOutput(shown(file) + ": envelope " + std::to_string(*idemisor) + " of " + us + " to " + ruc + " (" +
                     sent.fileName + ", " + std::to_string(j.cfes.size()) + " CFEs) sent to " + sent.sentTo + "\n");
}

}  // namespace

int runReceive(Invocation& inv) {
  const auto outputDir = inv.option("--output-dir");
  const auto storeOption = inv.option("--store");
  const auto schemas = inv.option("--schemas");
  const auto ca = inv.option("--ca");
  const auto maildir = inv.option("--maildir");
  receive::ReceiveOptions options;
  // --reject may be repeated: each turn takes the next one until none is left. One that cannot be
  // parsed becomes a usage error, so the command ends before receiving anything.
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
  // Tested before the store is opened, so a wrong folder cannot leave envelopes kept with nowhere
  // to write their answers. With the error code, a failed lookup gives false instead of an
  // exception.
  if (!std::filesystem::is_directory(dir, ec)) return fail("receive: no folder " + shown(dir));

  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  const std::shared_ptr<xCryptoUtils> context = processContext();
  if (!context) return kFailure;
  const std::unique_ptr<outbox::Store> store = openReceiveStore(storeOption, "receive");
  if (!store) return kFailure;
  bool all = true;
  // Each file is tried even after one fails, and the Maildir follows the files; a single failure
  // makes the exit code kFailure.
  for (const auto& file : files) all = receiveOne(*store, *context, file, dir, options) && all;
  if (maildir) all = receiveMaildir(*store, *context, *maildir, dir, options) && all;
  return all ? kSuccess : kFailure;
}

// Reads the store without opening the signing context. The RUC of --from is the sender for
// received CFEs and, with --sent, the receiver; an option not given reaches the store as an empty
// text.
int runReceived(Invocation& inv) {
  const auto from = inv.option("--from");
  const auto date = inv.option("--date");
  const auto storeOption = inv.option("--store");
  const bool json = inv.flag("--json");
  const bool sent = inv.flag("--sent");
  const std::vector<std::string> rest = inv.positional();
  if (!inv.usageError() && !rest.empty()) inv.setUsageError("received takes no FILE");
  if (sent && (date || json)) inv.setUsageError("--sent lists by receiver alone (--from RUC), in text");
  if (from && (from->size() != 12 || from->find_first_not_of("0123456789") != std::string::npos))
    inv.setUsageError("--from is a RUC of 12 digits");
  // The size is tested first, which makes the reads at positions 4 and 7 valid.
  if (date && (date->size() != 10 || (*date)[4] != '-' || (*date)[7] != '-'))
    inv.setUsageError("--date is a day, YYYY-MM-DD");
  if (inv.usageError()) return kUsage;
  const std::unique_ptr<outbox::Store> store = openReceiveStore(storeOption, "received");
  if (!store) return kFailure;
  std::string why;
  if (sent) {
    const auto envelopes = store->sentEnvelopes(from.value_or(""), &why);
    if (!envelopes) return fail("received: " + shown(why));
    return writeOutput(outbox::sentListing(*envelopes)) ? kSuccess : kFailure;
  }
  const auto cfes = store->receivedCfes(from.value_or(""), date.value_or(""), &why);
  if (!cfes) return fail("received: " + shown(why));
  const std::string out = outbox::receivedListing(*cfes, json);
  return writeOutput(out) ? kSuccess : kFailure;
}

}  // namespace xc::cli

namespace xc::cli {

int runDeliver(Invocation& inv) {
  std::vector<std::string> to;
  while (auto address = inv.option("--to")) to.push_back(*address);
  const auto storeOption = inv.option("--store");
  const auto schemas = inv.option("--schemas");
  const auto ca = inv.option("--ca");
  const auto outputDir = inv.option("--output-dir");
  std::vector<std::string> args = inv.positional();
  if (!inv.usageError() && args.size() < 2) inv.setUsageError("deliver: name the receiver's RUC and the envelopes (RUC FILE...)");
  // args[0] exists here because the count was checked just above and a shortage is already a usage
  // error.
  if (!inv.usageError() && (args[0].size() != 12 || args[0].find_first_not_of("0123456789") != std::string::npos))
    inv.setUsageError("deliver: the receiver is a RUC of 12 digits, not " + shown(args[0]));
  if (inv.usageError()) return kUsage;
  const std::string ruc = args[0];
  args.erase(args.begin());
  receive::ReceiveOptions check;
  // Without --schemas the folder comes from the process settings; sendOne refuses to send an
  // envelope that was not validated.
  check.schemaDir = schemas ? *schemas : platform::snapshotSettings().schemaDir;
  if (ca) check.caFile = *ca;
  std::error_code ec;
  if (outputDir && !std::filesystem::is_directory(*outputDir, ec)) return fail("deliver: no folder " + shown(*outputDir));
  std::vector<std::string> recipients;
  // Recipients are settled once, before the store is opened, and the same list serves all the
  // files.
  if (!mailRecipients(inv, to, ruc, recipients, "deliver")) return inv.usageError() ? kUsage : kFailure;
  const std::unique_ptr<outbox::Store> store = openReceiveStore(storeOption, "deliver");
  if (!store) return kFailure;
  bool all = true;
  // Files go in the order given, each taking its own number, and a failure does not stop those
  // after it.
  for (const auto& file : args) all = sendOne(*store, file, ruc, recipients, outputDir, check) && all;
  return all ? kSuccess : kFailure;
}

}  // namespace xc::cli
