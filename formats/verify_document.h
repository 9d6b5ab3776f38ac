// Verifying any of DGI's signed documents: the CFEs of a document (an
// envelope, a lone CFE, any document that holds CFEs), the daily report a
// company signs (Reporte), and what DGI signs: its acknowledgements (ACKSobre,
// ACKCFE, ACKRepDiario) and its numbering authorisations (CAE). The kind is
// told by the document's root element; each is judged with what vouches for
// its signer: trust anchors (a CA file) for a company's signature, DGI's
// certificate for DGI's.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../documents/verify.h"
#include "../xcrypto_export.h"

namespace xc::formats {
inline namespace v1 XCRYPTO_GENERATION(v1) {

// What a document is, by its root element's local name.
enum class DocumentKind : unsigned char {
  kCfes,          // any other root: the CFEs it holds (EnvioCFE, CFE, ...)
  kReport,        // Reporte: the daily report, signed by the company
  kAckSobre,      // DGI's acknowledgement of an envelope
  kAckCfe,        // DGI's acknowledgement of each CFE of an envelope
  kAckRepDiario,  // DGI's acknowledgement of a daily report
  kCae,           // DGI's numbering authorisation
};

// signedByDgi tells whether a kind of document is signed by DGI (the
// acknowledgements and the CAE). Thread-safe.
constexpr bool signedByDgi(DocumentKind kind) {
  return kind != DocumentKind::kCfes && kind != DocumentKind::kReport;
}

// The verdict on one document.
struct XCRYPTO_EXPORT DocumentCheck {
  DocumentKind kind = DocumentKind::kCfes;
  // What the document is, one line, each value "-" when missing:
  //   kCfes          empty (each CFE names itself)
  //   kReport        "Reporte RUCEmisor R FechaResumen D SecEnvio N"
  //   kAckSobre      "ACKSobre IDEmisor E IDReceptor I Estado S"
  //   kAckCfe        "ACKCFE IDEmisor E IDReceptor I CFEs N"
  //   kAckRepDiario  "ACKRepDiario RUCEmisor R Estado S"
  //   kCae           "CAE NA N TCFE T Serie S DNro-HNro"
  std::string name;
  std::vector<CfeCheck> cfes;  // kCfes: the verdict on each CFE, as verifyCfes gives it
  // ok: the signature holds, with every check of its kind (kCfes: at least
  // one CFE, every one passes). DGI's documents pass only when checked with
  // DGI's certificate.
  bool ok = false;
  // authenticated: ok, and the signer was checked against a trust anchor:
  // the certificate chain to the CA file (kCfes, kReport) or DGI's
  // certificate (DGI's documents). A company's document that is ok without a
  // CA file is intact and signed with a certificate that names its RUC, and
  // no more: anyone can make such a certificate.
  bool authenticated = false;
  CfeCheck::Fault fault = CfeCheck::Fault::kNone;  // kReport: as a CFE's; DGI's documents: kSignature or kForm
  std::string reason;         // why not ok (kCfes: the first failing CFE's), one line; empty when ok
  std::string tmstFirma;      // the signing time the document states (TmstFirmaEnv, Tmst, TmstFrma), or empty
  std::string signerRuc;      // kReport: the RUC of the signer's certificate, or empty
  std::string signerSubject;  // the signer certificate's subject (RFC 4514), or empty when none was read
};

struct XCRYPTO_EXPORT DocumentVerifyOptions {
  std::vector<std::string> signerCertificates;  // as VerifyOptions: for CFEs and reports that name only issuer and serial
  // The trust anchors of a company's signature: a PEM CA bundle, CRLs too.
  // No value: the caFile setting (XCRYPTO_CA_FILE); empty: no chain check.
  std::optional<std::string> caFile;
  // DGI's certificate (PEM or DER file) for DGI's documents. No value: the
  // dgiCertificate setting (XCRYPTO_DGI_CERT); empty: none, and DGI's
  // documents fail, their signer unchecked.
  std::optional<std::string> dgiCertificate;
  std::time_t now = 0;                                    // the time of checking; 0: the clock's
  long long clockSkewSeconds = kDefaultClockSkewSeconds;  // a signing time may be this far after `now`
  long long maxSigningAgeSeconds = 0;                     // > 0: CFEs' TmstFirma at most this far before `now`
};

// verifyDocument tells what the document is by its root element and judges
// its signature:
//  - kCfes: every CFE as verifyCfes judges it (with options' CA file);
//  - kReport: the Reporte's enveloped signature as a CFE's is judged, the
//    signer's RUC the Caratula's RUCEmisor, valid (and with a CA file
//    chained) at TmstFirmaEnv;
//  - the acknowledgements: their signature verified with DGI's certificate,
//    as readDgiAnswer checks it;
//  - kCae: its signature verified as readCae does, and its signer's
//    certificate DGI's certificate itself.
// Without DGI's certificate a document of DGI's fails with the reason "not
// checked: ...". It gives the verdict; `errorText` says why a document could
// not be read (not XML, no CFE: then kCfes without verdicts, not ok) and names
// signer files that cannot be read, and is empty otherwise. The document is
// outside input (no network, no DTD). Never throws. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT DocumentCheck verifyDocument(std::string_view document,
                                                          const DocumentVerifyOptions& options = {},
                                                          std::string* errorText = nullptr);

}  // inline namespace v1
}  // namespace xc::formats
