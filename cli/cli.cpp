#include "cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "pki/convert.h"
#include "pki/text_codec.h"
#include "platform/files.h"
#include "signing/context.h"

namespace xc::cli {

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

const std::vector<std::string>& Invocation::positional() {
  for (const auto& a : args_)
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) setUsageError("unknown option " + a);
  return args_;
}

SecretText Invocation::password() const {
  if (!global.passwordFile.empty()) {
    auto content = platform::readFile(global.passwordFile);
    if (!content) return {};
    SecretText pass(*content);
    OPENSSL_cleanse(content->data(), content->size());
    // The password is the first line, without its line end.
    size_t end = pass.find_first_of("\r\n");
    if (end != SecretText::npos) {
      SecretText firstLine(pass.view().substr(0, end));
      return firstLine;
    }
    return pass;
  }
  const char* value = std::getenv(global.passwordEnv.c_str());
  return value != nullptr ? SecretText(value) : SecretText();
}

std::string Invocation::certificate() const {
  if (!global.cert.empty()) return global.cert;
  const char* value = std::getenv("XCRYPTO_CERT");
  return value != nullptr ? std::string(value) : std::string();
}

std::optional<std::string> readInput(const std::string& file) {
  if (file.empty() || file == "-") {
    std::string content;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) content.append(buffer, n);
    return content;
  }
  auto content = platform::readFile(file);
  if (!content) std::cerr << "xcrypto: cannot read " << file << "\n";
  return content;
}

void writeOutput(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::string toLatin1(std::string_view utf8) { return pki::utf8ToLatin1(utf8); }
std::string toUtf8(std::string_view latin1) { return pki::latin1ToUtf8(latin1); }

bool openContext(Invocation& inv) {
  std::string cert = inv.certificate();
  if (cert.empty()) {
    inv.setUsageError("no certificate: give --cert FILE.pem or set XCRYPTO_CERT");
    return false;
  }
  decpki();
  return !xCrypCreate(cert, inv.password()).empty();
}

}  // namespace xc::cli
