// The mail command: envelopes, answers and annulment notices sent to another
// company by e-mail, and the XML files of received messages taken out of a
// Maildir.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/cli.h"
#include "mail/mail.h"
#include "platform/files.h"
#include "services/queries.h"

namespace xc::cli {
namespace {

namespace fs = std::filesystem;

// addressesOf gives the addresses of DGI's answer to ruc-mail: one, or
// several parted by commas, semicolons or white space.
std::vector<std::string> addressesOf(std::string_view answer) {
  std::vector<std::string> out;
  std::string current;
  // Runs one step past the end and reads a space there, so that the last address is closed like
  // the others. Empty pieces are dropped: in "a; b" the semicolon closes "a", the space after it
  // adds nothing, and the added space closes "b".
  for (size_t i = 0; i <= answer.size(); ++i) {
    const char c = i < answer.size() ? answer[i] : ' ';
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return out;
}

}  // namespace

// Addresses given in `to` win, and `ruc` is looked up only when there are none. `out` should come
// in empty, since one path replaces it and the other appends. On false a message or a usage error
// has been left, and the caller asks inv.usageError() to choose its exit code.
bool mailRecipients(Invocation& inv, const std::vector<std::string>& to, const std::string& ruc,
                    std::vector<std::string>& out, std::string_view command) {
  if (!to.empty()) {
    for (const std::string& address : to) {
      // One bad address refuses the whole list, before anything is sent. In DGI's answer, below,
      // pieces that are no address are skipped instead.
      if (!mail::isAddress(address)) {
        say(std::string(command) + ": " + shown(address) + " is not an address of the form local@domain");
        return false;
      }
    }
    out = to;
    return true;
  }
  if (!openContext(inv)) return false;
  const std::string answer = toUtf8(xRutMail(toLatin1(ruc)));
  for (const std::string& address : addressesOf(answer))
    if (mail::isAddress(address)) out.push_back(address);
  if (out.empty()) {
    say(std::string(command) + ": DGI gives no e-mail address for the RUC " + shown(ruc) +
        (answer.empty() ? "" : " (its answer: " + shown(answer.substr(0, 200)) + ")"));
    return false;
  }
  return true;
}

namespace {

int mailSend(Invocation& inv) {
  // --to may be repeated; each call gives the next one.
  std::vector<std::string> to;
  while (auto address = inv.option("--to")) to.push_back(*address);
  const std::string ruc = inv.option("--to-ruc").value_or("");
  const auto subject = inv.option("--subject");
  const auto& files = inv.positional();
  if (to.empty() && ruc.empty()) inv.setUsageError("mail send needs --to ADDR or --to-ruc RUC");
  if (!to.empty() && !ruc.empty()) inv.setUsageError("give --to or --to-ruc, not both");
  if (files.empty()) inv.setUsageError("mail send needs a FILE");
  if (inv.usageError()) return kUsage;
  std::vector<std::string> recipients;
  if (!mailRecipients(inv, to, ruc, recipients, "mail send")) return inv.usageError() ? kUsage : kFailure;

  // One file a message, as DGI has envelopes and answers travel.
  int status = kSuccess;
  for (const std::string& file : files) {
    auto content = readInput(file);
    if (!content) {
      status = kFailure;
      continue;
    }
    mail::Message message;
    message.to = recipients;
    // Only the last part of the path goes out, as the attachment's name and as the subject when
    // none is given: "out/CFE_1.xml" is sent as "CFE_1.xml".
    const std::string name = fs::path(file).filename().string();
    message.subject = subject ? *subject : name;
    message.attachments = {{name, std::move(*content), "application/xml"}};
    const mail::SendResult sent = mail::sendMessage(message);
    // A failed message does not stop the others; the exit status remembers it.
    if (!sent.sent) {
      say("mail send: " + shown(file) + ": " + shown(sent.why));
      status = kFailure;
      continue;
    }
    std::string line = "sent " + name + " to";
    for (const std::string& r : recipients) line += " " + r;
    if (!writeOutput(line + "\n")) return kFailure;
  }
  return status;
}

// freePath gives DIR/NAME, or DIR/STEM-N.EXT when that is taken.
std::string freePath(const fs::path& dir, const std::string& name) {
  const fs::path plain = dir / name;
  std::error_code ec;
  // With an error code passed, exists() gives false when it cannot tell, so the path is returned
  // and the write that follows meets the trouble.
  if (!fs::exists(plain, ec)) return plain.string();
  // The number goes before the last extension: when "a.xml" is taken, "a-2.xml" is tried, then
  // "a-3.xml".
  const fs::path p(name);
  for (int n = 2;; ++n) {
    const fs::path numbered = dir / (p.stem().string() + "-" + std::to_string(n) + p.extension().string());
    if (!fs::exists(numbered, ec)) return numbered.string();
  }
}

int mailRead(Invocation& inv) {
  const std::string outputDir = inv.option("--output-dir").value_or(".");
  const auto& args = inv.positional();
  if (args.empty()) inv.setUsageError("mail read needs a MAILDIR");
  if (args.size() > 1) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  std::vector<mail::MaildirEntry> unread;
  std::string why;
  if (!mail::unreadMessages(args[0], unread, why)) return fail("mail read: " + shown(why));
  if (!platform::createDirectories(outputDir)) return fail("mail read: cannot make the folder " + shown(outputDir));
  int status = kSuccess;
  for (const mail::MaildirEntry& entry : unread) {
    const std::string message = fs::path(entry.path).filename().string();
    bool written = true;
    for (size_t i = 0; i < entry.message.attachments.size() && written; ++i) {
      const mail::ReceivedAttachment& a = entry.message.attachments[i];
      // An attachment without a name gets its place in the message, counted from 1: the second
      // becomes "attachment-2.xml". Equal names, within a message or across messages, are parted
      // by freePath.
      const std::string name = a.name.empty() ? "attachment-" + std::to_string(i + 1) + ".xml" : a.name;
      const std::string path = freePath(outputDir, name);
      written = platform::writeFileAtomic(path, a.content, &why);
      if (!written) {
        say("mail read: cannot write " + shown(path) + ": " + shown(why));
        break;
      }
      // Returning here leaves the message unread, as a failed write does. Attachments already
      // written stay in the folder, so the next reading writes them again under numbered names.
      if (!writeOutput(path + "\n")) return kFailure;
    }
    // A message is marked read once what it holds is written: one not
    // written stays unread for the next reading.
    if (!written) {
      status = kFailure;
      continue;
    }
    // A broken message makes the command fail, one without XML files does not. Both still go on to
    // markRead, so they are reported once and not at each reading.
    if (!entry.message.error.empty()) {
      say("mail read: the message " + shown(message) + " is broken: " + shown(entry.message.error));
      status = kFailure;
    } else if (entry.message.attachments.empty()) {
      say("mail read: the message " + shown(message) + " holds no XML file");
    }
    if (!mail::markRead(entry, why)) {
      say("mail read: " + shown(why));
      status = kFailure;
    }
  }
  return status;
}

}  // namespace

int runMail(Invocation& inv) {
  // Called by name, so that the check of the described options reaches each
  // subcommand's options.
  const std::string sub = inv.subcommand();
  if (sub == "send") return mailSend(inv);
  if (sub == "read") return mailRead(inv);
  if (!sub.empty()) inv.setUsageError("unknown mail subcommand " + shown(sub) + " (send or read)");
  else (void)inv.positional();
  // The general message is set only when nothing above has set a usage error, so that an unknown
  // subcommand keeps its own.
  if (!inv.usageError()) inv.setUsageError("mail needs send or read");
  return kUsage;
}

}  // namespace xc::cli
