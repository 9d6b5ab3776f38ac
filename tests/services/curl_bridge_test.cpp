// The libcurl bridge on the wire: the SOAP 1.1 request, the decoding of the
// answer, TLS verification, time-outs, the reply bound, shared connections
// and the post observer.
#include <gmock/gmock.h>

#include "services/curl_bridge.h"
#include "services/dgi_call.h"
#include "services/queries.h"
#include "services/url.h"
#include "services_fixture.h"

namespace svctest {
namespace {

using ::testing::HasSubstr;

class CurlBridgeTest : public ServicesTest {
 protected:
  // post makes a libcurl bridge and posts to `url`.
  static std::string post(const std::string& url, std::string_view envelope = "<a/>",
                          std::string_view action = "urn:accion") {
    xc::CurlBridge bridge;
    bridge.wsurl = url;
    return bridge.callws(action, "RUC214563210012", envelope);
  }
  // failure gives what BridgeError says for a post to `url`, or "" when none is raised.
  static std::string failure(const std::string& url, std::string_view action = "urn:accion") {
    try {
      post(url, "<a/>", action);
    } catch (const xc::BridgeError& e) {
      EXPECT_EQ(e.url(), xc::redactedUrl(url));
      return e.what();
    }
    return "";
  }
};

TEST_F(CurlBridgeTest, FreshBridgeHoldsTheBridgeUrlSetting) {
  xc::platform::settings().bridgeUrl = "https://example.invalid:6443/ePrueba/ws_eprueba";
  EXPECT_EQ(xc::CurlBridge().wsurl, "https://example.invalid:6443/ePrueba/ws_eprueba");
  EXPECT_EQ(xc::createBridge("wirra.dgiws")->wsurl, "https://example.invalid:6443/ePrueba/ws_eprueba");
}

TEST_F(CurlBridgeTest, PostsSoap11InUtf8) {
  dgi().reply({200, "text/xml; charset=utf-8", "<r>caf\xC3\xA9</r>"});
  EXPECT_EQ(post(dgi().url("/servicio?wsdl"), "<a>caf\xE9 \xD1</a>", "urn:accion/Uno"), "<r>caf\xE9</r>");
  auto got = dgi().requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/servicio?wsdl");
  EXPECT_EQ(got[0].header("content-type"), "text/xml; charset=utf-8");
  EXPECT_EQ(got[0].header("soapaction"), "\"urn:accion/Uno\"");
  EXPECT_EQ(got[0].header("expect"), "");
  EXPECT_EQ(got[0].body, "<a>caf\xC3\xA9 \xC3\x91</a>");
}

TEST_F(CurlBridgeTest, PostsOverPlainHttp) {
  inbox().reply({200, "text/xml", "<ok/>"});
  EXPECT_EQ(post(inbox().url("/Inbox/CfeService.svc?singleWsdl")), "<ok/>");
  EXPECT_EQ(inbox().requests().size(), 1u);
}

TEST_F(CurlBridgeTest, AnswerDecodedFromItsCharset) {
  struct Case {
    std::string contentType, body, want;
  } cases[] = {
      {"text/xml; charset=utf-8", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 ?"},
      {"text/xml", "caf\xC3\xA9", "caf\xE9"},
      {"", "\xEF\xBB\xBF<a>\xC3\xB1</a>", "<a>\xF1</a>"},
      {"text/xml; charset=\"ISO-8859-1\"", "caf\xE9", "caf\xE9"},
      {"text/xml", "<?xml version=\"1.0\" encoding='iso-8859-1'?><a>\xF1</a>",
       "<?xml version=\"1.0\" encoding='iso-8859-1'?><a>\xF1</a>"},
      {"text/xml; charset=windows-1252", "\x80 \xE9", "? \xE9"},
      // The declaration read by XML's grammar (white space around "=", a
      // malformed one naming nothing).
      {"text/xml", "<?xml version=\"1.0\" encoding\t=\t\"ISO-8859-1\"?><a>\xF1</a>",
       "<?xml version=\"1.0\" encoding\t=\t\"ISO-8859-1\"?><a>\xF1</a>"},
      {"text/xml", "<?xml version=\"1.0\" encoding==\"ISO-8859-1\"?><a>\xC3\xB1</a>",
       "<?xml version=\"1.0\" encoding==\"ISO-8859-1\"?><a>\xF1</a>"},
      {"application/soap+xml; charset=UTF-16LE; action=x", std::string("a\0\xF1\0", 4), "a\xF1"},
      {"text/xml; charset=utf-8", "bad \xC3 byte", "bad ? byte"},
      {"text/xml; charset=no-such-charset", "caf\xC3\xA9", "caf\xE9"},
  };
  for (const auto& c : cases) EXPECT_EQ(xc::responseToLatin1(c.body, c.contentType), c.want) << c.contentType;
  // And as received.
  dgi().reply({200, "text/xml; charset=ISO-8859-1", "<r>\xE9</r>"});
  EXPECT_EQ(post(dgi().url("/")), "<r>\xE9</r>");
}

TEST_F(CurlBridgeTest, HttpErrorStatusGivesTheBody) {
  const std::string fault = soapResponse("<SOAP-ENV:Fault><faultstring>Error</faultstring></SOAP-ENV:Fault>");
  for (int status : {500, 404, 400}) {
    dgi().reply({status, "text/xml; charset=utf-8", fault});
    EXPECT_EQ(post(dgi().url("/")), fault) << status;
  }
}

TEST_F(CurlBridgeTest, ConnectionRefused) {
  const std::string url = "https://127.0.0.1:" + std::to_string(xctest::closedPort()) + "/x";
  EXPECT_THAT(failure(url), HasSubstr(url));
}

TEST_F(CurlBridgeTest, ATimeOutNamesTheSettingThatRanOut) {
  xc::platform::settings().timeoutSeconds = 1;
  dgi().reply({200, "text/xml", "<tarde/>", 4000});
  const std::string url = dgi().url("/lento");
  std::string what = failure(url);
  dgi().clear();  // wakes the server's delayed answer
  EXPECT_THAT(what, HasSubstr("timed out"));
  EXPECT_THAT(what, HasSubstr(url));
  // The message names the setting that ran out; the request had gone out.
  EXPECT_EQ(what.rfind("no answer within XCRYPTO_TIMEOUT (1 s): ", 0), 0u) << what;
  try {
    post(url);
    ADD_FAILURE() << "no exception";
  } catch (const xc::BridgeError& e) {
    EXPECT_EQ(e.timeoutSetting(), "XCRYPTO_TIMEOUT");
    EXPECT_TRUE(e.requestSent());
  }
  dgi().clear();
}

// A failure before any byte of the request left: the peer cannot have acted on it.
TEST_F(CurlBridgeTest, FailureBeforeTheRequestSaysSo) {
  xctest::LoopbackServer untrusted(xctest::LoopbackServer::Kind::kHttpsUntrusted);
  for (const std::string& url :
       {"https://127.0.0.1:" + std::to_string(xctest::closedPort()) + "/x", untrusted.url("/x")}) {
    SCOPED_TRACE(url);
    try {
      post(url);
      ADD_FAILURE() << "no exception";
    } catch (const xc::BridgeError& e) {
      EXPECT_FALSE(e.requestSent());
      EXPECT_EQ(e.timeoutSetting(), "");
    }
  }
}

// The bridge tells the answer's HTTP status.
TEST_F(CurlBridgeTest, HttpStatusOfTheAnswer) {
  xc::CurlBridge bridge;
  EXPECT_EQ(bridge.httpStatus, 0);
  bridge.wsurl = dgi().url("/");
  for (int status : {200, 500, 404}) {
    dgi().reply({status, "text/xml", "<a/>"});
    bridge.callws("urn:accion", "", "<a/>");
    EXPECT_EQ(bridge.httpStatus, status);
  }
}

TEST_F(CurlBridgeTest, UntrustedCertificateIsRefused) {
  xctest::LoopbackServer untrusted(xctest::LoopbackServer::Kind::kHttpsUntrusted);
  EXPECT_THAT(failure(untrusted.url("/x")), HasSubstr(untrusted.url("/x")));
  // The exception reaches xcall's caller.
  xc::platform::settings().consultationUrl = untrusted.url(kConsultationPath);
  EXPECT_THROW(xc::xcall("statcfe", "<a>1</a>"), xc::BridgeError);
  EXPECT_TRUE(untrusted.requests().empty());
  // Without the CA bundle the test CA is not trusted either: the system's store alone.
  xc::platform::settings().caBundle.clear();
  EXPECT_THAT(failure(dgi().url("/x")), HasSubstr("127.0.0.1"));
  EXPECT_TRUE(dgi().requests().empty());
}

TEST_F(CurlBridgeTest, RefusesACaBundleItCannotRead) {
  xc::platform::settings().caBundle = scratch.file("no-such-bundle.pem");
  EXPECT_THAT(failure(dgi().url("/x")), HasSubstr("CA bundle"));
  xctest::writeText(scratch.file("empty.pem"), "not a certificate\n");
  xc::platform::settings().caBundle = scratch.file("empty.pem");
  EXPECT_THAT(failure(dgi().url("/x")), HasSubstr("holds no certificate"));
}

TEST_F(CurlBridgeTest, ReplyLargerThanTheBound) {
  xc::platform::settings().maxResponseBytes = 1000;
  dgi().reply({200, "text/xml", std::string(1000, 'x')});
  EXPECT_EQ(post(dgi().url("/")).size(), 1000u);
  dgi().reply({200, "text/xml", std::string(1000, 'x'), 0, true});
  EXPECT_EQ(post(dgi().url("/")).size(), 1000u);
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    if (chunked) {
      // No Content-Length announced: the bound holds as the bytes arrive.
      dgi().reply({200, "text/xml", std::string(5000, 'y'), 0, true});
      xc::platform::settings().maxResponseBytes = 4999;
    } else {
      dgi().reply({200, "text/xml", std::string(1001, 'x')});
    }
    EXPECT_THAT(failure(dgi().url("/")), HasSubstr("larger than"));
  }
}

// A bridge made from an environment reads that environment's settings at
// its call, even once the caller let the environment go.
TEST_F(CurlBridgeTest, BridgeOfAnEnvironmentKeepsItsSettings) {
  xc::platform::Settings own = xc::platform::defaultEnvironment()->settings();
  own.bridgeUrl = dgi().url("/propio");
  own.maxResponseBytes = 10;
  xc::platform::EnvironmentPtr env = xc::platform::defaultEnvironment()->withSettings(own);
  std::unique_ptr<xc::WebServiceBridge> made[] = {xc::createBridgeWith(*env, "wirra.dgiws"),
                                                 xc::makeCurlBridgeWith(env)};
  env.reset();
  EXPECT_EQ(xc::createBridge("wirra.dgiws")->wsurl, dgi().url(kBridgePath));
  dgi().reply({200, "text/xml", std::string(11, 'x')});
  for (auto& bridge : made) {
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->wsurl, dgi().url("/propio"));
    try {
      bridge->callws("urn:accion", "", "<a/>");
      ADD_FAILURE() << "no exception";
    } catch (const xc::BridgeError& e) {
      EXPECT_THAT(e.what(), HasSubstr("larger than 10 bytes"));
    }
  }
  // The default environment's bound is the default's.
  EXPECT_EQ(post(dgi().url("/")), std::string(11, 'x'));
}

// A call through a context opened with an environment posts under that
// environment's CA bundle, reply bound and time-out; a context opened
// without one follows the default environment.
TEST_F(CurlBridgeTest, ContextCallsPostWithTheirEnvironmentsSettings) {
  using Change = void (*)(xc::platform::Settings&);
  struct Case {
    std::string name;
    Change ofContext, ofDefault;  // null: unchanged
    int delayMs;
    std::string failure;  // what the context's call raises; empty: it is answered
    bool defaultAnswers;  // whether the call through the default environment is answered (not tried when delayed)
  } cases[] = {
      {"CA bundle cleared for the context", [](auto& s) { s.caBundle.clear(); }, nullptr, 0, "127.0.0.1", true},
      {"CA bundle cleared by default", nullptr, [](auto& s) { s.caBundle.clear(); }, 0, "", false},
      {"reply bound of the context", [](auto& s) { s.maxResponseBytes = 10; }, nullptr, 0, "larger than 10 bytes",
       true},
      {"reply bound by default", nullptr, [](auto& s) { s.maxResponseBytes = 10; }, 0, "", false},
      {"time-out of the context", [](auto& s) { s.timeoutSeconds = 1; }, nullptr, 4000,
       "no answer within XCRYPTO_TIMEOUT (1 s)", true},
  };
  const std::string answered = "<Ackconsultaestadocfe>AE</Ackconsultaestadocfe>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const xc::platform::EnvironmentPtr base = xc::platform::defaultEnvironment();
    xc::platform::Settings ofContext = base->settings(), ofDefault = base->settings();
    if (c.ofContext) c.ofContext(ofContext);
    if (c.ofDefault) c.ofDefault(ofDefault);
    auto ctx = xc::xCrypOpen(base->withSettings(ofContext), scratch.file("empresa.pem"), pki.company.password);
    auto plain = xc::xCrypOpen(scratch.file("empresa.pem"), pki.company.password);
    ASSERT_TRUE(ctx && plain);
    xctest::EnvironmentGuard byDefault(base->withSettings(ofDefault));

    dgi().reply({200, "text/xml; charset=utf-8", soapResponse(answered), c.delayMs});
    std::string raised;
    try {
      EXPECT_EQ(xc::xStatCFE(*ctx, 101, "A", 9), answered);
    } catch (const xc::BridgeError& e) {
      raised = e.what();
    }
    dgi().clear();  // wakes a delayed answer
    if (c.failure.empty())
      EXPECT_EQ(raised, "");
    else
      EXPECT_THAT(raised, HasSubstr(c.failure));

    if (c.delayMs > 0) continue;
    dgi().reply({200, "text/xml; charset=utf-8", soapResponse(answered)});
    bool defaultAnswered = true;
    try {
      EXPECT_EQ(xc::xStatCFE(*plain, 101, "A", 9), answered);
    } catch (const xc::BridgeError&) {
      defaultAnswered = false;
    }
    EXPECT_EQ(defaultAnswered, c.defaultAnswers);
    dgi().clear();
  }
}

