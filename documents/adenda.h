// The inter-company envelope with addendum, and the digest reader.
//
// A signed CFE travels to the receiving company in an envelope of its own: a
// cover naming the receiver and the issuer, the signed CFE unchanged, and an
// addendum of observations and notes that the signature does not cover.
#pragma once

#include <string>
#include <string_view>

#include "../xcrypto_export.h"

namespace xc {

// xAdenda writes the inter-company envelope of the signed CFE stored in the
// file at `path`, with the observations and notes (Latin-1, may be empty;
// written as UTF-8 and not escaped, so they must be valid element content) as
// its addendum. The envelope goes to xAdendaPath(path), replacing any file of
// that name; the write is atomic. The values of the cover and the CFE element
// are copied byte for byte from the first element of each name in the file; a
// missing element leaves its place empty.
// It gives no result: when no file exists at `path`, or it cannot be read
// (see platform::readDocumentFile), it returns at once and writes nothing, and
// a failed write is not reported; writeAdenda tells what happened.
// Thread-safe: threads that write one envelope at once leave one of their
// envelopes, whole.
XCRYPTO_EXPORT void xAdenda(const std::string& path, std::string_view observations, std::string_view notes);

// What writeAdenda did.
enum class AdendaStatus {
  kWritten,           // the envelope stands at `path`
  kNoSource,          // no file at the input path: nothing read or written
  kSourceUnreadable,  // the input could not be read whole: nothing written
  kNotWritten,        // the envelope could not be written: an earlier file is left as it was
};

inline namespace v1 XCRYPTO_GENERATION(v1) {

struct XCRYPTO_EXPORT AdendaOutcome {
  AdendaStatus status = AdendaStatus::kNoSource;
  std::string path;    // where the envelope goes: xAdendaPath of the input path
  std::string reason;  // why, when not kWritten: a short English text
};

// writeAdenda does what xAdenda does and gives its outcome: the status, the
// envelope's path and, on failure, the reason. Thread-safe, as xAdenda is.
[[nodiscard]] XCRYPTO_EXPORT AdendaOutcome writeAdenda(const std::string& path, std::string_view observations, std::string_view notes);

}  // inline namespace v1

// xAdendaPath gives the path of the envelope that xAdenda writes for the
// input `path`: the path up to its first "." (the first dot anywhere, folder
// names included; the whole path when it holds none) followed by "AD.xml";
// then, when that path holds "\ACEPTADS" in any letter case, the part before
// the first such text joined with the last component, separator included.
// Where the folder separator is "/", "/" counts like "\" in both tests.
//   C:\cfe\ACEPTADS\mayo\E101A123.xml  gives  C:\cfe\E101A123AD.xml
//   C:\cfe.old\E1.xml                  gives  C:\cfeAD.xml
// Warning: a dot in a folder name cuts the path there, as in the second line.
// Thread-safe.
XCRYPTO_EXPORT std::string xAdendaPath(std::string_view path);

// xGetDigest gives the content of the first "DigestValue" element of the
// text, unchanged, or an empty text when there is none. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::string xGetDigest(std::string_view document);

}  // namespace xc
