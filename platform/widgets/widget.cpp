#include "platform/widgets/widget.h"

#include <atomic>
#include <utility>

namespace xc::platform {
namespace {

WindowMessageSink& messageSink() {
  static WindowMessageSink sink;
  return sink;
}

}  // namespace

std::intptr_t sendWindowMessage(WindowHandle window, unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
  auto& sink = messageSink();
  return sink ? sink(WindowMessage{window, message, wparam, lparam}) : 0;
}

inline namespace v1 {
WindowMessageSink setWindowMessageSink(WindowMessageSink sink) { return std::exchange(messageSink(), std::move(sink)); }
}  // inline namespace v1

WindowHandle newWindowHandle() {
  static std::atomic<WindowHandle> next{0x1000};
  return next.fetch_add(4);
}

inline namespace v1 {
WindowMessageRecorder::WindowMessageRecorder() {
  old_ = setWindowMessageSink([this](const WindowMessage& m) -> std::intptr_t {
    sent.push_back(m);
    return old_ ? old_(m) : 0;
  });
}

WindowMessageRecorder::~WindowMessageRecorder() { setWindowMessageSink(std::move(old_)); }
}  // inline namespace v1

}  // namespace xc::platform
