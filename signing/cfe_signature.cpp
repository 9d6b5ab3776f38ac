// Enveloped signature of CFEs: cleaning, the fixed start tag, SignedInfo and
// the Signature element, composed in their final byte form.
#include "signing/cfe_signature.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "pki/convert.h"
#include "pki/elements.h"
#include "base/no_throw.h"
#include "pki/text_codec.h"
#include "pki/toolkit.h"
#include "signing/cfe_composition.h"
#include "xml/canonical.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "signing/context.h"
#include "signing/edition.h"
#include "signing/encryption.h"
#include "signing/signature_algorithm.h"

namespace xc {
namespace {

bool isAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// elementDigest gives the Base64 digest of the element's bytes, or an empty
// text (with the reason recorded).
std::string elementDigest(std::string_view bytes, const SignatureAlgorithm& algorithm) {
  std::string digest = digestBase64(algorithm, bytes);
  if (digest.empty()) setSigningError("the " + std::string(algorithm.name) + " digest of the element failed");
  return digest;
}

// readNumber reads the number that a text begins with (leading blanks skipped);
// 0 when it begins with none.
long readNumber(std::string_view text) {
  std::string s(text);
  return std::strtol(s.c_str(), nullptr, 10);
}

// The certification-test documents whose complementary fiscal data DGI wants
// encrypted.
struct TestDocument {
  std::string_view type;
  long numbers[2];
};
constexpr TestDocument kTestDocuments[] = {
    {"FCREJ A", {1, 3}},
    {"FCDOJ A", {2, 4}},
};

bool wantsTestEncryption(std::string_view element) {
  std::string info = getvalue(gettoken(element, "InfoAdicionalDoc", 1));
  if (info.size() < 5 || info[4] != 'J') return false;
  std::string_view type = std::string_view(info).substr(0, 7);
  long number = info.size() > 8 ? readNumber(std::string_view(info).substr(8, 7)) : 0;
  for (const auto& doc : kTestDocuments)
    if (doc.type == type && (number == doc.numbers[0] || number == doc.numbers[1]))
      return platform::fileExists("dgiprueba.pem");
  return false;
}

void recordFailure(std::string_view what) noexcept { setSigningError(what); }

void writeIntermediateFile(std::string_view element) {
  std::string path = platform::intermediateFilePath();
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) platform::createDirectories(folder.string());
  // A copy for the application to look at: the signing goes on whatever
  // became of it, as the test encryption never read it back.
  static_cast<void>(writefilefromstring(path, element));
}

}  // namespace

// --- xCryptoUtils ---------------------------------------------------------------------

std::string xCryptoUtils::signatureValue(std::string_view signedInfo, const SignatureAlgorithm& algorithm) const {
  const pki::RsaKey* key = signingKey();
  if (key == nullptr || !key->isPrivate()) {
    setSigningError("the crypto context holds no private key");
    return {};
  }
  const long k = key->bytes();
  if (k <= 0) {
    setSigningError("the private key has no modulus length");
    return {};
  }
  const EVP_MD* md = fetchedDigest(algorithm);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (md == nullptr || EVP_Digest(signedInfo.data(), signedInfo.size(), digest, &n, md, nullptr) != 1 ||
      n != algorithm.digestBytes) {
    setSigningError("the " + std::string(algorithm.name) + " digest of SignedInfo failed");
    return {};
  }
  std::vector<unsigned char> value(static_cast<size_t>(k));
  if (key->signDigest(md, digest, static_cast<long>(n), value.data(), k) != 0) {
    toolkitStepFailed("the RSA signature");
    return {};
  }
  return pki::base64Encode(value.data(), value.size());
}

