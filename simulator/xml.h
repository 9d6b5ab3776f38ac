// Small helpers over libxml2 for the service: reading a request as the
// library reads every text, and walking elements by namespace and local name.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace dgi {

// The local DGI keeps owners of its own, not the library's (pki/owned.h, xml/owned.h): it checks the library independently.
struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// parseXml reads a request as the library reads every text (xml/reader.h:
// no network access, no entity substituted, a document type declaration
// refused). It gives null for text that is not such XML.
XmlDocPtr parseXml(std::string_view text);

// parseXml as above; `why` receives the reason (with libxml2's words and
// line when the text is not well-formed, the bound and the byte when it is
// beyond the reader's bounds on attributes, names, namespaces or depth) when
// it gives null, and `beyondBounds` (when given) whether it was the bounds.
XmlDocPtr parseXml(std::string_view text, std::string* why, bool* beyondBounds = nullptr);

// declaredUtf8 gives a document's text with the encoding its XML declaration
// names made UTF-8: a document carried as the text of an element (xmlData)
// reaches the service as characters, in UTF-8 whatever it declared.
std::string declaredUtf8(std::string_view text);

// is tells whether `node` is an element of local name `name`, and of the
// namespace `ns` unless `ns` is empty.
bool is(const xmlNode* node, std::string_view ns, std::string_view name);

// child gives the first child element of `node` that `is` names, or null.
xmlNode* child(const xmlNode* node, std::string_view ns, std::string_view name);

// firstChildElement gives the first child element of `node`, or null.
xmlNode* firstChildElement(const xmlNode* node);

// descendant gives the first element below `node` (depth first) of local name
// `name` in any namespace, or null.
xmlNode* descendant(const xmlNode* node, std::string_view name);

// textOf gives the text content of a node (entities decoded), or an empty text
// for null.
std::string textOf(const xmlNode* node);

// textOfDescendant gives the trimmed text of descendant(node, name), or an
// empty text.
std::string textOfDescendant(const xmlNode* node, std::string_view name);

// attribute gives the value of the attribute of local name `name` in the
// namespace `ns` (empty: no namespace), or an empty text.
std::string attribute(const xmlNode* node, std::string_view ns, std::string_view name);

// qualifiedName gives the element's name as written: "prefix:local" or "local".
std::string qualifiedName(const xmlNode* node);

// escapeText escapes "&", "<" and ">" for element content.
std::string escapeText(std::string_view text);

// element writes <name>escaped text</name>.
std::string element(std::string_view name, std::string_view text);

// utf8Prefix gives the text cut to at most `characters` UTF-8 characters,
// "..." ending a text that was cut (within the bound).
std::string utf8Prefix(std::string_view text, size_t characters);

}  // namespace dgi
