#include "platform/message.h"

#include <cstdio>
#include <utility>

namespace xc::platform {
namespace {

void toStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

MessageSink& boxSink() {
  static MessageSink sink = toStandardError;
  return sink;
}

MessageSink& lineSink() {
  static MessageSink sink = toStandardError;
  return sink;
}

MessageSink replace(MessageSink& slot, MessageSink sink) {
  if (!sink) sink = toStandardError;
  return std::exchange(slot, std::move(sink));
}

}  // namespace

void messageBox(std::string_view text) { boxSink()(text); }
void messageLine(std::string_view text) { lineSink()(text); }
MessageSink setMessageBoxSink(MessageSink sink) { return replace(boxSink(), std::move(sink)); }
MessageSink setMessageLineSink(MessageSink sink) { return replace(lineSink(), std::move(sink)); }

}  // namespace xc::platform
