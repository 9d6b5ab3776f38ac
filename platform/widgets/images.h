// Image lists: the images a widget's image keys refer to, and the runtime's
// image list shared by all screens.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../xcrypto_export.h"

namespace xc::platform {

class XCRYPTO_EXPORT ImageList {
 public:
  virtual ~ImageList() = default;
  // contains is true when the list holds an image under `key`.
  virtual bool contains(std::string_view key) const = 0;
};

// HeadlessImageList is a list of image keys.
class XCRYPTO_EXPORT HeadlessImageList : public ImageList {
 public:
  HeadlessImageList();
  explicit HeadlessImageList(std::vector<std::string> keys);
  ~HeadlessImageList() override;
  HeadlessImageList(const HeadlessImageList&) = delete;
  HeadlessImageList& operator=(const HeadlessImageList&) = delete;

  bool contains(std::string_view key) const override;
  // add puts an image under `key` (again: once).
  void add(std::string_view key);
  const std::vector<std::string>& keys() const;

 private:
  struct State;  // the keys, the library's own
  std::unique_ptr<State> state_;
};

// SharedImageList is the application's image list that every screen uses.
class XCRYPTO_EXPORT SharedImageList {
 public:
  virtual ~SharedImageList() = default;
  // smallIcons gives the list of small icons, the one tree views show.
  virtual std::shared_ptr<ImageList> smallIcons() = 0;
  // registerOverlay adds to the small icons, under `name`, the image `base`
  // with the overlay image `overlay` drawn over it. It raises WidgetError
  // when either image is not in the list.
  virtual void registerOverlay(std::string_view name, std::string_view base, std::string_view overlay) = 0;
};

// HeadlessSharedImageList keeps its small icons as keys and records each
// overlay registered.
class XCRYPTO_EXPORT HeadlessSharedImageList : public SharedImageList {
 public:
  struct Overlay {
    std::string name, base, overlay;
    friend bool operator==(const Overlay&, const Overlay&) = default;
  };

  explicit HeadlessSharedImageList(std::vector<std::string> icons = {});
  ~HeadlessSharedImageList() override;
  HeadlessSharedImageList(const HeadlessSharedImageList&) = delete;
  HeadlessSharedImageList& operator=(const HeadlessSharedImageList&) = delete;

  std::shared_ptr<ImageList> smallIcons() override;
  void registerOverlay(std::string_view name, std::string_view base, std::string_view overlay) override;
  const std::vector<Overlay>& overlays() const;

 private:
  struct State;  // the small icons and the overlays, the library's own
  std::unique_ptr<State> state_;
};

// sharedImageList gives the application's shared image list, or null while
// there is none (the default).
XCRYPTO_EXPORT std::shared_ptr<SharedImageList> sharedImageList();

// setSharedImageList replaces the shared image list (null: none) and gives
// the previous one.
XCRYPTO_EXPORT std::shared_ptr<SharedImageList> setSharedImageList(std::shared_ptr<SharedImageList> list);

}  // namespace xc::platform
