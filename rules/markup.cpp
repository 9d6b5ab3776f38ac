// A CFE's elements read by one scan of its markup.

#include "rules/markup.h"

#include <cstdint>

#include "base/utf8.h"

namespace xc::rules::detail {

namespace {

// Builds an element tree in one left-to-right pass, then answers lookups on it. Markup::read keeps
// a stack of the open elements and, beside each element, its child links as indexes, with kNone
// for no link; the indexes become pointers only after the last element is stored. Names,
// attributes and undecoded texts are views into the caller's text, and decoded texts live in the
// Markup, so both must outlive whatever a lookup returns. The lookups take a null element and give
// null or empty for it, so callers chain them without testing each step.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool allSpace(std::string_view s) {
  for (char c : s)
    if (!isSpace(c)) return false;
  return true;
}


struct NamedEntity {
  std::string_view name;
  char value;
};
constexpr NamedEntity kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};

// decode replaces XML's entities and character references; false for any
// other reference.
bool decode(std::string_view raw, std::string& out) {
  // A replacement is never longer than its reference (&lt; is 4 bytes for 1, &#x10FFFF; is 10 for
  // 4), so this one reservation is enough.
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const std::size_t end = raw.find(';', i);
    // At most 11 characters may stand between the '&' and its ';', so a stray '&' far from a
    // semicolon fails here instead of being taken for a long name.
    if (end == std::string_view::npos || end - i > 12) return false;
    const std::string_view ref = raw.substr(i + 1, end - i - 1);
    // Leaves i on the ';', which the loop's own increment then steps over.
    i = end;
    if (!ref.empty() && ref[0] == '#') {
      std::uint32_t cp = 0;
      const bool hex = ref.size() > 1 && ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        // Tested after each digit, so cp is at most 0x10FFFF before the next multiplication and
        // cannot overflow 32 bits however many digits follow.
        if (cp > 0x10FFFF) return false;
      }
      if (!base::appendUtf8(out, cp)) return false;
      continue;
    }
    bool known = false;
    for (const NamedEntity& e : kEntities)
      if (e.name == ref) {
        out += e.value;
        known = true;
        break;
      }
    if (!known) return false;
  }
  return true;
}

// The bytes that end a name: white space and the markup's own characters.
struct NameEnds {
  // A table indexed by byte and filled at compile time, so that testing a name's character is one
  // lookup; the index must be an unsigned char, as a char above 0x7F may be negative.
  bool ends[256] = {};
  constexpr NameEnds() {
    for (unsigned char c : {' ', '\t', '\n', '\r', '/', '>', '<', '=', '"', '\''}) ends[c] = true;
  }
};
constexpr NameEnds kNameEnds;

bool nameChar(char c) { return !kNameEnds.ends[static_cast<unsigned char>(c)]; }

// Cuts at the first colon: "cfe:Item" gives "Item", and a name without a prefix comes back whole.
std::string_view localOf(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// declaredLatin1 tells whether the XML declaration names ISO-8859-1 or Latin-1.
bool declaredLatin1(std::string_view declaration) {
  const std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return false;
  std::string value;
  // Starts past the 8 letters of "encoding" and takes the first quoted value after it, so the
  // quotes of the version before it are not mistaken for it. The value is compared in capitals:
  // encoding="iso-8859-1" counts as ISO-8859-1.
  for (std::size_t i = at + 8; i < declaration.size(); ++i) {
    const char c = declaration[i];
    if (c == '"' || c == '\'') {
      const std::size_t end = declaration.find(c, i + 1);
      if (end == std::string_view::npos) return false;
      for (char v : declaration.substr(i + 1, end - i - 1)) value += static_cast<char>(v >= 'a' && v <= 'z' ? v - 32 : v);
      break;
    }
  }
  return value == "ISO-8859-1" || value == "LATIN1" || value == "LATIN-1" || value == "ISO8859-1";
}

// The child list of one element, at the same index as in elements_. Keeping the last child lets
// addChild append without walking the siblings, which keeps the scan linear.
struct Building {
  std::uint32_t first = kNone, last = kNone, next = kNone;
};

}  // namespace

