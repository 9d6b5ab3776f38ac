#include "documents/adenda.h"

#include "pki/elements.h"

namespace xc {

void xAdenda(const std::string&, std::string_view, std::string_view) {}

std::string xGetDigest(std::string_view document) { return getvalue(gettoken(document, "DigestValue", 1)); }

}  // namespace xc
