#include "platform/widgets/backend.h"

#include <utility>

namespace xc::platform {
namespace {

WidgetBackend& backend() {
  static WidgetBackend makers;
  return makers;
}

template <class Headless, class Maker>
auto make(const Maker& maker) -> decltype(maker()) {
  if (!maker) return std::make_shared<Headless>();
  try {
    return maker();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

inline namespace v1 {
WidgetBackend setWidgetBackend(WidgetBackend makers) { return std::exchange(backend(), std::move(makers)); }
}  // inline namespace v1

std::shared_ptr<TreeViewWidget> makeTreeView() { return make<HeadlessTreeView>(backend().treeView); }
std::shared_ptr<Timer> makeTimer() { return make<HeadlessTimer>(backend().timer); }
std::shared_ptr<Window> makeWindow() { return make<HeadlessWindow>(backend().window); }

}  // namespace xc::platform
