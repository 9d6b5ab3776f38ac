// Verification of received CFEs with libxml2 and libxmlsec1 (OpenSSL backend):
// every CFE of the document is checked for its form, then copied out as a
// document of its own and its enveloped signature checked with the key of
// the certificate its KeyInfo names; the certificate is then judged for the
// issuer and the signing time the CFE gives.
#include "documents/verify.h"

#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <xmlsec/xmldsig.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "base/date_time.h"
#include "base/text.h"
#include "documents/cfe_verifier.h"
#include "documents/report_signature.h"
#include "documents/signers.h"
#include "pki/text_codec.h"
#include "pki/x509_dn.h"
#include "platform/clock.h"
#include "xml/dsig.h"
#include "xml/names.h"
#include "xml/owned.h"
#include "xml/reader.h"
#include "xml/tree.h"
#include "xml/xmlsec.h"

namespace xc {
namespace {

constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
static_assert(std::string_view(kDsigNs) == xmlnames::kDsig);

// Bounds on what a verdict quotes, and on the time spans of the options.
constexpr size_t kMaxReason = 300;
constexpr long long kLongestSpan = 200LL * 366 * 86400;  // bound on the clock skew and the signing age

// What a signer's certificate must hold. RSA keys of 1024 bits were still
// issued for CFEs until 2017 (DGI's own example envelope of 2016 is signed
// with one), so a signature dated before 2018 may use one; a later one needs
// 2048 bits. The signer's certificate must be valid at that date too, so a
// key issued since cannot be made to look older.
struct RsaMinimum {
  std::time_t before;  // signatures dated before this time (UTC)...
  int bits;            // ...need at least this many bits
};
constexpr RsaMinimum kRsaMinimums[] = {
    {1514764800, 1024},  // 2018-01-01T00:00:00Z
};
constexpr int kMinRsaBits = 2048;  // from then on, and without a readable TmstFirma
constexpr uint32_t kSigningUsages = KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION;

// --- Reading the document ----------------------------------------------------------

Owned<xmlDoc> readDocument(std::string_view document, std::string& error, bool* namespacesWellFormed = nullptr) {
  xml::ReadOptions options;
  options.compact = true;  // the tree is only read: CFEs are copied out to be checked
  xml::Reading reading = xml::read(document, options);
  if (namespacesWellFormed != nullptr) *namespacesWellFormed = reading.namespacesWellFormed;
  switch (reading.refusal) {
    case xml::Refusal::kNone:
      return Owned<xmlDoc>(reading.doc.release());
    case xml::Refusal::kNotWellFormed:
    case xml::Refusal::kNoRoot:
      error = "not well-formed XML";
      if (!reading.last.message.empty())
        error += " (line " + std::to_string(reading.last.line) + ": " + reading.last.message + ")";
      return {};
    case xml::Refusal::kBeyondBounds:
    case xml::Refusal::kEncoding:
      error = reading.last.message;
      return {};
    default:
      error = xml::refusalText(reading.refusal);
      return {};
  }
}

// --- The tree ------------------------------------------------------------------------

bool isElement(const xmlNode* n, const char* name, const char* ns = nullptr) {
  return n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST name) &&
         (ns == nullptr || (n->ns != nullptr && xmlStrEqual(n->ns->href, BAD_CAST ns)));
}

bool isSignature(const xmlNode* n) { return isElement(n, "Signature", kDsigNs); }

xmlNodePtr childNamed(xmlNodePtr parent, const char* name, const char* ns = nullptr) {
  if (parent == nullptr) return nullptr;
  for (xmlNodePtr c = parent->children; c != nullptr; c = c->next)
    if (isElement(c, name, ns)) return c;
  return nullptr;
}

std::string contentOf(const xmlNode* n) {
  if (n == nullptr) return {};
  Owned<xmlChar> text(xmlNodeGetContent(n));
  return text ? std::string(trimSpace(reinterpret_cast<const char*>(text.get()))) : std::string();
}

std::string nameOf(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

using xml::nextInTree;

// The values of a CFE that its verdict names, each from the first element of
// its name inside the CFE's tree (outside its Signature, which the signature
// does not cover).
struct CfeFields {
  std::string tipo, serie, nro, fchEmis, ruc, signedAt;
};
struct FieldRow {
  const char* element;
  std::string CfeFields::*field;
};
constexpr FieldRow kFields[] = {
    {"TipoCFE", &CfeFields::tipo},      {"Serie", &CfeFields::serie},   {"Nro", &CfeFields::nro},
    {"FchEmis", &CfeFields::fchEmis},   {"RUCEmisor", &CfeFields::ruc}, {"TmstFirma", &CfeFields::signedAt},
};

CfeFields fieldsOf(xmlNodePtr cfe) {
  CfeFields out;
  size_t missing = std::size(kFields);
  for (xmlNodePtr n = cfe; n != nullptr && missing > 0;) {
    const bool signature = isSignature(n);
    if (n->type == XML_ELEMENT_NODE && !signature) {
      for (const auto& row : kFields) {
        std::string& value = out.*row.field;
        if (value.empty() && isElement(n, row.element)) {
          value = contentOf(n);
          if (!value.empty()) --missing;
        }
      }
    }
    n = nextInTree(n, cfe, !signature);
  }
  return out;
}

// What KeyInfo says of the signer.
struct KeyInfoNames {
  bool hasIssuerSerial = false;
  std::string issuerName;
  std::string serial;
  std::vector<std::string> certificates;  // Base64 of each X509Certificate
};

KeyInfoNames keyInfoOf(xmlNodePtr signature) {
  KeyInfoNames out;
  xmlNodePtr keyInfo = childNamed(signature, "KeyInfo", kDsigNs);
  if (keyInfo == nullptr) return out;
  for (xmlNodePtr data = keyInfo->children; data != nullptr; data = data->next) {
    if (!isElement(data, "X509Data", kDsigNs)) continue;
    for (xmlNodePtr item = data->children; item != nullptr; item = item->next) {
      if (isElement(item, "X509Certificate", kDsigNs)) {
        out.certificates.push_back(contentOf(item));
      } else if (isElement(item, "X509IssuerSerial", kDsigNs) && !out.hasIssuerSerial) {
        // An empty one (as xmlsec1 leaves its template beside a certificate) names nothing.
        xmlNodePtr name = childNamed(item, "X509IssuerName", kDsigNs);
        xmlNodePtr serial = childNamed(item, "X509SerialNumber", kDsigNs);
        out.hasIssuerSerial = name != nullptr || serial != nullptr;
        if (name != nullptr) out.issuerName = contentOf(name);
        if (serial != nullptr) out.serial = contentOf(serial);
      }
    }
  }
  return out;
}

// --- The CFEs of a document and their form ------------------------------------------

// One element named CFE and what its place in the tree says of it.
struct FoundCfe {
  xmlNodePtr node = nullptr;
  long outer = -1;                   // the CFE it lies in (an index of the list), or -1
  bool holdsCfe = false;             // another CFE lies inside it
  xmlNodePtr signature = nullptr;    // its first Signature child
  size_t signatures = 0;             // its Signature children
  xmlNodePtr deepSignature = nullptr;  // the first Signature deeper inside it
  xmlNodePtr otherSignature = nullptr;  // a child named Signature outside the XML-DSig namespace
};

// findCfes lists every element named CFE in document order, in one pass over
// the tree.
std::vector<FoundCfe> findCfes(xmlNodePtr root) {
  std::vector<FoundCfe> found;
  std::vector<size_t> open;  // the CFEs the walk is inside, innermost last
  xmlNodePtr n = root;
  while (n != nullptr) {
    if (n->type == XML_ELEMENT_NODE) {
      if (isElement(n, "CFE")) {
        FoundCfe cfe;
        cfe.node = n;
        if (!open.empty()) {
          cfe.outer = static_cast<long>(open.back());
          found[open.back()].holdsCfe = true;
        }
        for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
          if (isSignature(c)) {
            if (cfe.signatures++ == 0) cfe.signature = c;
          } else if (cfe.otherSignature == nullptr && isElement(c, "Signature")) {
            cfe.otherSignature = c;
          }
        }
        found.push_back(cfe);
        open.push_back(found.size() - 1);
      } else if (!open.empty() && isSignature(n) && n->parent != found[open.back()].node &&
                 found[open.back()].deepSignature == nullptr) {
        found[open.back()].deepSignature = n;
      }
      if (n->children != nullptr) {
        n = n->children;
        continue;
      }
    }
    // Leave `n`, and every element whose last child it is.
    while (n != nullptr) {
      if (!open.empty() && found[open.back()].node == n) open.pop_back();
      if (n == root) return found;
      if (n->next != nullptr) {
        n = n->next;
        break;
      }
      n = n->parent;
    }
  }
  return found;
}

// afterSignature names what follows the Signature in its CFE, or gives an
// empty text when only blanks do.
std::string afterSignature(xmlNodePtr signature) {
  for (xmlNodePtr n = signature->next; n != nullptr; n = n->next) {
    switch (n->type) {
      case XML_ELEMENT_NODE:
        return "the element " + nameOf(n);
      case XML_TEXT_NODE:
        if (!contentOf(n).empty()) return "text";
        break;
      case XML_COMMENT_NODE:
        return "a comment";
      case XML_PI_NODE:
        return "a processing instruction";
      case XML_CDATA_SECTION_NODE:
        return "a CDATA section";
      default:
        return "other content";
    }
  }
  return {};
}

// formFault gives why a CFE is not a signed CFE of its own, or an empty text.
std::string formFault(const FoundCfe& cfe, const std::vector<CfeFields>& fields) {
  if (cfe.outer >= 0) {
    const CfeFields& outer = fields[static_cast<size_t>(cfe.outer)];
    return "a CFE inside another CFE (" + (outer.tipo.empty() ? "-" : outer.tipo) + " " +
           (outer.serie.empty() ? "-" : outer.serie) + " " + (outer.nro.empty() ? "-" : outer.nro) +
           "): each CFE stands on its own";
  }
  if (cfe.holdsCfe) return "the CFE holds another CFE: each CFE stands on its own";
  if (cfe.signatures == 0) {
    if (cfe.deepSignature != nullptr)
      return "unsigned CFE: its Signature is not the CFE's own child (it sits inside " +
             nameOf(cfe.deepSignature->parent) + ")";
    if (cfe.otherSignature != nullptr) return "unsigned CFE: its Signature is not in the XML-DSig namespace";
    return "unsigned CFE: it holds no Signature";
  }
  if (cfe.signatures > 1) return "the CFE holds more than one Signature";
  if (std::string after = afterSignature(cfe.signature); !after.empty())
    return "the Signature is not the CFE's last child: " + after + " follows it";
  return {};
}

// --- The signer's certificate as a verdict shows it ------------------------------------------

// rucOf gives the twelve digits of a subject serialNumber "RUC" and twelve
// digits (the first serialNumber entry), or an empty text.
std::string rucOf(const X509* cert) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  const int at = X509_NAME_get_index_by_NID(subject, NID_serialNumber, -1);
  if (at < 0) return {};
  unsigned char* utf8 = nullptr;
  const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
  if (size < 0) return {};
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(size));
  OPENSSL_free(utf8);
  if (text.size() != 15 || text.compare(0, 3, "RUC") != 0 || text.find_first_not_of("0123456789", 3) != std::string::npos)
    return {};
  return text.substr(3);
}

