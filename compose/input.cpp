// The invoice's readers: a small strict JSON reader, bounded, and the CFE's
// XML read with the layer's reader.
#include <libxml/tree.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "compose/compose.h"
#include "xml/reader.h"

namespace xc::compose {
inline namespace v1 {

// Gives the first child of that name, so when a JSON key is repeated the earlier value is the one
// found. The pointer leads into children and may dangle once that list grows.
const Element* Element::child(std::string_view childName) const {
  for (const Element& c : children)
    if (c.name == childName) return &c;
  return nullptr;
}

Element* Element::child(std::string_view childName) {
  for (Element& c : children)
    if (c.name == childName) return &c;
  return nullptr;
}

// An absent child and a child without text both give an empty string; a caller that must tell them
// apart uses child.
std::string Element::childText(std::string_view childName) const {
  const Element* c = child(childName);
  return c == nullptr ? std::string() : c->text;
}

namespace {

// 16u << 20 is 16,777,216 bytes; a text of exactly that length is still read.
constexpr std::size_t kMaxJsonBytes = 16u << 20;
// Bounds the recursion between value and object, so that deeply nested input ends in an error
// instead of exhausting the stack.
constexpr int kMaxDepth = 32;

// The document elements of DGI's CFE types, one of which may wrap the zones.
constexpr std::string_view kDocumentElements[] = {"eTck", "eFact", "eFact_Exp", "eRem", "eRem_Exp", "eResg", "eBoleta"};

bool isDocumentElement(std::string_view name) {
  for (std::string_view d : kDocumentElements)
    if (d == name) return true;
  return false;
}

// A recursive descent over one text: k_ is the next unread byte and never passes s_.size(), which
// keeps the subtractions and substr calls below in range. The reader holds only a view, so the
// text must outlive it.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  bool readTop(Element& out) {
    blanks();
    if (!object(out, 0)) return false;
    blanks();
    // Only blanks may follow the closing brace, so two objects in a row are refused.
    if (k_ != s_.size()) return fail("text after the JSON object");
    return true;
  }
  std::string error;

 private:
  bool fail(const std::string& why) {
    // The first failure wins: callers that fail again on the way out leave the innermost reason
    // and its byte position in place.
    if (error.empty()) error = why + " (at byte " + std::to_string(k_) + ")";
    return false;
  }
  void blanks() {
    while (k_ < s_.size() && (s_[k_] == ' ' || s_[k_] == '\t' || s_[k_] == '\n' || s_[k_] == '\r')) ++k_;
  }
  bool expect(char c) {
    blanks();
    if (k_ >= s_.size() || s_[k_] != c) return fail(std::string("'") + c + "' expected");
    ++k_;
    return true;
  }

  // Reads exactly four hex digits, the first being the highest: "00F1" gives 0xF1, that is 241.
  bool hex4(unsigned& v) {
    if (s_.size() - k_ < 4) return fail("a \\u escape cut short");
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[k_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return fail("a bad \\u escape");
    }
    return true;
  }
  bool string(std::string& out) {
    if (!expect('"')) return false;
    while (true) {
      if (k_ >= s_.size()) return fail("a string without its end");
      const auto c = static_cast<unsigned char>(s_[k_]);
      if (c == '"') {
        ++k_;
        return true;
      }
      // JSON wants control characters escaped, so a raw line feed or tab inside a string is an
      // error.
      if (c < 0x20) return fail("a control character in a string");
      if (c == '\\') {
        if (++k_ >= s_.size()) return fail("an escape cut short");
        const char e = s_[k_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            unsigned cp = 0;
            if (!hex4(cp)) return false;
            if (cp >= 0xD800 && cp < 0xDC00) {
              unsigned low = 0;
              if (s_.substr(k_, 2) != "\\u") return fail("a lone surrogate");
              k_ += 2;
              // When hex4 has failed, its own message stays, since fail keeps the first one.
              if (!hex4(low) || low < 0xDC00 || low >= 0xE000) return fail("a lone surrogate");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp < 0xE000) {
              return fail("a lone surrogate");
            }
            if (cp == 0)
              out += '\0';  // U+0000 kept as its one byte
            else
              base::appendUtf8(out, cp);
            break;
          }
          default: return fail("an unknown escape");
        }
        continue;
      }
      if (c < 0x80) {
        // A run of plain characters, taken at once.
        std::size_t end = k_ + 1;
        while (end < s_.size()) {
          const auto d = static_cast<unsigned char>(s_[end]);
          if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
          ++end;
        }
        out.append(s_.substr(k_, end - k_));
        k_ = end;
        continue;
      }
      // Bytes from 0x80 up are copied one whole sequence at a time, so the text handed on stays
      // valid UTF-8.
      const std::size_t length = base::utf8SequenceLength(s_.substr(k_));
      if (length == 0) return fail("a string that is not UTF-8");
      out.append(s_.substr(k_, length));
      k_ += length;
    }
  }
  // Keeps the number as its written characters and never converts it: 10.50 stays "10.50", with no
  // rounding and no lost zero. It is also the last resort of value, so true, false or a stray
  // character ends here as "a value expected".
  bool number(std::string& out) {
    const std::size_t start = k_;
    if (k_ < s_.size() && s_[k_] == '-') ++k_;
    std::size_t digits = 0;
    while (k_ < s_.size() && s_[k_] >= '0' && s_[k_] <= '9') ++k_, ++digits;
    if (digits == 0) return fail("a value expected");
    if (k_ < s_.size() && s_[k_] == '.') {
      ++k_;
      std::size_t fraction = 0;
      while (k_ < s_.size() && s_[k_] >= '0' && s_[k_] <= '9') ++k_, ++fraction;
      if (fraction == 0) return fail("a number without digits after its point");
    }
    // Refused here because the text is passed on as written, and 1e3 would otherwise reach the
    // invoice in that form.
    if (k_ < s_.size() && (s_[k_] == 'e' || s_[k_] == 'E')) return fail("a number with an exponent (write it as a decimal)");
    out.assign(s_.substr(start, k_ - start));
    return true;
  }
  // value reads the value of `name` into `parent`: one child, or one per
  // element of a list.
  bool value(const std::string& name, Element& parent, int depth, bool inList) {
    if (depth > kMaxDepth) return fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    blanks();
    if (k_ >= s_.size()) return fail("a value expected");
    const char c = s_[k_];
    if (c == '[') {
      // Elements of a list become siblings under one name, so an inner list would have no place of
      // its own in the tree.
      if (inList) return fail("a list inside a list");
      ++k_;
      blanks();
      // An empty list adds no child, just as null does.
      if (k_ < s_.size() && s_[k_] == ']') {
        ++k_;
        return true;
      }
      while (true) {
        // Each element is added to the same parent under the same name: "Item": [{...}, {...}]
        // gives two Item children in order. After a comma a value must follow, so [1,] fails.
        if (!value(name, parent, depth + 1, true)) return false;
        blanks();
        if (k_ < s_.size() && s_[k_] == ',') {
          ++k_;
          continue;
        }
        return expect(']');
      }
    }
    if (c == 'n' && s_.substr(k_, 4) == "null") {
      k_ += 4;  // an absent element
      return true;
    }
    // Built apart and added to the parent only once it has been read whole.
    Element e;
    e.name = name;
    if (c == '{') {
      e.children.reserve(8);  // room for a line's members and those computed beside them
      if (!object(e, depth + 1)) return false;
    } else if (c == '"') {
      if (!string(e.text)) return false;
    } else if (!number(e.text)) {
      return false;
    }
    parent.children.push_back(std::move(e));
    return true;
  }
  // Adds the members to `into` in the order written. The top object has depth 0; an object
  // directly inside another counts one level more, and one inside a list two.
  bool object(Element& into, int depth) {
    if (depth > kMaxDepth) return fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    if (!expect('{')) return false;
    blanks();
    if (k_ < s_.size() && s_[k_] == '}') {
      ++k_;
      return true;
    }
    while (true) {
      std::string key;
      blanks();
      // A key must follow each comma, so a trailing comma before the closing brace is an error.
      if (!string(key)) return false;
      if (key.empty()) return fail("an empty key");
      if (!expect(':')) return false;
      if (!value(key, into, depth, false)) return false;
      blanks();
      if (k_ < s_.size() && s_[k_] == ',') {
        ++k_;
        continue;
      }
      return expect('}');
    }
  }

