// The C API's bridges of the caller's: a web-service bridge whose post is a
// C function, registered in the layer's bridge registry (services/bridge.h),
// and the answer handle its post fills in.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "capi/boundary.h"
#include "capi/handles.h"
#include "pki/convert.h"
#include "platform/settings.h"
#include "services/bridge.h"
#include "services/curl_bridge.h"
#include "base/url.h"
#include "signing/edition.h"
#include "xcrypto_c.h"

namespace {

using xc::capi::Failure;

// What one post came to, as the caller's post gives it.
struct Answer {
  std::mutex mutex;
  long httpStatus = 0;
  std::string contentType;
  std::string body;
  std::string failure;       // the message of a transport failure
  bool requestSent = true;   // whether a failed request may have reached the peer
};

using Answers = xc::capi::HandleTable<Answer, 0xA5>;

Answers& answers() {
  static Answers table;
  return table;
}

std::shared_ptr<Answer> answerOf(xcrypto_answer* answer) {
  std::shared_ptr<Answer> found = answers().find(reinterpret_cast<std::uintptr_t>(answer));
  if (!found) throw Failure{XCRYPTO_ERROR_INVALID_OBJECT, "not the answer of a post in progress"};
  return found;
}

// CBridge posts through the caller's post function.
class CBridge : public xc::WebServiceBridge {
 public:
  explicit CBridge(const xcrypto_bridge& bridge) : bridge_(bridge) { wsurl = xc::platform::bridgeEndpoint(); }

  std::string callws(std::string_view soapAction, std::string_view taxNumber, std::string_view envelope) override {
    const std::string url = wsurl;
    const std::string shown = xc::redactedUrl(url);
    const std::string body = xc::ConvertUTF8(envelope);
    auto answer = std::make_shared<Answer>();
    const std::uintptr_t handle = answers().add(answer);
    // The handle names nothing once the post has returned, also when it
    // raised (removing it a second time does nothing).
    struct Drop {
      std::uintptr_t handle;
      ~Drop() { answers().remove(handle); }
    } drop{handle};
    const int status = bridge_.post(bridge_.user, url.data(), url.size(), soapAction.data(), soapAction.size(),
                                    taxNumber.data(), taxNumber.size(), body.data(), body.size(),
                                    reinterpret_cast<xcrypto_answer*>(handle));
    answers().remove(handle);
    std::lock_guard lock(answer->mutex);
    if (status != XCRYPTO_OK) {
      std::string message = answer->failure.empty()
                                ? "the caller's bridge failed with status " + std::to_string(status) + " (" +
                                      xcrypto_strerror(status) + ")"
                                : answer->failure;
      throw xc::BridgeError(message + " (" + shown + ")", shown, answer->requestSent);
    }
    httpStatus = answer->httpStatus;
    return xc::responseToLatin1(answer->body, answer->contentType);
  }

 private:
  xcrypto_bridge bridge_;
};

// forProgIds calls `each` with the ProgIDs a registration names: the one
// given, or both editions' for null with length 0.
template <typename Each>
void forProgIds(const char* progId, size_t progIdLen, Each&& each) {
  if (progId == nullptr && progIdLen == 0) {
    for (const auto& traits : xc::editions()) each(traits.bridgeProgId);
    return;
  }
  const std::string_view name = xc::capi::nameText(progId, progIdLen);
  if (name.empty()) throw Failure{XCRYPTO_ERROR_ARGUMENT, "an empty ProgID"};
  each(name);
}

}  // namespace

extern "C" {

int xcrypto_register_bridge(const char* prog_id, size_t prog_id_len, const xcrypto_bridge* bridge) {
  return xc::capi::guarded([&] {
    if (bridge == nullptr || bridge->post == nullptr) throw Failure{XCRYPTO_ERROR_ARGUMENT, "a null bridge or post"};
    if (bridge->version != XCRYPTO_BRIDGE_VERSION)
      throw Failure{XCRYPTO_ERROR_ARGUMENT, "a bridge of version " + std::to_string(bridge->version) +
                                                "; this library takes version " +
                                                std::to_string(XCRYPTO_BRIDGE_VERSION)};
    const xcrypto_bridge copy = *bridge;
    forProgIds(prog_id, prog_id_len, [&](std::string_view name) {
      xc::registerBridge(name, [copy] { return std::make_unique<CBridge>(copy); });
    });
    return XCRYPTO_OK;
  });
}

int xcrypto_unregister_bridge(const char* prog_id, size_t prog_id_len, int* was_registered) {
  if (was_registered != nullptr) *was_registered = 0;
  return xc::capi::guarded([&] {
    bool any = false;
    forProgIds(prog_id, prog_id_len, [&](std::string_view name) { any = xc::unregisterBridge(name) || any; });
    if (was_registered != nullptr) *was_registered = any ? 1 : 0;
    return XCRYPTO_OK;
  });
}

int xcrypto_reset_bridges(void) {
  return xc::capi::guarded([] {
    xc::resetBridges();
    return XCRYPTO_OK;
  });
}

int xcrypto_answer_set(xcrypto_answer* answer, long http_status, const char* content_type, size_t content_type_len,
                       const char* body, size_t body_len) {
  return xc::capi::guarded([&] {
    const std::string_view type = xc::capi::in(content_type, content_type_len);
    const std::string_view text = xc::capi::in(body, body_len);
    std::shared_ptr<Answer> found = answerOf(answer);
    std::lock_guard lock(found->mutex);
    found->httpStatus = http_status;
    found->contentType.assign(type);
    found->body.assign(text);
    return XCRYPTO_OK;
  });
}

int xcrypto_answer_fail(xcrypto_answer* answer, int request_sent, const char* message, size_t message_len) {
  return xc::capi::guarded([&] {
    const std::string_view text = xc::capi::in(message, message_len);
    std::shared_ptr<Answer> found = answerOf(answer);
    std::lock_guard lock(found->mutex);
    found->failure.assign(text);
    found->requestSent = request_sent != 0;
    return XCRYPTO_OK;
  });
}

}  // extern "C"
