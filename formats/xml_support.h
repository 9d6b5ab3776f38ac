// What the readers of formats/ share (internal): the owners of libxml2,
// libxmlsec1 and OpenSSL handles (pki/owned.h, xml/owned.h), the reading of outside documents (over xml/reader.h),
// lookups in a parsed tree and the check of an enveloped signature with a
// given certificate.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <xmlsec/xmldsig.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pki/owned.h"
#include "xml/owned.h"
#include "xml/reader.h"
#include "xml/tree.h"
#include "xml/xmlsec.h"

namespace xc::formats::detail {

inline constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

// One error of reading a document.
struct ParseIssue {
  long line = 0;
  std::string message;
};

// readOutsideDocument reads a document that comes from outside as xml::read
// reads every text (xml/reader.h: a document type declaration refused,
// libxml2's bounds kept), and refuses one whose namespace prefixes are not
// all declared. It gives the document, or null with `issues` saying why (at
// most `maxIssues` of them, each one line; `issueCount` counts all).
// Thread-safe.
Owned<xmlDoc> readOutsideDocument(std::string_view text, std::vector<ParseIssue>& issues, size_t& issueCount,
                                  size_t maxIssues);

// --- The tree ----------------------------------------------------------------------

bool isElement(const xmlNode* n, std::string_view localName);
bool isElementNs(const xmlNode* n, std::string_view localName, const char* ns);
// firstChild gives the first element child of that local name, or null.
xmlNodePtr firstChild(const xmlNode* parent, std::string_view localName);
// childText gives the trimmed text of the first child of that local name,
// or an empty text.
std::string childText(const xmlNode* parent, std::string_view localName);
// textOf gives the trimmed text content of a node.
std::string textOf(const xmlNode* n);
// nextInTree is xml/tree.h's, named here as the readers call it.
using xml::nextInTree;
// pathOf gives the element path of a node by local names, with the position
// among same-named siblings where there are several ("/EnvioCFE/CFE[2]/eTck").
std::string pathOf(const xmlNode* n);

// oneLine makes a text one line of at most `max` bytes (control characters
// as blanks, cut at a character boundary, "..." after a cut).
std::string oneLine(std::string text, size_t max = 500);

// --- Certificates and signatures ---------------------------------------------------

// readCertificate reads a PEM or DER certificate file (of at most the
// credential bound); null with `why` when it cannot.
Owned<X509> readCertificate(const std::string& path, std::string& why);

// envelopedSignatureFault checks the Signature child of `element` (XML-DSig
// namespace), taken with `element` as a document of its own, with the key of
// `cert`: one Reference with an empty URI, the enveloped-signature and
// canonicalization transforms, RSA signatures and SHA digests. It gives why
// it fails, or an empty text when it holds. Needs xml::xmlsecReady().
std::string envelopedSignatureFault(const xmlNode* element, X509* cert);

}  // namespace xc::formats::detail
