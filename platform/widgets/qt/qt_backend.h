// The Qt 6 Widgets backend of the class library's widgets.
//
// An application that runs on a desktop creates its QApplication and then,
// once, calls useQtBackend(): from then on every tree view, scroll timer and
// form window the class library makes is a Qt one, and the vertical-scroll
// window message reaches the Qt tree view it names.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include "qt_images.h"
#include "qt_timer.h"
#include "qt_tree.h"
#include "qt_window.h"
#include "../backend.h"
#include "../../../xcrypto_export.h"

namespace xc::platform::qt {

// useQtBackend makes the Qt widgets the ones in force and gives the backend
// that was in force before. It needs a QApplication.
XCRYPTO_EXPORT WidgetBackend useQtBackend();

// useHeadlessBackend goes back to the headless widgets and drops the Qt
// handling of window messages.
XCRYPTO_EXPORT void useHeadlessBackend();

}  // namespace xc::platform::qt
