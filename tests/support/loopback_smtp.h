// The loopback SMTP server of the mail tests (loopback_smtp.py, on Python's
// aiosmtpd): started on a free port, it writes each message it takes to a
// Maildir.
#pragma once

#include <sys/types.h>

#include <string>

namespace xc::test {

class LoopbackSmtp {
 public:
  // The server writes to `maildir`; with `login` ("USER:PASSWORD") it asks
  // for that login; with `tls` it offers STARTTLS, with the trusted loopback
  // servers' certificate (serverCertPem), and requires it. started() tells
  // whether it listens.
  explicit LoopbackSmtp(const std::string& maildir, const std::string& login = "", bool tls = false);
  ~LoopbackSmtp();
  LoopbackSmtp(const LoopbackSmtp&) = delete;
  LoopbackSmtp& operator=(const LoopbackSmtp&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }

  // pythonWithAiosmtpd gives a Python 3 that has aiosmtpd, or an empty text.
  static std::string pythonWithAiosmtpd();

 private:
  pid_t pid_ = -1;
  int input_ = -1;  // the server's standard input: closing it stops it
  int port_ = 0;
};

}  // namespace xc::test
