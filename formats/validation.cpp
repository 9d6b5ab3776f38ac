// Validation against DGI's schema package with libxml2: the schemas parsed
// once per folder and shared, the signature schema served relaxed from
// memory while this library parses it, and the errors collected per call.
#include "formats/validation.h"

#include <libxml/xmlIO.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "documents/verify.h"
#include "formats/xml_support.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace xc::formats {
inline namespace v1 {
namespace {

constexpr std::string_view kSignatureSchema = "xmldsig-core-schema.xsd";

// --- The schema files, read through the reader's bounds ------------------------
//
// libxml2 loads the files a schema includes or imports itself, by name. While
// this library parses a folder's schemas on a thread, that thread's loads are
// served by it: the signature schema relaxed, every other local file as it
// stands, each once it is within the reader's bounds (xml/reader.h), and a
// load of anything but a local file refused, so that parsing a schema never
// reaches the network. Other threads and other parses see libxml2's own
// loading, unchanged.

struct Substitute {
  std::string_view text;  // the relaxed signature schema; empty: none
  std::string refusal;    // why a file was not served: beyond the reader's bounds
};
thread_local Substitute* tSubstitute = nullptr;

struct SubstituteReader {
  std::string owned;  // the file's text
  std::string_view rest;
  bool refused = false;
};

bool isRemote(std::string_view uri) {
  const size_t scheme = uri.find("://");
  return scheme != std::string_view::npos && uri.substr(0, scheme) != "file";
}

bool namesSignatureSchema(std::string_view uri) {
  const size_t slash = uri.find_last_of("/\\");
  return uri.substr(slash == std::string_view::npos ? 0 : slash + 1) == kSignatureSchema;
}

// localPath gives the file a local URI names: a path as it stands, or a
// file: URI without its scheme and host, its %XX escapes decoded.
std::string localPath(std::string_view uri) {
  std::string_view path = uri;
  if (path.starts_with("file://localhost/")) {
    path.remove_prefix(16);
  } else if (path.starts_with("file:///")) {
    path.remove_prefix(7);
  } else if (path.starts_with("file:/")) {
    path.remove_prefix(5);
  } else {
    return std::string(uri);
  }
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      out += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

int matchSubstitute(const char* uri) { return tSubstitute != nullptr && uri != nullptr ? 1 : 0; }

void* openSubstitute(const char* uri) {
  if (tSubstitute == nullptr || uri == nullptr) return nullptr;
  try {
    if (isRemote(uri)) return new SubstituteReader{{}, {}, true};
    auto reader = std::make_unique<SubstituteReader>();
    const std::string path = localPath(uri);
    if (!tSubstitute->text.empty() && namesSignatureSchema(uri)) {
      reader->rest = tSubstitute->text;
    } else {
      std::optional<std::string> text = platform::readFile(path);
      if (!text) return nullptr;  // libxml2's own loading says why
      reader->owned = std::move(*text);
      reader->rest = reader->owned;
    }
    if (std::optional<xml::Excess> excess = xml::outOfBounds(reader->rest)) {
      if (tSubstitute->refusal.empty())
        tSubstitute->refusal = std::filesystem::path(path).filename().string() + ":" +
                               std::to_string(excess->issue.line) + ": " + excess->issue.message;
      reader->refused = true;
    }
    return reader.release();
  } catch (...) {
    return nullptr;
  }
}

int readSubstitute(void* context, char* buffer, int length) {
  auto* reader = static_cast<SubstituteReader*>(context);
  if (reader == nullptr || reader->refused || length < 0) return -1;
  const size_t n = std::min(reader->rest.size(), static_cast<size_t>(length));
  reader->rest.copy(buffer, n);
  reader->rest.remove_prefix(n);
  return static_cast<int>(n);
}

int closeSubstitute(void* context) {
  delete static_cast<SubstituteReader*>(context);
  return 0;
}

// substituteReady registers the loader once, after libxml2's own (which it
// is asked before); false when libxml2 has no room for it.
bool substituteReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    xml::libxmlReady();
    ready = xmlRegisterInputCallbacks(matchSubstitute, openSubstitute, readSubstitute, closeSubstitute) >= 0;
  });
  return ready;
}

class SubstituteScope {
 public:
  explicit SubstituteScope(Substitute* s) : previous_(tSubstitute) { tSubstitute = s; }
  ~SubstituteScope() { tSubstitute = previous_; }
  SubstituteScope(const SubstituteScope&) = delete;
  SubstituteScope& operator=(const SubstituteScope&) = delete;

 private:
  Substitute* previous_;
};

