// Validation of DGI's documents against DGI's own XML Schema package, with
// libxml2's XML Schema validator. The package is not part of the library: a
// user gets it from DGI and names its folder (the schemaDir setting,
// XCRYPTO_SCHEMA_DIR, or the folder given to the call).
//
// The document's root element chooses the schema (kDgiSchemas). Each schema
// is parsed once per process and folder, on first use, and is then shared by
// every thread; each validation has its own validation context.
//
// One relaxation, and only one: libxml2 checks xs:integer within a fixed
// number of digits, so the 38 to 48 digits of a real certificate's
// X509SerialNumber would fail. The signature schema is therefore loaded with
// that one element's type made an optionally signed digit string (the
// lexical form of xs:integer, unbounded); a serial number that is not one
// still fails, and every other error is reported as libxml2 gives it.
//
// One check beyond the schema, which lets a signature name any algorithm:
// every SignatureMethod (of a SignedInfo) and DigestMethod (of a Reference)
// in the XML-DSig namespace must name one that a verifier of CFEs accepts
// (acceptedSignatureMethod, acceptedDigestMethod in documents/verify.h: RSA
// with SHA-1 or SHA-256, as the signers offer, or SHA-384, SHA-512); one
// that names anything weaker or other (RSA-MD5, an MD5 digest, HMAC, DSA,
// ECDSA) is an error at that element.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "../xcrypto_export.h"

namespace xc::formats {
inline namespace v1 XCRYPTO_GENERATION(v1) {

// One of DGI's documents: its root element (local name) and its schema file.
struct XCRYPTO_EXPORT DgiSchema {
  std::string_view root;
  std::string_view file;
  std::string_view what;  // a few words for messages
};

inline constexpr DgiSchema kDgiSchemas[] = {
    {"EnvioCFE", "EnvioCFE.xsd", "envelope of CFEs sent to DGI"},
    {"EnvioCFE_entreEmpresas", "EnvioCFE_entreEmpresas.xsd", "envelope of CFEs between companies"},
    {"CFE", "CFEDGI.xsd", "one CFE"},
    {"CFE_Adenda", "CFEEmpresas.xsd", "one CFE with its addendum"},
    {"Reporte", "ReporteDiarioCFE.xsd", "daily report"},
    {"ACKSobre", "ACKSobre.xsd", "DGI's answer to an envelope"},
    {"ACKCFE", "ACKCFE_DGI.xsd", "DGI's answer about each CFE of an envelope"},
    {"ACKRepDiario", "ACKRepDiario.xsd", "DGI's answer to a daily report"},
    {"CAE", "CAE.xsd", "numbering authorisation (CAE)"},
    {"Respuestas", "ExcepcionesServicios.xsd", "a service exception"},
};

// schemaForRoot gives the row of a root element's local name, or null when
// the name is none of DGI's documents.
XCRYPTO_EXPORT const DgiSchema* schemaForRoot(std::string_view localName);

// One error the validator found.
struct XCRYPTO_EXPORT SchemaError {
  long line = 0;        // line of the document (from 1), or 0 when unknown
  std::string path;     // element path by local names ("/EnvioCFE/CFE[2]/eTck/TmstFirma"); empty for a
                        // document that could not be read
  std::string message;  // libxml2's message, one line
};

enum class ValidationVerdict {
  kValid,           // the document is valid against its schema
  kInvalid,         // it is not (errors say why), or it is none of DGI's documents, or not XML
  kNoSchemaFolder,  // no schema folder was given or set: nothing was validated
  kSchemaUnusable,  // the folder's schema could not be loaded: nothing was validated
};

struct XCRYPTO_EXPORT Validation {
  ValidationVerdict verdict = ValidationVerdict::kInvalid;
  std::string schema;                // the schema file chosen ("EnvioCFE.xsd"), empty when none
  std::vector<SchemaError> errors;   // kInvalid: the first kMaxSchemaErrors errors, in order
  std::size_t errorCount = 0;        // every error found (errors may hold fewer)
  std::string reason;                // kNoSchemaFolder, kSchemaUnusable: why, one line
  bool ok() const { return verdict == ValidationVerdict::kValid; }
};

inline constexpr std::size_t kMaxSchemaErrors = 100;

// validate checks `document` (its bytes as read, in the encoding its XML
// declaration names) against the schema its root element chooses, from the
// folder `schemaDir`, or when that is empty from the schemaDir setting.
// The document is read as outside input: no network, no DTD, no entity
// substitution, and a document type declaration is refused; an
// xsi:schemaLocation in it is not followed.
//
// It gives kValid, or kInvalid with the errors (line, element path,
// libxml2's message, or the signature algorithm check's): a document that is
// not well-formed gives its parse errors, one whose root is none of
// kDgiSchemas gives one error naming it.
// It gives kNoSchemaFolder when no folder is given or set, kSchemaUnusable
// when the schema file is missing or does not parse (reason says which);
// a failed load is tried again by the next call. Never throws. Thread-safe:
// any number of threads may validate at once, with one folder or several.
[[nodiscard]] XCRYPTO_EXPORT Validation validate(std::string_view document, std::string_view schemaDir = {});

// validateWith is validate with the schema file named (a file of the folder,
// "ACKCFE_Partes.xsd") in place of the one the root element chooses: for the
// documents whose root element names two schemas (an ACKCFE of DGI's or of a
// receiving company). kSchemaUnusable when the name is empty or holds a
// folder. Never throws. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT Validation validateWith(std::string_view document, std::string_view schemaFile,
                                                     std::string_view schemaDir = {});

// validateAll validates each document as validate does, `threads` at a time
// (0: as many as the machine has cores), sharing the parsed schemas, and
// gives the verdicts in the order of the documents. The documents must stay
// alive and unchanged until it returns. Never throws (when threads cannot be
// started, the calling thread validates the rest). Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::vector<Validation> validateAll(const std::vector<std::string_view>& documents,
                                                   std::string_view schemaDir = {}, unsigned threads = 0);

// loadSchemas parses every schema of kDgiSchemas from the folder (or the
// setting, when `schemaDir` is empty) now rather than at first use, for a
// service that wants its failures at start. It gives true when all loaded,
// else false with `why` naming the first that did not. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT bool loadSchemas(std::string_view schemaDir = {}, std::string* why = nullptr);

// relaxedSignatureSchema gives the text of a signature schema
// (xmldsig-core-schema.xsd) with the declaration of X509SerialNumber, a
// self-closing element declaration of type xs:integer, replaced by one whose
// type is a token of an optional sign and one or more digits; the rest of
// the text stays byte for byte. It gives an empty text when the schema holds
// no such declaration (validate then loads the schema as it is). Thread-safe.
XCRYPTO_EXPORT std::string relaxedSignatureSchema(std::string_view schema);

}  // inline namespace v1
}  // namespace xc::formats
