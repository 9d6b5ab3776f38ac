// A received message read: its headers, its MIME parts at any depth, and the
// XML files among them, within the limits.
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "mail/mail.h"
#include "mail/mime_text.h"

namespace xc::mail {
namespace {

struct Header {
  std::string name;  // lower case
  std::string value;  // unfolded, trimmed
};

// An entity: a message or one of its parts, its header apart from its body.
struct Entity {
  std::vector<Header> headers;
  std::string_view body;
};

// What one reading keeps across the entities.
struct Reading {
  const ReadLimits& limits;
  ReceivedMessage& out;
  size_t parts = 0;
  bool fail(std::string why) {
    if (out.error.empty()) out.error = std::move(why);
    return false;
  }
};

// lineAt gives the line that starts at `at` without its line break, and
// the start of the next line in `next`.
std::string_view lineAt(std::string_view text, size_t at, size_t& next) {
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) {
    next = text.size();
    end = text.size();
  } else {
    next = end + 1;
  }
  std::string_view line = text.substr(at, end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// splitEntity separates the header (up to the first empty line) from the
// body and unfolds the header's fields.
bool splitEntity(std::string_view text, Reading& r, Entity& entity) {
  size_t at = 0;
  std::string* current = nullptr;
  while (at < text.size()) {
    if (at > r.limits.maxHeaderBytes) return r.fail("a header longer than " + std::to_string(r.limits.maxHeaderBytes) + " bytes");
    size_t next = 0;
    const std::string_view line = lineAt(text, at, next);
    at = next;
    if (line.empty()) break;
    if ((line.front() == ' ' || line.front() == '\t') && current != nullptr) {
      current->append(" ").append(trimSpace(line));
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      current = nullptr;  // not a field: left out
      continue;
    }
    if (entity.headers.size() >= 1000) return r.fail("more than 1000 header fields");
    entity.headers.push_back({lower(trimSpace(line.substr(0, colon))), std::string(trimSpace(line.substr(colon + 1)))});
    current = &entity.headers.back().value;
  }
  entity.body = text.substr(std::min(at, text.size()));
  return true;
}

const std::string* headerValue(const Entity& entity, std::string_view name) {
  for (const Header& h : entity.headers)
    if (h.name == name) return &h.value;
  return nullptr;
}

// A structured field's value and its parameters: `type/subtype; a=b; c="d"`.
struct Structured {
  std::string value;  // lower case
  std::vector<std::pair<std::string, std::string>> parameters;  // names in lower case
};

Structured structured(std::string_view text) {
  Structured out;
  size_t at = text.find(';');
  out.value = lower(trimSpace(text.substr(0, at)));
  while (at != std::string_view::npos && at < text.size()) {
    ++at;  // past ';'
    const size_t equals = text.find('=', at);
    if (equals == std::string_view::npos) break;
    std::string name = lower(trimSpace(text.substr(at, equals - at)));
    size_t pos = equals + 1;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      while (pos < text.size() && text[pos] != '"') {
        if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
        value += text[pos++];
      }
      at = text.find(';', pos);
    } else {
      at = text.find(';', pos);
      value = std::string(trimSpace(text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos)));
    }
    out.parameters.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

const std::string* parameter(const Structured& s, std::string_view name) {
  for (const auto& [n, v] : s.parameters)
    if (n == name) return &v;
  return nullptr;
}

// percentDecoded gives an RFC 2231 value (charset'language'text) as its text.
std::string percentDecoded(std::string_view value) {
  const size_t first = value.find('\'');
  const size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  if (second != std::string_view::npos) value = value.substr(second + 1);
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      const std::string hex(value.substr(i + 1, 2));
      char* end = nullptr;
      const long byte = std::strtol(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(byte);
        i += 2;
        continue;
      }
    }
    out += value[i];
  }
  return out;
}

// fileName gives the part's file name, any folder part taken off; empty when
// none is given or it holds a control character.
std::string fileName(const Entity& entity, const Structured& type) {
  std::string name;
  if (const std::string* d = headerValue(entity, "content-disposition")) {
    const Structured disposition = structured(*d);
    if (const std::string* f = parameter(disposition, "filename")) name = *f;
    else if (const std::string* f2 = parameter(disposition, "filename*")) name = percentDecoded(*f2);
  }
  if (name.empty()) {
    if (const std::string* n = parameter(type, "name")) name = *n;
    else if (const std::string* n2 = parameter(type, "name*")) name = percentDecoded(*n2);
  }
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "";
  if (name == "." || name == "..") return "";
  return name;
}

bool isXml(const std::string& type, const std::string& name) {
  return type == "application/xml" || type == "text/xml" || type.ends_with("+xml") || endsWithNoCase(name, ".xml");
}

// The transfer encodings read, each with its decoder and what a body that
// does not decode is.
bool asItStands(std::string_view body, std::string& out) {
  out.assign(body);
  return true;
}
struct TransferEncoding {
  std::string_view name;
  bool (*decode)(std::string_view, std::string&);
  const char* broken;
};
constexpr TransferEncoding kTransferEncodings[] = {
    {"base64", decodeBase64, "an attachment's Base64 text does not decode"},
    {"quoted-printable", decodeQuotedPrintable, "an attachment's quoted-printable text does not decode"},
    {"7bit", asItStands, ""},
    {"8bit", asItStands, ""},
    {"binary", asItStands, ""},
};

// decoded gives a body in `out` by its transfer encoding (7bit when none is named).
bool decoded(const Entity& entity, Reading& r, std::string& out) {
  const std::string* header = headerValue(entity, "content-transfer-encoding");
  const std::string encoding = header == nullptr ? "7bit" : lower(trimSpace(*header));
  for (const TransferEncoding& e : kTransferEncodings) {
    if (e.name != encoding) continue;
    if (!e.decode(entity.body, out)) return r.fail(e.broken);
    return true;
  }
  return r.fail("an unknown transfer encoding: " + encoding.substr(0, 40));
}

bool readEntity(std::string_view text, size_t depth, Reading& r, Entity* top);

// readMultipart reads the parts between the boundary's delimiter lines.
bool readMultipart(std::string_view body, const std::string& boundary, size_t depth, Reading& r) {
  if (boundary.empty() || boundary.size() > 70) return r.fail("a multipart part without a boundary of 1 to 70 characters");
  if (depth >= r.limits.maxDepth) return r.fail("multipart parts nested deeper than " + std::to_string(r.limits.maxDepth));
  const std::string delimiter = "--" + boundary;
  size_t at = 0;
  size_t partStart = std::string_view::npos;  // after the last delimiter line
  while (at < body.size()) {
    const size_t lineStart = at;
    size_t next = 0;
    const std::string_view line = lineAt(body, at, next);
    at = next;
    if (!line.starts_with(delimiter)) continue;
    std::string_view rest = line.substr(delimiter.size());
    const bool closing = rest.starts_with("--");
    if (closing) rest.remove_prefix(2);
    if (!trimSpace(rest).empty()) continue;  // a line that begins with the delimiter, no more
    if (partStart != std::string_view::npos) {
      // The line break before the delimiter belongs to it.
      size_t end = lineStart;
      if (end > partStart && body[end - 1] == '\n') --end;
      if (end > partStart && body[end - 1] == '\r') --end;
      if (++r.parts > r.limits.maxParts) return r.fail("more than " + std::to_string(r.limits.maxParts) + " parts");
      if (!readEntity(body.substr(partStart, std::max(end, partStart) - partStart), depth + 1, r, nullptr)) return false;
    }
    if (closing) return true;
    partStart = at;
  }
  if (partStart == std::string_view::npos) return r.fail("a multipart part without its boundary");
  return r.fail("a multipart part without its closing boundary");
}

bool readEntity(std::string_view text, size_t depth, Reading& r, Entity* top) {
  Entity entity;
  if (!splitEntity(text, r, entity)) return false;
  if (top != nullptr) *top = entity;
  const std::string* typeHeader = headerValue(entity, "content-type");
  const Structured type = structured(typeHeader == nullptr ? "text/plain" : *typeHeader);
  if (type.value.starts_with("multipart/")) {
    const std::string* boundary = parameter(type, "boundary");
    return readMultipart(entity.body, boundary == nullptr ? "" : *boundary, depth, r);
  }
  const std::string name = fileName(entity, type);
  if (!isXml(type.value, name)) return true;
  ReceivedAttachment attachment;
  attachment.name = name;
  attachment.contentType = type.value;
  if (!decoded(entity, r, attachment.content)) return false;
  r.out.attachments.push_back(std::move(attachment));
  return true;
}

}  // namespace

inline namespace v1 {

ReceivedMessage readMessage(const std::string& text, const ReadLimits& limits) {
  ReceivedMessage out;
  try {
    if (text.size() > limits.maxMessageBytes) {
      out.error = "a message longer than " + std::to_string(limits.maxMessageBytes) + " bytes";
      return out;
    }
    Reading reading{limits, out};
    Entity top;
    readEntity(text, 0, reading, &top);
    static constexpr std::pair<const char*, std::string ReceivedMessage::*> kFields[] = {
        {"from", &ReceivedMessage::from},
        {"to", &ReceivedMessage::to},
        {"subject", &ReceivedMessage::subject},
        {"date", &ReceivedMessage::date},
        {"message-id", &ReceivedMessage::messageId},
    };
    for (const auto& [name, field] : kFields)
      if (const std::string* value = headerValue(top, name)) out.*field = *value;
    if (out.error.empty() && top.headers.empty()) out.error = "no header: not a message";
  } catch (const std::exception&) {
    out.error = "out of memory reading the message";
  }
  return out;
}

}  // inline namespace v1
}  // namespace xc::mail
