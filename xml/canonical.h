// Canonical XML 1.0 (inclusive, without comments) of a small document with
// libxml2: what an XML-DSig verifier digests for a same-document reference
// without transforms. The signers check against it that what they compose
// is already in that form, so that the digest over its bytes is the digest a
// verifier computes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xc {

// canonicalXml gives the canonical form of the UTF-8 XML document `utf8`
// (no declaration needed): read as xml/reader.h reads every text (a document
// type declaration refused), within libxml2's larger bounds (the signers
// bound what they sign), then written as Canonical XML 1.0
// without comments. It gives no value, and `why` (when given) a short
// English reason, when the text is not namespace-well-formed XML or cannot
// be canonicalized (a relative namespace URI, say). libxml2's own messages
// stay off standard error. Thread-safe.
// An element text signed in canonical form (SignXMLCanonical) goes through
// the same function: an element already in that form comes back byte for byte.
std::optional<std::string> canonicalXml(std::string_view utf8, std::string* why = nullptr);

// isCanonicalXml tells, in one pass over the bytes and without parsing, that
// `utf8` is a document that canonicalXml gives back byte for byte: true only
// then, so that a caller may skip canonicalXml; false for every text it
// cannot prove so (which canonicalXml then judges), a sound canonical text
// among them. It proves a deliberately narrow form: one element and no text
// around it; ASCII names with at most one prefix, none beginning with "xml";
// start tags of the form `<name xmlns="…" xmlns:p="…" a="…">` (namespace
// declarations first, by prefix, the default one first, each an absolute URI
// of plain characters that no ancestor already declares, then the
// attributes by namespace and local name), one blank between them, values
// in double quotes; explicit end tags; no comments, processing instructions,
// CDATA sections or document type; text and values of valid UTF-8 XML
// characters with only the references the canonical form writes (&amp;
// &lt; &gt; &#xD; in text; &amp; &lt; &quot; &#x9; &#xA; &#xD; in values);
// and well inside xml/reader.h's bounds. Thread-safe; time linear in the
// text's length, memory in its depth.
bool isCanonicalXml(std::string_view utf8);

}  // namespace xc
