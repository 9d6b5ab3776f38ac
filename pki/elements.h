// Element-text helpers: picking elements out of XML held as text.
//
// None of them parses XML. A start tag of element `name` is "<" + name
// followed by ">" or by a blank that opens the attributes (which run to the
// next ">"); letter case counts, and a longer name that only begins with
// `name` does not match. An element text runs from the "<" of a start tag
// through the ">" of the first "</" + name + ">" after it. All searches are
// linear in the text's length. No helper lets an exception out: where memory
// runs short it gives its empty result.
//
// The application procedures know these helpers as one set with a few that
// live with their own concern, which come with this header: whole files
// (readstringfromfile, writefilefromstring: platform/files.h), the time
// (iso_datestring, isoTimestamp: platform/clock.h), the key file's password
// (xencripta: pki/key_password.h) and screen units (convertpixelstotwips:
// platform/screen.h).
//
// The helpers are thread-safe: they only read the text they are given. An
// ElementScanner is safe on distinct objects, one thread at a time on one
// object.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "key_password.h"
#include "../platform/clock.h"
#include "../platform/files.h"
#include "../platform/screen.h"
#include "../xcrypto_export.h"

namespace xc {

// Where an element text lies in its document: [begin, end).
struct XCRYPTO_EXPORT ElementSpan {
  size_t begin = 0;
  size_t end = 0;
  size_t size() const { return end - begin; }
};

// findStartTag gives the position of the first start tag of `name` at or after
// `from`, or npos.
XCRYPTO_EXPORT size_t findStartTag(std::string_view text, std::string_view name, size_t from = 0);

// ElementScanner walks the elements of one name in order of position, each
// found exactly where gettoken with occurrence 1, 2, 3 ... finds it, in one
// pass over the text.
// Safe on distinct objects: one scanner is for one thread at a time.
class XCRYPTO_EXPORT ElementScanner {
 public:
  ElementScanner(std::string_view text, std::string_view name);
  // next gives the next element, or no value when there is no further start
  // tag or it has no end tag after it; once it gave no value it gives none.
  std::optional<ElementSpan> next();

 private:
  std::string_view text_;
  std::string endTag_;
  std::string_view name_;
  size_t from_ = 0;
  size_t cachedEnd_ = std::string_view::npos;  // start of the last end tag found
  bool done_ = false;
};

// tokenSpan gives where the k-th element of `name` (k from 1) lies, or no
// value when the text holds fewer than k start tags or the k-th has no end tag.
[[nodiscard]] XCRYPTO_EXPORT std::optional<ElementSpan> tokenSpan(std::string_view text, std::string_view name, int k);

// gettoken gives the k-th element text of `name` (k from 1), unchanged, or an
// empty text.
[[nodiscard]] XCRYPTO_EXPORT std::string gettoken(std::string_view text, std::string_view name, int k);

// getvalue gives the characters between the first ">" and the last "</" of an
// element text, unchanged (not trimmed, entities not decoded), or an empty text.
XCRYPTO_EXPORT std::string getvalue(std::string_view element);
XCRYPTO_EXPORT std::string_view getvalueView(std::string_view element);

// getenvtoken gives the k-th element text of `name` that holds `fragment` as a
// plain substring, or an empty text when fewer than k do. Overlapping
// elements (nested start tags) do not make it search the text more than once.
[[nodiscard]] XCRYPTO_EXPORT std::string getenvtoken(std::string_view text, std::string_view fragment, std::string_view name, int k);

}  // namespace xc