bool xCryptoUtils::appendSignedElement(std::string& out, std::string_view element, std::string_view tag,
                                       std::string_view cfeNamespace, const SignatureAlgorithm& algorithm,
                                       bool canonical) {
  // The element's own start tag runs to its first ">"; the fixed one replaces it.
  const size_t close = element.find('>');
  const std::string_view own = element.substr(0, close == std::string_view::npos ? element.size() : close + 1);
  const std::string_view rest = element.substr(own.size());
  // The Signature goes right before the last end tag of the element; without
  // one after the own start tag (or once the encrypted data took it) there is
  // no place for a signature.
  const std::string endTag = "</" + std::string(tag) + ">";
  if (rest.find(endTag) == std::string_view::npos) return setSigningError("the element has no end tag " + endTag);
  const size_t mark = out.size();
  appendFixedStartTag(out, tag, cfeNamespace, own.find("version=") != std::string_view::npos);
  out.append(rest);

  if (editionTraits().testEncryption && wantsTestEncryption(std::string_view(out).substr(mark))) {
    std::string text = out.substr(mark);
    writeIntermediateFile(text);
    text = xtriple(text);
    out.resize(mark);
    out += text;
  }

  // A text already in canonical form (what the composer writes) is signed
  // as it stands, without reading it; any other is read and rewritten once.
  if (canonical && !isCanonicalXml(std::string_view(out).substr(mark))) {
    std::string why;
    std::optional<std::string> form = canonicalXml(std::string_view(out).substr(mark), &why);
    if (!form) return setSigningError("the element " + std::string(tag) + " cannot be signed in canonical form: " + why);
    if (std::string_view(out).substr(mark) != *form) {
      out.resize(mark);
      out += *form;
    }
  }

  size_t end = std::string_view(out).substr(mark).rfind(endTag);
  if (end == std::string::npos) return setSigningError("the element has no end tag " + endTag);
  end += mark;

  const std::string_view signedText = std::string_view(out).substr(mark);
  const std::string digest = elementDigest(signedText, algorithm);
  if (digest.empty()) return false;
  const std::string signedInfo = composeCfeSignedInfo(digest, algorithm);
  const std::string value = signatureValue(signedInfo, algorithm);
  if (value.empty()) return false;

  const std::string signature = composeCfeSignature({.signedInfo = signedInfo,
                                                     .signatureValue = value,
                                                     .issuerName = issuername(),
                                                     .serialNumber = issuerserial(),
                                                     .certificate = x509certificate()});

  const std::string tail = out.substr(end);
  out.resize(end);
  out += signature;
  out += tail;
  return true;
}

std::string xCryptoUtils::SignTag2(std::string_view element, std::string_view tag) {
  return noThrow(
      [&]() -> std::string {
        setSigningError({});
        if (tag.empty()) {
          setSigningError("no element name");
          return {};
        }
        const platform::EnvironmentPtr held = environment();
        const platform::Settings& settings = held->settings();
        const SignatureAlgorithm* algorithm = signatureAlgorithmOf(settings.signatureAlgorithm);
        if (algorithm == nullptr) return {};
        std::string out;
        out.reserve(element.size() + 4096);
        if (!appendSignedElement(out, element, tag, settings.cfeNamespace, *algorithm)) return {};
        return out;
      },
      std::string(), recordFailure);
}

std::string xCryptoUtils::SignXML(std::string document, std::string_view tag, int includecert) {
  return noThrow([&] { return signXml(std::move(document), tag, includecert); }, std::string(), recordFailure);
}

std::string xCryptoUtils::SignXMLCanonical(std::string document, std::string_view tag, int includecert) {
  return noThrow([&] { return signXml(std::move(document), tag, includecert, true); }, std::string(), recordFailure);
}

