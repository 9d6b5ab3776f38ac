#include "services/bridge.h"

#include <exception>
#include <map>
#include <mutex>

#include "base/text.h"
#include "services/answer_text.h"
#include "services/curl_bridge.h"
#include "services/url.h"
#include "platform/environment.h"

namespace xc {
namespace {

// The factories of the default registry: the libcurl bridge under both
// editions' ProgIDs.
std::map<std::string, BridgeFactory, std::less<>> defaultFactories() {
  std::map<std::string, BridgeFactory, std::less<>> factories;
  for (const auto& traits : editions()) factories[lower(traits.bridgeProgId)] = makeCurlBridge;
  return factories;
}

}  // namespace

struct BridgeRegistry {
  std::map<std::string, BridgeFactory, std::less<>> factories;
};

namespace {

const BridgeRegistry& registryOf(const platform::Environment& environment) {
  static const BridgeRegistry defaults{defaultFactories()};
  return environment.bridges() ? *environment.bridges() : defaults;
}

// changeRegistry installs a default environment whose registry is the one in
// force changed by `change`; it gives what `change` gave.
template <typename Change>
bool changeRegistry(Change change) {
  bool result = false;
  platform::changeDefault([&](const platform::Environment& current) {
    auto next = std::make_shared<BridgeRegistry>(registryOf(current));
    result = change(next->factories);
    return current.withBridges(std::move(next));
  });
  return result;
}

struct Observer {
  std::mutex mutex;
  PostObserver observer;
};

Observer& observerState() {
  static Observer o;
  return o;
}

CallDetail& threadDetail() {
  thread_local CallDetail detail;
  return detail;
}

}  // namespace

void registerBridge(std::string_view progId, BridgeFactory factory) {
  if (!factory) {
    unregisterBridge(progId);
    return;
  }
  changeRegistry([&](auto& factories) {
    factories[lower(progId)] = std::move(factory);
    return true;
  });
}

bool unregisterBridge(std::string_view progId) {
  return changeRegistry([&](auto& factories) { return factories.erase(lower(progId)) > 0; });
}

void resetBridges() {
  platform::changeDefault([](const platform::Environment& current) { return current.withBridges(nullptr); });
}

namespace {

using PlainFactory = std::unique_ptr<WebServiceBridge> (*)();

// heldPointer gives a pointer that keeps `environment`: its own owner when
// it has one (every environment this layer makes), else a copy of it.
platform::EnvironmentPtr heldPointer(const platform::Environment& environment) {
  if (platform::EnvironmentPtr owner = environment.weak_from_this().lock()) return owner;
  return std::make_shared<const platform::Environment>(environment);
}

// makeBridge makes a bridge of `progId` from `registry`. The libcurl bridge
// is held to `holder` when there is one, else it follows the default
// environment at each call.
std::unique_ptr<WebServiceBridge> makeBridge(const BridgeRegistry& registry, std::string_view progId,
                                             const platform::Environment* holder) {
  auto found = registry.factories.find(lower(progId));
  if (found == registry.factories.end()) return nullptr;
  try {
    const PlainFactory* plain = found->second.target<PlainFactory>();
    if (holder != nullptr && plain != nullptr && *plain == &makeCurlBridge)
      return makeCurlBridgeWith(heldPointer(*holder));
    return found->second();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<WebServiceBridge> createBridgeWith(const platform::Environment& environment, std::string_view progId) {
  return makeBridge(registryOf(environment), progId, &environment);
}

std::unique_ptr<WebServiceBridge> createBridge(std::string_view progId) {
  const platform::EnvironmentPtr environment = platform::defaultEnvironment();
  return makeBridge(registryOf(*environment), progId, nullptr);
}

std::optional<std::string> postChecked(WebServiceBridge& bridge, std::string_view what, std::string_view soapAction,
                                       std::string_view taxNumber, std::string_view envelope) {
  if (!endpointUsable(bridge.wsurl, what)) return std::nullopt;
  bridge.httpStatus = 0;
  std::string response;
  try {
    response = bridge.callws(soapAction, taxNumber, envelope);
  } catch (const BridgeError&) {
    throw;
  } catch (const std::runtime_error& e) {
    // Another bridge's own transport error: from here on, one kind of
    // error, the bridge's, which alone leaves the web-service calls.
    std::throw_with_nested(BridgeError(e.what(), redactedUrl(bridge.wsurl)));
  }
  CallDetail& detail = threadDetail();
  detail.answered = true;
  detail.httpStatus = bridge.httpStatus;
  detail.fault = soapFaultString(response);
  detail.response = response;
  return response;
}

inline namespace v1 {
CallDetail lastCallDetail() { return threadDetail(); }
}  // inline namespace v1

void clearCallDetail() { threadDetail() = CallDetail(); }

inline namespace v1 {
PostObserver setPostObserver(PostObserver observer) {
  Observer& o = observerState();
  std::lock_guard lock(o.mutex);
  std::swap(o.observer, observer);
  return observer;
}

void notifyPost(const PostRecord& record) {
  PostObserver observer;
  {
    Observer& o = observerState();
    std::lock_guard lock(o.mutex);
    observer = o.observer;
  }
  if (observer) observer(record);
}
}  // inline namespace v1

}  // namespace xc
