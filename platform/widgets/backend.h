// Which desktop the widgets come from. Headless stand-ins are the default;
// an application on a real desktop installs its toolkit's widgets once at
// start-up (for Qt: xc::platform::qt::useQtBackend()).
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <functional>
#include <memory>

#include "progress.h"
#include "timer.h"
#include "tree.h"
#include "window.h"
#include "../../xcrypto_export.h"

namespace xc::platform {

inline namespace v1 XCRYPTO_GENERATION(v1) {

// The makers of each kind of widget; an empty maker makes the headless one.
struct XCRYPTO_EXPORT WidgetBackend {
  std::function<std::shared_ptr<TreeViewWidget>()> treeView;
  std::function<std::shared_ptr<Timer>()> timer;
  std::function<std::shared_ptr<Window>()> window;
};

// setWidgetBackend replaces the makers in force and gives the previous ones;
// an empty backend goes back to the headless widgets.
XCRYPTO_EXPORT WidgetBackend setWidgetBackend(WidgetBackend backend);

}  // inline namespace v1

// Each gives a new widget of the backend in force, or null when the
// backend's maker fails to make one.
XCRYPTO_EXPORT std::shared_ptr<TreeViewWidget> makeTreeView();
XCRYPTO_EXPORT std::shared_ptr<Timer> makeTimer();
XCRYPTO_EXPORT std::shared_ptr<Window> makeWindow();

}  // namespace xc::platform
