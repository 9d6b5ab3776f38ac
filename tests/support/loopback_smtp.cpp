/*
 * Runs a Python SMTP server as a child process, tied to the object by two pipes. The child's first
 * line of output gives its port, and its standard input stays open for as long as it should run.
 * The constructor leaves the port at 0 when a step fails, and the destructor closes the input,
 * waits for the child and reaps it.
 */
#include "loopback_smtp.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "loopback_server.h"

namespace xc::test {
namespace {

const std::string kScript = (std::filesystem::path(__FILE__).parent_path() / "loopback_smtp.py").string();

}  // namespace

std::string LoopbackSmtp::pythonWithAiosmtpd() {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    const std::string probe = std::string(python) + " -c 'import aiosmtpd' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return "";
}

LoopbackSmtp::LoopbackSmtp(const std::string& maildir, const std::string& login, bool tls) {
  const std::string python = pythonWithAiosmtpd();
  if (python.empty()) return;
  std::vector<std::string> args = {python, kScript, maildir};
  if (!login.empty()) args.insert(args.end(), {"--login", login});
  if (tls) args.insert(args.end(), {"--tls", xctest::serverCertPem(), xctest::serverKeyPem()});
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must stay unchanged until execvp.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  if (::pipe(in) != 0) return;
  if (::pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  // The first line it writes is its port.
  std::string line;
  // A child that exits without writing a line ends the read, leaving the port 0.
  char c = 0;
  while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  port_ = std::atoi(line.c_str());
}

LoopbackSmtp::~LoopbackSmtp() {
  if (input_ >= 0) ::close(input_);
  if (pid_ > 0) {
    int status = 0;
    // It stops when its input closes; a server that does not is ended.
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(20000);
    // After the loop has reaped the child, waitpid gives -1 here, so nothing is killed.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
}

}  // namespace xc::test
