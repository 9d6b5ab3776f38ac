// An envelope kept as its frame (internal): the text before, between and
// after its CFEs' bytes, so that the CFEs' bytes, kept in their own rows,
// are not kept twice. Each piece is written as its length, ":" and itself.
// Both functions are thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outbox/store.h"

namespace xc::outbox {

// frameOf gives the frame of an envelope's text; no value when the text does
// not hold the CFEs' bytes, as they are, in order.
std::optional<std::string> frameOf(std::string_view text, const std::vector<QueuedCfe>& cfes);

// framed gives the envelope's text from its frame and its CFEs' bytes in
// order; no value when they do not fit (a frame cut short or of another
// count of CFEs).
std::optional<std::string> framed(std::string_view frame, const std::vector<std::string>& cfes);

}  // namespace xc::outbox
