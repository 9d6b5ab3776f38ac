// The answer extraction of xcall (every action), xgetCot and xEnvioUCFE,
// through a registered bridge whose response is the fuzzed bytes: each gives
// its documented result for any response, found as a plain reference finds
// it, and never lets out anything but the bridge's own exceptions.
//
// Input: a control byte (the call: an action of the table, xgetCot or
// xEnvioUCFE), then the response.
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/settings.h"
#include "services/bridge.h"
#include "services/dgi_call.h"
#include "services/exchange_rate.h"
#include "services/inbox.h"
#include "signing/edition.h"
#include "support.h"

namespace {

using xcfuzz::check;

std::string response;  // what the bridge answers to the call under way

struct FuzzedBridge : xc::WebServiceBridge {
  FuzzedBridge() { wsurl = "https://bridge.invalid/own"; }
  std::string callws(std::string_view, std::string_view, std::string_view) override { return response; }
};

std::string replaceLt(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 4) == "&lt;") {
      out += '<';
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    for (const xc::EditionTraits& e : xc::editions())
      xc::registerBridge(e.bridgeProgId, [] { return std::make_unique<FuzzedBridge>(); });
    auto& s = xc::platform::settings();
    s.inboxUrl = "https://inbox.invalid/Inbox/CfeService.svc";
    s.inboxRuc = "219999990016";
    return true;
  }();
  (void)registered;
  xcfuzz::openContext();
  xcfuzz::Input in(data, size);
  const unsigned char control = in.byte();
  response = std::string(in.rest());
  const size_t call = control % (xc::dgiActions().size() + 2);

  if (call < xc::dgiActions().size()) {
    xc::selectEdition(control & 0x80 ? xc::Edition::kXcrypto5 : xc::Edition::kXcrypto);
    const xc::DgiAction& row = xc::dgiActions()[call];
    const std::string answer = xc::xcall(row.action, "<dgi:Datos>1</dgi:Datos>");
    std::string want;
    if (row.group == xc::kReceptionGroup) {
      want = xc::ConvertUTF8(xc::gettoken(replaceLt(response), "xmlData", 1));
    } else {
      want = xc::gettoken(response, row.answerOf(xc::edition().edition), 1);
    }
    check(answer == want, "xcall gives the answer element", response);
  } else if (call == xc::dgiActions().size()) {
    xc::selectEdition(xc::Edition::kXcrypto);
    const double rate = xc::xgetCot("2026-12-22", "219999990016");
    check(std::isfinite(rate), "xgetCot gives a number", response);
    if (xc::gettoken(response, "TCC", 1).empty()) check(rate == 0, "no TCC gives 0", response);
  } else {
    xc::selectEdition(xc::Edition::kXcrypto5);
    const double code = xc::xEnvioUCFE("<soapenv:Envelope/>");
    check(std::isfinite(code), "xEnvioUCFE gives a number", response);
    if (response.find("CodRta") == std::string::npos) check(code == -1, "no CodRta gives -1", response);
    xc::selectEdition(xc::Edition::kXcrypto);
  }
  return 0;
}
