// WS-Security signature of SOAP messages: the body, SignedInfo and the
// eleven-line envelope, composed in their final byte form.
#include "signing/soap_signature.h"

#include <algorithm>
#include <string>

#include "pki/convert.h"
#include "base/no_throw.h"
#include "base/text.h"
#include "pki/text_codec.h"
#include "platform/settings.h"
#include "xml/canonical.h"
#include "xml/escape.h"
#include "signing/context.h"
#include "signing/dgi_actions.h"
#include "signing/edition.h"
#include "signing/signature_algorithm.h"
#include "xml/names.h"

namespace xc {
namespace {

// appendPayload appends the payload as the body carries it: each carriage
// return as its reference, as canonical XML writes it (a verifier reads a CR
// byte as a line end, but the reference as itself), and for an escaped row
// every "&", ">" and "<" as a reference too, so that the text of the body is
// the payload itself to whoever reads it as XML.
void appendPayload(std::string& out, std::string_view payload, bool escaped) {
  xml::appendXmlEscaped(out, payload, escaped ? xml::XmlEscape::kCanonicalText : xml::XmlEscape::kCarriageReturns);
}

}  // namespace

std::string composeSoapBody(const DgiAction& row, std::string_view serviceNamespace, std::string_view payload,
                            size_t* head) {
  namespace n = xmlnames;
  std::string body;
  body.reserve(payload.size() * (row.escaped ? 2 : 1) + 600);
  body.append("<s:Body xmlns=\"").append(n::kDsig).append("\" xmlns:dgi=\"").append(serviceNamespace);
  body.append("\" xmlns:s=\"").append(n::kSoapEnvelope).append("\" xmlns:u=\"").append(n::kWsu);
  body.append("\" xmlns:xsd=\"").append(n::kXsd).append("\" xmlns:xsi=\"").append(n::kXsi);
  body.append("\" u:Id=\"TheBody\">");
  body.append("<").append(row.operation).append(">").append(row.prefix);
  if (head != nullptr) *head = body.size();
  appendPayload(body, payload, row.escaped);
  body.append(row.suffix).append("</").append(row.operation).append(">");
  body.append("</s:Body>");
  return body;
}

namespace {

// composedSize gives how many bytes a byte of a query payload (an unescaped
// row's) takes in the bytes digested (see signSoap): a carriage return its
// reference, any other byte its UTF-8 form.
size_t composedSize(unsigned char c) {
  if (c == '\r') return xml::kCarriageReturnReference.size();
  return c >= 0x80 ? 2 : 1;
}

// composedLength gives how many bytes a query payload takes in the bytes digested.
size_t composedLength(std::string_view payload) {
  size_t n = 0;
  for (unsigned char c : payload) n += composedSize(c);
  return n;
}

// payloadOffset gives the byte of a query payload whose composed form holds
// the byte `at` of the bytes digested (the payload's end past it).
size_t payloadOffset(std::string_view payload, size_t head, size_t at) {
  if (at < head) return 0;
  size_t i = 0;
  for (size_t pos = head; i < payload.size(); ++i) {
    pos += composedSize(static_cast<unsigned char>(payload[i]));
    if (pos > at) break;
  }
  return i;
}

// excerpt gives up to 24 bytes of UTF-8 text from `at`, in Latin-1, for a
// reason.
std::string excerpt(std::string_view utf8, size_t at) {
  if (at >= utf8.size()) return {};
  size_t end = std::min(utf8.size(), at + 24);
  while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;  // whole characters
  return pki::utf8ToLatin1(utf8.substr(at, end - at));
}

std::string byteText(unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[c >> 4] + kHex[c & 0xF];
}

// escapedPayloadProblem gives why an escaped payload's body would not be in
// canonical form, or an empty text. Its text is character data in which
// every "&", "<", ">" and carriage return stands as the reference canonical
// XML writes for it, and whose other characters are those of Latin-1 UTF-8
// (checked before): it is canonical unless it holds a character that XML
// does not allow, a control character other than tab, line feed and
// carriage return.
std::string escapedPayloadProblem(std::string_view payload) {
  for (size_t i = 0; i < payload.size(); ++i) {
    const auto c = static_cast<unsigned char>(payload[i]);
    if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') continue;
    return "the payload is not in canonical XML form at byte " + std::to_string(i) + ": the control character " +
           byteText(c) + " is not allowed in XML (a verifier would digest other bytes than those signed)";
  }
  return {};
}

// bodyProblem gives why the bytes digested of an unescaped row's body are
// not in canonical form, or an empty text: what canonical XML makes of them
// is compared with them.
std::string bodyProblem(std::string_view digested, std::string_view payload, size_t head) {
  std::string why;
  std::optional<std::string> canonical = canonicalXml(digested, &why);
  if (!canonical) return "the payload does not make the body well-formed XML: " + why;
  if (*canonical == digested) return {};
  size_t at = 0;
  while (at < digested.size() && at < canonical->size() && digested[at] == (*canonical)[at]) ++at;
  // The excerpts begin at the last tag before the two part (or where they part).
  size_t from = at;
  while (from > head && at - from < 32 && digested[--from] != '<') {
  }
  if (digested[from] != '<') from = at;
  return "the payload is not in canonical XML form at byte " + std::to_string(payloadOffset(payload, head, at)) +
         ": canonical XML writes \"" + excerpt(*canonical, from) + "\" where it has \"" + excerpt(digested, from) +
         "\" (a verifier would digest other bytes than those signed)";
}

}  // namespace

std::optional<std::string> canonicalSoapPayload(std::string_view payload, std::string_view action) {
  return noThrow(
      [&]() -> std::optional<std::string> {
        setSigningError({});
        const DgiAction* row = findDgiAction(action);
        if (row == nullptr) {
          setSigningError(kNoDgiAction);
          return std::nullopt;
        }
        // An escaped payload is text of the body, escaped whole: it is kept as
        // it is, or has no canonical form at all.
        if (row->escaped) {
          const std::string problem = escapedPayloadProblem(payload);
          if (problem.empty()) return std::string(payload);
          setSigningError(problem);
          return std::nullopt;
        }
        size_t head = 0;
        const std::string body = composeSoapBody(*row, platform::defaultEnvironment()->settings().serviceNamespace, payload, &head);
        const std::string parsed = pki::latin1ToUtf8(body);
        std::string why;
        std::optional<std::string> canonical = canonicalXml(parsed, &why);
        if (!canonical) {
          setSigningError("the payload does not make the body well-formed XML: " + why);
          return std::nullopt;
        }
        // The text around the payload is canonical already: what lies between
        // is the payload's canonical form.
        const std::string_view before = std::string_view(parsed).substr(0, head);
        const std::string_view after = std::string_view(parsed).substr(head + composedLength(payload));
        if (canonical->size() < before.size() + after.size() || !canonical->starts_with(before) ||
            !canonical->ends_with(after)) {
          setSigningError("the payload does not stay inside its element of the body");
          return std::nullopt;
        }
        std::string inner = canonical->substr(before.size(), canonical->size() - before.size() - after.size());
        if (size_t at = pki::firstNonLatin1(inner); at != std::string::npos) {
          setSigningError("the payload holds a character outside Latin-1 (byte " + std::to_string(at) +
                          " of its canonical form), which a query cannot carry");
          return std::nullopt;
        }
        return pki::utf8ToLatin1(inner);
      },
      std::optional<std::string>(), [](std::string_view what) noexcept { setSigningError(what); });
}

std::string xCryptoUtils::SignSoap(std::string_view payload, std::string_view action) {
  return noThrow(
      [&]() -> std::string {
        const DgiAction* row = findDgiAction(action);
        if (row == nullptr) {
          setSigningError(kNoDgiAction);
          return {};
        }
        return signSoap(payload, *row);
      },
      std::string(), [](std::string_view what) noexcept { setSigningError(what); });
}

std::string xCryptoUtils::SignSoap(std::string_view payload, const DgiAction& action) {
  return noThrow([&] { return signSoap(payload, action); }, std::string(),
                      [](std::string_view what) noexcept { setSigningError(what); });
}

std::string soapBodyProblem(const DgiAction& row, std::string_view payload, std::string_view digested, size_t head) {
  // An escaped body travels in Latin-1 and the bridge turns it back into
  // UTF-8: only UTF-8 text of Latin-1 characters comes back as digested.
  // (The text around the payload is 7-bit, and what the payload's bytes
  // become in the body too.)
  if (row.escaped) {
    if (size_t at = pki::firstNonLatin1(payload); at != std::string::npos)
      return "the payload is not UTF-8 text of Latin-1 characters (byte " + std::to_string(at) +
             "); its Latin-1 form would not match its digest";
  }
  // A verifier digests the body's canonical form: the bytes digested must
  // already be in it.
  return row.escaped ? escapedPayloadProblem(payload) : bodyProblem(digested, payload, head);
}

std::string composeSoapSignedInfo(std::string_view digest, const SignatureAlgorithm& algorithm) {
  namespace n = xmlnames;
  std::string signedInfo;
  signedInfo.reserve(512);
  signedInfo.append("<SignedInfo xmlns=\"").append(n::kDsig).append("\">");
  signedInfo.append("<CanonicalizationMethod Algorithm=\"").append(n::kExcC14n).append("\"></CanonicalizationMethod>");
  signedInfo.append("<SignatureMethod Algorithm=\"").append(algorithm.signatureMethod).append("\"></SignatureMethod>");
  signedInfo.append("<Reference URI=\"#TheBody\">");
  signedInfo.append("<DigestMethod Algorithm=\"").append(algorithm.digestMethod).append("\"></DigestMethod>");
  signedInfo.append("<DigestValue>").append(digest).append("</DigestValue>");
  signedInfo.append("</Reference></SignedInfo>");
  return signedInfo;
}

std::string composeSoapEnvelope(const SoapEnvelopeParts& parts) {
  namespace n = xmlnames;
  std::string out;
  out.reserve(parts.body.size() + parts.signedInfo.size() + parts.signatureValue.size() + parts.certificate.size() +
              1200);
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  out.append("<s:Envelope xmlns:dgi=\"").append(parts.serviceNamespace);
  out.append("\" xmlns:s=\"").append(n::kSoapEnvelope);
  out.append("\" xmlns:u=\"").append(n::kWsu).append("\">\n");
  out.append("<s:Header><o:Security");
  if (parts.mustUnderstand) out.append(" s:mustUnderstand=\"1\"");
  out.append(" xmlns:o=\"").append(n::kWsse).append("\">\n");
  out.append("<o:BinarySecurityToken u:Id=\"TheX509Certificate\" ValueType=\"").append(n::kX509v3);
  out.append("\" EncodingType=\"").append(n::kBase64Binary).append("\">").append(parts.certificate);
  out.append("</o:BinarySecurityToken>\n");
  out.append("<Signature xmlns=\"").append(n::kDsig).append("\">").append(parts.signedInfo).append("\n");
  out.append("<SignatureValue>").append(parts.signatureValue).append("</SignatureValue>\n");
  out.append("<KeyInfo><o:SecurityTokenReference><o:Reference ValueType=\"").append(n::kX509v3);
  out.append("\" URI=\"#TheX509Certificate\"/>\n");
  out.append("</o:SecurityTokenReference></KeyInfo></Signature>\n");
  out.append("</o:Security></s:Header>\n");
  out.append(parts.body);
  out.append("\n</s:Envelope>");
  return out;
}

std::string xCryptoUtils::signSoap(std::string_view payload, const DgiAction& row) {
  setSigningError({});
  const platform::EnvironmentPtr held = environment();
  const platform::Settings& settings = held->settings();
  const SignatureAlgorithm* algorithm = signatureAlgorithmOf(settings.signatureAlgorithm);
  if (algorithm == nullptr) return {};

  // The body, with the payload escaped where the row says so.
  size_t head = 0;
  const std::string body = composeSoapBody(row, settings.serviceNamespace, payload, &head);

  // The bytes digested are the body as the bridge sends it: an unescaped
  // body is Latin-1 text of the envelope, which the bridge turns into UTF-8.
  const std::string sent = row.escaped ? std::string() : pki::latin1ToUtf8(body);
  const std::string_view digested = row.escaped ? std::string_view(body) : std::string_view(sent);
  if (const std::string problem = soapBodyProblem(row, payload, digested, head); !problem.empty()) {
    setSigningError(problem);
    return {};
  }

  const std::string digest = digestBase64(*algorithm, digested);
  if (digest.empty()) {
    setSigningError("the " + std::string(algorithm->name) + " digest of the body failed");
    return {};
  }
  const std::string signedInfo = composeSoapSignedInfo(digest, *algorithm);
  const std::string value = signatureValue(signedInfo, *algorithm);
  if (value.empty()) return {};

  // Line 10 of the envelope: an escaped body in Latin-1, as the bridge takes it.
  const std::string latin1 = row.escaped ? ConvertLatin1(body) : std::string();
  return composeSoapEnvelope({.serviceNamespace = settings.serviceNamespace,
                              .mustUnderstand = editionTraits().mustUnderstand,
                              .certificate = x509certificate(),
                              .signedInfo = signedInfo,
                              .signatureValue = value,
                              .body = row.escaped ? std::string_view(latin1) : std::string_view(body)});
}

}  // namespace xc
