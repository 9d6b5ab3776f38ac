// A CFE's elements as its markup writes them (internal): the tree the rules
// read, built by one scan of the text (no DOM, no DTD, no entities but XML's
// own), for the handful of values each rule reads. Names are local names
// (the part after any prefix); namespaces are not resolved.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xc::rules::detail {

struct Element {
  std::string_view name;        // the local name
  std::string_view attributes;  // the start tag's text after the name
  std::string_view text;        // an element without children: its text, entities replaced; else empty
  const Element* firstChild = nullptr;
  const Element* next = nullptr;  // the next sibling element
};

class Markup {
 public:
  // read scans `text` (kept by the caller while the Markup lives). No value,
  // with `why`, when the markup is not well formed as far as the rules need:
  // a tag, comment, CDATA section or processing instruction left open, an
  // end tag that does not close the element open, elements left open at the
  // end, text or a second element beside the root, an entity other than
  // XML's five and character references, a document type declaration, or
  // elements nested deeper than kMaxDepth. Linear in the text's length.
  // Thread-safe for Markups of their own.
  static std::optional<Markup> read(std::string_view text, std::string* why);

  const Element* root() const { return elements_.empty() ? nullptr : &elements_.front(); }
  // latin1 tells whether the declaration names ISO-8859-1 (or Latin-1): the
  // texts are its bytes.
  bool latin1() const { return latin1_; }

  static constexpr std::size_t kMaxDepth = 64;

 private:
  std::vector<Element> elements_;
  std::deque<std::string> decoded_;  // the texts whose entities were replaced
  bool latin1_ = false;
};

// firstChild gives the first child element of that local name, or null (for
// a null parent too).
const Element* firstChild(const Element* parent, std::string_view name);
// children gives the child elements of that local name, in order.
std::vector<const Element*> children(const Element* parent, std::string_view name);
// firstElement gives the first child element, or null.
const Element* firstElement(const Element* parent);
// textOf gives an element's text, XML white space trimmed (empty for null).
std::string_view textOf(const Element* e);
// childText is textOf(firstChild(parent, name)).
std::string_view childText(const Element* parent, std::string_view name);
// attribute gives the value of a start tag's attribute (by its whole name),
// entities not replaced, or no value.
std::optional<std::string_view> attribute(const Element* e, std::string_view name);

}  // namespace xc::rules::detail