// --- The schemas of each folder ----------------------------------------------------------

// What one folder gave: each schema parsed once, kept for the process's life
// (a parsed schema is only read by the validations that share it).
struct Folder {
  std::mutex mutex;
  bool signatureRead = false;
  std::string relaxedSignature;
  std::map<std::string, xmlSchemaPtr, std::less<>> schemas;
};

std::string canonicalFolder(std::string_view dir) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(std::string(dir), ec), ec);
  if (ec) return std::string(dir);
  std::string s = path.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

Folder& folderOf(const std::string& dir) {
  static std::mutex mutex;
  static auto* folders = new std::map<std::string, std::unique_ptr<Folder>, std::less<>>;  // never freed
  std::lock_guard lock(mutex);
  auto& slot = (*folders)[dir];
  if (!slot) slot = std::make_unique<Folder>();
  return *slot;
}

void collectSchemaIssue(void* context, xmlErrorPtr error) {
  auto* issues = static_cast<std::vector<std::string>*>(context);
  if (issues == nullptr || error == nullptr || error->level < XML_ERR_ERROR || issues->size() >= 4) return;
  try {
    std::string where = error->file != nullptr ? std::filesystem::path(error->file).filename().string() : "";
    if (!where.empty() && error->line > 0) where += ":" + std::to_string(error->line);
    issues->push_back((where.empty() ? "" : where + ": ") + detail::oneLine(error->message ? error->message : "error"));
  } catch (...) {
  }
}

// schemaOf gives the parsed schema `file` of the folder, parsing it on first
// use; null with `why` when it cannot be loaded. Folder's mutex held.
xmlSchemaPtr schemaOf(Folder& folder, const std::string& dir, std::string_view file, std::string& why) {
  std::lock_guard lock(folder.mutex);
  if (auto known = folder.schemas.find(file); known != folder.schemas.end()) return known->second;
  const std::string path = dir + "/" + std::string(file);
  if (!platform::fileExists(path)) {
    why = "the schema folder " + dir + " holds no " + std::string(file);
    return nullptr;
  }
  if (!folder.signatureRead) {
    if (auto text = platform::readFile(dir + "/" + std::string(kSignatureSchema)))
      folder.relaxedSignature = relaxedSignatureSchema(*text);
    folder.signatureRead = true;
  }
  if (!substituteReady()) {
    why = "cannot load " + path + " (libxml2 took no loader of the schema files)";
    return nullptr;
  }

  xml::QuietErrors quiet;
  Substitute substitute{folder.relaxedSignature, {}};
  SubstituteScope scope(&substitute);
  std::vector<std::string> issues;
  Owned<xmlSchemaParserCtxt> parser(xmlSchemaNewParserCtxt(path.c_str()));
  if (!parser) {
    why = "cannot load " + path + " (out of memory)";
    return nullptr;
  }
  xmlSchemaSetParserStructuredErrors(parser.get(), collectSchemaIssue, &issues);
  xmlSchemaPtr schema = xmlSchemaParse(parser.get());
  if (schema == nullptr) {
    const std::string& first = !substitute.refusal.empty() ? substitute.refusal : issues.empty() ? std::string() : issues.front();
    why = "cannot load the schema " + path + (first.empty() ? std::string() : ": " + first);
    return nullptr;
  }
  folder.schemas.emplace(std::string(file), schema);
  return schema;
}

std::string folderInForce(std::string_view schemaDir) {
  if (!schemaDir.empty()) return std::string(schemaDir);
  return platform::snapshotSettings().schemaDir;
}

// --- One validation ---------------------------------------------------------------------------

struct Collector {
  Validation* out;
};

void collectValidityError(void* context, xmlErrorPtr error) {
  auto* out = static_cast<Collector*>(context)->out;
  if (error == nullptr || error->level < XML_ERR_ERROR) return;
  ++out->errorCount;
  if (out->errors.size() >= kMaxSchemaErrors) return;
  try {
    SchemaError e;
    const auto* node = static_cast<const xmlNode*>(error->node);
    e.line = node != nullptr ? xmlGetLineNo(node) : error->line;
    if (e.line <= 0) e.line = error->line;
    if (node != nullptr) e.path = detail::pathOf(node);
    e.message = detail::oneLine(error->message != nullptr ? error->message : "error");
    out->errors.push_back(std::move(e));
  } catch (...) {
  }
}

