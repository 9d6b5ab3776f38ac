// The command-line tool's shared parts: the command table, global options,
// argument handling and text conversion at the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pki/secure.h"

namespace xc::cli {

// Exit statuses.
inline constexpr int kSuccess = 0;  // the library gave a success result
inline constexpr int kFailure = 1;  // the library gave a failure result
inline constexpr int kUsage = 2;    // the command line was wrong

struct GlobalOptions {
  std::string edition = "xcrypto";
  std::string cert;                                // --cert FILE.pem (else $XCRYPTO_CERT)
  std::string passwordEnv = "XCRYPTO_PASSWORD";    // --password-env VAR
  std::string passwordFile;                        // --password-file FILE
};

// The arguments of one command, global options already taken out.
class Invocation {
 public:
  Invocation(GlobalOptions global, std::vector<std::string> args) : global(std::move(global)), args_(std::move(args)) {}
  GlobalOptions global;

  // option takes "--name VALUE" out of the arguments; no value when absent.
  // A missing VALUE is a usage error (see usageError()).
  std::optional<std::string> option(std::string_view name);
  // flag takes "--name" out of the arguments and tells whether it was there.
  bool flag(std::string_view name);
  // positional gives the arguments left, once every option was taken; any
  // leftover "--option" is a usage error.
  const std::vector<std::string>& positional();
  // usageError tells whether the arguments were wrong; usageText says how.
  bool usageError() const { return !usage_.empty(); }
  const std::string& usageText() const { return usage_; }
  void setUsageError(std::string text) {
    if (usage_.empty()) usage_ = std::move(text);
  }

  // password gives the password from --password-file or the variable named
  // by --password-env; empty when neither holds one.
  SecretText password() const;
  // certificate gives --cert or $XCRYPTO_CERT, or an empty text.
  std::string certificate() const;

 private:
  std::vector<std::string> args_;
  std::string usage_;
};

// readInput gives the bytes of FILE, or of standard input when `file` is
// empty or "-"; no value when it cannot be read (a message says why).
std::optional<std::string> readInput(const std::string& file);

// writeOutput writes bytes to standard output unchanged.
void writeOutput(std::string_view bytes);

// toLatin1 converts a UTF-8 argument to the library's Latin-1 text; toUtf8
// converts the library's Latin-1 text for the terminal.
std::string toLatin1(std::string_view utf8);
std::string toUtf8(std::string_view latin1);

// openContext opens the crypto context from --cert and the password; false
// (after the library's message, or a usage note) when it cannot.
bool openContext(Invocation& inv);

struct Command {
  std::string_view name;
  std::string_view usage;    // the synopsis after "xcrypto "
  std::string_view summary;  // one line
  std::string_view help;     // further lines for "xcrypto COMMAND --help"
  int (*run)(Invocation&);
};

// The commands, each defined beside its kind of work.
int runMakecert(Invocation&);
int runContext(Invocation&);
int runSign(Invocation&);
int runSoap(Invocation&);
int runTriple(Invocation&);
int runAdenda(Invocation&);
int runDigest(Invocation&);
int runHash(Invocation&);
int runQr(Invocation&);
int runVerify(Invocation&);

}  // namespace xc::cli
