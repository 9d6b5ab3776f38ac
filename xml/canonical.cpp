#include "xml/canonical.h"

#include <libxml/c14n.h>

#include "xml/reader.h"

namespace xc {
namespace {

bool fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

// withLastError gives `head` and libxml2's last message, with its line.
std::string withLastError(std::string head, const xml::Issue& last) {
  if (last.message.empty()) return head;
  return head + " (line " + std::to_string(last.line) + ": " + last.message + ")";
}

}  // namespace

std::optional<std::string> canonicalXml(std::string_view utf8, std::string* why) {
  xml::QuietErrors quiet;
  xml::Reading reading = xml::read(utf8, {"UTF-8", xml::Bounds::kLargeText});
  switch (reading.refusal) {
    case xml::Refusal::kNone:
      break;
    case xml::Refusal::kTooLarge:
      fail(why, "the text is too large");
      return std::nullopt;
    case xml::Refusal::kNotWellFormed:
    case xml::Refusal::kNoRoot:
      fail(why, withLastError("not well-formed XML", reading.last));
      return std::nullopt;
    case xml::Refusal::kBeyondBounds:
    case xml::Refusal::kEncoding:
      fail(why, reading.last.message);
      return std::nullopt;
    default:
      fail(why, std::string(xml::refusalText(reading.refusal)));
      return std::nullopt;
  }
  if (!reading.namespacesWellFormed) {
    fail(why, withLastError("a namespace prefix is not declared", reading.last));
    return std::nullopt;
  }
  xmlChar* out = nullptr;
  int length = xmlC14NDocDumpMemory(reading.doc.get(), nullptr, XML_C14N_1_0, nullptr, 0, &out);
  Owned<xmlChar> owned(out);
  if (length < 0 || out == nullptr) {
    fail(why, "it cannot be put in canonical form (a relative namespace URI, say)");
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
}

}  // namespace xc
