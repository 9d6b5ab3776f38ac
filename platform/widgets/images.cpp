#include "platform/widgets/images.h"

#include <algorithm>
#include <utility>

#include "platform/widgets/widget.h"

namespace xc::platform {
namespace {

std::shared_ptr<SharedImageList>& shared() {
  static std::shared_ptr<SharedImageList> list;
  return list;
}

}  // namespace

struct HeadlessImageList::State {
  std::vector<std::string> keys;
};

HeadlessImageList::HeadlessImageList() : state_(std::make_unique<State>()) {}
HeadlessImageList::HeadlessImageList(std::vector<std::string> keys) : state_(std::make_unique<State>(State{std::move(keys)})) {}
HeadlessImageList::~HeadlessImageList() = default;

bool HeadlessImageList::contains(std::string_view key) const {
  return std::find(state_->keys.begin(), state_->keys.end(), key) != state_->keys.end();
}

void HeadlessImageList::add(std::string_view key) {
  if (!contains(key)) state_->keys.emplace_back(key);
}

const std::vector<std::string>& HeadlessImageList::keys() const { return state_->keys; }

struct HeadlessSharedImageList::State {
  std::shared_ptr<HeadlessImageList> icons;
  std::vector<Overlay> overlays;
};

HeadlessSharedImageList::HeadlessSharedImageList(std::vector<std::string> icons)
    : state_(std::make_unique<State>(State{std::make_shared<HeadlessImageList>(std::move(icons)), {}})) {}
HeadlessSharedImageList::~HeadlessSharedImageList() = default;

std::shared_ptr<ImageList> HeadlessSharedImageList::smallIcons() { return state_->icons; }

void HeadlessSharedImageList::registerOverlay(std::string_view name, std::string_view base, std::string_view overlay) {
  for (auto key : {base, overlay})
    if (!state_->icons->contains(key)) throw WidgetError("the image list holds no image \"" + std::string(key) + "\"");
  state_->icons->add(name);
  state_->overlays.push_back({std::string(name), std::string(base), std::string(overlay)});
}

const std::vector<HeadlessSharedImageList::Overlay>& HeadlessSharedImageList::overlays() const { return state_->overlays; }

std::shared_ptr<SharedImageList> sharedImageList() { return shared(); }

std::shared_ptr<SharedImageList> setSharedImageList(std::shared_ptr<SharedImageList> list) {
  return std::exchange(shared(), std::move(list));
}

}  // namespace xc::platform