// The algorithm elements of a signature that the schema lets name any
// identifier, and the check of what they name: only what a verifier of CFEs
// accepts (documents/verify.h), nothing weaker or other.
struct AlgorithmElement {
  std::string_view name;    // the element, in the XML-DSig namespace
  std::string_view parent;  // its parent there
  bool (*accepted)(std::string_view uri);
  std::string_view accepts;  // for the message
};
constexpr AlgorithmElement kAlgorithmElements[] = {
    {"SignatureMethod", "SignedInfo", acceptedSignatureMethod,
     "signatures are RSA with SHA-1, SHA-256, SHA-384 or SHA-512"},
    {"DigestMethod", "Reference", acceptedDigestMethod, "digests are SHA-1, SHA-256, SHA-384 or SHA-512"},
};

// checkSignatureAlgorithms adds an error for each SignatureMethod and
// DigestMethod of a signature whose Algorithm is not accepted.
void checkSignatureAlgorithms(const xmlNode* root, Validation& out) {
  for (xmlNodePtr n = const_cast<xmlNode*>(root); n != nullptr; n = detail::nextInTree(n, root, true)) {
    for (const AlgorithmElement& e : kAlgorithmElements) {
      if (!detail::isElementNs(n, e.name, detail::kDsigNs) ||
          !detail::isElementNs(n->parent, e.parent, detail::kDsigNs))
        continue;
      Owned<xmlChar> uri(xmlGetNoNsProp(n, BAD_CAST "Algorithm"));
      if (!uri) continue;  // the schema's error
      const std::string given(reinterpret_cast<const char*>(uri.get()));
      if (e.accepted(given)) continue;
      ++out.errorCount;
      if (out.errors.size() < kMaxSchemaErrors)
        out.errors.push_back({xmlGetLineNo(n), detail::pathOf(n),
                              detail::oneLine(std::string(e.name) + " " + given + " is not accepted: " +
                                              std::string(e.accepts))});
    }
  }
}

std::string rootNames() {
  std::string names;
  for (const auto& row : kDgiSchemas) names += (names.empty() ? "" : ", ") + std::string(row.root);
  return names;
}

Validation validateIn(std::string_view document, std::string_view schemaDir, std::string_view schemaFile = {}) {
  Validation out;
  const std::string dir = folderInForce(schemaDir);
  if (dir.empty()) {
    out.verdict = ValidationVerdict::kNoSchemaFolder;
    out.reason = "no schema folder: set XCRYPTO_SCHEMA_DIR to the folder of DGI's schema package, or give one";
    return out;
  }
  xml::QuietErrors quiet;
  std::vector<detail::ParseIssue> issues;
  Owned<xmlDoc> doc = detail::readOutsideDocument(document, issues, out.errorCount, kMaxSchemaErrors);
  if (!doc) {
    out.verdict = ValidationVerdict::kInvalid;
    for (auto& issue : issues) out.errors.push_back({issue.line, {}, std::move(issue.message)});
    return out;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  const DgiSchema* row = schemaForRoot(reinterpret_cast<const char*>(root->name));
  const DgiSchema chosen{{}, schemaFile, {}};
  if (!schemaFile.empty()) row = &chosen;
  if (row == nullptr) {
    out.verdict = ValidationVerdict::kInvalid;
    out.errorCount = 1;
    out.errors.push_back({xmlGetLineNo(root), detail::pathOf(root),
                          detail::oneLine("the root element " + std::string(reinterpret_cast<const char*>(root->name)) +
                                          " is none of DGI's documents (" + rootNames() + ")")});
    return out;
  }
  out.schema = std::string(row->file);
  const std::string folderPath = canonicalFolder(dir);
  std::string why;
  xmlSchemaPtr schema = schemaOf(folderOf(folderPath), folderPath, row->file, why);
  if (schema == nullptr) {
    out.verdict = ValidationVerdict::kSchemaUnusable;
    out.reason = detail::oneLine(why);
    return out;
  }
  Owned<xmlSchemaValidCtxt> validator(xmlSchemaNewValidCtxt(schema));
  if (!validator) {
    out.verdict = ValidationVerdict::kSchemaUnusable;
    out.reason = "cannot set up the validation (out of memory)";
    return out;
  }
  Collector collector{&out};
  xmlSchemaSetValidStructuredErrors(validator.get(), collectValidityError, &collector);
  const int rc = xmlSchemaValidateDoc(validator.get(), doc.get());
  checkSignatureAlgorithms(root, out);
  if (rc == 0 && out.errorCount == 0) {
    out.verdict = ValidationVerdict::kValid;
    return out;
  }
  out.verdict = ValidationVerdict::kInvalid;
  if (out.errorCount == 0) {
    out.errorCount = 1;
    out.errors.push_back({0, {}, "the validator stopped (internal error " + std::to_string(rc) + ")"});
  }
  return out;
}

}  // namespace

