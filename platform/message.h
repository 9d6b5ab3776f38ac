// Message sinks: where the layer's words for the user go.
//
// The desktop had a modal message box with an OK button and the runtime's
// message line. Here both are replaceable sinks. The text handed to a sink is
// the layer's own Latin-1 text, byte for byte; a sink that writes to a UTF-8
// terminal converts it itself.
//
// Threads. A sink is called on the thread whose call shows the message, and
// may be called from several threads at once: a sink set while several
// threads use the layer guards what it writes to. Sinks are replaced under a
// lock; a message already on its way goes to the sink it took.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "../xcrypto_export.h"
#include "environment_fwd.h"

namespace xc::platform {

using MessageSink = std::function<void(std::string_view text)>;

// messageBox shows `text` as a modal message box with an OK button, that is,
// hands it to the message-box sink. It returns when the sink returns.
XCRYPTO_EXPORT void messageBox(std::string_view text);

// messageLine shows `text` on the runtime's message line (its sink).
XCRYPTO_EXPORT void messageLine(std::string_view text);

// messageBoxWith and messageLineWith do the same through the sinks of
// `environment` (platform/environment.h) rather than the default
// environment's: a call made for a crypto context shows its messages through
// the context's environment. A capture of the calling thread sees the text as
// above. Thread-safe; the sink runs on the calling thread.
inline namespace v1 XCRYPTO_GENERATION(v1) {
XCRYPTO_EXPORT void messageBoxWith(const Environment& environment, std::string_view text);
XCRYPTO_EXPORT void messageLineWith(const Environment& environment, std::string_view text);
}  // inline namespace v1

// setMessageBoxSink replaces the message-box sink and gives the previous one.
// An empty sink restores the default, one line on standard error.
XCRYPTO_EXPORT MessageSink setMessageBoxSink(MessageSink sink);

// setMessageLineSink replaces the message-line sink and gives the previous one.
// An empty sink restores the default, one line on standard error.
XCRYPTO_EXPORT MessageSink setMessageLineSink(MessageSink sink);

// ThreadMessageCapture keeps the last message-box text, and the last
// message-line text, that the constructing thread shows while the capture
// lives, besides handing each to its sink as always: a caller that reports a
// failure as a result of its own (the C API) takes the layer's message from
// it. Captures on one thread nest: the innermost one sees the texts. It
// belongs to its thread; a text shown on another thread does not reach it.
// last and lastLine give an empty text when none was shown (or none could be
// kept for want of memory).
class XCRYPTO_EXPORT ThreadMessageCapture {
 public:
  ThreadMessageCapture();
  ~ThreadMessageCapture();
  ThreadMessageCapture(const ThreadMessageCapture&) = delete;
  ThreadMessageCapture& operator=(const ThreadMessageCapture&) = delete;

  const std::string& last() const { return last_; }
  const std::string& lastLine() const { return lastLine_; }

 private:
  friend void v1::messageBoxWith(const Environment& environment, std::string_view text);
  friend void v1::messageLineWith(const Environment& environment, std::string_view text);
  ThreadMessageCapture* outer_;
  std::string last_;
  std::string lastLine_;
};

}  // namespace xc::platform
