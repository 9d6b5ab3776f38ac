// What all widgets of the desktop share: the failure they raise, window
// handles and the messages sent to a window.
//
// There is no desktop here. Each widget is a small interface with a headless
// in-memory implementation that keeps the widget's contract, so that the
// class library runs and is tested without a screen.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../xcrypto_export.h"

namespace xc::platform {

// WidgetError is a failure raised by a widget itself. The runtime reports
// every such exception under one error number.
class XCRYPTO_EXPORT WidgetError : public std::runtime_error {
 public:
  static constexpr int number = 1429;
  explicit WidgetError(const std::string& message) : std::runtime_error(message) {}
};

using WindowHandle = std::uintptr_t;

// The message that scrolls a window vertically (WM_VSCROLL); wParam 0
// scrolls one line up, 1 one line down.
inline constexpr unsigned vscrollMessage = 277;
inline constexpr std::uintptr_t scrollLineUp = 0;
inline constexpr std::uintptr_t scrollLineDown = 1;

inline namespace v1 XCRYPTO_GENERATION(v1) {

struct XCRYPTO_EXPORT WindowMessage {
  WindowHandle window = 0;
  unsigned message = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
  friend bool operator==(const WindowMessage&, const WindowMessage&) = default;
};

using WindowMessageSink = std::function<std::intptr_t(const WindowMessage&)>;

// setWindowMessageSink replaces the sink of sent messages and gives the
// previous one; an empty sink drops them.
XCRYPTO_EXPORT WindowMessageSink setWindowMessageSink(WindowMessageSink sink);

}  // inline namespace v1

// sendWindowMessage sends a message to a window and gives the window's
// answer. Headless, the message goes to the sink in force, and the answer
// is 0 when there is none.
XCRYPTO_EXPORT std::intptr_t sendWindowMessage(WindowHandle window, unsigned message, std::uintptr_t wparam, std::intptr_t lparam);

// newWindowHandle gives a handle that no other headless window has.
XCRYPTO_EXPORT WindowHandle newWindowHandle();

inline namespace v1 XCRYPTO_GENERATION(v1) {

// WindowMessageRecorder records every message sent while it lives and passes
// it on to the sink that was in force before. A helper of the tests: the
// shared library does not export it.
class WindowMessageRecorder {
 public:
  WindowMessageRecorder();
  ~WindowMessageRecorder();
  WindowMessageRecorder(const WindowMessageRecorder&) = delete;
  WindowMessageRecorder& operator=(const WindowMessageRecorder&) = delete;
  std::vector<WindowMessage> sent;

 private:
  WindowMessageSink old_;
};

}  // inline namespace v1

}  // namespace xc::platform
