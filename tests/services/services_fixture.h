// The web-service tests' fixture: a crypto context opened from the test
// company certificate in a scratch working directory, and loopback servers
// standing for DGI and BCU (HTTPS, trusted through the CA-bundle setting)
// and the provider's inbox (HTTP), with every endpoint setting pointed at
// them. The servers live for the whole test program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "capture.h"
#include "environment_guard.h"
#include "loopback_server.h"
#include "pki/convert.h"
#include "platform/number_format.h"
#include "platform/settings.h"
#include "services/bridge.h"
#include "signing/context.h"
#include "signing/edition.h"
#include "test_pki.h"

namespace svctest {

// Paths of the endpoints on the loopback servers.
inline constexpr const char* kCertificationPath = "/efactura/ws_certificacion";
inline constexpr const char* kProductionPath = "/efactura/ws_efactura";
inline constexpr const char* kConsultationPath = "/efactura/ws_consultas";
inline constexpr const char* kBridgePath = "/ePrueba/ws_eprueba";
inline constexpr const char* kExchangeRatePath = "/wscotizaciones/servlet/awsbcucotizaciones";
inline constexpr const char* kInboxPath = "/Inbox/CfeService.svc?singleWsdl";
inline constexpr const char* kConsolidatedPath = "/consolidado/Inbox/CfeService.svc?singleWsdl";

inline xctest::LoopbackServer& dgiServer() {
  static xctest::LoopbackServer server(xctest::LoopbackServer::Kind::kHttps);
  return server;
}

inline xctest::LoopbackServer& inboxServer() {
  static xctest::LoopbackServer server(xctest::LoopbackServer::Kind::kHttp);
  return server;
}

// soapResponse wraps `inner` in a SOAP response envelope as DGI writes it.
inline std::string soapResponse(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
         inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A bridge that records what it is given and answers a set text.
struct RecordingBridge : xc::WebServiceBridge {
  struct Call {
    std::string url, soapAction, taxNumber, envelope;
  };
  std::shared_ptr<std::vector<Call>> calls;
  std::string answer;
  RecordingBridge(std::shared_ptr<std::vector<Call>> calls, std::string answer)
      : calls(std::move(calls)), answer(std::move(answer)) {
    wsurl = "https://bridge.invalid/own";
  }
  std::string callws(std::string_view soapAction, std::string_view taxNumber, std::string_view envelope) override {
    calls->push_back({wsurl, std::string(soapAction), std::string(taxNumber), std::string(envelope)});
    return answer;
  }
};

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    environment.emplace();  // the built-in settings, edition, bridges and number format
    namespace fs = std::filesystem;
    fs::copy_file(pki.company.pem, scratch.file("empresa.pem"));
    fs::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
    ASSERT_FALSE(xc::xCrypCreate(scratch.file("empresa.pem"), pki.company.password).empty());
    pointSettingsAtServers();
    dgi().clear();
    inbox().clear();
    dgi().reply({});
    inbox().reply({});
  }
  // pointSettingsAtServers points every endpoint setting at the loopback servers.
  static void pointSettingsAtServers() {
    auto& s = xc::platform::settings();
    s.caBundle = xctest::serverCaPem();
    s.certificationUrl = dgi().url(kCertificationPath);
    s.productionUrl = dgi().url(kProductionPath);
    s.consultationUrl = dgi().url(kConsultationPath);
    s.bridgeUrl = dgi().url(kBridgePath);
    s.exchangeRateUrl = dgi().url(kExchangeRatePath);
    s.inboxUrl = inbox().url(kInboxPath);
    s.inboxConsolidatedUrl = inbox().url(kConsolidatedPath);
    s.inboxRuc = "219999990016";
    s.connectTimeoutSeconds = 5;
    s.timeoutSeconds = 20;
  }
  void TearDown() override {
    xc::xCrypClose();
    xc::setPostObserver({});
    environment.reset();
  }

  static xctest::LoopbackServer& dgi() { return dgiServer(); }
  static xctest::LoopbackServer& inbox() { return inboxServer(); }

  // answer makes the DGI server answer `body` with status 200 (or `status`).
  static void answer(const std::string& body, int status = 200) { dgi().reply({status, "text/xml; charset=utf-8", body}); }

  // record registers a RecordingBridge under `progId` and gives its calls.
  std::shared_ptr<std::vector<RecordingBridge::Call>> record(std::string_view progId, std::string answer = "") {
    auto calls = std::make_shared<std::vector<RecordingBridge::Call>>();
    xc::registerBridge(progId, [calls, answer] { return std::make_unique<RecordingBridge>(calls, answer); });
    return calls;
  }

  // touch makes a marker file in the working directory.
  void touch(const std::string& name) { xctest::writeText(scratch.file(name), ""); }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  xctest::MessageCapture messages;
  std::optional<xctest::EnvironmentGuard> environment;
};

}  // namespace svctest
