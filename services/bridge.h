// The web-service bridge: the component that posts a SOAP 1.1 envelope to an
// endpoint and gives back the response body, created anew for every call by
// its ProgID from the registry of an environment (platform/environment.h).
//
// Both ProgIDs of the editions, "wirra.dgiws" and "pelko.dgiws5", are
// registered by default with the libcurl bridge (services/curl_bridge.h). An
// application, or a test, registers its own bridge under a ProgID or
// unregisters one; an unregistered ProgID is how "not registered on this
// workstation" shows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "../xcrypto_export.h"
#include "../platform/environment_fwd.h"

namespace xc {

class XCRYPTO_EXPORT WebServiceBridge {
 public:
  virtual ~WebServiceBridge() = default;

  // wsurl is the endpoint address the next callws posts to. A fresh bridge
  // holds an address of its own.
  std::string wsurl;

  // httpStatus is the HTTP status of the answer of the last callws; 0 before
  // one, and for a bridge that does not tell.
  long httpStatus = 0;

  // callws posts the Latin-1 `envelope` to wsurl as a SOAP 1.1 request with
  // the given SOAP action, waits for the answer and gives the response body
  // in Latin-1, also when the HTTP status is an error (DGI answers a SOAP
  // fault with 500). `taxNumber` is passed through; a bridge may ignore it.
  // A transport failure raises BridgeError (or another std::runtime_error,
  // which reaches the caller as a BridgeError of its text with it nested):
  // it is the one exception the layer lets reach its caller.
  virtual std::string callws(std::string_view soapAction, std::string_view taxNumber, std::string_view envelope) = 0;
};

// BridgeError is a transport failure of a bridge: refused or failed
// connection, unknown host, TLS failure, time-out, or a reply larger than the
// bound. what() gives the transport's message and the URL; for a time-out it
// begins by naming the setting that ran out and its value.
class XCRYPTO_EXPORT BridgeError : public std::runtime_error {
 public:
  BridgeError(const std::string& message, std::string url, bool requestSent = true, std::string timeoutSetting = {})
      : std::runtime_error(message),
        url_(std::move(url)),
        timeoutSetting_(std::move(timeoutSetting)),
        requestSent_(requestSent) {}
  // url gives the address of the failed post (user and password left out).
  const std::string& url() const { return url_; }
  // requestSent is false when the request is known not to have left (no
  // connection, a TLS failure, a refused option); true when it may have
  // reached the peer, which may then have acted on it (or the bridge does
  // not tell).
  bool requestSent() const { return requestSent_; }
  // timeoutSetting names the setting whose time ran out
  // ("XCRYPTO_CONNECT_TIMEOUT", "XCRYPTO_TIMEOUT"); empty when the failure
  // was no time-out.
  const std::string& timeoutSetting() const { return timeoutSetting_; }

 private:
  std::string url_;
  std::string timeoutSetting_;
  bool requestSent_;
};

// --- Registry ------------------------------------------------------------------

// A factory makes one bridge; null (or an exception) means it could not.
using BridgeFactory = std::function<std::unique_ptr<WebServiceBridge>()>;

// registerBridge makes `factory` the bridge of `progId` (compared without
// regard to letter case), replacing any earlier one. An empty factory
// unregisters the ProgID.
XCRYPTO_EXPORT void registerBridge(std::string_view progId, BridgeFactory factory);

// unregisterBridge removes the bridge of `progId`. It gives true when one was
// registered.
XCRYPTO_EXPORT bool unregisterBridge(std::string_view progId);

// resetBridges goes back to the default registry: the libcurl bridge under
// both editions' ProgIDs.
XCRYPTO_EXPORT void resetBridges();

// createBridge makes a bridge of `progId`. It gives null when none is
// registered or its factory fails (gives null or raises); it never raises.
[[nodiscard]] XCRYPTO_EXPORT std::unique_ptr<WebServiceBridge> createBridge(std::string_view progId);

// The registry belongs to the environment (platform/environment.h): the
// registering calls above make a new default environment with the changed
// registry. createBridgeWith makes a bridge of `progId` from the registry of
// `environment`, as createBridge does from the default environment's; a
// libcurl bridge (makeCurlBridge registered) it makes keeps `environment` and
// reads its settings (endpoint, time-outs, CA bundle, reply bound) from it,
// where createBridge's follows the default environment at each call. It
// gives null as createBridge does and never raises. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::unique_ptr<WebServiceBridge> createBridgeWith(const platform::Environment& environment,
                                                                               std::string_view progId);

// postChecked posts through `bridge` when its wsurl is a valid address
// (urlProblem, services/url.h), and gives the response; the call detail
// (lastCallDetail) then holds it. When it is not, the message line says that
// the endpoint named `what` is refused, nothing is sent and the result is no
// value. A transport failure is not caught: a BridgeError leaves as it is,
// another std::runtime_error of the bridge as a BridgeError of its text and
// the endpoint, holding it nested (std::rethrow_if_nested); any other
// exception leaves unchanged.
[[nodiscard]] XCRYPTO_EXPORT std::optional<std::string> postChecked(WebServiceBridge& bridge, std::string_view what, std::string_view soapAction,
                                       std::string_view taxNumber, std::string_view envelope);

// kBridgeMessage is the message-line text of a bridge that cannot be created.
inline constexpr std::string_view kBridgeMessage =
    "En este Puesto no ha sido Registrada la Biblioteca para consumir WebServices";

// --- What the last call came to -------------------------------------------------

// CallDetail is what the calling thread's last web-service call (xcall, a
// query, xgetCot, xEnvioUCFE) came to beside its result, which stays as each
// call documents it: a caller tells from it "the peer refused" from "nothing
// came back", and reads what the peer said.
inline namespace v1 XCRYPTO_GENERATION(v1) {

struct XCRYPTO_EXPORT CallDetail {
  bool answered = false;  // the request was posted and an answer came back
  long httpStatus = 0;    // the answer's HTTP status; 0 when none came or the bridge does not tell
  std::string fault;      // the faultstring of a SOAP Fault in the answer (Latin-1, references undone); empty when none
  std::string response;   // the whole answer body as the bridge gave it (Latin-1)
};

// lastCallDetail gives the detail of the calling thread's last web-service
// call. When `answered` is false, nothing was posted (the result, the message
// line, the message box or lastSigningError said why) or the post failed
// (its BridgeError said why). One detail for each thread; thread-safe.
XCRYPTO_EXPORT CallDetail lastCallDetail();

}  // inline namespace v1

// clearCallDetail empties the calling thread's detail: each web-service call
// does so first.
XCRYPTO_EXPORT void clearCallDetail();

// --- Observing the posts ---------------------------------------------------------

// What the libcurl bridge tells an observer after each post.
inline namespace v1 XCRYPTO_GENERATION(v1) {

struct XCRYPTO_EXPORT PostRecord {
  std::string_view url;         // the endpoint, user and password left out
  std::string_view soapAction;  // as sent, without the quotes
  long httpStatus;              // the answer's HTTP status; 0 when none came
  std::string_view error;       // the transport failure's message; empty when an answer came
};

// A post observer sees every post of the libcurl bridge (a tool's --verbose).
// It never sees the envelope, the tax number or any key.
using PostObserver = std::function<void(const PostRecord&)>;

// setPostObserver replaces the post observer and gives the previous one; an
// empty observer observes nothing (the default).
XCRYPTO_EXPORT PostObserver setPostObserver(PostObserver observer);

// notifyPost hands a record to the post observer, if one is set. The
// bridges' own: the shared library does not export it.
void notifyPost(const PostRecord& record);

}  // inline namespace v1


}  // namespace xc
