// Reading XML with libxml2: the one way the layer parses a text, for every
// text it parses (received CFEs and DGI's answers, the documents it signs,
// validates or envelopes, the local DGI service's requests).
//
// One set of parser options, whatever the text:
//  - no network access, no DTD loaded, no entity substituted, and a document
//    type declaration refused where it stands: the parser stops there (CFEs
//    and DGI's documents have none, and only one could declare entities);
//  - libxml2's bounds on depth and sizes kept, unless the caller lifts them
//    for a text whose size it bounds itself (Bounds::kLargeText);
//  - libxml2's messages go to the reading, never to standard error;
//  - line numbers past 65535 kept;
//  - the bounds below checked first, in one pass over the bytes, so that
//    libxml2 never sees a text whose checks would cost it more than linear
//    time.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/owned.h"

namespace xc::xml {

// --- What one document may hold -----------------------------------------------
//
// libxml2 checks the attributes of a start tag against each other, and looks
// a prefix up among every namespace declaration in scope, in time that grows
// with the square of their number: one request of a megabyte holding 100,000
// attributes on one element held a core for seconds. DGI's documents (CFEs,
// envelopes, DGI's answers and SOAP messages, the schemas themselves) hold at
// most a dozen attributes on one element, namespace declarations included,
// names of some 25 bytes, a dozen namespace declarations in scope, and 17
// levels of elements; the bounds leave a wide margin over that. A text beyond
// one is refused (Refusal::kBeyondBounds) before libxml2 reads it.
inline constexpr size_t kMaxAttributes = 64;          // on one element, namespace declarations included
inline constexpr size_t kMaxNameBytes = 256;          // of an element's or an attribute's name, with its prefix
inline constexpr size_t kMaxNamespacesInScope = 128;  // declarations in force at once, on an element and above it
// Levels of elements: libxml2's own bound for every outside text, refused by
// libxml2 itself as it reads (linearly); checked here too for a text read
// with Bounds::kLargeText, which lifts libxml2's, since the canonical form
// and the walks of a tree go down it level by level.
inline constexpr size_t kMaxDepth = 256;

// The bounds are checked on the bytes as they stand, which is exact for
// UTF-8 and the encodings that keep ASCII's bytes for ASCII's characters:
// those the declaration (or ReadOptions::encoding) may name are US-ASCII,
// UTF-8, ISO-8859-n, Windows-125n and KOI8 (and "UTF-16" in a text that is
// not, which libxml2 reads as UTF-8). A text in UTF-16, UTF-32 or EBCDIC, or
// declaring another encoding, is refused (Refusal::kEncoding).

// libxmlReady initialises libxml2 once for the process; every function of
// this folder calls it first. Thread-safe.
void libxmlReady();

// QuietErrors keeps the messages of libxml2, and of libxmlsec1 (which writes
// through libxml2's handlers), off standard error on the calling thread while
// it lives: the handlers are per thread. It gives the thread's handlers back
// when it ends, and clears the thread's OpenSSL error queue, which
// libxmlsec1 leaves filled. Guards nest.
class QuietErrors {
 public:
  QuietErrors();
  ~QuietErrors();
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void* genericContext_;
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
};

// One error libxml2 reported.
struct Issue {
  long line = 0;        // 0 when libxml2 named none
  std::string message;  // libxml2's words, as parserMessage gives them
};

// Why a text was not read.
enum class Refusal : unsigned char {
  kNone,           // read: the document is well-formed and has a root element
  kTooLarge,       // longer than libxml2 takes in one piece
  kOutOfMemory,    // no parser could be made
  kDocumentType,   // a document type declaration (DOCTYPE)
  kNotWellFormed,  // not well-formed XML (an empty text too)
  kNoRoot,         // well-formed, without a root element
  kBeyondBounds,   // more attributes, a longer name, more namespaces or levels than the bounds above
  kEncoding,       // in an encoding whose bytes the bounds cannot be checked on (see above)
};

// How deep and how large the parts of one document may be.
enum class Bounds : unsigned char {
  kLibxml,     // libxml2's own bounds (256 levels deep, names and texts of 10 MB): every outside text
  kLargeText,  // libxml2's larger ones (XML_PARSE_HUGE), for a text whose size its caller bounds
};

struct ReadOptions {
  const char* encoding = nullptr;  // read in this encoding; null: as the text declares (UTF-8 without a declaration)
  Bounds bounds = Bounds::kLibxml;
  size_t maxIssues = 1;  // how many errors Reading::issues keeps
  // A smaller tree: the document's names shared through the dictionary of
  // the reading thread's parser, its short texts kept in their nodes
  // (XML_PARSE_COMPACT). For a caller that only reads the tree, on the thread
  // that read it, and frees it there (a verifier, which copies out what it
  // checks): nothing may be added to it or changed in it.
  bool compact = false;
};

// What reading a text came to.
struct Reading {
  Owned<xmlDoc> doc;                 // null unless refusal is kNone
  Refusal refusal = Refusal::kNone;
  bool namespacesWellFormed = true;  // false: a prefix without a declaration (the document is still read)
  std::vector<Issue> issues;         // the first errors (at most maxIssues), in order
  size_t issueCount = 0;             // every error libxml2 reported
  Issue last;                        // libxml2's last error, or the bound's (kBeyondBounds, kEncoding); line 0 and no message when none
  long stoppedAt = 0;                // the line of the document type declaration (kDocumentType)
};

// read parses `text` with the options above. Thread-safe; time and memory
// linear in the text's length. A text beyond the bounds is not given to
// libxml2: the refusal is kBeyondBounds or kEncoding, and `last` (the only
// issue, issueCount 1) says which bound and where ("the element at byte 1234
// has more than 64 attributes").
Reading read(std::string_view text, const ReadOptions& options = {});

// outOfBounds checks `text` against the bounds above, as read() does first,
// for a caller whose text reaches libxml2 another way (a schema file that
// libxml2 loads, say); `encoding` is the one the text is read in (null: as
// it declares), and the depth is checked when `depth` is true. It gives the
// first excess (its line, and a message naming the bound and the byte
// offset of the element), or no value when the text is within them. It
// refuses nothing else: a text that is not well-formed is libxml2's to judge.
// Thread-safe; one pass, time linear in the text's length, memory in its
// depth.
struct Excess {
  Refusal refusal = Refusal::kBeyondBounds;  // or kEncoding
  Issue issue;
};
std::optional<Excess> outOfBounds(std::string_view text, const char* encoding = nullptr, bool depth = true);

// refusalText gives a refusal as a few English words for a message: "not
// well-formed XML", "a document type declaration (DOCTYPE) is not
// accepted", ...; an empty text for kNone.
std::string_view refusalText(Refusal refusal);

// parserMessage gives a libxml2 message fit for a user: one line (control
// characters as blanks, no trailing line break), without libxml2's "(null)"
// for a missing detail, and without its advice to use a parser option of its
// own (which would lift the very bounds that keep a hostile document small),
// said instead as the bound it is.
std::string parserMessage(std::string message);

}  // namespace xc::xml
