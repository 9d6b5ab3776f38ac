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

namespace xc::platform {

using MessageSink = std::function<void(std::string_view text)>;

// messageBox shows `text` as a modal message box with an OK button, that is,
// hands it to the message-box sink. It returns when the sink returns.
XCRYPTO_EXPORT void messageBox(std::string_view text);

// messageLine shows `text` on the runtime's message line (its sink).
XCRYPTO_EXPORT void messageLine(std::string_view text);

// setMessageBoxSink replaces the message-box sink and gives the previous one.
// An empty sink restores the default, one line on standard error.
XCRYPTO_EXPORT MessageSink setMessageBoxSink(MessageSink sink);

// setMessageLineSink replaces the message-line sink and gives the previous one.
// An empty sink restores the default, one line on standard error.
XCRYPTO_EXPORT MessageSink setMessageLineSink(MessageSink sink);

}  // namespace xc::platform
