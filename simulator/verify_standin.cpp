// Stand-in for the library's verifyCfes until it lands.
#include "simulator/verify_standin.h"

#include <xmlsec/crypto.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include "simulator/xml.h"
#include "xcrypto.h"

namespace xc {

std::vector<CfeCheck> verifyCfes(std::string_view document, const VerifyOptions& options, std::string* errorText) {
  std::vector<CfeCheck> out;
  ElementScanner scanner(document, "CFE");
  while (auto span = scanner.next()) {
    std::string_view text = document.substr(span->begin, span->size());
    if (text.find("<Signature") == std::string_view::npos) continue;
    CfeCheck check;
    check.tipo = getvalue(gettoken(text, "TipoCFE", 1));
    check.serie = getvalue(gettoken(text, "Serie", 1));
    check.nro = getvalue(gettoken(text, "Nro", 1));
    check.rucEmisor = getvalue(gettoken(text, "RUCEmisor", 1));
    dgi::XmlDocPtr doc = dgi::parseXml(text);
    xmlNode* signature = doc ? dgi::descendant(xmlDocGetRootElement(doc.get()), "Signature") : nullptr;
    xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
    xmlSecDSigCtxPtr ctx = nullptr;
    if (signature != nullptr && mngr != nullptr && xmlSecCryptoAppDefaultKeysMngrInit(mngr) == 0 &&
        (options.caFile.empty() ||
         xmlSecCryptoAppKeysMngrCertLoad(mngr, options.caFile.c_str(), xmlSecKeyDataFormatPem,
                                         xmlSecKeyDataTypeTrusted) == 0) &&
        (ctx = xmlSecDSigCtxCreate(mngr)) != nullptr) {
      if (options.caFile.empty()) ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
      check.ok = xmlSecDSigCtxVerify(ctx, signature) == 0 && ctx->status == xmlSecDSigStatusSucceeded;
      if (!check.ok) check.reason = "signature does not verify";
    } else {
      check.reason = "unreadable CFE";
    }
    if (ctx != nullptr) xmlSecDSigCtxDestroy(ctx);
    if (mngr != nullptr) xmlSecKeysMngrDestroy(mngr);
    out.push_back(std::move(check));
  }
  if (out.empty() && errorText != nullptr) *errorText = "no signed CFE in the document";
  return out;
}

}  // namespace xc
