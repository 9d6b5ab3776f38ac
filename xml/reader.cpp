#include "xml/reader.h"

#include <openssl/err.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace xc::xml {
namespace {

// The options of every reading; Bounds::kLargeText adds XML_PARSE_HUGE. No
// XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_DTDATTR: entities stay
// unsubstituted and no DTD is read (the parser stops at a DOCTYPE anyway).
// XML_PARSE_NODICT: the names of a document read are its own, not shared
// through the parser's dictionary, so that a document neither references nor
// frees the dictionary (libxml2 does both under one lock of the process).
constexpr int kOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES | XML_PARSE_NODICT;

// threadParser gives the calling thread's parser context, reused from one
// reading to the next (xmlCtxtReadMemory resets it): a new one each time
// would make a dictionary, and libxml2 seeds and frees each under a lock of
// the process, which threads reading side by side then wait on. A reading
// begun while the thread's is in use (none is, today) gets a context of its
// own. The parser interns the names it meets in its dictionary (the
// document copies them): a context whose dictionary grew past
// kMaxInternedNames is replaced, so that many documents of many names do not
// keep memory for good. Null when out of memory.
constexpr int kMaxInternedNames = 20000;

// Pieces gives libxml2 a text in memory as a stream (xmlCtxtReadIO).
struct Pieces {
  std::string_view left;
};

int nextPiece(void* context, char* buffer, int length) {
  auto* pieces = static_cast<Pieces*>(context);
  const size_t n = std::min(pieces->left.size(), length > 0 ? static_cast<size_t>(length) : size_t{0});
  std::memcpy(buffer, pieces->left.data(), n);
  pieces->left.remove_prefix(n);
  return static_cast<int>(n);
}

struct ThreadParser {
  Owned<xmlParserCtxt> context;
  bool busy = false;
};

class ParserLease {
 public:
  ParserLease() {
    thread_local ThreadParser mine;
    if (!mine.busy) {
      if (mine.context && mine.context->dict != nullptr && xmlDictSize(mine.context->dict) > kMaxInternedNames)
        mine.context.reset();
      if (!mine.context) mine.context.reset(xmlNewParserCtxt());
      if (mine.context) {
        mine.busy = true;
        held_ = &mine;
        return;
      }
    }
    own_.reset(xmlNewParserCtxt());
  }
  ~ParserLease() {
    if (held_ != nullptr) held_->busy = false;
  }
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;
  xmlParserCtxt* get() const { return held_ != nullptr ? held_->context.get() : own_.get(); }

 private:
  ThreadParser* held_ = nullptr;
  Owned<xmlParserCtxt> own_;
};

void ignoreGenericError(void*, const char*, ...) {}
void ignoreStructuredError(void*, xmlErrorPtr) {}

// The reading's own collector of errors, reached through the parser context.
struct Collector {
  Reading* out;
  size_t max;
};

void collectIssue(void* context, xmlErrorPtr error) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  if (parser == nullptr || parser->_private == nullptr || error == nullptr || error->level < XML_ERR_ERROR) return;
  auto* sink = static_cast<Collector*>(parser->_private);
  ++sink->out->issueCount;
  if (sink->out->issues.size() >= sink->max) return;
  try {
    sink->out->issues.push_back({error->line, parserMessage(error->message != nullptr ? error->message : "error")});
  } catch (...) {
  }
}

// A document type declaration stops the parser.
void refuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

Reading refused(Reading out, Refusal refusal) {
  out.doc.reset();
  out.refusal = refusal;
  return out;
}

// --- The encoding the bytes are in --------------------------------------------------

// The encodings in which every byte below 0x80 is the ASCII character and
// nothing else, so that markup is found on the bytes as they stand: by name,
// or by the start of a family's names ("iso-8859-" and one to three letters
// or digits), compared without case.
struct ByteEncoding {
  std::string_view name;
  bool family;    // `name` starts the names of a family
  bool declared;  // only as a declaration names it, not as ReadOptions::encoding
};
constexpr ByteEncoding kByteEncodings[] = {
    {"utf-8", false, false},       {"utf8", false, false},      {"us-ascii", false, false},
    {"ascii", false, false},       {"iso-8859-", true, false},  {"iso8859-", true, false},
    {"iso_8859-", true, false},    {"iso-latin-", true, false}, {"latin", true, false},
    {"windows-125", true, false},  {"cp125", true, false},      {"koi8-", true, false},
    // libxml2 reads a text that declares UTF-16 without being so as UTF-8.
    {"utf-16", false, true},       {"utf16", false, true},
};

