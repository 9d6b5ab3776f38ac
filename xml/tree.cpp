/*
 * Steps through a libxml2 tree without recursion or a stack, climbing back by parent links.
 */
#include "xml/tree.h"

namespace xc::xml {

xmlNodePtr nextInTree(xmlNodePtr n, const xmlNode* top, bool enter) {
  if (enter && n->type == XML_ELEMENT_NODE && n->children != nullptr) return n->children;
  // Testing for top before following next keeps the walk out of top's own siblings.
  while (n != top && n != nullptr) {
    if (n->next != nullptr) return n->next;
    n = n->parent;
  }
  return nullptr;
}

const xmlNode* nextInTree(const xmlNode* n, const xmlNode* top, bool enter) {
  return nextInTree(const_cast<xmlNodePtr>(n), top, enter);
}

}  // namespace xc::xml
