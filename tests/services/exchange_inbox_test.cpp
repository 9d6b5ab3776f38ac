// BCU's exchange rate and the provider's inbox: the envelope, the endpoint,
// the SOAP action, the numbers read from the answers, and the settings that
// must be there.
#include <gmock/gmock.h>

#include <algorithm>
#include <clocale>

#include "services/exchange_rate.h"
#include "services/inbox.h"
#include "services_fixture.h"

namespace svctest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ExchangeRateTest : public ServicesTest {};

TEST_F(ExchangeRateTest, EnvelopeActionAndEndpoint) {
  const std::string envelope =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:cot=\"Cotiza\">\n"
      "<soapenv:Header/><soapenv:Body><cot:wsbcucotizaciones.Execute><cot:Entrada><cot:Moneda><cot:item>2225"
      "</cot:item></cot:Moneda><cot:FechaDesde> 2024-05-02</cot:FechaDesde><cot:FechaHasta> 2024-05-02"
      "</cot:FechaHasta><cot:Grupo>?</cot:Grupo></cot:Entrada></cot:wsbcucotizaciones.Execute></soapenv:Body>"
      "</soapenv:Envelope>";
  EXPECT_EQ(xc::exchangeRateEnvelope(" 2024-05-02"), envelope);
  EXPECT_EQ(std::count(envelope.begin(), envelope.end(), '\n'), 1);
  dgi().reply({200, "text/xml", soapResponse("<Salida><datoscotizaciones><TCC>38.123</TCC></datoscotizaciones>"
                                             "</Salida>")});
  EXPECT_DOUBLE_EQ(xc::xgetCot(" 2024-05-02", "214563210012"), 38.123);
  auto got = dgi().requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, kExchangeRatePath);
  EXPECT_EQ(got[0].header("soapaction"), "\"Cotizaaction/AWSBCUCOTIZACIONES.Execute\"");
  EXPECT_EQ(got[0].body, envelope);
}

TEST_F(ExchangeRateTest, RateAsTheNumberReads) {
  struct Case {
    std::string answer;
    double want;
  } cases[] = {
      {"<TCC>38.123</TCC>", 38.123}, {"<TCC>  40</TCC>", 40},     {"<TCC>41,5</TCC>", 41},
      {"<TCC>-2.5x</TCC>", -2.5},    {"<TCC>.75</TCC>", 0.75},    {"<TCC></TCC>", 0},
      {"<TCC>abc</TCC>", 0},         {"<Otra>1</Otra>", 0},       {"", 0},
      {"<TCC>1e5</TCC>", 1},         {"<TCC>7.</TCC>", 7},
  };
  // A locale whose decimal point is a comma, when the system has one: the
  // rate still reads with ".".
  const std::string old = std::setlocale(LC_ALL, nullptr);
  for (const char* name : {"es_UY.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8"})
    if (std::setlocale(LC_ALL, name) != nullptr) break;
  for (const auto& c : cases) {
    dgi().reply({200, "text/xml", soapResponse(c.answer)});
    EXPECT_DOUBLE_EQ(xc::xgetCot("2024-05-02", ""), c.want) << c.answer;
  }
  std::setlocale(LC_ALL, old.c_str());
}

TEST_F(ExchangeRateTest, NeedsNoCryptoContext) {
  dgi().reply({200, "text/xml", "<TCC>39.5</TCC>"});
  {
    xctest::FixedClock clock(pki.company.notAfter + 86400);  // expired, and never looked at
    EXPECT_DOUBLE_EQ(xc::xgetCot("2024-05-02", ""), 39.5);
    EXPECT_NE(xc::_xCryptoPub, nullptr);
  }
  xc::xCrypClose();
  EXPECT_DOUBLE_EQ(xc::xgetCot("2024-05-02", ""), 39.5);
  EXPECT_EQ(dgi().requests().size(), 2u);
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(ExchangeRateTest, TaxNumberGoesToTheEditionsBridge) {
  auto calls = record("pelko.dgiws5", "<TCC>1.5</TCC>");
  xc::selectEdition(xc::Edition::kXcrypto5);
  EXPECT_DOUBLE_EQ(xc::xgetCot("2024-05-02", " 214563210012"), 1.5);
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ(calls->front().taxNumber, " 214563210012");
  EXPECT_EQ(calls->front().url, dgi().url(kExchangeRatePath));
}

TEST_F(ExchangeRateTest, NoBridgeOrBadEndpointSendsNothing) {
  {
    xctest::EnvironmentGuard withoutBridge(xctest::copyOfDefault());
    xc::unregisterBridge("wirra.dgiws");
    EXPECT_DOUBLE_EQ(xc::xgetCot("2024-05-02", ""), -1);
    EXPECT_THAT(messages.lines, ElementsAre(std::string(xc::kBridgeMessage)));
  }
  messages.clear();
  xc::platform::settings().exchangeRateUrl = "https://127.0.0.1:123456/";
  EXPECT_DOUBLE_EQ(xc::xgetCot("2024-05-02", ""), -1);
  ASSERT_EQ(messages.lines.size(), 1u);
  EXPECT_THAT(messages.lines[0], HasSubstr("XCRYPTO_EXCHANGE_RATE_URL"));
  EXPECT_TRUE(dgi().requests().empty());
}

class InboxTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    xc::selectEdition(xc::Edition::kXcrypto5);
  }
  static void inboxAnswers(const std::string& body) { inbox().reply({200, "text/xml; charset=utf-8", body}); }
  const std::string envelope = "<s:Envelope><s:Body><Invoke><Req>caf\xE9</Req></Invoke></s:Body></s:Envelope>";
};

