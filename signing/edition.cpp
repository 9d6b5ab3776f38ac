#include "signing/edition.h"

namespace xc {
namespace {
Edition current = Edition::kXcrypto;
}

void selectEdition(Edition e) { current = e; }

const EditionTraits& edition() { return kEditions[static_cast<int>(current)]; }

std::optional<Edition> editionByName(std::string_view name) {
  for (const auto& traits : kEditions)
    if (traits.name == name) return traits.edition;
  return std::nullopt;
}

}  // namespace xc