const DgiSchema* schemaForRoot(std::string_view localName) {
  for (const auto& row : kDgiSchemas)
    if (row.root == localName) return &row;
  return nullptr;
}

Validation validate(std::string_view document, std::string_view schemaDir) {
  try {
    return validateIn(document, schemaDir);
  } catch (...) {
    Validation out;
    out.verdict = ValidationVerdict::kSchemaUnusable;
    out.reason = "the document could not be validated (out of memory)";
    return out;
  }
}

Validation validateWith(std::string_view document, std::string_view schemaFile, std::string_view schemaDir) {
  if (schemaFile.empty() || schemaFile.find('/') != std::string_view::npos) {
    Validation out;
    out.verdict = ValidationVerdict::kSchemaUnusable;
    out.reason = "no schema file of the folder was named";
    return out;
  }
  try {
    return validateIn(document, schemaDir, schemaFile);
  } catch (...) {
    Validation out;
    out.verdict = ValidationVerdict::kSchemaUnusable;
    out.reason = "the document could not be validated (out of memory)";
    return out;
  }
}

std::vector<Validation> validateAll(const std::vector<std::string_view>& documents, std::string_view schemaDir,
                                    unsigned threads) {
  std::vector<Validation> out;
  try {
    out.resize(documents.size());
  } catch (...) {
    return {};
  }
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, documents.size()));
  std::atomic<size_t> next = 0;
  auto worker = [&]() noexcept {
    for (size_t i; (i = next.fetch_add(1)) < documents.size();) out[i] = validate(documents[i], schemaDir);
  };
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  } catch (...) {
    // Fewer threads than asked: the ones started and this one do the rest.
  }
  worker();
  for (auto& th : pool) th.join();
  return out;
}

bool loadSchemas(std::string_view schemaDir, std::string* why) {
  try {
    const std::string dir = folderInForce(schemaDir);
    if (dir.empty()) {
      if (why != nullptr) *why = "no schema folder: set XCRYPTO_SCHEMA_DIR or give one";
      return false;
    }
    xml::libxmlReady();
    const std::string folderPath = canonicalFolder(dir);
    Folder& folder = folderOf(folderPath);
    for (const auto& row : kDgiSchemas) {
      std::string reason;
      if (schemaOf(folder, folderPath, row.file, reason) == nullptr) {
        if (why != nullptr) *why = detail::oneLine(reason);
        return false;
      }
    }
    return true;
  } catch (...) {
    if (why != nullptr) *why = "out of memory";
    return false;
  }
}

std::string relaxedSignatureSchema(std::string_view schema) {
  try {
    for (std::string_view name : {"name=\"X509SerialNumber\"", "name='X509SerialNumber'"}) {
      const size_t at = schema.find(name);
      if (at == std::string_view::npos) continue;
      // The start tag around the name: "<" PREFIX "element", its attributes, "/>".
      const size_t open = schema.rfind('<', at);
      const size_t close = schema.find('>', at);
      if (open == std::string_view::npos || close == std::string_view::npos || schema[close - 1] != '/') return {};
      const std::string_view tag = schema.substr(open, close + 1 - open);
      const size_t nameEnd = tag.find_first_of(" \t\r\n");
      const std::string_view tagName = tag.substr(1, nameEnd - 1);
      if (!tagName.ends_with("element")) return {};
      const std::string prefix(tagName.substr(0, tagName.size() - 7));
      // type="[prefix:]integer", the prefix of the XML Schema namespace.
      size_t type = tag.find("type=");
      if (type == std::string_view::npos || type + 6 >= tag.size()) return {};
      const char quote = tag[type + 5];
      const size_t valueEnd = tag.find(quote, type + 6);
      if ((quote != '"' && quote != '\'') || valueEnd == std::string_view::npos) return {};
      const std::string_view typeName = tag.substr(type + 6, valueEnd - type - 6);
      if (!typeName.ends_with("integer")) return {};
      const std::string xsd(typeName.substr(0, typeName.size() - 7));
      if (!xsd.empty() && xsd.back() != ':') return {};
      std::string out(schema.substr(0, open));
      out += "<" + prefix + "element " + std::string(name) + "><" + prefix + "simpleType><" + prefix +
             "restriction base=\"" + xsd + "token\"><" + prefix + "pattern value=\"[\\-+]?[0-9]+\"/></" + prefix +
             "restriction></" + prefix + "simpleType></" + prefix + "element>";
      out += schema.substr(close + 1);
      return out;
    }
  } catch (...) {
  }
  return {};
}

}  // inline namespace v1
}  // namespace xc::formats