// Each turn of the loop takes the text up to the next '<' and then one construct starting there.
// The order of the tests matters: comments and CDATA sections also begin with "<!", so they must
// be recognized before the test that refuses a document type declaration. The result is moved out,
// which keeps the vector's buffer and so the pointers into it; the elements of a copied Markup
// would still point into the one it was copied from.
std::optional<Markup> Markup::read(std::string_view text, std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<Markup> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  Markup m;
  std::vector<Building> links;
  struct Open {
    std::uint32_t index;
    std::string_view qualified;
    std::size_t contentBegin;
  };
  std::vector<Open> open;
  bool rootDone = false;
  std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte order mark
  std::size_t textFrom = 0;  // where the character data after the last markup begins
  // The parent is the innermost open element, so a new element must be linked before it is pushed
  // on the stack itself. The root finds the stack empty and gets no parent.
  auto addChild = [&](std::uint32_t index) {
    if (open.empty()) return;
    Building& parent = links[open.back().index];
    if (parent.first == kNone) parent.first = index;
    else links[parent.last].next = index;
    parent.last = index;
  };
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    const std::string_view between = text.substr(i, (lt == std::string_view::npos ? text.size() : lt) - i);
    // Only white space may stand before or after the root. Inside an element the text is not
    // looked at here; the end tag picks it up.
    if (open.empty() && !allSpace(between)) return fail("text outside the root element");
    if (lt == std::string_view::npos) break;
    i = lt;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<?")) {
      const std::size_t end = text.find("?>", i + 2);
      if (end == std::string_view::npos) return fail("a processing instruction left open");
      // The declaration counts only as the very first markup, after nothing but white space or a
      // byte order mark; a later instruction cannot change latin1_.
      if (rest.starts_with("<?xml") && i == text.find_first_not_of(" \t\r\n\xEF\xBB\xBF"))
        m.latin1_ = declaredLatin1(text.substr(i, end - i));
      i = end + 2;
      continue;
    }
    if (rest.starts_with("<!--")) {
      const std::size_t end = text.find("-->", i + 4);
      if (end == std::string_view::npos) return fail("a comment left open");
      i = end + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = text.find("]]>", i + 9);
      if (end == std::string_view::npos) return fail("a CDATA section left open");
      if (open.empty()) return fail("a CDATA section outside the root element");
      // The element's text is its CDATA when it holds nothing else.
      Element& e = m.elements_[open.back().index];
      e.text = text.substr(i + 9, end - i - 9);
      // Tells the end tag that the text is already set. Without it the end tag would replace the
      // section's content with the raw markup, "<![CDATA[" included.
      open.back().contentBegin = std::string_view::npos;
      i = end + 3;
      continue;
    }
    if (rest.starts_with("<!")) return fail("a document type declaration");
    if (rest.starts_with("</")) {
      std::size_t end = i + 2;
      while (end < text.size() && nameChar(text[end])) ++end;
      const std::string_view qualified = text.substr(i + 2, end - i - 2);
      while (end < text.size() && isSpace(text[end])) ++end;
      if (end >= text.size() || text[end] != '>') return fail("an end tag left open");
      // The names are compared with their prefixes, so <a:x> is not closed by </b:x> though both
      // have the local name x. The name shown in the message is cut to 60 bytes.
      if (open.empty() || open.back().qualified != qualified)
        return fail("the end tag of " + std::string(qualified.substr(0, 60)) + " closes no element open");
      // A copy, because pop_back destroys the entry that back() refers to.
      const Open closing = open.back();
      open.pop_back();
      Element& e = m.elements_[closing.index];
      // Only an element without children gets its text; one with children keeps it empty, so white
      // space between child tags never shows up as a value.
      if (links[closing.index].first == kNone && closing.contentBegin != std::string_view::npos) {
        const std::string_view raw = text.substr(closing.contentBegin, i - closing.contentBegin);
        if (raw.find('&') == std::string_view::npos) {
          e.text = raw;
        } else {
          std::string decoded;
          if (!decode(raw, decoded)) return fail("an entity XML does not define");
          // The deque matters: push_back leaves its earlier strings where they are, so the views
          // that elements hold on them stay valid. A vector would move its strings as it grows.
          m.decoded_.push_back(std::move(decoded));
          e.text = m.decoded_.back();
        }
      }
      i = end + 1;
      if (open.empty()) rootDone = true;
      continue;
    }
    // A start tag.
    std::size_t end = i + 1;
    while (end < text.size() && nameChar(text[end])) ++end;
    const std::string_view qualified = text.substr(i + 1, end - i - 1);
    if (qualified.empty()) return fail("a tag without a name");
    const std::size_t attrsBegin = end;
    while (true) {
      // Looks for the tag's '>' while stepping over quoted values, so that the '>' in a="1>0" does
      // not end the tag.
      end = text.find_first_of("\"'<>", end);
      if (end == std::string_view::npos || text[end] == '>' || text[end] == '<') break;
      const std::size_t closing = text.find_first_of(text[end] == '"' ? "\"<" : "'<", end + 1);
      if (closing == std::string_view::npos) return fail("a start tag left open");
      if (text[closing] == '<') return fail("a '<' in an attribute's value");
      end = closing + 1;
    }
    if (end == std::string_view::npos) end = text.size();
    if (end >= text.size() || text[end] != '>') return fail("a start tag left open");
    // '/' ends a name, so for <a/> attrsBegin stands on the slash and end on the '>', and the test
    // holds without any attribute.
    const bool empty = end > attrsBegin && text[end - 1] == '/';
    if (open.empty() && rootDone) return fail("a second element beside the root");
    // Tested before the element is stored, so an element at level 65 is refused even when it is an
    // empty tag.
    if (open.size() >= kMaxDepth) return fail("elements nested deeper than " + std::to_string(kMaxDepth));
    const auto index = static_cast<std::uint32_t>(m.elements_.size());
    Element e;
    e.name = localOf(qualified);
    // The slash of an empty tag is cut off, so that attribute() sees only name and value pairs.
    e.attributes = text.substr(attrsBegin, end - attrsBegin - (empty ? 1 : 0));
    m.elements_.push_back(e);
    links.emplace_back();
    addChild(index);
    if (empty) {
      if (open.empty()) rootDone = true;
    } else {
      open.push_back({index, qualified, end + 1});
    }
    i = end + 1;
    textFrom = i;
  }
  (void)textFrom;
  if (!open.empty()) return fail("elements left open at the end");
  if (m.elements_.empty()) return fail("no root element");
  // Must come after the last push_back: growing elements_ moves its elements, and a pointer taken
  // earlier would dangle.
  for (std::size_t k = 0; k < m.elements_.size(); ++k) {
    m.elements_[k].firstChild = links[k].first == kNone ? nullptr : &m.elements_[links[k].first];
    m.elements_[k].next = links[k].next == kNone ? nullptr : &m.elements_[links[k].next];
  }
  return m;
}