  std::string_view s_;
  std::size_t k_ = 0;
};

// unwrap takes off a "CFE" wrapper and a document element around the zones.
void unwrap(Element& top) {
  // Two rounds, since both wrappers may be present: {"CFE": {"eFact": {...}}} loses CFE in the
  // first and eFact in the second. A top with several children is already the zones and stays as
  // it is.
  for (int round = 0; round < 2; ++round) {
    if (top.children.size() == 1 && (top.children[0].name == "CFE" || isDocumentElement(top.children[0].name))) {
      // The child is moved out first, because assigning to top.children destroys the old list, and
      // with it the element whose children are being taken.
      Element inner = std::move(top.children[0]);
      top.children = std::move(inner.children);
    }
  }
  // Whichever wrappers were there, both readers hand on a body with this one name.
  top.name = "CFE";
}

std::string trimmed(std::string_view t) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return std::string(t);
}

constexpr const char* kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";

// Copies a libxml2 element and its descendants into an Element, which keeps nothing of the tree.
// Names are taken without their prefix; attributes, comments and processing instructions are not
// carried over.
void readNode(const xmlNode* node, Element& into) {
  into.name = reinterpret_cast<const char*>(node->name);
  bool hasElements = false;
  std::string text;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      // Elements in the XML signature namespace are left out with all they hold, so a signed CFE
      // gives the same body as its unsigned content.
      if (c->ns != nullptr && c->ns->href != nullptr &&
          std::strcmp(reinterpret_cast<const char*>(c->ns->href), kDsigNamespace) == 0)
        continue;
      hasElements = true;
      Element child;
      readNode(c, child);
      into.children.push_back(std::move(child));
    } else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
      // Text may arrive in several nodes, for instance around a comment or a CDATA section, so the
      // pieces are joined before trimming.
      text += reinterpret_cast<const char*>(c->content);
    }
  }
  // Beside child elements, text is taken for indentation and dropped.
  if (!hasElements) into.text = trimmed(text);
}

}  // namespace

