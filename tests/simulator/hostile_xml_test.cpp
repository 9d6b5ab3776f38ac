// Requests whose XML would cost libxml2 quadratic time are answered at once
// with the bound they pass, and a service whose handlers are busy (in a
// slow answer, or in any long check) still stops within a second of SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "dgi_process.h"
#include "dgi_requests.h"
#include "raw_http.h"

namespace {

using namespace std::chrono_literals;
using xctest::RawConnection;

constexpr const char* kReception = "/efactura/ws_efactura";

std::string request(const std::string& body) {
  return std::string("POST ") + kReception +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"" +
         xctest::dgiSoapAction("sobre") + "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A SOAP request whose operation element holds `count` attributes, or
// (count 0) a name of `nameBytes` bytes.
std::string hostileBody(size_t count, size_t nameBytes = 0) {
  std::string element = nameBytes > 0 ? std::string(nameBytes, 'n') : "x";
  for (size_t i = 0; i < count; ++i) element += " a" + std::to_string(i) + "=\"1\"";
  return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><" + element +
         "/></soapenv:Body></soapenv:Envelope>";
}

TEST(HostileXml, RequestsBeyondTheReadersBoundsAreRefusedWithTheBound) {
  xctest::DgiProcess dgi({"--http"});
  ASSERT_FALSE(dgi.base.empty());
  const struct Case {
    const char* name;
    std::string body;
    std::string fault;
  } cases[] = {
      {"100,000 attributes", hostileBody(100000),
       "the request is beyond the reader's bounds: the element at byte 90 has more than 64 attributes"},
      {"a long name", hostileBody(0, 100000),
       "the request is beyond the reader's bounds: the element at byte 90 has a name longer than 256 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(dgi.port);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(request(c.body)));
    const std::string answer = connection.answer();
    EXPECT_EQ(xctest::statusOf(answer), 500) << answer.substr(0, 600);
    EXPECT_NE(answer.find("<faultstring>" + c.fault + "</faultstring>"), std::string::npos) << answer.substr(0, 600);
  }
  EXPECT_EQ(dgi.stop(), 0);
}

// Handlers held in slow answers (an hour) and hostile requests of several
// megabytes in flight: SIGTERM ends the process at once all the same, with
// status 0, and what it stored is read again at the next start.
TEST(HostileXml, SigtermStopsTheServiceWhileHandlersAreBusy) {
  xctest::ScratchDir scratch;
  const std::vector<std::string> args = {"--http", "--store", scratch.file("store"), "--slow", "sobre:100%",
                                         "--slow-by", "1h"};
  auto dgi = std::make_unique<xctest::DgiProcess>(args, xctest::DgiProcessOptions{-1, scratch.file("dgi.log")});
  ASSERT_FALSE(dgi->base.empty());
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawConnection>(dgi->port));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_TRUE(clients.back()->send(request(hostileBody(i % 2 == 0 ? 350000 : 10))));
  }
  // Each request is read and held in its slow answer (nothing comes back).
  for (auto& client : clients) EXPECT_TRUE(client->open());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(dgi->stopWithin(5s), 0) << "the service was still running 5 s after SIGTERM";
  for (auto& client : clients) EXPECT_TRUE(client->closedWithin(2s));
  const std::string log = xc::readstringfromfile(scratch.file("dgi.log"));
  EXPECT_NE(log.find("requests still being handled left unanswered"), std::string::npos) << log;
  // The store opens again.
  dgi = std::make_unique<xctest::DgiProcess>(std::vector<std::string>{"--http", "--store", scratch.file("store")});
  EXPECT_FALSE(dgi->base.empty());
  EXPECT_EQ(dgi->stop(), 0);
}

// With nothing in flight the stop is as before: the server's own, in full.
TEST(HostileXml, AnIdleServiceStopsCleanly) {
  xctest::ScratchDir scratch;
  xctest::DgiProcess dgi({"--http"}, {-1, scratch.file("dgi.log")});
  ASSERT_FALSE(dgi.base.empty());
  EXPECT_EQ(dgi.stopWithin(5s), 0);
  const std::string log = xc::readstringfromfile(scratch.file("dgi.log"));
  EXPECT_NE(log.find("xcrypto-dgi: stopped\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("left unanswered"), std::string::npos) << log;
}

}  // namespace