std::string xCryptoUtils::signXml(std::string document, std::string_view tag, int includecert, bool canonical) {
  setSigningError({});
  // The edition's cleaning, then UTF-8 (which ends the text at its first zero byte).
  cleanForSigning(document, editionTraits().replacesLetters);
  if (size_t nul = document.find('\0'); nul != std::string::npos) document.resize(nul);
  // Tags and the text around them are found in the cleaned Latin-1 text and
  // each piece is converted as it is copied: an ASCII name matches the same
  // places in both forms, since UTF-8 writes letters above 127 with bytes
  // above 127 only. A name that is not ASCII is looked up in the converted text.
  if (!isAscii(tag)) document = ConvertUTF8(document);
  const bool convertPieces = isAscii(tag);
  auto appendPiece = [&](std::string& out, std::string_view piece) {
    if (convertPieces)
      pki::latin1AppendUtf8To(out, piece);
    else
      out.append(piece);
  };

  const std::optional<SignedElements> found = findSignedElements(document, tag);
  if (!found) {
    setSigningError("no complete element " + std::string(tag) + " in the document");
    return {};
  }
  // The caller's wish for the certificate is kept; it is always included.
  if (includecert == 1) includebase64cert_.store(true, std::memory_order_relaxed);
  if (found->elements.empty()) {
    setSigningError("no complete element " + std::string(tag) + " in the document");
    return {};
  }

  const platform::EnvironmentPtr held = environment();
  const platform::Settings& settings = held->settings();
  const std::string& cfeNamespace = settings.cfeNamespace;
  const SignatureAlgorithm* algorithm = signatureAlgorithmOf(settings.signatureAlgorithm);
  if (algorithm == nullptr) return {};
  const std::string_view doc(document);
  std::string out;
  // Room for the whole result at once, so the text is never copied to grow.
  const size_t keyBytes = signingKey() ? static_cast<size_t>(signingKey()->bytes()) : 512;
  const size_t perElement = x509certificate().size() + 2 * issuername().size() + issuerserial().size() +
                            pki::base64EncodedLength(keyBytes) + 1200 + 2 * tag.size() + cfeNamespace.size();
  out.reserve(pki::utf8LengthOfLatin1(doc) + found->elements.size() * perElement);
  appendPiece(out, doc.substr(0, found->prefixEnd));
  declareUtf8(out);
  std::string element;
  for (const auto& span : found->elements) {
    std::string_view piece = doc.substr(span.begin, span.size());
    if (convertPieces) {
      element.clear();
      pki::latin1AppendUtf8To(element, piece);
      piece = element;
    }
    if (!appendSignedElement(out, piece, tag, cfeNamespace, *algorithm, canonical)) return {};
  }
  appendPiece(out, doc.substr(found->suffixBegin));
  return out;
}

// --- xCryptoSign ----------------------------------------------------------------------

namespace {

// signWith is xCryptoSign on a context found open and valid.
std::string signWith(xCryptoUtils& context, int mode, std::string document, std::string_view tag, int includecert,
                     bool canonical) {
  if (mode == 2) return context.SignTag2(document, tag);
  if (canonical) return context.SignXMLCanonical(std::move(document), tag, includecert);
  return context.SignXML(std::move(document), tag, includecert);
}

constexpr std::string_view kExpiredReason = "the certificate has expired";

}  // namespace

namespace {

std::string signProcessWide(int mode, std::string document, std::string_view tag, int includecert, bool canonical) {
  return noThrow(
      [&]() -> std::string {
        std::shared_ptr<xCryptoUtils> context = processContext();
        if (!context) {
          setSigningError("no crypto context is open");
          return {};
        }
        if (warnAndCloseProcessContextIfExpired(context)) {
          setSigningError(std::string(kExpiredReason) + "; the crypto context was closed");
          return {};
        }
        return signWith(*context, mode, std::move(document), tag, includecert, canonical);
      },
      std::string(), recordFailure);
}

std::string signWithContext(xCryptoUtils& context, int mode, std::string document, std::string_view tag,
                            int includecert, bool canonical) {
  return noThrow(
      [&]() -> std::string {
        if (refusedAsExpired(context)) {
          setSigningError(kExpiredReason);
          return {};
        }
        return signWith(context, mode, std::move(document), tag, includecert, canonical);
      },
      std::string(), recordFailure);
}

}  // namespace

std::string xCryptoSign(int mode, std::string document, std::string_view tag, int includecert) {
  return signProcessWide(mode, std::move(document), tag, includecert, false);
}

std::string xCryptoSign(xCryptoUtils& context, int mode, std::string document, std::string_view tag, int includecert) {
  return signWithContext(context, mode, std::move(document), tag, includecert, false);
}

std::string xCryptoSignCanonical(int mode, std::string document, std::string_view tag, int includecert) {
  return signProcessWide(mode, std::move(document), tag, includecert, true);
}

std::string xCryptoSignCanonical(xCryptoUtils& context, int mode, std::string document, std::string_view tag,
                                 int includecert) {
  return signWithContext(context, mode, std::move(document), tag, includecert, true);
}

}  // namespace xc