// `out` is changed only on success, and `error` may be null.
bool readJsonInvoice(std::string_view json, Invoice& out, std::string* error) {
  if (json.size() > kMaxJsonBytes) {
    if (error != nullptr) *error = "the JSON text is longer than 16 MB";
    return false;
  }
  JsonReader reader(json);
  Element top;
  if (!reader.readTop(top)) {
    if (error != nullptr) *error = "not an invoice in JSON: " + reader.error;
    return false;
  }
  unwrap(top);
  out.body = std::move(top);
  return true;
}

bool readXmlInvoice(std::string_view xml, Invoice& out, std::string* error) {
  xml::Reading reading = xml::read(xml);
  if (reading.refusal != xml::Refusal::kNone || !reading.doc) {
    if (error != nullptr)
      *error = "not a CFE in XML: " + (reading.last.message.empty() ? std::string("not well-formed") : reading.last.message);
    return false;
  }
  // The root belongs to reading.doc, so `reading` must live until readNode has copied everything.
  const xmlNode* root = xmlDocGetRootElement(reading.doc.get());
  if (root == nullptr || std::strcmp(reinterpret_cast<const char*>(root->name), "CFE") != 0) {
    if (error != nullptr) *error = "not a CFE in XML: the root element is not CFE";
    return false;
  }
  Element top;
  readNode(root, top);
  unwrap(top);
  out.body = std::move(top);
  return true;
}

// Chooses the reader by the first character that is neither byte order mark nor blank: "{" means
// JSON, and anything else, an empty text included, goes to the XML reader.
bool readInvoice(std::string_view text, Invoice& out, std::string* error) {
  std::size_t k = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") k = 3;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\r')) ++k;
  // JSON gets the text from its brace on, so byte positions in its errors count from there, while
  // XML gets the whole text with its mark and blanks.
  if (k < text.size() && text[k] == '{') return readJsonInvoice(text.substr(k), out, error);
  return readXmlInvoice(text, out, error);
}

}  // inline namespace v1
}  // namespace xc::compose
