// The company's signature on its daily report (internal): the Reporte judged
// as a received CFE is (documents/verify.h), for formats/verify_document.h,
// which tells a report from DGI's documents and CFEs.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

#include "documents/verify.h"

namespace xc::detail {

// verifyReportSignature gives the verdict on a daily report, a document whose
// root element is Reporte (by local name): its one Signature (the Reporte's
// own child, its last), verified with the certificate KeyInfo names (or one
// of options.signerCertificates, by issuer and serial) as verifyCfes verifies
// a CFE's; the certificate's key and usage as a CFE signer's; its RUC the
// Caratula's RUCEmisor; the Caratula's TmstFirmaEnv in place of TmstFirma;
// with options.caFile, the chain at TmstFirmaEnv. The verdict's rucEmisor and
// tmstFirma are the Caratula's; tipo, serie, nro and fchEmis stay empty;
// `fechaResumen` and `secEnvio` receive the Caratula's. A document that is
// not XML or no report gives a failing verdict (kForm) and `error` says why;
// signer files that cannot be read are named in `error` too. Never throws.
// Thread-safe.
CfeCheck verifyReportSignature(std::string_view document, const VerifyOptions& options, std::string& fechaResumen,
                               std::string& secEnvio, std::string& error);

// The same for a document already read by readForVerifying
// (documents/cfe_verifier.h): the tree is only read; a null document or one
// whose root is no Reporte fails (kForm). Never throws. Thread-safe.
CfeCheck verifyReportSignature(xmlDoc* doc, const VerifyOptions& options, std::string& fechaResumen,
                               std::string& secEnvio, std::string& error);

}  // namespace xc::detail
