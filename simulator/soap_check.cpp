#include "simulator/soap_check.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <algorithm>
#include <cctype>

#include "simulator/library_internals.h"
#include "simulator/tls.h"
#include "xcrypto.h"

namespace dgi {
namespace {

constexpr std::string_view kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kWsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr std::string_view kWsu = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr std::string_view kX509v3 =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
constexpr std::string_view kDsig = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kExcC14n = "http://www.w3.org/2001/10/xml-exc-c14n#";

// rawElement gives the bytes of the element written `qname` as received: from
// its first start tag to the end tag that `last` chooses (the last one in
// the text, or the first after the start), or an empty view.
std::string_view rawElement(std::string_view text, const std::string& qname, bool last) {
  std::string open = "<" + qname;
  std::string close = "</" + qname + ">";
  size_t begin = 0;
  while ((begin = text.find(open, begin)) != std::string_view::npos) {
    size_t after = begin + open.size();
    if (after < text.size() &&
        (text[after] == ' ' || text[after] == '>' || text[after] == '\t' || text[after] == '\n' || text[after] == '\r'))
      break;
    begin = after;
  }
  if (begin == std::string_view::npos) return {};
  size_t end = last ? text.rfind(close) : text.find(close, begin);
  if (end == std::string_view::npos || end < begin) return {};
  return text.substr(begin, end + close.size() - begin);
}

// digestBase64 gives the Base64 digest of the bytes by OpenSSL's `md`, or an
// empty text.
std::string digestBase64(const EVP_MD* md, std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), digest, &n, md, nullptr) != 1) return {};
  return xc::cnvB64StrFromBytes(std::string_view(reinterpret_cast<char*>(digest), n));
}

