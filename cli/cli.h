// The command-line tool's shared parts: the command table, global options,
// argument handling, messages and text conversion at the terminal.
//
// A command takes its options (option, flag), then its other arguments
// (positional), and stops when usageError() tells it to: on a wrong command
// line and also when "--help" stood where an option may stand. Every failure
// says why on standard error, in one line beginning "xcrypto: "; results go
// to standard output through writeOutput, which reports a failed write.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/compose.h"
#include "pki/secure.h"

namespace xc::cli {

// Exit statuses.
inline constexpr int kSuccess = 0;  // the library gave a success result
inline constexpr int kFailure = 1;  // the library gave a failure result, or the output could not be written
inline constexpr int kUsage = 2;    // the command line was wrong

// The variable the password comes from when no source is named.
inline constexpr std::string_view kDefaultPasswordVariable = "XCRYPTO_PASSWORD";

struct GlobalOptions {
  std::string edition = "xcrypto";
  std::string cert;          // --cert FILE.pem (else $XCRYPTO_CERT)
  std::string passwordEnv;   // --password-env VAR; empty: XCRYPTO_PASSWORD
  std::string passwordFile;  // --password-file FILE
  bool verbose = false;      // --verbose: every post of a web-service call on standard error
};

// isGlobalOption tells whether `arg` names an option that goes before the
// command (and takes a value).
bool isGlobalOption(std::string_view arg);

// The arguments of one command, the global options already taken out.
class Invocation {
 public:
  Invocation(GlobalOptions global, std::vector<std::string> args) : global(std::move(global)), args_(std::move(args)) {}
  GlobalOptions global;

  // option takes "--name VALUE" out of the arguments; no value when absent.
  // VALUE is the next argument, whatever it is ("--help" too). A missing
  // VALUE is a usage error.
  std::optional<std::string> option(std::string_view name);
  // flag takes "--name" out of the arguments and tells whether it was there.
  bool flag(std::string_view name);
  // subcommand takes out the first argument when it is no option (the
  // ADD of "outbox add FILE"), or gives an empty text.
  std::string subcommand();
  // positional gives the arguments left, once every option was taken. A
  // "--help" (or "-h") left is a request for the command's help; a global
  // option or any other "--option" left is a usage error.
  const std::vector<std::string>& positional();
  // usageError tells whether the command must stop: the arguments were wrong
  // (usageText says how) or help was asked for (helpWanted).
  bool usageError() const { return !usage_.empty() || help_; }
  bool helpWanted() const { return help_; }
  const std::string& usageText() const { return usage_; }
  void setUsageError(std::string text) {
    if (usage_.empty()) usage_ = std::move(text);
  }
  // setHelp gives the help the command asked for shows in place of the
  // command's own (that of one of its subcommands); help gives it, or an
  // empty text.
  void setHelp(std::string text) { helpText_ = std::move(text); }
  const std::string& help() const { return helpText_; }

  // password gives the password from --password-file (its first line), from
  // the variable --password-env names, or from XCRYPTO_PASSWORD (empty when
  // that one is unset: the key file is then opened by the base-name rule).
  // A named source that cannot be read (a missing file, a folder, an unset
  // variable) gives no value and is a usage error, never an empty password.
  std::optional<SecretText> password();
  // certificate gives --cert or $XCRYPTO_CERT, or an empty text.
  std::string certificate() const;