TEST_F(CurlBridgeTest, SoapActionWithLineBreakIsRefused) {
  EXPECT_THAT(failure(dgi().url("/"), "urn:a\r\nX-Otra: 1"), HasSubstr("SOAP action"));
  EXPECT_TRUE(dgi().requests().empty());
}

TEST_F(CurlBridgeTest, ConsecutiveCallsShareOneConnection) {
  for (int i = 0; i < 3; ++i) post(dgi().url("/reuso"));
  auto got = dgi().requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].remotePort, got[0].remotePort);
  EXPECT_EQ(got[2].remotePort, got[0].remotePort);
}

TEST_F(CurlBridgeTest, ObserverSeesUrlActionAndStatusOnly) {
  std::vector<std::string> seen;
  xc::setPostObserver([&](const xc::PostRecord& r) {
    seen.push_back(std::string(r.url) + " " + std::string(r.soapAction) + " " + std::to_string(r.httpStatus) +
                   (r.error.empty() ? "" : " error"));
  });
  dgi().reply({500, "text/xml", "<f/>"});
  const std::string withUser = "https://usuario:secreta@127.0.0.1:" + std::to_string(dgi().port()) + "/v";
  post(withUser, "<a>clave</a>", "urn:uno");
  const std::string refused = "https://127.0.0.1:" + std::to_string(xctest::closedPort()) + "/x";
  failure(refused);
  EXPECT_THAT(seen, ::testing::ElementsAre(dgi().url("/v") + " urn:uno 500", refused + " urn:accion 0 error"));
}

}  // namespace
}  // namespace svctest
