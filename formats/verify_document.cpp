// Any of DGI's signed documents told by its root element and judged: CFEs and
// the daily report with the company's signature (documents/), DGI's
// acknowledgements and CAEs with DGI's certificate (answers.cpp, cae.cpp).
#include "formats/verify_document.h"

#include <openssl/x509.h>

#include <string>

#include "documents/cfe_verifier.h"
#include "documents/report_signature.h"
#include "formats/answers.h"
#include "formats/cae.h"
#include "formats/tree_readers.h"
#include "formats/xml_support.h"
#include "pki/x509_dn.h"
#include "platform/settings.h"

namespace xc::formats {
// Judges one signed document and gives a single DocumentCheck. verifyDocument wraps check, which
// parses the text, lets kindOf choose the kind from the root element and hands the result to one
// of four checkers. The company's documents go to checkCfes or checkReport with a CA file; DGI's
// go to checkAck or checkCae with DGI's certificate file. Each checker fills the same
// DocumentCheck in place, and check then flattens its reason to one line. The error text travels
// beside it by reference, and verifyDocument hands it out at the end.
inline namespace v1 {
namespace {

// The kinds by the local name of the root element; any other root is read
// for the CFEs it holds.
struct KindRow {
  std::string_view root;
  DocumentKind kind;
};
constexpr KindRow kKinds[] = {
    {"Reporte", DocumentKind::kReport},          {"ACKSobre", DocumentKind::kAckSobre},
    {"ACKCFE", DocumentKind::kAckCfe},           {"ACKRepDiario", DocumentKind::kAckRepDiario},
    {"CAE", DocumentKind::kCae},
};

// The fallback is a kind, not a failure: a Respuestas root, for instance, has no row in kKinds and
// so comes out as kCfes.
DocumentKind kindOf(const xmlDoc* doc) {
  const xmlNode* root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
  for (const KindRow& row : kKinds)
    if (detail::isElement(root, row.root)) return row.kind;
  return DocumentKind::kCfes;
}

// value gives "-" for an empty value of a name.
std::string value(const std::string& text) { return text.empty() ? "-" : text; }

// The CA file comes as its own argument because check has already settled it between the option
// and the setting; the other fields are copied as given.
VerifyOptions companyOptions(const DocumentVerifyOptions& options, const std::string& caFile) {
  VerifyOptions out;
  out.signerCertificates = options.signerCertificates;
  out.caFile = caFile;
  out.now = options.now;
  out.clockSkewSeconds = options.clockSkewSeconds;
  out.maxSigningAgeSeconds = options.maxSigningAgeSeconds;
  return out;
}

// checkCfes judges the CFEs of `doc` (null: a document that could not be
// read, `error` saying why).
void checkCfes(xmlDoc* doc, const VerifyOptions& options, DocumentCheck& out, std::string& error) {
  if (doc != nullptr) {
    xc::detail::CfeVerifier verifier(options);
    out.cfes = verifier.verify(doc, &error);
  } else if (!xml::xmlsecReady()) {
    // Replaces the reason the caller brought: without libxmlsec1, that is what gets reported for a
    // document that could not be read.
    error = "libxmlsec1 could not be initialised";
  }
  // Starts from whether there is any CFE at all, so a document that holds none cannot pass by
  // having no failures.
  out.ok = !out.cfes.empty();
  for (const CfeCheck& c : out.cfes) {
    // out.ok is still true only until the first failure, so that one supplies fault and reason.
    // With verdicts pass, fail A, fail B, the reason is A's and ok ends false. The update of
    // out.ok must stay after this test; done before it, no failure would ever be copied.
    if (!c.ok && out.ok) {
      out.fault = c.fault;
      out.reason = c.reason;
    }
    out.ok = out.ok && c.ok;
  }
  if (out.cfes.empty()) {
    out.fault = CfeCheck::Fault::kForm;
    out.reason = error;
  }
  // Signatures can hold without a CA file, but then ok is true and authenticated stays false.
  out.authenticated = out.ok && !options.caFile.empty();
}

// fecha and sec are filled by the signature check, so the name is built after it. One left empty
// shows as a dash, as in "SecEnvio -".
void checkReport(xmlDoc* doc, const VerifyOptions& options, DocumentCheck& out, std::string& error) {
  std::string fecha, sec;
  const CfeCheck c = xc::detail::verifyReportSignature(doc, options, fecha, sec, error);
  out.name = "Reporte RUCEmisor " + value(c.rucEmisor) + " FechaResumen " + value(fecha) + " SecEnvio " + value(sec);
  out.ok = c.ok;
  out.authenticated = c.ok && !options.caFile.empty();
  out.fault = c.fault;
  out.reason = c.reason;
  out.tmstFirma = c.tmstFirma;
  out.signerRuc = c.signerRuc;
  out.signerSubject = c.signerSubject;
}

// noDgiCertificate is the reason of a DGI document checked without DGI's certificate.
constexpr std::string_view kNoDgiCertificate =
    "not checked: no DGI certificate to check DGI's signature with (the dgiCertificate setting, XCRYPTO_DGI_CERT)";

// dgiSubject gives the subject of DGI's certificate file, or an empty text.
std::string dgiSubject(const std::string& file) {
  // A certificate that cannot be read gives an empty text and its reason is dropped. checkAck
  // calls this once the signature has held, so a failure here costs only the subject, not the
  // verdict.
  std::string why;
  Owned<X509> cert = detail::readCertificate(file, why);
  return cert ? pki::nameText(X509_get_subject_name(cert.get())) : std::string();
}

// Works in two steps: the answer's kind picks the name, the time and the signature record, then
// the state of that record decides the outcome. The default case returns, so signature is never
// null at the second switch.
void checkAck(const DgiAnswer& answer, const std::string& dgiCertificate, DocumentCheck& out) {
  const SignatureCheck* signature = nullptr;
  switch (answer.kind) {
    case AnswerKind::kAckSobre:
      out.name = "ACKSobre IDEmisor " + value(answer.sobre.idEmisor) + " IDReceptor " + value(answer.sobre.idReceptor) +
                 " Estado " + value(answer.sobre.estado);
      out.tmstFirma = answer.sobre.tmst;
      signature = &answer.sobre.signature;
      break;
    case AnswerKind::kAckCfe:
      out.name = "ACKCFE IDEmisor " + value(answer.cfe.idEmisor) + " IDReceptor " + value(answer.cfe.idReceptor) +
                 " CFEs " + value(answer.cfe.cantResponden);
      out.tmstFirma = answer.cfe.tmst;
      signature = &answer.cfe.signature;
      break;
    case AnswerKind::kAckRepDiario:
      out.name = "ACKRepDiario RUCEmisor " + value(answer.reporte.rucEmisor) + " Estado " + value(answer.reporte.estado);
      out.tmstFirma = answer.reporte.tmst;
      signature = &answer.reporte.signature;
      break;
    default:
      out.fault = CfeCheck::Fault::kForm;
      out.reason = answer.error.empty() ? "no acknowledgement of DGI's could be read" : answer.error;
      return;
  }
  // Set ahead of the switch, so kFailed and kNotChecked need add only a reason; kHeld and
  // kUnsigned overwrite it.
  out.fault = CfeCheck::Fault::kSignature;
  switch (signature->state) {
    case SignatureState::kHeld:
      out.ok = out.authenticated = true;
      out.fault = CfeCheck::Fault::kNone;
      out.signerSubject = detail::oneLine(dgiSubject(dgiCertificate));
      break;
    case SignatureState::kFailed:
      out.reason = signature->reason;
      break;
    case SignatureState::kNotChecked:
      out.reason = std::string(kNoDgiCertificate);
      break;
    case SignatureState::kUnsigned:
      out.fault = CfeCheck::Fault::kForm;
      out.reason = "unsigned: the acknowledgement holds no Signature";
      break;
  }
}

// Passes only when the CAE's signerCertificate equals, byte for byte, the DER form of the
// certificate in DGI's file; a matching subject is not enough. `why` is taken by value because it
// is used again for the reason that file could not be read.
void checkCae(const std::optional<Cae>& cae, std::string why, const std::string& dgiCertificate, DocumentCheck& out) {
  out.fault = CfeCheck::Fault::kSignature;
  if (!cae) {
    out.name = "CAE";
    out.reason = why;
    return;
  }
  // For numero 123, tipo 101, serie A, desde 1 and hasta 100 the name reads "CAE NA 123 TCFE 101
  // Serie A 1-100".
  out.name = "CAE NA " + value(cae->numero) + " TCFE " + value(cae->tipo) + " Serie " + value(cae->serie) + " " +
             std::to_string(cae->desde) + "-" + std::to_string(cae->hasta);
  out.tmstFirma = cae->tmstFirma;
  out.signerSubject = cae->signerSubject;
  if (dgiCertificate.empty()) {
    out.reason = std::string(kNoDgiCertificate);
    return;
  }
  Owned<X509> dgi = detail::readCertificate(dgiCertificate, why);
  if (!dgi) {
    out.reason = detail::oneLine("DGI's certificate: " + why);
    return;
  }
  // Null makes i2d_X509 allocate the buffer itself, which is then ours to release with
  // OPENSSL_free. The comparison looks straight into that buffer, so it has to finish before the
  // release.
  unsigned char* der = nullptr;
  const int size = i2d_X509(dgi.get(), &der);
  if (size <= 0) {
    out.reason = "DGI's certificate cannot be encoded";
    return;
  }
  const bool same = std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(size)) == cae->signerCertificate;
  OPENSSL_free(der);
  if (!same) {
    out.reason = detail::oneLine("signed by a certificate that is not DGI's: " + cae->signerSubject);
    return;
  }
  out.ok = out.authenticated = true;
  out.fault = CfeCheck::Fault::kNone;
}

// check reads the document once: its root tells the kind, and the same tree
// is judged. A document of DGI's whose namespace prefixes are not all
// declared is left to the text's reader, which refuses it in its own words.
DocumentCheck check(std::string_view document, const DocumentVerifyOptions& options, std::string& error) {
  DocumentCheck out;
  bool namespacesWellFormed = true;
  Owned<xmlDoc> doc = xc::detail::readForVerifying(document, error, &namespacesWellFormed);
  out.kind = kindOf(doc.get());
  if (signedByDgi(out.kind)) {
    // From here the outcome of a DGI document is told in out.reason alone, and the caller's error
    // text stays empty unless an exception ends the check.
    error.clear();
    // An option that is present wins even when its text is empty: that means no certificate, and
    // the setting is not consulted.
    const std::string certificate =
        options.dgiCertificate ? *options.dgiCertificate : platform::snapshotSettings().dgiCertificate;
    const bool fromTree = namespacesWellFormed;
    if (out.kind == DocumentKind::kCae) {
      std::string why;
      const std::optional<Cae> cae = fromTree ? detail::caeOf(doc.get(), &why) : readCae(document, &why);
      checkCae(cae, std::move(why), certificate, out);
    } else {
      const AnswerOptions answerOptions{.dgiCertificate = certificate};
      const DgiAnswer answer = fromTree ? detail::dgiAnswerOf(xmlDocGetRootElement(doc.get()), answerOptions)
                                        : readDgiAnswer(document, answerOptions);
      checkAck(answer, certificate, out);
    }
  } else {
    const std::string caFile = options.caFile ? *options.caFile : platform::snapshotSettings().caFile;
    const VerifyOptions company = companyOptions(options, caFile);
    if (out.kind == DocumentKind::kReport)
      checkReport(doc.get(), company, out, error);
    else
      checkCfes(doc.get(), company, out, error);
  }
  out.reason = detail::oneLine(out.reason);
  return out;
}

}  // namespace

DocumentCheck verifyDocument(std::string_view document, const DocumentVerifyOptions& options, std::string* errorText) {
  std::string error;
  DocumentCheck out;
  try {
    out = check(document, options, error);
  } catch (...) {
    // Drops whatever an interrupted check had gathered, so no half-filled verdict gets out.
    out = DocumentCheck{};
    out.fault = CfeCheck::Fault::kForm;
    out.reason = error = "the document could not be verified (out of memory)";
  }
  if (errorText != nullptr) *errorText = detail::oneLine(std::move(error));
  return out;
}

}  // inline namespace v1
}  // namespace xc::formats