TEST_F(InboxTest, PostsTheEnvelopeUnchanged) {
  inboxAnswers(soapResponse("<InvokeResponse><Resp><CodRta>00</CodRta></Resp></InvokeResponse>"));
  EXPECT_DOUBLE_EQ(xc::xEnvioUCFE(envelope), 0);
  auto got = inbox().requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, kInboxPath);
  EXPECT_EQ(got[0].body, xc::ConvertUTF8(envelope));
  EXPECT_EQ(got[0].header("soapaction"), "\"http://127.0.0.1/ucfe/inbox/webservice/ICfeService/Invoke\"");
  EXPECT_EQ(xc::platform::numberFormat().decimalPoint, '.');
  EXPECT_EQ(xc::platform::numberFormat().decimals, 4);
}

// The code is read with or without a namespace prefix; one that cannot be
// read (missing, empty, nil, not a number) is -1, never 0.
TEST_F(InboxTest, ReadsTheResponseCodeOrGivesMinusOne) {
  struct Case {
    std::string answer;
    double want;
  } cases[] = {
      {"<CodRta>00</CodRta>", 0},
      {"<CodRta>12,5</CodRta>", 12.5},
      {"<CodRta>11</CodRta>", 11},
      {"<a:CodRta>11</a:CodRta>", 11},
      {"<a:CodRta >-3</a:CodRta >", -3},
      {"<CodRta> 7\n</CodRta>", 7},
      {"<InvokeResult xmlns:a=\"urn:ucfe\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><a:CodRta>00"
       "</a:CodRta><a:MensajeRta>Ok</a:MensajeRta></InvokeResult>",
       0},
      {"<CodRta></CodRta>", -1},
      {"<CodRta/>", -1},
      {"<a:CodRta i:nil=\"true\"/>", -1},
      {"<a:CodRta i:nil=\"true\"></a:CodRta>", -1},
      {"<CodRta>abc</CodRta>", -1},
      {"<CodRta>1x</CodRta>", -1},
      {"<CodRta>1,2,3</CodRta>", -1},
      {"<CodRta>-</CodRta>", -1},
      {"<CodRta>11", -1},
      {"<CodRtaX>5</CodRtaX>", -1},
      {"<codrta>11</codrta>", -1},
      {"<Otro>1</Otro>", -1},
      {"", -1},
      {" \t\r\n", -1},
  };
  for (const auto& c : cases) {
    inboxAnswers(c.answer);
    EXPECT_DOUBLE_EQ(xc::xEnvioUCFE(envelope), c.want) << c.answer;
  }
}

TEST_F(InboxTest, AConsolidatedWorkingFolderSendsToTheConsolidatedInbox) {
  for (std::string folder : {"CONSOLID", "Empresa Consolidada", "a/consolidado/b"}) {
    SCOPED_TRACE(folder);
    std::filesystem::create_directories(scratch.file(folder));
    std::filesystem::current_path(scratch.file(folder));
    inbox().clear();
    EXPECT_EQ(xc::xEnvioUCFE(envelope), -1);  // the empty answer holds no CodRta
    auto got = inbox().requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, kConsolidatedPath);
    std::filesystem::current_path(scratch.path());
  }
}

TEST_F(InboxTest, SettingsAndSoapActionGoToTheBridge) {
  xc::selectEdition(xc::Edition::kXcrypto5);
  auto calls = record("wirra.dgiws", "<CodRta>1</CodRta>");
  xc::platform::settings().inboxSoapAction = "http://proveedor.uy/ucfe/inbox/webservice/ICfeService/Invoke";
  EXPECT_DOUBLE_EQ(xc::xEnvioUCFE(envelope), 1);
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ(calls->front().taxNumber, "219999990016");
  EXPECT_EQ(calls->front().soapAction, "http://proveedor.uy/ucfe/inbox/webservice/ICfeService/Invoke");
  EXPECT_EQ(calls->front().envelope, envelope);
}

