// Image lists of Qt icons by key, and the application's shared list over
// them.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <QIcon>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../images.h"
#include "../../../xcrypto_export.h"

namespace xc::platform::qt {

class XCRYPTO_EXPORT QtImageList : public ImageList {
 public:
  bool contains(std::string_view key) const override;
  // icon gives the icon under `key`, or a null icon when there is none.
  QIcon icon(std::string_view key) const;
  // add puts `icon` under `key`, replacing the one there.
  void add(std::string_view key, const QIcon& icon);

 private:
  std::vector<std::pair<std::string, QIcon>> icons_;
};

// QtSharedImageList draws an overlay image over its base image at the size
// of the small icons.
class XCRYPTO_EXPORT QtSharedImageList : public SharedImageList {
 public:
  explicit QtSharedImageList(int iconSize = 16);
  std::shared_ptr<ImageList> smallIcons() override { return icons_; }
  std::shared_ptr<QtImageList> icons() const { return icons_; }
  void registerOverlay(std::string_view name, std::string_view base, std::string_view overlay) override;

 private:
  std::shared_ptr<QtImageList> icons_ = std::make_shared<QtImageList>();
  int size_;
};

}  // namespace xc::platform::qt
