#include "simulator/xml.h"

#include "simulator/library_internals.h"

namespace dgi {
namespace {

std::string_view view(const xmlChar* text) {
  return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

}  // namespace

XmlDocPtr parseXml(std::string_view text) { return parseXml(text, nullptr); }

XmlDocPtr parseXml(std::string_view text, std::string* why, bool* beyondBounds) {
  xml::Reading reading = xml::read(text);
  const bool bound = reading.refusal == xml::Refusal::kBeyondBounds || reading.refusal == xml::Refusal::kEncoding;
  if (beyondBounds != nullptr) *beyondBounds = bound;
  if (reading.refusal == xml::Refusal::kNone) return XmlDocPtr(reading.doc.release());
  if (why != nullptr) {
    *why = bound ? reading.last.message : std::string(xml::refusalText(reading.refusal));
    if (reading.refusal == xml::Refusal::kNotWellFormed && !reading.last.message.empty())
      *why += " (line " + std::to_string(reading.last.line) + ": " + reading.last.message + ")";
  }
  return nullptr;
}

std::string declaredUtf8(std::string_view text) {
  std::string out(text);
  if (!text.starts_with("<?xml")) return out;
  const size_t end = text.find("?>");
  const size_t at = text.substr(0, end).find("encoding");
  if (end == std::string_view::npos || at == std::string_view::npos) return out;
  size_t i = at + 8;
  while (i < end && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' || text[i] == '=')) ++i;
  if (i >= end || (text[i] != '"' && text[i] != '\'')) return out;
  const size_t close = text.find(text[i], i + 1);
  if (close == std::string_view::npos || close > end) return out;
  out.replace(i + 1, close - i - 1, "UTF-8");
  return out;
}

bool is(const xmlNode* node, std::string_view ns, std::string_view name) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE || view(node->name) != name) return false;
  if (ns.empty()) return true;
  return node->ns != nullptr && view(node->ns->href) == ns;
}

xmlNode* child(const xmlNode* node, std::string_view ns, std::string_view name) {
  if (node == nullptr) return nullptr;
  for (xmlNode* c = node->children; c != nullptr; c = c->next)
    if (is(c, ns, name)) return c;
  return nullptr;
}

xmlNode* firstChildElement(const xmlNode* node) {
  if (node == nullptr) return nullptr;
  for (xmlNode* c = node->children; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

xmlNode* descendant(const xmlNode* node, std::string_view name) {
  if (node == nullptr) return nullptr;
  // Iterative walk: a deeply nested request does not grow the stack.
  const xmlNode* top = node;
  xmlNode* n = node->children;
  while (n != nullptr) {
    if (is(n, "", name)) return n;
    if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
      n = n->children;
      continue;
    }
    while (n != nullptr && n->next == nullptr) {
      n = n->parent;
      if (n == top) return nullptr;
    }
    if (n != nullptr) n = n->next;
  }
  return nullptr;
}

std::string textOf(const xmlNode* node) {
  if (node == nullptr) return {};
  xmlChar* content = xmlNodeGetContent(node);
  std::string out(view(content));
  xmlFree(content);
  return out;
}

std::string textOfDescendant(const xmlNode* node, std::string_view name) {
  return std::string(trimSpace(textOf(descendant(node, name))));
}

std::string attribute(const xmlNode* node, std::string_view ns, std::string_view name) {
  if (node == nullptr) return {};
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (view(a->name) != name) continue;
    if (ns.empty() ? a->ns != nullptr : (a->ns == nullptr || view(a->ns->href) != ns)) continue;
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    std::string out(view(value));
    xmlFree(value);
    return out;
  }
  return {};
}

std::string qualifiedName(const xmlNode* node) {
  std::string out;
  if (node->ns != nullptr && node->ns->prefix != nullptr) out.append(view(node->ns->prefix)).push_back(':');
  out.append(view(node->name));
  return out;
}

std::string escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string element(std::string_view name, std::string_view text) {
  std::string out = "<" + std::string(name) + ">";
  out += escapeText(text);
  out += "</" + std::string(name) + ">";
  return out;
}

std::string utf8Prefix(std::string_view text, size_t characters) {
  // boundary gives where the character after the first n begins, or npos
  // when the text holds no more than n.
  auto boundary = [&](size_t n) {
    size_t count = 0;
    for (size_t at = 0; at < text.size(); ++at)
      if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && count++ == n) return at;
    return std::string_view::npos;
  };
  if (boundary(characters) == std::string_view::npos) return std::string(text);
  const size_t keep = characters >= 3 ? boundary(characters - 3) : 0;
  return std::string(text.substr(0, keep)) + "...";
}

}  // namespace dgi