// --- Checking one CFE ----------------------------------------------------------------------

// What every CFE of one call is checked against.
// The chain of a signer's certificate is judged once a document for what
// decides it (the certificate, the intermediates, the time): the CFEs of an
// envelope mostly share one certificate and one signing second.
using ChainKey = std::tuple<const X509*, std::vector<X509*>, std::string, std::time_t>;

struct Judge {
  signers::Certificates signers;
  signers::Carried carried;  // KeyInfo's certificates read so far
  bool checksChain = false;
  signers::Trust trust;
  std::map<ChainKey, std::string> chainFaults;  // the document's so far (its certificates live as long)
  std::time_t now = 0;
  long long clockSkew = 0;
  long long maxSigningAge = 0;
};

// envelopeSigner adds to `signers` the certificate of an envelope's Caratula
// (EnvioCFE, EnvioCFE_entreEmpresas): DGI's format names the signer of each
// CFE there and only by issuer and serial number in the CFE's KeyInfo. It
// vouches for nothing by itself: the signature must still hold with its key,
// and its RUC must be the issuer's. It gives false when the Caratula holds a
// certificate that cannot be read.
bool envelopeSigner(xmlNodePtr root, signers::Certificates& signers) {
  if (!isElement(root, "EnvioCFE") && !isElement(root, "EnvioCFE_entreEmpresas")) return true;
  xmlNodePtr caratula = nullptr;
  for (xmlNodePtr c = root->children; c != nullptr && caratula == nullptr; c = c->next)
    if (isElement(c, "Caratula")) caratula = c;
  if (caratula == nullptr) return true;
  for (xmlNodePtr c = caratula->children; c != nullptr; c = c->next) {
    if (!isElement(c, "X509Certificate")) continue;
    std::string der;
    if (!pki::base64Decode(contentOf(c), der)) return false;
    signers::X509Ptr cert = signers::certificateFromDer(der);
    if (!cert) return false;
    signers.push_back(std::move(cert));
    return true;
  }
  return true;
}