// How a text in UTF-16, UTF-32 or EBCDIC begins (libxml2 reads such a one
// in that encoding, whatever it declares).
constexpr std::string_view kWideStarts[] = {
    {"\xFE\xFF", 2},         {"\xFF\xFE", 2},         {"\0\0\xFE\xFF", 4}, {"\0\0\0<", 4},
    {"<\0\0\0", 4},         {"\0\0<\0", 4},         {"\0<\0\0", 4},     {"\0<\0?", 4},
    {"<\0?\0", 4},           {"\x4C\x6F\xA7\x94", 4},
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool byteEncoding(std::string_view name, bool declared) {
  std::string lower(name);
  for (char& c : lower) c = lowerAscii(c);
  for (const ByteEncoding& e : kByteEncodings) {
    if (e.declared && !declared) continue;
    if (!e.family) {
      if (lower == e.name) return true;
      continue;
    }
    if (!lower.starts_with(e.name)) continue;
    const std::string_view rest = std::string_view(lower).substr(e.name.size());
    if (!rest.empty() && rest.size() <= 3 &&
        rest.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string_view::npos)
      return true;
  }
  return false;
}

constexpr std::string_view kByteEncodingsRead = "UTF-8, US-ASCII, ISO-8859-n, Windows-125n and KOI8 are";

std::optional<Excess> encodingExcess(std::string message) {
  return Excess{Refusal::kEncoding, {1, std::move(message)}};
}

// checkEncoding refuses a text whose bytes are not in one of those encodings.
std::optional<Excess> checkEncoding(std::string_view text, const char* encoding) {
  if (encoding != nullptr) {
    const std::string_view name(encoding);
    if (!byteEncoding(name, false))
      return encodingExcess("the encoding " + std::string(name.substr(0, 40)) + " is not read: " +
                            std::string(kByteEncodingsRead));
    return std::nullopt;  // the text is read in it, whatever it declares
  }
  for (std::string_view start : kWideStarts)
    if (text.starts_with(start))
      return encodingExcess("the text is in UTF-16, UTF-32 or EBCDIC, which is not read: " +
                            std::string(kByteEncodingsRead));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("<?xml") || text.size() < 6 || !isBlank(text[5])) return std::nullopt;
  // The declaration up to its first '>': libxml2 takes an encoding from it
  // even when it does not end as it should. Every "encoding = 'NAME'" in it
  // is looked at, wherever it stands.
  const std::string_view declaration = text.substr(0, text.find('>'));
  for (size_t at = declaration.find("encoding"); at != std::string_view::npos;
       at = declaration.find("encoding", at + 1)) {
    size_t i = at + 8;
    while (i < declaration.size() && isBlank(declaration[i])) ++i;
    if (i >= declaration.size() || declaration[i] != '=') continue;
    ++i;
    while (i < declaration.size() && isBlank(declaration[i])) ++i;
    if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) continue;
    const size_t from = ++i;
    while (i < declaration.size() && (std::isalnum(static_cast<unsigned char>(declaration[i])) != 0 ||
                                      declaration[i] == '.' || declaration[i] == '_' || declaration[i] == '-'))
      ++i;
    const std::string_view name = declaration.substr(from, i - from);
    if (name.empty() || byteEncoding(name, true)) continue;
    return encodingExcess("the text declares the encoding " + std::string(name.substr(0, 40)) +
                          ", which is not read: " + std::string(kByteEncodingsRead));
  }
  return std::nullopt;
}

// --- The markup ------------------------------------------------------------------------

// One pass over the markup as libxml2 would take it: comments, CDATA
// sections and processing instructions skipped to their ends, quoted values
// to their quotes, and every other '<' the start of a tag, wherever it
// stands (in a document type declaration too, or after an error, where
// libxml2 may go on reading). A value ends at a '<' as well, as libxml2 ends
// one there: nothing libxml2 reads as a tag is passed over as a value.
class MarkupScan {
 public:
  MarkupScan(std::string_view text, bool depth) : text_(text), depth_(depth) {}

