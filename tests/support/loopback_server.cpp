#include "loopback_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "capture.h"
#include "httpserver/server.h"
#include "platform/files.h"

namespace xctest {
namespace {

// The servers' certificates, made once with the openssl tool.
struct ServerPki {
  xc::platform::TempDir dir{"xcserver"};
  std::string caPem, certPem, keyPem, otherCertPem, otherKeyPem, expiredCertPem, wrongHostCertPem;
  ServerPki() {
    const std::string d = dir.path();
    caPem = d + "/ca.pem";
    certPem = d + "/server.pem";
    keyPem = d + "/server.key";
    otherCertPem = d + "/other.pem";
    otherKeyPem = d + "/other.key";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    const std::string san = "subjectAltName=IP:127.0.0.1,DNS:localhost";
    const std::string script =
        "set -e; cd '" + d + "'; exec >/dev/null 2>&1; "
        "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 30 -subj '/CN=Loopback Test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign; "
        "openssl req" + ec + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'; "
        "printf '" + san + "\\nextendedKeyUsage=serverAuth\\n' > ext.cnf; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30 "
        "-extfile ext.cnf; "
        "openssl req -x509" + ec + " -keyout other.key -out other.pem -days 30 -subj '/CN=127.0.0.1' "
        "-addext '" + san + "'; "
        // Of the trusted CA, with the server's key: one that ended a day
        // before it began, and one for another host.
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out expired.pem -days -1 "
        "-extfile ext.cnf; "
        "printf 'subjectAltName=DNS:wrong.example\\nextendedKeyUsage=serverAuth\\n' > wrong.cnf; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out wrong.pem -days 30 "
        "-extfile wrong.cnf";
    expiredCertPem = d + "/expired.pem";
    wrongHostCertPem = d + "/wrong.pem";
    if (run(script) != 0) throw std::runtime_error("cannot make the servers' certificates");
  }
};

const ServerPki& serverPki() {
  static const ServerPki pki;
  return pki;
}

}  // namespace

const std::string& serverCaPem() { return serverPki().caPem; }
const std::string& serverCertPem() { return serverPki().certPem; }
const std::string& serverKeyPem() { return serverPki().keyPem; }

int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);  // bound but never listening: nothing accepts there
  return port;
}

struct LoopbackServer::Impl {
  std::unique_ptr<httpserver::Server> server;
  std::string scheme;
  int port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable wake;
  unsigned long generation = 0;  // clear() and the destructor move it on
  std::vector<ReceivedRequest> received;
  std::function<CannedReply(const ReceivedRequest&)> responder = [](const ReceivedRequest&) { return CannedReply{}; };

  void handle(const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest got;
    got.method = req.method;
    got.path = req.target;
    for (const auto& [name, value] : req.headers) {
      std::string lowerName;
      for (char c : name) lowerName.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      got.headers[lowerName] = value;
    }
    got.body = req.body;
    got.remotePort = req.remote_port;
    std::function<CannedReply(const ReceivedRequest&)> make;
    unsigned long seen = 0;
    {
      std::lock_guard lock(mutex);
      received.push_back(got);
      make = responder;
      seen = generation;
    }
    CannedReply reply = make(got);
    if (reply.delayMs > 0) {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, std::chrono::milliseconds(reply.delayMs), [&] { return generation != seen; });
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.closeAfterBytes >= 0) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      const size_t cut = std::min(body->size(), static_cast<size_t>(reply.closeAfterBytes));
      res.set_chunked_content_provider(reply.contentType.c_str(), [body, cut](size_t offset, httplib::DataSink& sink) {
        if (offset >= cut) return false;  // drops the connection mid-answer
        sink.write(body->data() + offset, std::min<size_t>(1024, cut - offset));
        return true;
      });
      return;
    }
    if (!reply.chunked) {
      res.set_content(reply.body, reply.contentType.c_str());
      return;
    }
    auto body = std::make_shared<std::string>(std::move(reply.body));
    res.set_chunked_content_provider(reply.contentType.c_str(), [body](size_t offset, httplib::DataSink& sink) {
      if (offset < body->size()) {
        sink.write(body->data() + offset, std::min<size_t>(1024, body->size() - offset));
      } else {
        sink.done();
      }
      return true;
    });
  }
};

LoopbackServer::LoopbackServer(Kind kind, int keepAliveSeconds) : impl_(std::make_unique<Impl>()) {
  httpserver::Config config;
  config.limits.maxBodyBytes = 1u << 30;
  config.limits.keepAlive = std::chrono::seconds(keepAliveSeconds);
  config.limits.keepAliveRequests = 1000000;
  impl_->scheme = "http";
  if (kind != Kind::kHttp) {
    const ServerPki& pki = serverPki();
    config.certFile = pki.certPem, config.keyFile = pki.keyPem;
    if (kind == Kind::kHttpsUntrusted) config.certFile = pki.otherCertPem, config.keyFile = pki.otherKeyPem;
    if (kind == Kind::kHttpsExpired) config.certFile = pki.expiredCertPem;
    if (kind == Kind::kHttpsWrongHost) config.certFile = pki.wrongHostCertPem;
    impl_->scheme = "https";
  }
  impl_->server = httpserver::makeServer(config);
  httpserver::Server& server = *impl_->server;
  if (!server.is_valid()) throw std::runtime_error("cannot use the loopback server's certificate");
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  server.post(".*", handler);
  server.Get(".*", handler);
  impl_->port = server.bind("127.0.0.1", 0);
  if (impl_->port <= 0) throw std::runtime_error("cannot bind a loopback port");
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  for (int waited = 0; !server.is_running() && waited < 5000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  clear();
  impl_->server->stop();
  impl_->thread.join();
}

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::url(std::string_view path) const {
  return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void LoopbackServer::reply(CannedReply reply) {
  respond([reply](const ReceivedRequest&) { return reply; });
}

void LoopbackServer::respond(std::function<CannedReply(const ReceivedRequest&)> responder) {
  std::lock_guard lock(impl_->mutex);
  impl_->responder = std::move(responder);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

void LoopbackServer::clear() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->received.clear();
    ++impl_->generation;
  }
  impl_->wake.notify_all();
}

}  // namespace xctest
