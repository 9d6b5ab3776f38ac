#include "platform/message.h"

#include "platform/environment.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace xc::platform {
namespace {

}  // namespace

void standardErrorSink(std::string_view text) {
  // One write of the whole line, so that lines of threads do not mix.
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {

// The calling thread's innermost capture, or null.
thread_local ThreadMessageCapture* capture = nullptr;

}  // namespace

ThreadMessageCapture::ThreadMessageCapture() : outer_(capture) { capture = this; }

ThreadMessageCapture::~ThreadMessageCapture() { capture = outer_; }

namespace {

// keep puts `text` in a capture's `kept`.
void keep(std::string& kept, std::string_view text) noexcept {
  try {
    kept.assign(text);
  } catch (const std::bad_alloc&) {
    kept.clear();  // no room for the text: at least no stale one
  }
}

}  // namespace

inline namespace v1 {
void messageBoxWith(const Environment& environment, std::string_view text) {
  if (capture != nullptr) keep(capture->last_, text);
  environment.messageBoxSink()(text);
}
}  // inline namespace v1

void messageBox(std::string_view text) {
  const EnvironmentPtr environment = defaultEnvironment();
  messageBoxWith(*environment, text);
}

inline namespace v1 {
void messageLineWith(const Environment& environment, std::string_view text) {
  if (capture != nullptr) keep(capture->lastLine_, text);
  environment.messageLineSink()(text);
}
}  // inline namespace v1

void messageLine(std::string_view text) {
  const EnvironmentPtr environment = defaultEnvironment();
  messageLineWith(*environment, text);
}
MessageSink setMessageBoxSink(MessageSink sink) {
  return changeDefault([&](const Environment& current) { return current.withMessageBoxSink(std::move(sink)); })
      ->messageBoxSink();
}
MessageSink setMessageLineSink(MessageSink sink) {
  return changeDefault([&](const Environment& current) { return current.withMessageLineSink(std::move(sink)); })
      ->messageLineSink();
}

}  // namespace xc::platform
