// xcrypto-dgi run as a child process for the tests, and a small HTTPS client
// that posts to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace xctest {

// How the child process runs, beyond its arguments.
struct DgiProcessOptions {
  long long fileSizeLimit = -1;  // bytes: the largest file it may write (RLIMIT_FSIZE); -1: no limit
  std::string stderrFile;        // where its standard error goes; empty: the test's
};

class DgiProcess {
 public:
  // Starts the service with these arguments (and --port 0 and --answer-delay 0
  // unless given) and
  // waits for the base URL it prints once listening; `base` stays empty when
  // it did not start.
  explicit DgiProcess(const std::vector<std::string>& args, const DgiProcessOptions& options = {});
  ~DgiProcess();
  DgiProcess(const DgiProcess&) = delete;
  DgiProcess& operator=(const DgiProcess&) = delete;

  // stop sends SIGTERM once and gives the exit status (-1: killed by a
  // signal or never started).
  int stop();

  // stopWithin sends SIGTERM once and waits at most `bound` for the process
  // to end; it gives the exit status as stop() does, or -2 when the process
  // was still there after `bound` (then it is killed).
  int stopWithin(std::chrono::milliseconds bound);

  // pid gives the process's id, or -1 once stopped.
  pid_t pid() const { return pid_; }

  std::string base;  // "https://127.0.0.1:PORT"
  int port = 0;

 private:
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};

// post sends a body to the service; `caFile` is the CA to trust (HTTPS), or
// empty for plain HTTP.
HttpAnswer post(const DgiProcess& service, const std::string& caFile, const std::string& path,
                const std::string& soapAction, const std::string& body,
                const std::string& contentType = "text/xml; charset=utf-8", const std::string& method = "POST");

}  // namespace xctest