TEST_F(InboxTest, MissingSettingsSendNothing) {
  struct Case {
    std::string name;
    std::function<void(xc::platform::Settings&)> unset;
    std::string mentioned;
  } cases[] = {
      {"endpoint", [](auto& s) { s.inboxUrl.clear(); }, "XCRYPTO_INBOX_URL"},
      {"bad endpoint", [](auto& s) { s.inboxUrl = "http://127.0.0.1:0/Inbox"; }, "XCRYPTO_INBOX_URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xctest::EnvironmentGuard unset(xctest::copyOfDefault());
    c.unset(xc::platform::settings());
    messages.clear();
    xc::platform::setNumberFormat({',', 2});
    EXPECT_DOUBLE_EQ(xc::xEnvioUCFE(envelope), -1);
    ASSERT_EQ(messages.lines.size(), 1u);
    EXPECT_THAT(messages.lines[0], HasSubstr(c.mentioned));
    EXPECT_EQ(xc::platform::numberFormat().decimals, 4);
  }
  EXPECT_TRUE(inbox().requests().empty());
}

// The issuer tax number goes to the bridge as set; without one the call is
// made all the same (the inbox's request carries none of its own).
TEST_F(InboxTest, TaxNumberIsOptional) {
  xc::platform::settings().inboxRuc.clear();
  inboxAnswers(soapResponse("<InvokeResponse><Resp><CodRta>00</CodRta></Resp></InvokeResponse>"));
  EXPECT_DOUBLE_EQ(xc::xEnvioUCFE(envelope), 0);
  ASSERT_EQ(inbox().requests().size(), 1u);
  EXPECT_EQ(inbox().requests()[0].body, xc::ConvertUTF8(envelope));
  EXPECT_TRUE(messages.lines.empty());
  auto calls = record("wirra.dgiws", "<CodRta>1</CodRta>");
  EXPECT_DOUBLE_EQ(xc::xEnvioUCFE(envelope), 1);
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ(calls->front().taxNumber, "");
}

// What the answer said beside the code: its HTTP status and SOAP fault.
TEST_F(InboxTest, CallDetailHoldsStatusAndFault) {
  inbox().reply({500, "text/xml; charset=utf-8",
                 soapResponse("<s:Fault><faultcode>s:Server</faultcode><faultstring>Sin acceso &amp; sin "
                              "RUC</faultstring></s:Fault>")});
  EXPECT_DOUBLE_EQ(xc::xEnvioUCFE(envelope), -1);
  xc::CallDetail detail = xc::lastCallDetail();
  EXPECT_TRUE(detail.answered);
  EXPECT_EQ(detail.httpStatus, 500);
  EXPECT_EQ(detail.fault, "Sin acceso & sin RUC");
  EXPECT_NE(detail.response.find("<faultcode>s:Server</faultcode>"), std::string::npos);
  // Nothing sent: the detail is cleared.
  xc::platform::settings().inboxUrl.clear();
  EXPECT_DOUBLE_EQ(xc::xEnvioUCFE(envelope), -1);
  detail = xc::lastCallDetail();
  EXPECT_FALSE(detail.answered);
  EXPECT_EQ(detail.httpStatus, 0);
  EXPECT_EQ(detail.response, "");
}

TEST_F(InboxTest, NoBridgeAndTheOtherEdition) {
  {
    xctest::EnvironmentGuard withoutBridge(xctest::copyOfDefault());  // and the number format put back
    xc::unregisterBridge("wirra.dgiws");
    EXPECT_DOUBLE_EQ(xc::xEnvioUCFE(envelope), -1);  // the inbox takes wirra.dgiws in xcrypto5 too
    EXPECT_THAT(messages.lines, ElementsAre(std::string(xc::kBridgeMessage)));
    EXPECT_EQ(xc::platform::numberFormat().decimals, 4);
  }
  messages.clear();
  xc::selectEdition(xc::Edition::kXcrypto);
  EXPECT_DOUBLE_EQ(xc::xEnvioUCFE(envelope), -1);
  ASSERT_EQ(messages.lines.size(), 1u);
  EXPECT_THAT(messages.lines[0], HasSubstr("no inbox call"));
  EXPECT_EQ(xc::platform::numberFormat().decimals, 2);
  EXPECT_TRUE(inbox().requests().empty());
}

}  // namespace
}  // namespace svctest