// rsaVerifies tells whether `signature` is the RSASSA-PKCS1-v1_5 signature
// of `data` with the digest `md` under `key`.
bool rsaVerifies(EVP_PKEY* key, const EVP_MD* md, std::string_view data, std::string_view signature) {
  if (md == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// xmlsecVerifies runs libxmlsec1's own verification of the signature with the
// token's key: the reference canonicalized as XML-DSig says, SignedInfo by
// its CanonicalizationMethod. Only exclusive (or inclusive, for the
// reference) canonicalization and the algorithms the signers offer
// (RSA-SHA1 or RSA-SHA256 over SHA-1 or SHA-256 digests) are enabled.
bool xmlsecVerifies(xmlDoc* doc, xmlNode* body, xmlNode* signature, EVP_PKEY* key) {
  xmlAttr* id = xmlHasNsProp(body, BAD_CAST "Id", BAD_CAST std::string(kWsu).c_str());
  if (id == nullptr || id->children == nullptr || xmlAddID(nullptr, doc, id->children->content, id) == nullptr)
    return false;
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  if (ctx == nullptr) return false;
  bool ok = false;
  ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
  if (EVP_PKEY_up_ref(key) == 1) {
    xmlSecKeyDataPtr data = xmlSecOpenSSLEvpKeyAdopt(key);
    if (data == nullptr) EVP_PKEY_free(key);
    xmlSecKeyPtr signKey = data != nullptr ? xmlSecKeyCreate() : nullptr;
    if (signKey != nullptr && xmlSecKeySetValue(signKey, data) == 0) {
      ctx->signKey = signKey;
    } else {
      if (signKey != nullptr) xmlSecKeyDestroy(signKey);
      if (data != nullptr) xmlSecKeyDataDestroy(data);
    }
  }
  const xmlSecTransformId references[] = {xmlSecTransformInclC14NId, xmlSecTransformExclC14NId,
                                          xmlSecTransformSha1Id, xmlSecTransformSha256Id};
  const xmlSecTransformId signatures[] = {xmlSecTransformExclC14NId, xmlSecTransformRsaSha1Id,
                                          xmlSecTransformRsaSha256Id};
  bool enabled = ctx->signKey != nullptr;
  for (auto id : references) enabled = enabled && xmlSecDSigCtxEnableReferenceTransform(ctx, id) == 0;
  for (auto id : signatures) enabled = enabled && xmlSecDSigCtxEnableSignatureTransform(ctx, id) == 0;
  if (enabled) ok = xmlSecDSigCtxVerify(ctx, signature) == 0 && ctx->status == xmlSecDSigStatusSucceeded;
  xmlSecDSigCtxDestroy(ctx);
  return ok;
}

}  // namespace

bool xmlSecurityReady() { return xml::xmlsecReady(); }

bool Trust::load(const std::string& file) {
  file_ = file;
  store_.reset();
  if (file.empty()) return true;
  store_.reset(X509_STORE_new());
  return store_ && X509_STORE_load_file(store_.get(), file.c_str()) == 1;
}

bool Trust::chains(X509* cert, std::string* why) const {
  if (!store_) return true;
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  if (ctx == nullptr) return false;
  bool ok = X509_STORE_CTX_init(ctx, store_.get(), cert, nullptr) == 1 && X509_verify_cert(ctx) == 1;
  if (!ok && why != nullptr) *why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
  X509_STORE_CTX_free(ctx);
  return ok;
}

std::string_view unquote(std::string_view value) {
  value = trimSpace(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

std::string rucOfCertificate(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  int at = X509_NAME_get_index_by_NID(subject, NID_serialNumber, -1);
  if (at < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
  std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                        static_cast<size_t>(ASN1_STRING_length(data)));
  if (text.substr(0, 3) != "RUC") return {};
  return std::string(text.substr(3, 12));
}

std::string parseSoap11(std::string_view method, std::string_view contentType, std::string_view body,
                        SoapRequest& out) {
  if (method != "POST") return "a SOAP 1.1 request is an HTTP POST";
  if (lower(trimSpace(contentType)).rfind("text/xml", 0) != 0)
    return "not SOAP 1.1: the Content-Type must be text/xml";
  std::string why;
  bool beyondBounds = false;
  out.doc = parseXml(body, &why, &beyondBounds);
  if (!out.doc && beyondBounds) return "the request is beyond the reader's bounds: " + why;
  if (!out.doc) return "the request is not well-formed XML without a document type declaration";
  xmlNode* root = xmlDocGetRootElement(out.doc.get());
  if (is(root, kSoap12, "Envelope")) return "SOAP 1.2 is not served: send a SOAP 1.1 envelope";
  if (!is(root, kSoap11, "Envelope")) return "the document is not a SOAP 1.1 Envelope";
  out.body = child(root, kSoap11, "Body");
  out.operation = firstChildElement(out.body);
  if (out.operation == nullptr) return "the SOAP Body holds no operation element";
  return {};
}

std::string checkDgiRequest(std::string_view method, std::string_view contentType, std::string_view soapAction,
                            std::string_view body, Service service, const Trust& trust, DgiRequest& out) {
  if (std::string why = parseSoap11(method, contentType, body, out.soap); !why.empty()) return why;
  SoapRequest& soap = out.soap;

  // The operation and its SOAP action.
  const std::string ns = xc::platform::defaultEnvironment()->settings().serviceNamespace;
  std::string element(reinterpret_cast<const char*>(soap.operation->name));
  out.operation = is(soap.operation, ns, element) ? operationByElement(element) : nullptr;
  if (out.operation == nullptr) return "unknown operation " + qualifiedName(soap.operation) + " (namespace " + ns + ")";
  if (out.operation->service != service) return "the operation " + element + " is not served at this path";
  std::string expected = ns + "action/" + std::string(out.operation->soapAction);
  if (unquote(soapAction) != expected)
    return "the SOAPAction \"" + std::string(unquote(soapAction)) + "\" does not match the operation " + element +
           " (\"" + expected + "\")";

  // The WS-Security header: the token and the signature.
  xmlNode* root = xmlDocGetRootElement(soap.doc.get());
  xmlNode* security = child(child(root, kSoap11, "Header"), kWsse, "Security");
  xmlNode* token = child(security, kWsse, "BinarySecurityToken");
  xmlNode* signature = child(security, kDsig, "Signature");
  if (token == nullptr || signature == nullptr)
    return "the request carries no WS-Security header with a BinarySecurityToken and a Signature";
  if (attribute(token, "", "ValueType") != kX509v3) return "the BinarySecurityToken is not an X.509 v3 token";
  std::string der = xc::cnvBytesFromB64Str(trimSpace(textOf(token)));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert || X509_get0_pubkey(cert.get()) == nullptr) return "the BinarySecurityToken holds no readable certificate";

  xmlNode* signedInfo = child(signature, kDsig, "SignedInfo");
  xmlNode* reference = child(signedInfo, kDsig, "Reference");
  std::string bodyId = attribute(soap.body, kWsu, "Id");
  if (reference == nullptr || bodyId.empty() || attribute(reference, "", "URI") != "#" + bodyId)
    return "the signature's Reference does not name the SOAP Body (its u:Id)";
  for (xmlNode* n = reference->next; n != nullptr; n = n->next)
    if (is(n, kDsig, "Reference")) return "the signature holds more than one Reference";
  // The algorithms the signers offer (signing/signature_algorithm.h), and
  // nothing weaker or other: no MD5, HMAC, DSA or ECDSA.
  const std::string signatureMethod = attribute(child(signedInfo, kDsig, "SignatureMethod"), "", "Algorithm");
  const std::string digestMethod = attribute(child(reference, kDsig, "DigestMethod"), "", "Algorithm");
  const xc::SignatureAlgorithm* byMethod = xc::signatureAlgorithmOfMethod(signatureMethod);
  const xc::SignatureAlgorithm* byDigest = xc::signatureAlgorithmOfDigest(digestMethod);
  if (attribute(child(signedInfo, kDsig, "CanonicalizationMethod"), "", "Algorithm") != kExcC14n ||
      byMethod == nullptr || byDigest == nullptr)
    return "the signature does not use exclusive canonicalization, RSA-SHA1 or RSA-SHA256, and SHA-1 or SHA-256 "
           "(SignatureMethod \"" + signatureMethod + "\", DigestMethod \"" + digestMethod + "\")";

  // The body digest and the signature over SignedInfo, on the bytes received.
  std::string_view rawBody = rawElement(body, qualifiedName(soap.body), true);
  const std::string digestValue(trimSpace(textOf(child(reference, kDsig, "DigestValue"))));
  if (rawBody.empty() || digestBase64(xc::fetchedDigest(*byDigest), rawBody) != digestValue)
    return "the digest of the SOAP Body does not match its DigestValue";
  std::string_view rawSignedInfo = rawElement(body, qualifiedName(signedInfo), false);
  std::string value = xc::cnvBytesFromB64Str(trimSpace(textOf(child(signature, kDsig, "SignatureValue"))));
  if (rawSignedInfo.empty() ||
      !rsaVerifies(X509_get0_pubkey(cert.get()), xc::fetchedDigest(*byMethod), rawSignedInfo, value))
    return "the SignatureValue does not verify over SignedInfo with the token's certificate";
  // The same signature as an XML-DSig verifier judges it, canonical forms included.
  if (!xmlsecVerifies(soap.doc.get(), soap.body, signature, X509_get0_pubkey(cert.get())))
    return "the signature does not verify in canonical form (libxmlsec1)";

  std::string why;
  if (!trust.chains(cert.get(), &why)) return "the token's certificate does not chain to the trusted CA: " + why;
  out.ruc = rucOfCertificate(cert.get());
  return {};
}

}  // namespace dgi