// signerOf finds the signer's certificate that KeyInfo names; it gives why
// there is none, or an empty text. `carried` receives KeyInfo's certificates.
std::string signerOf(xmlNodePtr signature, Judge& judge, X509*& signer, std::vector<X509*>& carried) {
  const KeyInfoNames names = keyInfoOf(signature);
  for (const auto& text : names.certificates) {
    X509* cert = judge.carried.certificateOf(text);
    if (cert == nullptr) return "KeyInfo holds an X509Certificate that cannot be read";
    carried.push_back(cert);
  }
  if (!carried.empty() && !names.hasIssuerSerial) {
    signer = carried.front();
  } else if (!carried.empty()) {
    for (X509* c : carried)
      if (!signer && signers::namesCertificate(names.issuerName, names.serial, c)) signer = c;
    if (signer == nullptr) {
      if (carried.size() > 1) return "no certificate of KeyInfo matches X509IssuerName and X509SerialNumber";
      if (!signers::sameSerial(names.serial, carried.front()))
        return "X509SerialNumber " + names.serial + " does not match the certificate of KeyInfo";
      return "X509IssuerName does not match the issuer of the certificate of KeyInfo";
    }
  } else if (names.hasIssuerSerial) {
    for (const auto& c : judge.signers)
      if (!signer && signers::namesCertificate(names.issuerName, names.serial, c.get())) signer = c.get();
    if (signer == nullptr) return "signer certificate not found (X509SerialNumber " + names.serial + ")";
  } else {
    return "KeyInfo names no certificate";
  }
  return {};
}

