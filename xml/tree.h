// Walks of a tree libxml2 read (xml/reader.h): one step in document order.
// Plain functions over the caller's tree; thread-safe for trees of their own.
#pragma once

#include <libxml/tree.h>

namespace xc::xml {

// nextInTree gives the node after `n` in document order within the subtree
// of `top` (the whole document when `top` is null), entering the children of
// `n` only when `enter` and `n` is an element; null past the subtree's end.
xmlNodePtr nextInTree(xmlNodePtr n, const xmlNode* top, bool enter);
const xmlNode* nextInTree(const xmlNode* n, const xmlNode* top, bool enter);

}  // namespace xc::xml
