// Loopback HTTP and HTTPS servers for the web-service tests and benchmarks:
// they record every request (method, path, headers, body bytes) and answer
// with a reply the test sets, as DGI, BCU or a provider's inbox would.
//
// They listen on 127.0.0.1 on a port chosen free when they start. The HTTPS
// servers present a certificate for 127.0.0.1 and localhost, issued by a
// test CA made at first use (serverCaPem()); kHttpsUntrusted presents one
// from another CA that no test trusts.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xctest {

struct ReceivedRequest {
  std::string method;
  std::string path;                            // with its query text
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // the bytes received
  int remotePort = 0;                          // the client's port: the same for a reused connection
  std::string header(const std::string& lowerName) const {
    auto found = headers.find(lowerName);
    return found == headers.end() ? "" : found->second;
  }
};

struct CannedReply {
  int status = 200;
  std::string contentType = "text/xml; charset=utf-8";
  std::string body;
  int delayMs = 0;       // wait before answering (cut short when the server stops or clear() runs)
  bool chunked = false;  // sent in chunks, with no Content-Length
  // Hostile answers: the connection closes after this many body bytes (sent in
  // chunks; -1: the whole body), and further headers (a Location, say).
  long closeAfterBytes = -1;
  std::vector<std::pair<std::string, std::string>> headers{};
};

class LoopbackServer {
 public:
  // kHttpsExpired presents a certificate of the trusted CA that has expired,
  // kHttpsWrongHost one of the trusted CA for another host only.
  enum class Kind { kHttp, kHttps, kHttpsUntrusted, kHttpsExpired, kHttpsWrongHost };
  explicit LoopbackServer(Kind kind, int keepAliveSeconds = 1);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  // url gives "http[s]://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "/") const;

  // reply sets the answer to every request from now on.
  void reply(CannedReply reply);
  // respond sets a function that makes the answer of each request.
  void respond(std::function<CannedReply(const ReceivedRequest&)> responder);
  // requests gives what was received since the start or the last clear().
  std::vector<ReceivedRequest> requests() const;
  // clear forgets the requests received and wakes any delayed answer.
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// serverCaPem gives the PEM file of the CA that issued the trusted servers'
// certificate.
const std::string& serverCaPem();
// serverCertPem and serverKeyPem give the trusted servers' certificate (for
// 127.0.0.1 and localhost) and its key, for a loopback server of another
// protocol (the tests' SMTP server).
const std::string& serverCertPem();
const std::string& serverKeyPem();

// closedPort gives a loopback port on which nothing listens at the moment.
int closedPort();

}  // namespace xctest