// The signature methods a Signature may name, with the kind of key each needs.
struct MethodRow {
  std::string_view uri;
  std::string_view name;
  int keyType;    // EVP_PKEY_RSA, EVP_PKEY_EC, EVP_PKEY_DSA
  bool accepted;  // a CFE may be signed so
};
constexpr MethodRow kMethods[] = {
    {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", "rsa-sha1", EVP_PKEY_RSA, true},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", "rsa-sha256", EVP_PKEY_RSA, true},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", "rsa-sha384", EVP_PKEY_RSA, true},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", "rsa-sha512", EVP_PKEY_RSA, true},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha1", "ecdsa-sha1", EVP_PKEY_EC, false},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", "ecdsa-sha256", EVP_PKEY_EC, false},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", "ecdsa-sha384", EVP_PKEY_EC, false},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512", "ecdsa-sha512", EVP_PKEY_EC, false},
    {"http://www.w3.org/2000/09/xmldsig#dsa-sha1", "dsa-sha1", EVP_PKEY_DSA, false},
    {"http://www.w3.org/2009/xmldsig11#dsa-sha256", "dsa-sha256", EVP_PKEY_DSA, false},
};

// The digest methods a Reference may name (those restrictAlgorithms enables).
constexpr std::string_view kDigestMethods[] = {
    "http://www.w3.org/2000/09/xmldsig#sha1",
    "http://www.w3.org/2001/04/xmlenc#sha256",
    "http://www.w3.org/2001/04/xmldsig-more#sha384",
    "http://www.w3.org/2001/04/xmlenc#sha512",
};

struct KeyTypeName {
  int type;
  std::string_view name;
};
constexpr KeyTypeName kKeyTypes[] = {{EVP_PKEY_RSA, "an RSA"}, {EVP_PKEY_EC, "an EC"}, {EVP_PKEY_DSA, "a DSA"},
                                     {EVP_PKEY_ED25519, "an Ed25519"}, {EVP_PKEY_ED448, "an Ed448"}};

std::string keyTypeName(int type) {
  for (const auto& k : kKeyTypes)
    if (k.type == type) return std::string(k.name);
  return "another kind of";
}

// methodFault tells when the SignatureMethod cannot be checked with the
// signer's key, which xmlsec would only report as a key not found.
std::string methodFault(xmlNodePtr signature, X509* cert) {
  xmlNodePtr method = childNamed(childNamed(signature, "SignedInfo", kDsigNs), "SignatureMethod", kDsigNs);
  Owned<xmlChar> uri(method != nullptr ? xmlGetProp(method, BAD_CAST "Algorithm") : nullptr);
  if (!uri) return {};  // xmlsec says what is missing
  const std::string_view given(reinterpret_cast<const char*>(uri.get()));
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr) return "the signer's certificate holds no usable public key";
  const int keyType = EVP_PKEY_get_base_id(key);
  for (const auto& row : kMethods) {
    if (row.uri != given) continue;
    if (!row.accepted)
      return "SignatureMethod " + std::string(row.name) + " is not accepted: CFE signatures are RSA (rsa-sha1, rsa-sha256, "
             "rsa-sha384, rsa-sha512)";
    if (row.keyType != keyType)
      return "SignatureMethod " + std::string(row.name) + " needs an RSA key, and the signer's certificate holds " +
             keyTypeName(keyType) + " key";
  }
  return {};
}

// copyInScope gives `copy`, the copy of `original` as the root of a document
// of its own, what the original has from its ancestors: every namespace
// declaration in scope (the nearest one of each prefix) and the xml:
// attributes it inherits, as inclusive canonicalization of the original's
// subtree writes them on it. It gives how many it added, or -1 when out of
// memory.
int copyInScope(xmlNodePtr original, xmlNodePtr copy) {
  int added = 0;
  for (xmlNodePtr p = original->parent; p != nullptr && p->type == XML_ELEMENT_NODE; p = p->parent) {
    for (xmlNsPtr ns = p->nsDef; ns != nullptr; ns = ns->next) {
      bool declared = false;
      for (xmlNsPtr own = copy->nsDef; own != nullptr && !declared; own = own->next)
        declared = xmlStrEqual(own->prefix, ns->prefix);  // both null for the default namespace
      if (declared) continue;
      if (xmlNewNs(copy, ns->href, ns->prefix) == nullptr) return -1;
      ++added;
    }
    for (xmlAttrPtr a = p->properties; a != nullptr; a = a->next) {
      if (a->ns == nullptr || !xmlStrEqual(a->ns->href, XML_XML_NAMESPACE) ||
          xmlHasNsProp(copy, a->name, XML_XML_NAMESPACE) != nullptr)
        continue;
      Owned<xmlChar> value(xmlGetNsProp(p, a->name, XML_XML_NAMESPACE));
      xmlNsPtr xmlNs = xmlSearchNsByHref(copy->doc, copy, XML_XML_NAMESPACE);
      if (!value || xmlNs == nullptr || xmlSetNsProp(copy, xmlNs, a->name, value.get()) == nullptr) return -1;
      ++added;
    }
  }
  return added;
}

// How a CFE is taken out of its document to be verified. Signers do it both
// ways: as a document of its own before it was put in an envelope (the
// namespaces it uses come along, as DGI's own example envelope is signed),
// or in place, its subtree canonicalized with everything in scope there.
enum class Scope { kOwn, kInScope };

