#include "dgi_process.h"

#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace xctest {

DgiProcess::DgiProcess(const std::vector<std::string>& args, const DgiProcessOptions& options) {
  std::vector<std::string> all = {XCRYPTO_DGI};
  all.insert(all.end(), args.begin(), args.end());
  // A free port, and the answer about each CFE at once, unless a test asks otherwise.
  bool hasPort = false, hasDelay = false;
  for (const std::string& a : args) {
    hasPort = hasPort || a == "--port";
    hasDelay = hasDelay || a == "--answer-delay";
  }
  if (!hasPort) all.insert(all.end(), {"--port", "0"});
  if (!hasDelay) all.insert(all.end(), {"--answer-delay", "0"});
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    if (options.fileSizeLimit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (!options.stderrFile.empty()) {
      int err = open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    }
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  // The first line of standard output is the base URL, printed once listening.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  size_t colon = line.rfind(':');
  if (line.rfind("http", 0) == 0 && colon != std::string::npos) {
    base = line;
    port = std::stoi(line.substr(colon + 1));
  }
}

DgiProcess::~DgiProcess() { stop(); }

int DgiProcess::stop() {
  if (pid_ <= 0) return exitStatus_;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exitStatus_;
}

int DgiProcess::stopWithin(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return exitStatus_;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exitStatus_ = -2;
    return exitStatus_;
  }
  pid_ = -1;
  exitStatus_ = ended == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exitStatus_;
}

HttpAnswer post(const DgiProcess& service, const std::string& caFile, const std::string& path,
                const std::string& soapAction, const std::string& body, const std::string& contentType,
                const std::string& method) {
  std::unique_ptr<httplib::ClientImpl> client;
  if (caFile.empty()) {
    client = std::make_unique<httplib::ClientImpl>("127.0.0.1", service.port);
  } else {
    auto tls = std::make_unique<httplib::SSLClient>("127.0.0.1", service.port);
    tls->set_ca_cert_path(caFile.c_str());
    tls->enable_server_certificate_verification(true);
    client = std::move(tls);
  }
  httplib::Headers headers;
  if (!soapAction.empty()) headers.emplace("SOAPAction", "\"" + soapAction + "\"");
  httplib::Result result = method == "GET" ? client->Get(path.c_str(), headers)
                                           : client->Post(path.c_str(), headers, body, contentType.c_str());
  if (!result) return {};
  return {result->status, result->body};
}

}  // namespace xctest