 private:
  std::vector<std::string> args_;
  std::string usage_;
  std::string helpText_;
  bool help_ = false;
};

// shown gives a file name or other outside text fit for a message: control
// characters (C0, DEL, and C1 written in UTF-8) become "\xNN" or "\u00NN".
std::string shown(std::string_view text);

// say writes "xcrypto: " and the message, one line, to standard error.
void say(std::string_view message);

// fail says the message and gives kFailure.
int fail(std::string_view message);

// signingFailureReason gives ": " and the toolkit's text of why the last
// signing failed, or an empty text when none is known.
std::string signingFailureReason();

// readInput gives the bytes of FILE, or of standard input when `file` is
// empty or "-", within the document bound; no value when it cannot be read
// (after a message that says why).
std::optional<std::string> readInput(const std::string& file);

// inputName gives the name of the input for messages: FILE, or "standard input".
std::string inputName(const std::string& file);

// xmlTextAsUtf8 gives an input read as XML text, converted once to UTF-8:
// UTF-8 as it stands (a byte-order mark dropped); ISO-8859-1 (Windows-1252
// without a character of its own, US-ASCII) when its XML declaration says so,
// or when it is not valid UTF-8 and declares nothing, converted, with its
// declaration then saying encoding="UTF-8". It gives no value, after a
// message that begins with `command` and names the input, for UTF-16 or
// UTF-32 text, another declared encoding, or bytes that do not follow the
// declared one.
std::optional<std::string> xmlTextAsUtf8(std::string_view bytes, const std::string& file, std::string_view command);

// signerText gives an input read as XML text (xmlTextAsUtf8) in the Latin-1
// the signer takes, converted once; no value, after a message that begins
// with `command`, names the input and the offset of the first byte or
// character that cannot be read or converted (a character outside Latin-1),
// for what xmlTextAsUtf8 refuses and for such a character.
std::optional<std::string> signerText(std::string_view bytes, const std::string& file, std::string_view command);

// declaresSingleByte tells whether a text's XML declaration names
// ISO-8859-1 or Windows-1252 (one of the names xmlTextAsUtf8 reads).
bool declaresSingleByte(std::string_view text);

// latin1Text gives UTF-8 text in Latin-1 (the library's document text); no
// value, after a message naming the first character outside Latin-1 and what
// cannot carry it (`carrier`).
std::optional<std::string> latin1Text(std::string_view utf8, const std::string& file, std::string_view command,
                                      std::string_view carrier);

// readSoapPayload reads FILE (or standard input) as the payload of a DGI
// action, as SignSoap takes it: XML text (xmlTextAsUtf8) in UTF-8 for the
// escaped actions (sobre, reporte, estado), in Latin-1 without its XML
// declaration for the queries, put in canonical form
// (canonicalSoapPayload) so that DGI's verifier digests what is signed. It
// gives no value after a message that says why (`command` first).
std::optional<std::string> readSoapPayload(const std::string& file, std::string_view action, std::string_view command);

// sayFromLibrary shows a message of the layer (Latin-1) on standard error
// as say does, without a "xcrypto: " of its own; libraryMessages counts those
// shown so far, for a command to tell whether the layer has said why.
void sayFromLibrary(std::string_view latin1);
size_t libraryMessages();

// writeOutput writes bytes to standard output unchanged and flushes them. It
// gives false, after a message, when they could not all be written.
bool writeOutput(std::string_view bytes);

// toLatin1 converts a UTF-8 argument to the library's Latin-1 text; toUtf8
// converts the library's Latin-1 text for the terminal.
std::string toLatin1(std::string_view utf8);
std::string toUtf8(std::string_view latin1);

// openContext opens the crypto context from --cert and the password. It
// gives false when it cannot: after a usage error (no certificate named, a
// password source that cannot be read), after a message when the
// certificate file cannot be read, or after the library's message.
bool openContext(Invocation& inv);

struct Command {
  std::string_view name;
  std::string_view usage;    // the synopsis after "xcrypto "
  std::string_view summary;  // one line
  std::string_view help;     // further lines for "xcrypto COMMAND --help"
  int (*run)(Invocation&);
};

// The commands, each defined beside its kind of work.
// mailRecipients gives the addresses `to` (each of the form local@domain),
// or when there is none those DGI's consultation service gives for the RUC
// (ruc-mail; it opens the crypto context). False after a message naming
// `command`.
bool mailRecipients(Invocation& inv, const std::vector<std::string>& to, const std::string& ruc,
                    std::vector<std::string>& out, std::string_view command);

int runMakecert(Invocation&);
int runContext(Invocation&);
int runSign(Invocation&);
int runSoap(Invocation&);
int runTriple(Invocation&);
int runAdenda(Invocation&);
int runDigest(Invocation&);
int runHash(Invocation&);
int runQr(Invocation&);
int runCompose(Invocation&);
// runIssue issues invoices through the outbox (cmd_issue.cpp).
int runIssue(Invocation&);
int runPrint(Invocation&);
int runVerify(Invocation&);
int runValidate(Invocation&);
int runEnvelope(Invocation&);
int runReport(Invocation&);
int runCall(Invocation&);
int runQuery(Invocation&);
int runCot(Invocation&);
int runInbox(Invocation&);
int runHayws(Invocation&);
int runOutbox(Invocation&);
int runMail(Invocation&);
int runReceive(Invocation&);
int runReceived(Invocation&);
int runTestingProof(Invocation&);
int runDeliver(Invocation&);
// outboxHelp gives the help of "xcrypto outbox --help": the store, then each
// subcommand's synopsis and help, from the outbox's table of subcommands.
std::string outboxHelp();
// runCae keeps DGI's CAEs in the outbox's store (cae add) and lists them
// (cae list), in cmd_outbox.cpp beside the outbox's commands.
int runCae(Invocation&);
// caeHelp gives the help of "xcrypto cae --help".
std::string caeHelp();

// ComposeNumbers gives compose the numbers of invoices that hold none, from
// the store's CAEs (cmd_issue.cpp), when --store or XCRYPTO_STORE names a
// store; take gives no value, with `why`, when no number can be taken, and
// annul records annulled a number taken for an invoice then refused.
class ComposeNumbers {
 public:
  explicit ComposeNumbers(const std::optional<std::string>& storeOption);
  ~ComposeNumbers();
  bool active() const;
  std::optional<compose::Numbering> take(const compose::Invoice& invoice, const std::string& name, std::string& why);
  void annul(const compose::Invoice& invoice, const compose::Numbering& numbering, const std::string& reason);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// observePosts makes every post of the web-service bridge say its URL, SOAP
// action and HTTP status (or transport failure) on standard error (--verbose).
void observePosts();

}  // namespace xc::cli