// signatureFault verifies the Signature of the CFE as a document of its own
// with the certificate's key; it gives why it fails, an empty text, or no
// value when kInScope would add nothing to what kOwn checked.
std::optional<std::string> signatureFault(xmlNodePtr cfe, X509* cert, Scope scope) {
  Owned<xmlDoc> alone(xmlNewDoc(BAD_CAST "1.0"));
  xmlNodePtr copy = alone ? xmlDocCopyNode(cfe, alone.get(), 1) : nullptr;
  if (copy == nullptr) return "the CFE cannot be copied (out of memory)";
  xmlDocSetRootElement(alone.get(), copy);
  if (scope == Scope::kInScope) {
    const int added = copyInScope(cfe, copy);
    if (added < 0) return "the CFE cannot be copied (out of memory)";
    if (added == 0) return std::nullopt;
  }
  xmlNodePtr signature = childNamed(copy, "Signature", kDsigNs);

  xml::SecKey key = xml::publicKeyOf(cert);
  if (!key) return "the signer's certificate holds no usable public key";
  Owned<xmlSecDSigCtx> ctx(xmlSecDSigCtxCreate(nullptr));
  if (!ctx || !xml::restrictToEnveloped(ctx.get())) return "cannot set up the signature check (out of memory)";
  ctx->signKey = key.release();

  xml::clearXmlsecError();
  if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0)
    return "signature cannot be checked: " +
           (xml::xmlsecError().empty() ? std::string("malformed Signature") : xml::xmlsecError());
  if (ctx->status == xmlSecDSigStatusSucceeded) return std::string();
  for (xmlSecSize k = 0; k < xmlSecPtrListGetSize(&ctx->signedInfoReferences); ++k) {
    auto* ref = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, k));
    if (ref != nullptr && ref->status != xmlSecDSigStatusSucceeded)
      return "digest does not match: the CFE was changed after signing";
  }
  return "signature value does not verify with the signer's certificate";
}

// signatureHolds gives why the CFE's signature holds in neither way of
// taking it out, or an empty text.
std::string signatureHolds(xmlNodePtr cfe, X509* cert) {
  std::string why = signatureFault(cfe, cert, Scope::kOwn).value_or("");
  if (why.empty() || why.rfind("signature cannot be checked", 0) == 0) return why;
  auto inScope = signatureFault(cfe, cert, Scope::kInScope);
  return inScope && inScope->empty() ? std::string() : why;
}

// minRsaBits gives the shortest RSA key accepted for a signature dated `signedAt`.
int minRsaBits(const std::string& signedAt) {
  const auto when = parseDateTime(signedAt);
  if (!when) return kMinRsaBits;
  for (const RsaMinimum& row : kRsaMinimums)
    if (*when < row.before) return row.bits;
  return kMinRsaBits;
}

// keyFault tells when the signer's certificate is not fit to sign a CFE
// dated `signedAt`.
std::string keyFault(X509* cert, const std::string& signedAt) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr) return "the signer's certificate holds no usable public key";
  const int minimum = minRsaBits(signedAt);
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key) < minimum)
    return "the signer's RSA key has " + std::to_string(EVP_PKEY_get_bits(key)) + " bits; at least " +
           std::to_string(minimum) + " are required" + (minimum == kMinRsaBits ? " for a CFE signed since 2018" : "");
  const uint32_t usage = X509_get_key_usage(cert);  // all bits when the certificate has no key usage
  if ((usage & kSigningUsages) == 0)
    return "the signer's certificate is not for signing: its key usage allows neither digitalSignature nor "
           "nonRepudiation";
  return {};
}

// issuerFault tells when the signer is not the CFE's issuer.
std::string issuerFault(const CfeCheck& check, std::string_view document = "the CFE") {
  if (check.signerRuc.empty())
    return "the signer's certificate names no RUC (its subject serialNumber is not \"RUC\" and 12 digits), so it "
           "cannot be the issuer's";
  if (check.rucEmisor.empty()) return std::string(document) + " names no RUCEmisor, so its signer cannot be its issuer";
  if (check.rucEmisor != check.signerRuc)
    return "RUCEmisor " + check.rucEmisor + " is not the signer's RUC " + check.signerRuc + ": " +
           std::string(document) + " is signed by another company";
  return {};
}