  std::optional<Excess> run() {
    const char* const p = text_.data();
    const size_t n = text_.size();
    while (at_ < n) {
      const void* lt = std::memchr(p + at_, '<', n - at_);
      if (lt == nullptr) return std::nullopt;
      at_ = static_cast<size_t>(static_cast<const char*>(lt) - p);
      const std::string_view rest = text_.substr(at_);
      if (rest.starts_with("<!--")) {
        skipPast("-->", 4);
      } else if (rest.starts_with("<![CDATA[")) {
        skipPast("]]>", 9);
      } else if (rest.starts_with("<?")) {
        skipPast("?>", 2);
      } else if (rest.starts_with("</")) {
        if (!scopes_.empty()) {
          inScope_ -= scopes_.back();
          scopes_.pop_back();
        }
        at_ += 2;  // the name is passed over as text
      } else if (rest.starts_with("<!")) {
        at_ += 2;  // a declaration: what it holds is looked at as text
      } else if (std::optional<Excess> excess = startTag()) {
        return excess;
      }
    }
    return std::nullopt;
  }

 private:
  static bool endsName(char c) {
    return isBlank(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'';
  }

  void skipPast(std::string_view end, size_t from) {
    const size_t found = text_.find(end, at_ + from);
    at_ = found == std::string_view::npos ? text_.size() : found + end.size();
  }

  void skipBlanks() {
    while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
  }

  // name gives how long the name at at_ is (0 when none starts there).
  size_t name() const {
    size_t i = at_;
    while (i < text_.size() && !endsName(text_[i])) ++i;
    return i - at_;
  }

  // skipValue passes over a quoted value, to just past its closing quote or
  // to a '<' in it.
  void skipValue() {
    const char quote = text_[at_++];
    while (at_ < text_.size() && text_[at_] != quote && text_[at_] != '<') ++at_;
    if (at_ < text_.size() && text_[at_] == quote) ++at_;
  }

  Excess excess(size_t element, const std::string& what) const {
    long line = 1;
    for (size_t i = 0; i < element; ++i) line += text_[i] == '\n';
    return Excess{Refusal::kBeyondBounds, {line, "the element at byte " + std::to_string(element) + " " + what}};
  }

  // startTag reads the tag at at_, a '<' that starts no other markup.
  std::optional<Excess> startTag() {
    const size_t element = at_++;
    const size_t elementName = name();
    if (elementName > kMaxNameBytes)
      return excess(element, "has a name longer than " + std::to_string(kMaxNameBytes) + " bytes");
    at_ += elementName;
    size_t attributes = 0, declarations = 0;
    bool open = true;  // not ended by "/>"
    while (at_ < text_.size()) {
      skipBlanks();
      if (at_ >= text_.size()) break;
      const char c = text_[at_];
      if (c == '>') {
        ++at_;
        break;
      }
      if (c == '<') break;  // the tag ends unclosed: libxml2's error
      if (c == '/') {
        ++at_;
        if (at_ < text_.size() && text_[at_] == '>') {
          ++at_;
          open = false;
          break;
        }
        continue;
      }
      if (c == '"' || c == '\'') {
        skipValue();  // a value without a name
        continue;
      }
      if (c == '=') {
        ++at_;
        continue;
      }
      const size_t length = name();
      if (length > kMaxNameBytes)
        return excess(element, "has an attribute name longer than " + std::to_string(kMaxNameBytes) + " bytes");
      if (++attributes > kMaxAttributes)
        return excess(element, "has more than " + std::to_string(kMaxAttributes) + " attributes");
      const std::string_view attribute = text_.substr(at_, length);
      if (attribute == "xmlns" || attribute.starts_with("xmlns:")) ++declarations;
      at_ += length;
      skipBlanks();
      if (at_ < text_.size() && text_[at_] == '=') {
        ++at_;
        skipBlanks();
        if (at_ < text_.size() && (text_[at_] == '"' || text_[at_] == '\'')) skipValue();
      }
    }
    if (inScope_ + declarations > kMaxNamespacesInScope)
      return excess(element, "has more than " + std::to_string(kMaxNamespacesInScope) +
                                 " namespace declarations in scope");
    if (!open) return std::nullopt;
    if (depth_ && scopes_.size() >= kMaxDepth)
      return excess(element, "is nested deeper than " + std::to_string(kMaxDepth) + " levels");
    scopes_.push_back(static_cast<uint32_t>(declarations));
    inScope_ += declarations;
    return std::nullopt;
  }

  std::string_view text_;
  bool depth_;
  size_t at_ = 0;
  std::vector<uint32_t> scopes_;  // the namespace declarations of each open element
  size_t inScope_ = 0;
};

}  // namespace

