// The inter-company envelope with addendum, and the digest reader.
#pragma once

#include <string>
#include <string_view>

namespace xc {

// xAdenda writes the inter-company envelope of the signed CFE stored in the
// file at `path`, with the observations and notes (Latin-1) as its addendum,
// beside that file (or beside its ACEPTADS folder). Nothing is written when
// the file does not exist.
void xAdenda(const std::string& path, std::string_view observations, std::string_view notes);

// xGetDigest gives the content of the first "DigestValue" element of the
// text, or an empty text when there is none.
std::string xGetDigest(std::string_view document);

}  // namespace xc