// timeFault checks TmstFirma against the clock and the signer's certificate
// at TmstFirma (at the clock without one); `at` receives the time the
// certificate is judged at.
std::string timeFault(const Judge& judge, const CfeFields& fields, X509* cert, CfeCheck::Fault& kind,
                      std::time_t& at, const std::string& name = "TmstFirma", std::string_view document = "the CFE") {
  kind = CfeCheck::Fault::kTime;
  std::string when = "now (" + std::string(document) + " has no " + name + ")";
  at = judge.now;
  if (fields.signedAt.empty()) {
    if (judge.checksChain) return "no " + name + ": the certificate's validity cannot be checked";
    if (judge.maxSigningAge > 0) return "no " + name + ": the signing time cannot be checked";
  } else {
    auto signedAt = parseDateTime(fields.signedAt);
    if (!signedAt) return name + " is not a date and time: " + fields.signedAt;
    if (*signedAt > judge.now + judge.clockSkew)
      return name + " " + fields.signedAt + " is in the future: the clock reads " + isoTimestamp(judge.now) +
             " (up to " + std::to_string(judge.clockSkew) + " seconds ahead are accepted)";
    if (judge.maxSigningAge > 0 && *signedAt < judge.now - judge.maxSigningAge)
      return name + " " + fields.signedAt + " is older than the " + std::to_string(judge.maxSigningAge) +
             " seconds accepted: the clock reads " + isoTimestamp(judge.now);
    at = *signedAt;
    when = name + " " + fields.signedAt;
  }
  kind = CfeCheck::Fault::kCertificate;
  const auto from = signers::timeOf(X509_get0_notBefore(cert)), to = signers::timeOf(X509_get0_notAfter(cert));
  if (!from || !to || at < *from || at > *to)
    return std::string(from && at < *from ? "the signer's certificate is not yet valid at "
                                          : "the signer's certificate has expired at ") +
           when + ": " + signers::validityText(cert);
  return {};
}

// oneLine makes a reason or error one line of bounded length: it may quote
// the document (a serial number, a URI), which can be of any size.
std::string oneLine(std::string text) {
  if (text.size() > kMaxReason) {
    size_t cut = kMaxReason;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 letter
    text.resize(cut);
    text += "...";
  }
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return text;
}

// judgeCfe gives the verdict on one CFE.
CfeCheck judgeCfe(const FoundCfe& found, const CfeFields& fields, const std::vector<CfeFields>& all, Judge& judge) {
  using Fault = CfeCheck::Fault;
  CfeCheck check;
  check.tipo = oneLine(fields.tipo);
  check.serie = oneLine(fields.serie);
  check.nro = oneLine(fields.nro);
  check.rucEmisor = oneLine(fields.ruc);
  check.fchEmis = oneLine(fields.fchEmis);
  check.tmstFirma = oneLine(fields.signedAt);
  auto failed = [&](Fault kind, const std::string& why) {
    check.fault = kind;
    check.reason = oneLine(why);
    return check;
  };
  if (std::string why = formFault(found, all); !why.empty()) return failed(Fault::kForm, why);

  X509* signer = nullptr;
  std::vector<X509*> carried;
  if (std::string why = signerOf(found.signature, judge, signer, carried); !why.empty())
    return failed(Fault::kSignature, why);
  check.signerSubject = oneLine(pki::nameText(X509_get_subject_name(signer)));
  check.signerRuc = rucOf(signer);

  if (std::string why = xml::signatureShapeFault(found.signature); !why.empty()) return failed(Fault::kSignature, why);
  if (std::string why = methodFault(found.signature, signer); !why.empty()) return failed(Fault::kSignature, why);
  if (std::string why = signatureHolds(found.node, signer); !why.empty()) return failed(Fault::kSignature, why);
  if (std::string why = keyFault(signer, fields.signedAt); !why.empty()) return failed(Fault::kCertificate, why);
  if (std::string why = issuerFault(check); !why.empty()) return failed(Fault::kIssuer, why);
  Fault kind = Fault::kTime;
  std::time_t at = judge.now;
  if (std::string why = timeFault(judge, fields, signer, kind, at); !why.empty()) return failed(kind, why);
  if (judge.checksChain) {
    // KeyInfo's certificates and the signers given stand as intermediates.
    std::vector<X509*> untrusted = carried;
    for (const auto& c : judge.signers) untrusted.push_back(c.get());
    ChainKey key(signer, untrusted, fields.signedAt, at);
    auto known = judge.chainFaults.find(key);
    if (known == judge.chainFaults.end())
      known = judge.chainFaults.emplace(std::move(key), judge.trust.chainFault(signer, untrusted, fields.signedAt, at)).first;
    if (!known->second.empty()) return failed(Fault::kCertificate, known->second);
  }
  check.ok = true;
  return check;
}

// setUp gives the judge of a verification with `options`; the signers'
// files that cannot be read are named in `notes`.
void setUp(Judge& judge, const VerifyOptions& options, std::string& notes) {
  judge.signers = signers::loadSignerFiles(options.signerCertificates, notes);
  judge.checksChain = !options.caFile.empty();
  judge.now = options.now != 0 ? options.now : platform::now();
  judge.clockSkew = std::clamp(options.clockSkewSeconds, 0LL, kLongestSpan);
  judge.maxSigningAge = std::clamp(options.maxSigningAgeSeconds, 0LL, kLongestSpan);
  if (judge.checksChain) (void)judge.trust.load(options.caFile);  // a file that cannot be read fails each CFE
}

