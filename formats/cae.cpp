// DGI's CAE documents read with libxml2, their signature checked with
// libxmlsec1 against the certificate they carry.
#include "formats/cae.h"

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>

#include "formats/xml_support.h"
#include "pki/text_codec.h"
#include "pki/x509_dn.h"

namespace xc::formats {
inline namespace v1 {
namespace {

using detail::childText;
using detail::firstChild;
using detail::isElement;
using detail::isElementNs;

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// isDate tells whether the text is YYYY-MM-DD (digits where they go).
bool isDate(std::string_view s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && allDigits(s.substr(0, 4)) && allDigits(s.substr(5, 2)) &&
         allDigits(s.substr(8, 2));
}

std::optional<std::uint64_t> positive(std::string_view s) {
  std::uint64_t n = 0;
  if (!allDigits(s) || s.size() > 18) return std::nullopt;
  std::from_chars(s.data(), s.data() + s.size(), n);
  if (n == 0) return std::nullopt;
  return n;
}

// signerOf gives the certificate of the Signature's KeyInfo (the first
// X509Certificate of its X509Data), DER in `der`, or null with `why`.
Owned<X509> signerOf(const xmlNode* signature, std::string& der, std::string& why) {
  const xmlNode* data = firstChild(firstChild(signature, "KeyInfo"), "X509Data");
  const xmlNode* certificate = firstChild(data, "X509Certificate");
  if (certificate == nullptr) {
    why = "the CAE's signature carries no certificate (KeyInfo/X509Data/X509Certificate)";
    return {};
  }
  if (!pki::base64Decode(detail::textOf(certificate), der)) {
    why = "the CAE's X509Certificate is not Base64 text";
    return {};
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  Owned<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    why = "the CAE's X509Certificate is not one DER certificate";
    return {};
  }
  return cert;
}

std::optional<Cae> readTree(const xmlDoc* doc, std::string& why);

std::optional<Cae> read(std::string_view text, std::string& why) {
  xml::QuietErrors quiet;
  std::vector<detail::ParseIssue> issues;
  size_t count = 0;
  Owned<xmlDoc> doc = detail::readOutsideDocument(text, issues, count, 1);
  if (!doc) {
    why = issues.empty() ? "not well-formed XML"
                         : "not well-formed XML (line " + std::to_string(issues[0].line) + ": " + issues[0].message + ")";
    return std::nullopt;
  }
  return readTree(doc.get(), why);
}

std::optional<Cae> readTree(const xmlDoc* doc, std::string& why) {
  const xmlNode* root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr) {
    why = "the document is no CAE (it has no root element)";
    return std::nullopt;
  }
  if (!isElement(root, "CAE")) {
    why = "the document is no CAE (its root element is " +
          std::string(root->name != nullptr ? reinterpret_cast<const char*>(root->name) : "unnamed") + ")";
    return std::nullopt;
  }
  const xmlNode* da = firstChild(root, "DA");
  Cae cae;
  cae.tmstFirma = childText(root, "TmstFrma");
  cae.rucEmisor = childText(da, "RucE");
  cae.tipo = childText(da, "TCFE");
  cae.serie = childText(da, "Serie");
  cae.numero = childText(da, "NA");
  cae.autorizado = childText(da, "FA");
  cae.vence = childText(da, "FVD");
  cae.especial = childText(da, "CAEEspecial");
  const std::string desde = childText(da, "DNro"), hasta = childText(da, "HNro");
  const auto from = positive(desde), to = positive(hasta);
  if (da == nullptr)
    why = "the CAE has no DA";
  else if (cae.rucEmisor.size() != 12 || !allDigits(cae.rucEmisor))
    why = "DA/RucE is not 12 digits: \"" + cae.rucEmisor + "\"";
  else if (!allDigits(cae.tipo) || cae.tipo.size() > 3)
    why = "DA/TCFE is not a CFE type: \"" + cae.tipo + "\"";
  else if (cae.serie.empty() || cae.serie.size() > 2)
    why = "DA/Serie is not one or two characters: \"" + cae.serie + "\"";
  else if (!from || !to || *from > *to)
    why = "DA/DNro and DA/HNro are not a range of positive numbers: \"" + desde + "\" to \"" + hasta + "\"";
  else if (!allDigits(cae.numero) || cae.numero.size() > 11)
    why = "DA/NA is not a CAE number: \"" + cae.numero + "\"";
  else if (!isDate(cae.autorizado) || !isDate(cae.vence) || cae.autorizado > cae.vence)
    why = "DA/FA and DA/FVD are not dates, the first not after the second: \"" + cae.autorizado + "\" to \"" +
          cae.vence + "\"";
  if (!why.empty()) {
    why = detail::oneLine(why);
    return std::nullopt;
  }
  cae.desde = *from;
  cae.hasta = *to;

  const xmlNode* signature = nullptr;
  for (const xmlNode* c = root->children; c != nullptr && signature == nullptr; c = c->next)
    if (isElementNs(c, "Signature", detail::kDsigNs)) signature = c;
  if (signature == nullptr) {
    why = "the CAE is not signed";
    return std::nullopt;
  }
  if (!xml::xmlsecReady()) {
    why = "libxmlsec1 could not be initialised";
    return std::nullopt;
  }
  Owned<X509> cert = signerOf(signature, cae.signerCertificate, why);
  if (!cert) return std::nullopt;
  if (std::string fault = detail::envelopedSignatureFault(root, cert.get()); !fault.empty()) {
    why = detail::oneLine("the CAE's signature does not hold: " + fault);
    return std::nullopt;
  }
  cae.signerSubject = pki::nameText(X509_get_subject_name(cert.get()));
  return cae;
}

}  // namespace

std::optional<Cae> readCae(std::string_view text, std::string* why) {
  std::string reason;
  std::optional<Cae> out;
  try {
    out = read(text, reason);
  } catch (...) {
    out.reset();
    reason = "the CAE could not be read (out of memory)";
  }
  if (!out && why != nullptr) *why = reason;
  return out;
}

}  // inline namespace v1

namespace detail {
std::optional<Cae> caeOf(const xmlDoc* doc, std::string* why) {
  std::string reason;
  std::optional<Cae> out;
  try {
    xml::QuietErrors quiet;
    out = readTree(doc, reason);
  } catch (...) {
    out.reset();
    reason = "the CAE could not be read (out of memory)";
  }
  if (!out && why != nullptr) *why = reason;
  return out;
}
}  // namespace detail
}  // namespace xc::formats
