#include "signing/edition.h"

#include <atomic>

namespace xc {
namespace {
std::atomic<Edition> current{Edition::kXcrypto};
}

void selectEdition(Edition e) { current.store(e, std::memory_order_relaxed); }

const EditionTraits& edition() { return traitsOf(current.load(std::memory_order_relaxed)); }

const EditionTraits& traitsOf(Edition e) { return kEditions[static_cast<int>(e)]; }

std::optional<Edition> editionByName(std::string_view name) {
  for (const auto& traits : kEditions)
    if (traits.name == name) return traits.edition;
  return std::nullopt;
}

}  // namespace xc