// verifyTree gives the verdicts on the CFEs of a read document; the judge's
// first `given` signers are the verification's, any after them the
// document's (its Caratula's), dropped when it is done.
std::vector<CfeCheck> verifyTree(xmlNodePtr root, const std::vector<FoundCfe>& found, Judge& judge, size_t given,
                                 std::string& error) {
  struct DropDocumentSigners {
    Judge& judge;
    size_t given;
    ~DropDocumentSigners() {
      judge.chainFaults.clear();  // before the certificates they name go
      signers::Certificates& list = judge.signers;
      if (list.size() > given) list.erase(list.begin() + static_cast<std::ptrdiff_t>(given), list.end());
    }
  } drop{judge, given};
  judge.chainFaults.clear();
  if (!envelopeSigner(root, judge.signers))
    error += (error.empty() ? "" : "; ") + std::string("the Caratula's X509Certificate cannot be read");

  std::vector<CfeCheck> checks;
  checks.reserve(found.size());
  std::vector<CfeFields> fields;
  fields.reserve(found.size());
  for (const FoundCfe& cfe : found) fields.push_back(fieldsOf(cfe.node));
  for (size_t i = 0; i < found.size(); ++i) checks.push_back(judgeCfe(found[i], fields[i], fields, judge));
  return checks;
}

std::vector<CfeCheck> verifyAll(std::string_view document, const VerifyOptions& options, std::string& error) {
  if (!xml::xmlsecReady()) {
    error = "libxmlsec1 could not be initialised";
    return {};
  }
  xml::QuietErrors quiet;
  Owned<xmlDoc> doc = readDocument(document, error);
  if (!doc) return {};
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  const std::vector<FoundCfe> found = findCfes(root);
  if (found.empty()) {
    error = "no CFE in the document";
    return {};
  }
  Judge judge;
  setUp(judge, options, error);
  return verifyTree(root, found, judge, judge.signers.size(), error);
}

// --- A daily report ------------------------------------------------------------------------

// reportReason words a reason of the CFE's checks for the report.
std::string reportReason(std::string why) {
  why = replaceAll(std::move(why), "the CFE", "the report");
  return replaceAll(std::move(why), "a CFE", "a report");
}

// judgeReport gives the verdict on a daily report (root Reporte): one
// Signature, the root's last child; the signer's certificate as a CFE's, its
// RUC the Caratula's RUCEmisor, valid (and with a CA file, chained) at
// TmstFirmaEnv.
CfeCheck judgeReport(xmlNodePtr root, Judge& judge, std::string& fechaResumen, std::string& secEnvio) {
  using Fault = CfeCheck::Fault;
  CfeCheck check;
  xmlNodePtr caratula = childNamed(root, "Caratula");
  CfeFields fields;
  fields.ruc = contentOf(childNamed(caratula, "RUCEmisor"));
  fields.signedAt = contentOf(childNamed(caratula, "TmstFirmaEnv"));
  fechaResumen = oneLine(contentOf(childNamed(caratula, "FechaResumen")));
  secEnvio = oneLine(contentOf(childNamed(caratula, "SecEnvio")));
  check.rucEmisor = oneLine(fields.ruc);
  check.tmstFirma = oneLine(fields.signedAt);
  auto failed = [&](Fault kind, const std::string& why) {
    check.fault = kind;
    check.reason = oneLine(reportReason(why));
    return check;
  };
  xmlNodePtr signature = nullptr;
  size_t signatures = 0;
  for (xmlNodePtr c = root->children; c != nullptr; c = c->next)
    if (isSignature(c) && signatures++ == 0) signature = c;
  if (signature == nullptr) return failed(Fault::kForm, "unsigned report: the Reporte holds no Signature");
  if (signatures > 1) return failed(Fault::kForm, "the Reporte holds more than one Signature");
  if (std::string after = afterSignature(signature); !after.empty())
    return failed(Fault::kForm, "the Signature is not the Reporte's last child: " + after + " follows it");

  X509* signer = nullptr;
  std::vector<X509*> carried;
  if (std::string why = signerOf(signature, judge, signer, carried); !why.empty()) return failed(Fault::kSignature, why);
  check.signerSubject = oneLine(pki::nameText(X509_get_subject_name(signer)));
  check.signerRuc = rucOf(signer);
  if (std::string why = xml::signatureShapeFault(signature); !why.empty()) return failed(Fault::kSignature, why);
  if (std::string why = methodFault(signature, signer); !why.empty()) return failed(Fault::kSignature, why);
  if (std::string why = signatureHolds(root, signer); !why.empty()) return failed(Fault::kSignature, why);
  if (std::string why = keyFault(signer, fields.signedAt); !why.empty()) return failed(Fault::kCertificate, why);
  if (std::string why = issuerFault(check, "the report"); !why.empty()) return failed(Fault::kIssuer, why);
  Fault kind = Fault::kTime;
  std::time_t at = judge.now;
  if (std::string why = timeFault(judge, fields, signer, kind, at, "TmstFirmaEnv", "the report"); !why.empty())
    return failed(kind, why);
  if (judge.checksChain) {
    std::vector<X509*> untrusted = carried;
    for (const auto& c : judge.signers) untrusted.push_back(c.get());
    if (std::string why = judge.trust.chainFault(signer, untrusted, fields.signedAt, at); !why.empty())
      return failed(Fault::kCertificate, replaceAll(why, "at TmstFirma ", "at TmstFirmaEnv "));
  }
  check.ok = true;
  return check;
}

}  // namespace

