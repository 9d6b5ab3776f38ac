// The shared helpers of formats/ over libxml2, libxmlsec1 and OpenSSL, on
// the reader and the signature pieces of xml/.
#include "formats/xml_support.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "base/text.h"
#include "platform/files.h"
#include "xml/dsig.h"
#include "xml/reader.h"

namespace xc::formats::detail {
Owned<xmlDoc> readOutsideDocument(std::string_view text, std::vector<ParseIssue>& issues, size_t& issueCount,
                                  size_t maxIssues) {
  const size_t before = issueCount;
  xml::Reading reading = xml::read(text, {nullptr, xml::Bounds::kLibxml, maxIssues});
  issueCount += reading.issueCount;
  for (xml::Issue& issue : reading.issues)
    if (issues.size() < maxIssues) issues.push_back({issue.line, oneLine(std::move(issue.message))});
  switch (reading.refusal) {
    case xml::Refusal::kNone:
      if (reading.namespacesWellFormed) return Owned<xmlDoc>(reading.doc.release());
      break;
    case xml::Refusal::kDocumentType:
      issues.clear();
      issueCount = before + 1;
      issues.push_back({reading.stoppedAt, std::string(xml::refusalText(reading.refusal))});
      return {};
    case xml::Refusal::kTooLarge:
    case xml::Refusal::kOutOfMemory:
      ++issueCount;
      issues.push_back({0, std::string(xml::refusalText(reading.refusal))});
      return {};
    default:
      break;
  }
  // Not read, and libxml2 named no error.
  if (issueCount == before) {
    ++issueCount;
    const bool noRoot = reading.refusal == xml::Refusal::kNoRoot;
    issues.push_back({0, std::string(xml::refusalText(noRoot ? xml::Refusal::kNoRoot : xml::Refusal::kNotWellFormed))});
  }
  return {};
}

bool isElement(const xmlNode* n, std::string_view localName) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && n->name != nullptr &&
         std::string_view(reinterpret_cast<const char*>(n->name)) == localName;
}

bool isElementNs(const xmlNode* n, std::string_view localName, const char* ns) {
  return isElement(n, localName) && n->ns != nullptr && xmlStrEqual(n->ns->href, BAD_CAST ns);
}

xmlNodePtr firstChild(const xmlNode* parent, std::string_view localName) {
  if (parent == nullptr) return nullptr;
  for (xmlNodePtr c = parent->children; c != nullptr; c = c->next)
    if (isElement(c, localName)) return c;
  return nullptr;
}

std::string textOf(const xmlNode* n) {
  Owned<xmlChar> text(xmlNodeGetContent(n));
  return text ? std::string(trimSpace(reinterpret_cast<const char*>(text.get()))) : std::string();
}

std::string childText(const xmlNode* parent, std::string_view localName) {
  const xmlNode* c = firstChild(parent, localName);
  return c != nullptr ? textOf(c) : std::string();
}

std::string pathOf(const xmlNode* n) {
  std::vector<std::string> steps;
  for (; n != nullptr && (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE); n = n->parent) {
    const std::string name = n->name != nullptr ? reinterpret_cast<const char*>(n->name) : "?";
    if (n->type == XML_ATTRIBUTE_NODE) {
      steps.push_back("@" + name);
      continue;
    }
    // The position among the siblings of the same name, when there are several.
    size_t position = 1, same = 0;
    if (n->parent != nullptr && n->parent->type == XML_ELEMENT_NODE) {
      for (const xmlNode* s = n->parent->children; s != nullptr; s = s->next) {
        if (s->type != XML_ELEMENT_NODE || !xmlStrEqual(s->name, n->name)) continue;
        ++same;
        if (s == n) position = same;
      }
    }
    steps.push_back(same > 1 ? name + "[" + std::to_string(position) + "]" : name);
  }
  std::string path;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) path += "/" + *it;
  return path;
}

std::string oneLine(std::string text, size_t max) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.size() > max) {
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
  }
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return text;
}

Owned<X509> readCertificate(const std::string& path, std::string& why) {
  auto bytes = platform::readCredentialFile(path, &why);
  if (!bytes) {
    why = "cannot read " + path + ": " + why;
    return {};
  }
  Owned<BIO> bio(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())));
  Owned<X509> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes->data());
    cert.reset(d2i_X509(nullptr, &p, static_cast<long>(bytes->size())));
  }
  ERR_clear_error();
  if (!cert) why = path + " holds no PEM or DER certificate";
  return cert;
}

std::string envelopedSignatureFault(const xmlNode* element, X509* cert) {
  Owned<xmlDoc> alone(xmlNewDoc(BAD_CAST "1.0"));
  xmlNodePtr copy = alone ? xmlDocCopyNode(const_cast<xmlNode*>(element), alone.get(), 1) : nullptr;
  if (copy == nullptr) return "the answer cannot be copied (out of memory)";
  xmlDocSetRootElement(alone.get(), copy);
  xmlNodePtr signature = nullptr;
  for (xmlNodePtr c = copy->children; c != nullptr && signature == nullptr; c = c->next)
    if (isElementNs(c, "Signature", kDsigNs)) signature = c;
  if (signature == nullptr) return "the answer holds no Signature";
  if (std::string why = xml::signatureShapeFault(signature); !why.empty()) return why;

  xml::SecKey key = xml::publicKeyOf(cert);
  if (!key) return "the certificate holds no usable public key";
  Owned<xmlSecDSigCtx> ctx(xmlSecDSigCtxCreate(nullptr));
  if (!ctx || !xml::restrictToEnveloped(ctx.get())) return "cannot set up the signature check (out of memory)";
  ctx->signKey = key.release();
  if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0) return "the signature cannot be checked (malformed Signature)";
  if (ctx->status == xmlSecDSigStatusSucceeded) return {};
  for (xmlSecSize k = 0; k < xmlSecPtrListGetSize(&ctx->signedInfoReferences); ++k) {
    auto* ref = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, k));
    if (ref != nullptr && ref->status != xmlSecDSigStatusSucceeded)
      return "the digest does not match: the answer was changed after signing";
  }
  return "the signature value does not verify with the certificate";
}

}  // namespace xc::formats::detail