void libxmlReady() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// libxml2 is made ready before its per-thread handlers are first read.
QuietErrors::QuietErrors()
    : generic_((libxmlReady(), xmlGenericError)),
      genericContext_(xmlGenericErrorContext),
      structured_(xmlStructuredError),
      structuredContext_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
  xmlSetStructuredErrorFunc(nullptr, ignoreStructuredError);
}

QuietErrors::~QuietErrors() {
  xmlSetGenericErrorFunc(genericContext_, generic_);
  xmlSetStructuredErrorFunc(structuredContext_, structured_);
  ERR_clear_error();
}

std::optional<Excess> outOfBounds(std::string_view text, const char* encoding, bool depth) {
  if (std::optional<Excess> excess = checkEncoding(text, encoding)) return excess;
  return MarkupScan(text, depth).run();
}

Reading read(std::string_view text, const ReadOptions& options) {
  Reading out;
  if (text.size() > static_cast<size_t>(INT_MAX)) return refused(std::move(out), Refusal::kTooLarge);
  try {
    if (std::optional<Excess> excess = outOfBounds(text, options.encoding, options.bounds == Bounds::kLargeText)) {
      out.issueCount = 1;
      if (options.maxIssues > 0) out.issues.push_back(excess->issue);
      out.last = std::move(excess->issue);
      return refused(std::move(out), excess->refusal);
    }
  } catch (...) {  // out of memory
    return refused(std::move(out), Refusal::kOutOfMemory);
  }
  QuietErrors quiet;
  ParserLease parser;
  if (parser.get() == nullptr || parser.get()->sax == nullptr) return refused(std::move(out), Refusal::kOutOfMemory);
  Collector sink{&out, options.maxIssues};
  parser.get()->_private = &sink;
  parser.get()->sax->internalSubset = refuseDocumentType;
  parser.get()->sax->serror = collectIssue;
  int flags = kOptions | (options.bounds == Bounds::kLargeText ? XML_PARSE_HUGE : 0);
  if (options.compact) flags = (flags & ~XML_PARSE_NODICT) | XML_PARSE_COMPACT;
  // The text is given to libxml2 a piece at a time, which it lets go of as
  // it parses: from memory, it would first copy the whole text into a buffer
  // of its own, grown by doubling (about 1.6 times the text at its peak).
  Pieces pieces{text};
  out.doc.reset(xmlCtxtReadIO(parser.get(), nextPiece, nullptr, &pieces, nullptr, options.encoding, flags));
  parser.get()->_private = nullptr;
  if (const xmlError* e = xmlCtxtGetLastError(parser.get()); e != nullptr && e->message != nullptr)
    out.last = {e->line, parserMessage(e->message)};
  out.namespacesWellFormed = parser.get()->nsWellFormed != 0;
  if (parser.get()->errNo == XML_ERR_USER_STOP) {
    out.stoppedAt = parser.get()->input != nullptr ? parser.get()->input->line : 0;
    return refused(std::move(out), Refusal::kDocumentType);
  }
  if (!out.doc || !parser.get()->wellFormed) return refused(std::move(out), Refusal::kNotWellFormed);
  if (xmlDocGetRootElement(out.doc.get()) == nullptr) return refused(std::move(out), Refusal::kNoRoot);
  return out;
}

std::string_view refusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone:
      return "";
    case Refusal::kTooLarge:
      return "the document is too large";
    case Refusal::kOutOfMemory:
      return "out of memory";
    case Refusal::kDocumentType:
      return "a document type declaration (DOCTYPE) is not accepted";
    case Refusal::kNotWellFormed:
      return "not well-formed XML";
    case Refusal::kNoRoot:
      return "the document has no root element";
    case Refusal::kBeyondBounds:
      return "beyond the reader's bounds";
    case Refusal::kEncoding:
      return "an encoding the reader does not take";
  }
  return "";
}

std::string parserMessage(std::string message) {
  // libxml2 writes a missing detail as "(null)".
  if (message.ends_with(" : (null)\n") || message.ends_with(" : (null)")) message.resize(message.rfind(" : (null)"));
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (char& c : message)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  const size_t option = message.find("XML_PARSE_");
  if (option == std::string::npos) return message;
  size_t cut = option == 0 ? 0 : message.rfind(' ', option - 1);  // the word before it: "use", "try"
  cut = cut == std::string::npos ? 0 : cut;
  while (cut > 0 && (message[cut - 1] == ' ' || message[cut - 1] == ',' || message[cut - 1] == ';')) --cut;
  message.resize(cut);
  return message + (message.empty() ? "" : ": ") + "beyond the reader's bounds on depth and size";
}

}  // namespace xc::xml