namespace detail {
Owned<xmlDoc> readForVerifying(std::string_view document, std::string& error, bool* namespacesWellFormed) {
  xml::QuietErrors quiet;
  return readDocument(document, error, namespacesWellFormed);
}

CfeCheck verifyReportSignature(xmlDoc* doc, const VerifyOptions& options, std::string& fechaResumen,
                               std::string& secEnvio, std::string& error) {
  CfeCheck check;
  check.fault = CfeCheck::Fault::kForm;
  try {
    if (!xml::xmlsecReady()) {
      check.reason = error = "libxmlsec1 could not be initialised";
      return check;
    }
    xml::QuietErrors quiet;
    xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    if (root == nullptr || !isElement(root, "Reporte")) {
      check.reason = error =
          "the document is no daily report (its root element is " + (root != nullptr ? nameOf(root) : "none") + ")";
      return check;
    }
    Judge judge;
    judge.signers = signers::loadSignerFiles(options.signerCertificates, error);
    judge.checksChain = !options.caFile.empty();
    judge.now = options.now != 0 ? options.now : platform::now();
    judge.clockSkew = std::clamp(options.clockSkewSeconds, 0LL, kLongestSpan);
    judge.maxSigningAge = std::clamp(options.maxSigningAgeSeconds, 0LL, kLongestSpan);
    if (judge.checksChain) (void)judge.trust.load(options.caFile);  // a file that cannot be read fails the report
    check = judgeReport(root, judge, fechaResumen, secEnvio);
  } catch (...) {
    check = CfeCheck{};
    check.fault = CfeCheck::Fault::kForm;
    check.reason = error = "the document could not be verified (out of memory)";
  }
  error = oneLine(std::move(error));
  return check;
}

CfeCheck verifyReportSignature(std::string_view document, const VerifyOptions& options, std::string& fechaResumen,
                               std::string& secEnvio, std::string& error) {
  CfeCheck check;
  check.fault = CfeCheck::Fault::kForm;
  try {
    if (!xml::xmlsecReady()) {
      check.reason = error = "libxmlsec1 could not be initialised";
      return check;
    }
    Owned<xmlDoc> doc = readForVerifying(document, error);
    if (!doc) {
      check.reason = error = oneLine(std::move(error));
      return check;
    }
    return verifyReportSignature(doc.get(), options, fechaResumen, secEnvio, error);
  } catch (...) {
    check = CfeCheck{};
    check.fault = CfeCheck::Fault::kForm;
    check.reason = error = "the document could not be verified (out of memory)";
  }
  return check;
}
}  // namespace detail

namespace detail {

struct CfeVerifier::State {
  Judge judge;
  size_t given = 0;   // the verification's signers, before a document's own
  std::string notes;  // the signers that could not be read
};

CfeVerifier::CfeVerifier(const VerifyOptions& options, const std::vector<std::string_view>& signerDer)
    : state_(std::make_unique<State>()) {
  setUp(state_->judge, options, state_->notes);
  for (std::string_view der : signerDer) {
    signers::X509Ptr cert = signers::certificateFromDer(der);
    if (cert) {
      state_->judge.signers.push_back(std::move(cert));
    } else {
      state_->notes += (state_->notes.empty() ? "" : "; ") + std::string("a signer's certificate given cannot be read");
    }
  }
  state_->given = state_->judge.signers.size();
}

CfeVerifier::~CfeVerifier() = default;

std::vector<CfeCheck> CfeVerifier::verify(xmlDoc* doc, std::string* errorText) {
  std::string error;
  std::vector<CfeCheck> checks;
  try {
    xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    const std::vector<FoundCfe> found = root != nullptr ? findCfes(root) : std::vector<FoundCfe>();
    if (!xml::xmlsecReady()) {
      error = "libxmlsec1 could not be initialised";
    } else if (found.empty()) {
      error = "no CFE in the document";
    } else {
      xml::QuietErrors quiet;
      error = state_->notes;
      checks = verifyTree(root, found, state_->judge, state_->given, error);
    }
  } catch (...) {
    checks.clear();
    error = "the document could not be verified (out of memory)";
  }
  if (errorText != nullptr) *errorText = oneLine(std::move(error));
  return checks;
}

}  // namespace detail

bool acceptedSignatureMethod(std::string_view uri) {
  for (const auto& row : kMethods)
    if (row.uri == uri) return row.accepted;
  return false;
}

bool acceptedDigestMethod(std::string_view uri) {
  for (std::string_view known : kDigestMethods)
    if (known == uri) return true;
  return false;
}

inline namespace v1 {
std::vector<CfeCheck> verifyCfes(std::string_view document, const VerifyOptions& options, std::string* errorText) {
  std::string error;
  std::vector<CfeCheck> checks;
  try {
    checks = verifyAll(document, options, error);
  } catch (...) {
    checks.clear();
    error = "the document could not be verified (out of memory)";
  }
  if (errorText != nullptr) *errorText = oneLine(std::move(error));
  return checks;
}
}  // inline namespace v1

}  // namespace xc
