// An envelope kept as its frame: the text around its CFEs, whose bytes are
// kept once, in their own rows.
#include "outbox/envelope_frame.h"

#include <charconv>

namespace xc::outbox {

// frameOf gives the frame of an envelope's text: the text before, between
// and after its CFEs' bytes, each piece as its length, ":" and itself; no
// value when the text does not hold the CFEs' bytes, as they are, in order.
std::optional<std::string> frameOf(std::string_view text, const std::vector<QueuedCfe>& cfes) {
  std::string frame;
  size_t at = 0;
  auto piece = [&](std::string_view p) { frame.append(std::to_string(p.size())).append(":").append(p); };
  for (const QueuedCfe& c : cfes) {
    const size_t found = c.bytes.empty() ? std::string_view::npos : text.find(c.bytes, at);
    if (found == std::string_view::npos) return std::nullopt;
    piece(text.substr(at, found - at));
    at = found + c.bytes.size();
  }
  piece(text.substr(at));
  return frame;
}

// framed gives the envelope's text from its frame and its CFEs' bytes in
// order; no value when they do not fit.
std::optional<std::string> framed(std::string_view frame, const std::vector<std::string>& cfes) {
  std::string out;
  size_t at = 0;
  for (size_t k = 0; k <= cfes.size(); ++k) {
    const size_t colon = frame.find(':', at);
    size_t length = 0;
    auto [end, ec] =
        std::from_chars(frame.data() + at, frame.data() + (colon == std::string_view::npos ? at : colon), length);
    if (colon == std::string_view::npos || ec != std::errc() || end != frame.data() + colon ||
        length > frame.size() - colon - 1)
      return std::nullopt;
    out.append(frame.substr(colon + 1, length));
    at = colon + 1 + length;
    if (k < cfes.size()) out.append(cfes[k]);
  }
  if (at != frame.size()) return std::nullopt;
  return out;
}

}  // namespace xc::outbox
