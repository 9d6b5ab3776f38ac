// The one escaping of text written into XML: the characters a mode names
// written as references, every other byte as it is (Latin-1 or UTF-8 alike:
// only ASCII bytes are ever replaced). Plain functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace xc::xml {

// What is escaped, by where the text stands.
enum class XmlEscape : unsigned char {
  // Character content: "&" "&amp;", "<" "&lt;", ">" "&gt;".
  kText,
  // Character content as canonical XML writes it: kText, and a carriage
  // return as "&#xD;" (a reader would take the byte for a line end).
  kCanonicalText,
  // Markup carried as it is: a carriage return as "&#xD;" only.
  kCarriageReturns,
  // A value between double quotes: kText, '"' "&quot;", and a tab, a line
  // feed and a carriage return as "&#x9;", "&#xA;" and "&#xD;" (which
  // attribute-value normalisation would otherwise make blanks).
  kAttribute,
};

// A carriage return's reference, as the modes that escape it write it.
inline constexpr std::string_view kCarriageReturnReference = "&#xD;";

// appendXmlEscaped appends `text` to `out`, escaped as `how` says. Throws
// std::bad_alloc only.
void appendXmlEscaped(std::string& out, std::string_view text, XmlEscape how);

// xmlEscaped gives `text` escaped as `how` says. Throws std::bad_alloc only.
[[nodiscard]] std::string xmlEscaped(std::string_view text, XmlEscape how);

}  // namespace xc::xml
