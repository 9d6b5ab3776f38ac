#include "cli/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "cli/library_internals.h"
#include "pki/convert.h"
#include "platform/files.h"
#include "signing/context.h"
#include "signing/dgi_actions.h"

namespace xc::cli {

bool isGlobalOption(std::string_view arg) {
  return arg == "--edition" || arg == "--cert" || arg == "--password-env" || arg == "--password-file";
}

std::optional<std::string> Invocation::option(std::string_view name) {
  for (size_t i = 0; i < args_.size(); ++i) {
    if (args_[i] != name) continue;
    if (i + 1 >= args_.size()) {
      setUsageError(std::string(name) + " needs a value");
      args_.erase(args_.begin() + static_cast<long>(i));
      return std::nullopt;
    }
    std::string value = args_[i + 1];
    args_.erase(args_.begin() + static_cast<long>(i), args_.begin() + static_cast<long>(i) + 2);
    return value;
  }
  return std::nullopt;
}

bool Invocation::flag(std::string_view name) {
  for (size_t i = 0; i < args_.size(); ++i) {
    if (args_[i] == name) {
      args_.erase(args_.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

std::string Invocation::subcommand() {
  if (args_.empty() || args_.front().starts_with("-")) return {};
  std::string first = std::move(args_.front());
  args_.erase(args_.begin());
  return first;
}

const std::vector<std::string>& Invocation::positional() {
  std::vector<std::string> left;
  for (auto& a : args_) {
    if (a == "--help" || a == "-h") {
      help_ = true;
    } else if (isGlobalOption(a) || a == "--password" || a == "--verbose") {
      setUsageError(a + " goes before the command");
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      setUsageError("unknown option " + shown(a));
    } else {
      left.push_back(std::move(a));
    }
  }
  args_ = std::move(left);
  return args_;
}

std::optional<SecretText> Invocation::password() {
  if (!global.passwordFile.empty() && !global.passwordEnv.empty()) {
    setUsageError("give --password-file or --password-env, not both");
    return std::nullopt;
  }
  if (!global.passwordFile.empty()) {
    std::string why;
    auto content = platform::readCredentialFile(global.passwordFile, &why);
    if (!content) {
      setUsageError("cannot read the password file " + shown(global.passwordFile) + ": " + why);
      return std::nullopt;
    }
    // The password is the first line, without its line end.
    SecretText firstLine(std::string_view(*content).substr(0, content->find_first_of("\r\n")));
    secureWipe(content->data(), content->size());
    return firstLine;
  }
  const std::string variable = global.passwordEnv.empty() ? std::string(kDefaultPasswordVariable) : global.passwordEnv;
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr && !global.passwordEnv.empty()) {
    setUsageError("the variable " + shown(variable) + " that --password-env names is not set");
    return std::nullopt;
  }
  return value != nullptr ? SecretText(value) : SecretText();
}

std::string Invocation::certificate() const {
  if (!global.cert.empty()) return global.cert;
  const char* value = std::getenv("XCRYPTO_CERT");
  return value != nullptr ? std::string(value) : std::string();
}

std::string shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c < 0x20 || c == 0x7F) {
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
      out.append("\\u00").push_back(kHex[next >> 4]);
      out.push_back(kHex[next & 0xF]);
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void say(std::string_view message) { std::cerr << "xcrypto: " << message << std::endl; }

int fail(std::string_view message) {
  say(message);
  return kFailure;
}

std::string signingFailureReason() {
  // The one place where the layer's text of a signing failure joins the
  // tool's messages.
  std::string why = lastSigningError();
  return why.empty() ? std::string() : ": " + shown(toUtf8(why));
}

std::string inputName(const std::string& file) {
  return file.empty() || file == "-" ? std::string("standard input") : shown(file);
}

std::optional<std::string> readInput(const std::string& file) {
  std::string why;
  auto content = file.empty() || file == "-" ? platform::readStandardInput(&why) : platform::readDocumentFile(file, &why);
  if (!content) say("cannot read " + inputName(file) + ": " + why);
  return content;
}

// --- Input read as XML text --------------------------------------------------------

std::optional<std::string> xmlTextAsUtf8(std::string_view bytes, const std::string& file, std::string_view command) {
  std::string why;
  std::optional<std::string> text = xmlTextToUtf8(bytes, &why);
  if (!text) say(std::string(command) + ": " + inputName(file) + " " + shown(why));
  return text;
}

std::optional<std::string> signerText(std::string_view bytes, const std::string& file, std::string_view command) {
  std::string why;
  std::optional<std::string> text = xmlTextToLatin1(bytes, xc::pki::TextEncoding::kDeclared, &why);
  if (!text) say(std::string(command) + ": " + inputName(file) + " " + shown(why) + "; nothing was signed");
  return text;
}

bool declaresSingleByte(std::string_view text) { return declaresSingleByteEncoding(text); }

std::optional<std::string> latin1Text(std::string_view utf8, const std::string& file, std::string_view command,
                                      std::string_view carrier) {
  const size_t at = firstNonLatin1(utf8);
  if (at == std::string_view::npos) return toLatin1(utf8);
  size_t end = at + 1;
  while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
  say(std::string(command) + ": " + inputName(file) + " holds \"" + shown(utf8.substr(at, end - at)) + "\" at byte " +
      std::to_string(at) + ", a character outside Latin-1, which " + std::string(carrier) + " cannot carry");
  return std::nullopt;
}

std::optional<std::string> readSoapPayload(const std::string& file, std::string_view action, std::string_view command) {
  const DgiAction* row = findDgiAction(action);
  if (row == nullptr) return std::nullopt;
  std::optional<std::string> bytes = readInput(file);
  if (!bytes) return std::nullopt;
  std::optional<std::string> text = xmlTextAsUtf8(*bytes, file, command);
  if (!text) return std::nullopt;
  std::optional<std::string> payload;
  if (row->escaped) {
    // DGI reads the payload back out of xmlData as a document: one that is
    // not well-formed (a bare "&", an element left open) would be refused there.
    std::string why;
    if (!canonicalXml(*text, &why)) {
      say(std::string(command) + ": " + inputName(file) + " cannot be sent as the body of " + std::string(row->action) +
          ": it is not an XML document DGI can read: " + why + (command == "call" ? "; nothing was sent" : ""));
      return std::nullopt;
    }
    payload = std::move(text);
  } else {
    // A query's payload is part of the body: its declaration told the encoding alone.
    std::string_view fragment(*text);
    if (const size_t end = xmlDeclarationOf(fragment).end; end > 0) {
      fragment.remove_prefix(end);
      const size_t first = fragment.find_first_not_of(" \t\r\n");
      fragment.remove_prefix(first == std::string_view::npos ? fragment.size() : first);
    }
    payload = latin1Text(fragment, file, command, "a query");
  }
  if (!payload) return std::nullopt;
  std::optional<std::string> canonical = canonicalSoapPayload(*payload, action);
  if (!canonical) {
    say(std::string(command) + ": " + inputName(file) + " cannot be signed as the body of " + std::string(row->action) +
        signingFailureReason() + (command == "call" ? "; nothing was sent" : ""));
    return std::nullopt;
  }
  return canonical;
}

namespace {
size_t gLibraryMessages = 0;  // the tool's one thread shows them
}  // namespace

void sayFromLibrary(std::string_view latin1) {
  std::string_view message(latin1);
  if (message.starts_with("xcrypto: ")) message.remove_prefix(9);
  ++gLibraryMessages;
  say(shown(toUtf8(message)));
}

size_t libraryMessages() { return gLibraryMessages; }

bool writeOutput(std::string_view bytes) {
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (written == bytes.size() && std::fflush(stdout) == 0) return true;
  const int err = errno;
  std::clearerr(stdout);
  say("cannot write standard output: " + std::error_code(err, std::generic_category()).message());
  return false;
}

std::string toLatin1(std::string_view utf8) { return utf8ToLatin1(utf8); }
std::string toUtf8(std::string_view latin1) { return latin1ToUtf8(latin1); }

bool openContext(Invocation& inv) {
  const std::string cert = inv.certificate();
  if (cert.empty()) {
    inv.setUsageError("no certificate: give --cert FILE.pem or set XCRYPTO_CERT");
    return false;
  }
  auto password = inv.password();
  if (!password) return false;
  // The library opens the certificate by its trimmed name; it must be a
  // regular file of a certificate's size.
  std::string why;
  if (!platform::readCredentialFile(std::string(trim(cert)), &why)) {
    say("cannot read the certificate " + shown(cert) + ": " + why);
    return false;
  }
  decpki();
  return !xCrypCreate(cert, *password).empty();
}

}  // namespace xc::cli
