#include "xml/canonical.h"

#include <libxml/c14n.h>

#include <vector>

#include "xml/reader.h"

namespace xc {
namespace {

bool fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

// withLastError gives `head` and libxml2's last message, with its line.
std::string withLastError(std::string head, const xml::Issue& last) {
  if (last.message.empty()) return head;
  return head + " (line " + std::to_string(last.line) + ": " + last.message + ")";
}

// --- Recognising the canonical form ---------------------------------------------
//
// The pass-through proves a narrow form and leaves the rest to libxml2: a
// text it accepts must be one libxml2 reads (well-formed, namespace
// well-formed, within the reader's bounds) and writes back unchanged.

// Bounds well inside xml/reader.h's, so that a text libxml2 would refuse
// for a bound is never taken for canonical.
constexpr size_t kPassMaxDepth = xml::kMaxDepth / 2;
constexpr size_t kPassMaxAttributes = xml::kMaxAttributes / 2;
constexpr size_t kPassMaxNameBytes = xml::kMaxNameBytes / 2;
constexpr size_t kPassMaxBindings = xml::kMaxNamespacesInScope / 4;
constexpr size_t kPassMaxBytes = size_t{1} << 30;

// The references the canonical form writes, in text and in attribute values.
constexpr std::string_view kTextReferences[] = {"&amp;", "&lt;", "&gt;", "&#xD;"};
constexpr std::string_view kValueReferences[] = {"&amp;", "&lt;", "&quot;", "&#x9;", "&#xA;", "&#xD;"};

bool isNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameByte(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// startsWithXml: a prefix reserved by the namespaces of XML ("xml", "xmlns", "XmL...").
bool startsWithXml(std::string_view prefix) {
  return prefix.size() >= 3 && (prefix[0] | 0x20) == 'x' && (prefix[1] | 0x20) == 'm' && (prefix[2] | 0x20) == 'l';
}

// A namespace URI passed through: a scheme, ":", and plain characters only
// (no blank, quote, reference or percent sign), which libxml2 takes for an
// absolute URI and the canonical form writes as it stands.
bool isPlainAbsoluteUri(std::string_view uri) {
  size_t i = 0;
  if (uri.empty() || !((uri[0] | 0x20) >= 'a' && (uri[0] | 0x20) <= 'z')) return false;
  while (i < uri.size() && uri[i] != ':') {
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    if (!(((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return false;
    ++i;
  }
  if (i == uri.size()) return false;
  // After "scheme:/" a colon would start a port or sit in a path: only
  // an opaque part ("urn:a:b") keeps its colons.
  const bool colons = i + 1 < uri.size() && uri[i + 1] != '/';
  for (++i; i < uri.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    if (!(((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '-' ||
          c == '_' || c == '~' || (c == ':' && colons)))
      return false;
  }
  return true;
}

class CanonicalScan {
 public:
  explicit CanonicalScan(std::string_view text) : t_(text) {}

  bool run() {
    if (t_.empty() || t_.size() > kPassMaxBytes || t_[0] != '<') return false;
    while (at_ < t_.size()) {
      if (t_[at_] == '<') {
        if (at_ + 1 < t_.size() && t_[at_ + 1] == '/') {
          if (!endTag()) return false;
          if (open_.empty()) return at_ == t_.size();  // nothing after the element
        } else if (!startTag()) {
          return false;
        }
      } else if (!text()) {
        return false;
      }
    }
    return false;  // an element left open
  }

 private:
  struct Binding {
    std::string_view prefix;
    std::string_view uri;
    size_t level;
  };

  // name reads a name ("local" or "prefix:local") at at_.
  bool name(std::string_view& prefix, std::string_view& local) {
    const size_t from = at_;
    size_t colon = std::string_view::npos;
    if (at_ >= t_.size() || !isNameStart(static_cast<unsigned char>(t_[at_]))) return false;
    for (++at_; at_ < t_.size(); ++at_) {
      const unsigned char c = static_cast<unsigned char>(t_[at_]);
      if (c == ':' && colon == std::string_view::npos && at_ + 1 < t_.size() &&
          isNameStart(static_cast<unsigned char>(t_[at_ + 1]))) {
        colon = at_;
        continue;
      }
      if (!isNameByte(c)) break;
    }
    if (at_ - from > kPassMaxNameBytes) return false;
    if (colon == std::string_view::npos) {
      prefix = {};
      local = t_.substr(from, at_ - from);
    } else {
      prefix = t_.substr(from, colon - from);
      local = t_.substr(colon + 1, at_ - colon - 1);
      if (startsWithXml(prefix)) return false;
    }
    return true;
  }

  // uriOf gives the namespace bound to `prefix` in scope, or no value.
  std::optional<std::string_view> uriOf(std::string_view prefix) const {
    for (size_t i = bindings_.size(); i-- > 0;)
      if (bindings_[i].prefix == prefix) return bindings_[i].uri;
    return std::nullopt;
  }

  // reference accepts one of `allowed` at at_ (an "&").
  template <size_t N>
  bool reference(const std::string_view (&allowed)[N]) {
    for (std::string_view r : allowed)
      if (t_.substr(at_, r.size()) == r) {
        at_ += r.size();
        return true;
      }
    return false;
  }

  // character accepts one UTF-8 character above ASCII at at_ that XML allows
  // (no overlong form, surrogate, U+FFFE or U+FFFF, nothing past U+10FFFF).
  bool character() {
    const unsigned char c = static_cast<unsigned char>(t_[at_]);
    size_t n = 0;
    unsigned long code = 0;
    if (c >= 0xC2 && c <= 0xDF) n = 1, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, code = c & 0x07;
    else return false;
    if (t_.size() - at_ <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(t_[at_ + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    if ((n == 2 && code < 0x800) || (n == 3 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return false;
    at_ += n + 1;
    return true;
  }

  // text reads character data up to the next "<".
  bool text() {
    if (open_.empty()) return false;  // text around the element
    while (at_ < t_.size() && t_[at_] != '<') {
      const unsigned char c = static_cast<unsigned char>(t_[at_]);
      if (c == '&') {
        if (!reference(kTextReferences)) return false;
      } else if (c >= 0x80) {
        if (!character()) return false;
      } else if (c == '\t' || c == '\n' || (c >= 0x20 && c < 0x7F && c != '>')) {
        ++at_;
      } else {
        return false;
      }
    }
    return true;
  }

  // value reads a quoted attribute value at at_ (a '"'), leaving at_ past it.
  bool value(std::string_view& out) {
    if (at_ >= t_.size() || t_[at_] != '"') return false;
    const size_t from = ++at_;
    while (at_ < t_.size() && t_[at_] != '"') {
      const unsigned char c = static_cast<unsigned char>(t_[at_]);
      if (c == '&') {
        if (!reference(kValueReferences)) return false;
      } else if (c >= 0x80) {
        if (!character()) return false;
      } else if (c >= 0x20 && c < 0x7F && c != '<') {
        ++at_;
      } else {
        return false;
      }
    }
    if (at_ >= t_.size()) return false;
    out = t_.substr(from, at_ - from);
    ++at_;
    return true;
  }

  bool startTag() {
    const size_t from = ++at_;
    std::string_view prefix, local;
    if (!name(prefix, local) || open_.size() >= kPassMaxDepth) return false;
    open_.push_back(t_.substr(from, at_ - from));
    const size_t level = open_.size();
    bool declarations = true;  // still among the namespace declarations
    std::optional<std::string_view> lastPrefix;
    std::string_view lastUri, lastLocal;
    bool anyAttribute = false;
    size_t count = 0;
    std::vector<std::pair<std::string_view, std::string_view>> attributes;  // prefix, local
    while (true) {
      if (at_ >= t_.size()) return false;
      if (t_[at_] == '>') {
        ++at_;
        break;
      }
      if (t_[at_] != ' ' || ++count > kPassMaxAttributes) return false;
      ++at_;
      std::string_view aPrefix, aLocal, text;
      const size_t nameAt = at_;
      const bool isDeclaration = t_.substr(at_, 5) == "xmlns" &&
                                 (at_ + 5 < t_.size() && (t_[at_ + 5] == '=' || t_[at_ + 5] == ':'));
      if (isDeclaration) {
        if (!declarations) return false;  // declarations come first
        at_ += 5;
        if (t_[at_] == ':') {
          ++at_;
          std::string_view p, l;
          if (!name(p, l) || !p.empty() || startsWithXml(l)) return false;
          aLocal = l;
        }
        if (at_ >= t_.size() || t_[at_] != '=') return false;
        ++at_;
        if (!value(text) || !isPlainAbsoluteUri(text)) return false;
        if (lastPrefix && !(*lastPrefix < aLocal)) return false;  // by prefix, the default one first
        lastPrefix = aLocal;
        const std::optional<std::string_view> inScope = uriOf(aLocal);
        if (inScope && *inScope == text) return false;  // the canonical form drops a repeated declaration
        if (bindings_.size() >= kPassMaxBindings) return false;
        bindings_.push_back({aLocal, text, level});
        continue;
      }
      declarations = false;
      at_ = nameAt;
      if (!name(aPrefix, aLocal)) return false;
      if (at_ >= t_.size() || t_[at_] != '=') return false;
      ++at_;
      if (!value(text)) return false;
      attributes.emplace_back(aPrefix, aLocal);
    }
    // The element's prefix and its attributes', resolved once every
    // declaration of the tag is in scope; attributes by namespace, then local name.
    if (!prefix.empty() && !uriOf(prefix)) return false;
    for (const auto& [aPrefix, aLocal] : attributes) {
      std::string_view uri;
      if (!aPrefix.empty()) {
        const std::optional<std::string_view> bound = uriOf(aPrefix);
        if (!bound) return false;
        uri = *bound;
      }
      if (anyAttribute && !(lastUri < uri || (lastUri == uri && lastLocal < aLocal))) return false;
      anyAttribute = true;
      lastUri = uri;
      lastLocal = aLocal;
    }
    return true;
  }

  bool endTag() {
    at_ += 2;
    std::string_view prefix, local;
    const size_t from = at_;
    if (!name(prefix, local) || open_.empty() || t_.substr(from, at_ - from) != open_.back()) return false;
    if (at_ >= t_.size() || t_[at_] != '>') return false;
    ++at_;
    const size_t level = open_.size();
    while (!bindings_.empty() && bindings_.back().level == level) bindings_.pop_back();
    open_.pop_back();
    return true;
  }

  std::string_view t_;
  size_t at_ = 0;
  std::vector<std::string_view> open_;  // the qualified names of the open elements
  std::vector<Binding> bindings_;       // the namespace declarations in scope, innermost last
};

}  // namespace

bool isCanonicalXml(std::string_view utf8) {
  try {
    return CanonicalScan(utf8).run();
  } catch (const std::bad_alloc&) {
    return false;  // canonicalXml judges it
  }
}

std::optional<std::string> canonicalXml(std::string_view utf8, std::string* why) {
  xml::QuietErrors quiet;
  xml::Reading reading = xml::read(utf8, {"UTF-8", xml::Bounds::kLargeText});
  switch (reading.refusal) {
    case xml::Refusal::kNone:
      break;
    case xml::Refusal::kTooLarge:
      fail(why, "the text is too large");
      return std::nullopt;
    case xml::Refusal::kNotWellFormed:
    case xml::Refusal::kNoRoot:
      fail(why, withLastError("not well-formed XML", reading.last));
      return std::nullopt;
    case xml::Refusal::kBeyondBounds:
    case xml::Refusal::kEncoding:
      fail(why, reading.last.message);
      return std::nullopt;
    default:
      fail(why, std::string(xml::refusalText(reading.refusal)));
      return std::nullopt;
  }
  if (!reading.namespacesWellFormed) {
    fail(why, withLastError("a namespace prefix is not declared", reading.last));
    return std::nullopt;
  }
  xmlChar* out = nullptr;
  int length = xmlC14NDocDumpMemory(reading.doc.get(), nullptr, XML_C14N_1_0, nullptr, 0, &out);
  Owned<xmlChar> owned(out);
  if (length < 0 || out == nullptr) {
    fail(why, "it cannot be put in canonical form (a relative namespace URI, say)");
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
}

}  // namespace xc
