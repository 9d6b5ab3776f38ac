// WS-Security signature of SOAP messages: the body, SignedInfo and the
// eleven-line envelope, composed in their final byte form.
#include "signing/soap_signature.h"

#include <string>

#include "pki/convert.h"
#include "pki/no_throw.h"
#include "pki/text.h"
#include "pki/text_codec.h"
#include "pki/toolkit.h"
#include "platform/settings.h"
#include "signing/context.h"
#include "signing/edition.h"
#include "signing/xml_names.h"

namespace xc {
namespace {

constexpr SoapOperation kSoapOperations[] = {
    {"sobre", "dgi:WS_eFactura.EFACRECEPCIONSOBRE", "<dgi:Datain><dgi:xmlData>", "</dgi:xmlData></dgi:Datain>", true},
    {"reporte", "dgi:WS_eFactura.EFACRECEPCIONREPORTE", "<dgi:Datain><dgi:xmlData>", "</dgi:xmlData></dgi:Datain>", true},
    {"estado", "dgi:WS_eFactura.EFACCONSULTARESTADOENVIO", "<dgi:Datain><dgi:xmlData>", "</dgi:xmlData></dgi:Datain>", true},
    {"ruc", "dgi:WS_eFactura_Consultas.EFACCONSULTARRUCEMISORES", "<dgi:Consultarucemisores>", "</dgi:Consultarucemisores>", false},
    {"statcfe", "dgi:WS_eFactura_Consultas.EFACCONSULTARESTADOCFE", "<dgi:Cfeid>", "</dgi:Cfeid>", false},
    {"envios", "dgi:WS_eFactura_Consultas.EFACCONSULTARENVIOSCFE", "<dgi:Cfeid>", "</dgi:Cfeid>", false},
    {"statrep", "dgi:WS_eFactura_Consultas.EFACCONSULTARENVIOSREPORTE", "<dgi:Consultaenviosreporte>", "</dgi:Consultaenviosreporte>", false},
    {"resprep", "dgi:WS_eFactura_Consultas.EFACCONSULTARRESPUESTAREPORTE", "<dgi:Consultarespuestareporte>", "</dgi:Consultarespuestareporte>", false},
    {"diacfe", "dgi:WS_eFactura_Consultas.EFACCONSULTARCFERECIBIDOS", "<dgi:Consultacferecibidos>", "</dgi:Consultacferecibidos>", false},
};

std::string escapePayload(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + payload.size() / 4);
  for (char c : payload) {
    if (c == '>')
      out += "&gt;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::optional<SoapOperation> findSoapOperation(std::string_view action) {
  const std::string name = lower(action);
  if (name.empty()) return std::nullopt;
  for (const auto& row : kSoapOperations)
    if (std::string_view(name).substr(0, row.action.size()) == row.action) return row;
  return std::nullopt;
}

std::string xCryptoUtils::SignSoap(std::string_view payload, std::string_view action) {
  return pki::noThrow([&] { return signSoap(payload, action); }, std::string(),
                      [](std::string_view what) noexcept { setSigningError(what); });
}

std::string xCryptoUtils::signSoap(std::string_view payload, std::string_view action) {
  namespace n = xmlnames;
  setSigningError({});
  // The action's row.
  auto row = findSoapOperation(action);
  if (!row) {
    setSigningError("the action name selects no action");
    return {};
  }
  const std::string serviceNs = platform::snapshotSettings().serviceNamespace;

  // The body, with the payload escaped where the row says so.
  std::string body;
  body.reserve(payload.size() * (row->escaped ? 2 : 1) + 600);
  body.append("<s:Body xmlns=\"").append(n::kDsig).append("\" xmlns:dgi=\"").append(serviceNs);
  body.append("\" xmlns:s=\"").append(n::kSoapEnvelope).append("\" xmlns:u=\"").append(n::kWsu);
  body.append("\" xmlns:xsd=\"").append(n::kXsd).append("\" xmlns:xsi=\"").append(n::kXsi);
  body.append("\" u:Id=\"TheBody\">");
  body.append("<").append(row->operation).append(">").append(row->prefix);
  if (row->escaped)
    body.append(escapePayload(payload));
  else
    body.append(payload);
  body.append(row->suffix).append("</").append(row->operation).append(">");
  body.append("</s:Body>");

  // An escaped body travels in Latin-1 and the bridge turns it back into
  // UTF-8: only UTF-8 text of Latin-1 characters comes back as digested.
  if (row->escaped) {
    if (size_t at = pki::firstNonLatin1(body); at != std::string::npos) {
      setSigningError("the body is not UTF-8 text of Latin-1 characters (byte " + std::to_string(at) +
                      "); its Latin-1 form would not match its digest");
      return {};
    }
  }

  // The digest of the body as the bridge sends it: an unescaped body is
  // Latin-1 text of the envelope, which the bridge turns into UTF-8.
  const std::string sent = row->escaped ? std::string() : pki::latin1ToUtf8(body);
  const std::string& digested = row->escaped ? body : sent;
  unsigned char digest[20];
  if (pki::HASH_Bytes(digest, sizeof digest, digested.data(), static_cast<long>(digested.size()), 0) != sizeof digest) {
    toolkitStepFailed("HASH_Bytes");
    return {};
  }
  std::string signedInfo;
  signedInfo.reserve(512);
  signedInfo.append("<SignedInfo xmlns=\"").append(n::kDsig).append("\">");
  signedInfo.append("<CanonicalizationMethod Algorithm=\"").append(n::kExcC14n).append("\"></CanonicalizationMethod>");
  signedInfo.append("<SignatureMethod Algorithm=\"").append(n::kRsaSha1).append("\"></SignatureMethod>");
  signedInfo.append("<Reference URI=\"#TheBody\">");
  signedInfo.append("<DigestMethod Algorithm=\"").append(n::kSha1).append("\"></DigestMethod>");
  signedInfo.append("<DigestValue>").append(pki::base64Encode(digest, sizeof digest)).append("</DigestValue>");
  signedInfo.append("</Reference></SignedInfo>");
  const std::string value = signatureValue(signedInfo);
  if (value.empty()) return {};

  // The envelope, line by line.
  std::string out;
  out.reserve(body.size() + signedInfo.size() + value.size() + x509certificate.size() + 1200);
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  out.append("<s:Envelope xmlns:dgi=\"").append(serviceNs).append("\" xmlns:s=\"").append(n::kSoapEnvelope);
  out.append("\" xmlns:u=\"").append(n::kWsu).append("\">\n");
  out.append("<s:Header><o:Security");
  if (editionTraits().mustUnderstand) out.append(" s:mustUnderstand=\"1\"");
  out.append(" xmlns:o=\"").append(n::kWsse).append("\">\n");
  out.append("<o:BinarySecurityToken u:Id=\"TheX509Certificate\" ValueType=\"").append(n::kX509v3);
  out.append("\" EncodingType=\"").append(n::kBase64Binary).append("\">").append(x509certificate);
  out.append("</o:BinarySecurityToken>\n");
  out.append("<Signature xmlns=\"").append(n::kDsig).append("\">").append(signedInfo).append("\n");
  out.append("<SignatureValue>").append(value).append("</SignatureValue>\n");
  out.append("<KeyInfo><o:SecurityTokenReference><o:Reference ValueType=\"").append(n::kX509v3);
  out.append("\" URI=\"#TheX509Certificate\"/>\n");
  out.append("</o:SecurityTokenReference></KeyInfo></Signature>\n");
  out.append("</o:Security></s:Header>\n");
  if (row->escaped)
    out.append(ConvertLatin1(body));
  else
    out.append(body);
  out.append("\n</s:Envelope>");
  return out;
}

}  // namespace xc