const Element* firstChild(const Element* parent, std::string_view name) {
  for (const Element* c = parent == nullptr ? nullptr : parent->firstChild; c != nullptr; c = c->next)
    if (c->name == name) return c;
  return nullptr;
}

std::vector<const Element*> children(const Element* parent, std::string_view name) {
  std::vector<const Element*> out;
  for (const Element* c = parent == nullptr ? nullptr : parent->firstChild; c != nullptr; c = c->next)
    if (c->name == name) out.push_back(c);
  return out;
}

const Element* firstElement(const Element* parent) { return parent == nullptr ? nullptr : parent->firstChild; }

// Trims here and not in the scan, so Element::text stays as written. The result is a view and
// lives only as long as the Markup and its text.
std::string_view textOf(const Element* e) { return e == nullptr ? std::string_view() : trimmed(e->text); }

std::string_view childText(const Element* parent, std::string_view name) { return textOf(firstChild(parent, name)); }

// Walks the name="value" pairs from the left and gives up at the first that is not of that form,
// so nothing after a malformed pair is found. The whole name is compared, prefix included, unlike
// element names.
std::optional<std::string_view> attribute(const Element* e, std::string_view name) {
  if (e == nullptr) return std::nullopt;
  std::string_view a = e->attributes;
  while (true) {
    while (!a.empty() && isSpace(a.front())) a.remove_prefix(1);
    std::size_t n = 0;
    while (n < a.size() && nameChar(a[n])) ++n;
    // Reached at the end of the attributes and at a character that cannot begin a name; either way
    // the walk ends, which keeps it from looping without moving on.
    if (n == 0) return std::nullopt;
    const std::string_view attrName = a.substr(0, n);
    a.remove_prefix(n);
    while (!a.empty() && isSpace(a.front())) a.remove_prefix(1);
    if (a.empty() || a.front() != '=') return std::nullopt;
    a.remove_prefix(1);
    while (!a.empty() && isSpace(a.front())) a.remove_prefix(1);
    if (a.empty() || (a.front() != '"' && a.front() != '\'')) return std::nullopt;
    const char quote = a.front();
    const std::size_t end = a.find(quote, 1);
    if (end == std::string_view::npos) return std::nullopt;
    // end counts from the opening quote: in "1.0" with its quotes it is 4, and the value is the 3
    // characters from position 1.
    if (attrName == name) return a.substr(1, end - 1);
    a.remove_prefix(end + 1);
  }
}

}  // namespace xc::rules::detail
