// The one writing of a text as a JSON string, for every JSON result the
// layer, its C API and the outbox give. Header-only, as utf8.h.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace xc::base {

// jsonString gives `text` as a JSON string: quoted, '"', '\\' and the
// control characters escaped, and every byte that begins no well-formed
// UTF-8 sequence given as U+FFFD, so that the result is always UTF-8 (JSON's
// encoding) whatever the text held. Thread-safe.
inline std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t k = 0; k < text.size();) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++k;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++k;
    } else if (const std::size_t length = utf8SequenceLength(text.substr(k)); length > 0) {
      out.append(text.substr(k, length));
      k += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++k;
    }
  }
  return out + '"';
}

}  // namespace xc::base
