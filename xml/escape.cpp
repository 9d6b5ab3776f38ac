#include "xml/escape.h"

#include <array>
#include <cstdint>

namespace xc::xml {
namespace {

// Which modes escape a character, one bit each.
constexpr uint8_t bit(XmlEscape how) { return static_cast<uint8_t>(1u << static_cast<unsigned>(how)); }
constexpr uint8_t kTextModes = bit(XmlEscape::kText) | bit(XmlEscape::kCanonicalText) | bit(XmlEscape::kAttribute);

// The references, and the modes that write each.
struct Reference {
  char c;
  std::string_view reference;
  uint8_t modes;
};
constexpr Reference kReferences[] = {
    {'&', "&amp;", kTextModes},
    {'<', "&lt;", kTextModes},
    {'>', "&gt;", kTextModes},
    {'"', "&quot;", bit(XmlEscape::kAttribute)},
    {'\t', "&#x9;", bit(XmlEscape::kAttribute)},
    {'\n', "&#xA;", bit(XmlEscape::kAttribute)},
    {'\r', kCarriageReturnReference, bit(XmlEscape::kCanonicalText) | bit(XmlEscape::kCarriageReturns) | bit(XmlEscape::kAttribute)},
};

// For each byte, its row of kReferences plus one (0: written as it is).
constexpr std::array<uint8_t, 256> kRowOf = [] {
  std::array<uint8_t, 256> rows{};
  for (size_t i = 0; i < std::size(kReferences); ++i)
    rows[static_cast<unsigned char>(kReferences[i].c)] = static_cast<uint8_t>(i + 1);
  return rows;
}();

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view text, XmlEscape how) {
  const uint8_t mode = bit(how);
  size_t run = 0;  // the start of the bytes not yet appended
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t row = kRowOf[static_cast<unsigned char>(text[i])];
    if (row == 0 || (kReferences[row - 1].modes & mode) == 0) continue;
    out.append(text.substr(run, i - run)).append(kReferences[row - 1].reference);
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string xmlEscaped(std::string_view text, XmlEscape how) {
  std::string out;
  out.reserve(text.size());
  appendXmlEscaped(out, text, how);
  return out;
}

}  // namespace xc::xml
