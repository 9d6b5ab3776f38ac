// The envelope of CFEs sent to DGI (EnvioCFE), built from signed CFEs and
// the crypto context, and the number the issuer gives each envelope
// (Idemisor), kept in a counter file beside the working directory's marker
// files.
//
// Building an envelope takes three steps, which buildEnvelopes makes in one:
// collectSignedCfes takes the CFEs out of the documents and refuses any that
// DGI would refuse for its signature or its issuer; reserveIdemisor gives the
// envelopes their numbers; composeEnvelopes writes them, at most
// kMaxCfesPerEnvelope CFEs each, every CFE byte for byte as it was signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../xcrypto_export.h"

namespace xc {
class xCryptoUtils;
}  // namespace xc

namespace xc::formats {
inline namespace v1 XCRYPTO_GENERATION(v1) {

inline constexpr std::size_t kMaxCfesPerEnvelope = 250;

// The counter file of the envelopes' numbers: the last number given, in
// decimal digits; and the file that serialises the tools that use it.
inline constexpr std::string_view kIdemisorCounterFile = "_dgiidemisor.txt";
inline constexpr std::string_view kIdemisorLockFile = "_dgiidemisor.lock";

// The largest Idemisor DGI's schema admits (ten digits).
inline constexpr std::uint64_t kMaxIdemisor = 9999999999ull;

// A document holding one or more signed CFEs, as read from a file.
struct XCRYPTO_EXPORT SignedDocument {
  std::string name;  // for the reasons: the file's name
  std::string text;  // its bytes
};

// One CFE taken out of a document.
struct XCRYPTO_EXPORT SignedCfe {
  std::string text;    // the CFE element, byte for byte as in its document
  std::string source;  // "NAME" or "NAME, CFE k" for the reasons
  std::string tipo, serie, nro;
};

struct XCRYPTO_EXPORT CfeBatch {
  std::vector<SignedCfe> cfes;        // in the order of the documents, and within each
  std::string encoding;               // the encoding their documents declare (UTF-8 when none)
  std::vector<std::string> refusals;  // one line for each CFE or document refused
  // ok: CFEs were found and none refused; only then may they be enveloped.
  bool ok() const { return refusals.empty() && !cfes.empty(); }
};

struct XCRYPTO_EXPORT CollectOptions {
  // The folder of DGI's schemas, to validate each CFE against CFEDGI.xsd. No
  // value: the schemaDir setting; empty: no validation.
  std::optional<std::string> schemaDir;
};

// collectSignedCfes takes every outermost CFE element (by local name) out of
// each document, byte for byte, and checks it as DGI will, as a document of
// its own: its signature verifies (xc::verifyCfes, with the context's
// certificate as the signer), a certificate its KeyInfo carries is the
// context's, its RUCEmisor is the RUC of the context's certificate, and, with
// a schema folder, it is valid against DGI's schema. A CFE given twice (the
// same type, series and number), a document whose markup does not scan or
// holds no CFE, and documents whose XML declarations name different
// encodings (or one other than UTF-8, ISO-8859-1, windows-1252 and US-ASCII)
// are refused too. Each refusal is one line naming the CFE and why.
// It gives the batch; refusals is not empty when anything was refused (the
// batch must then not be enveloped) or when the context holds no certificate
// or no RUC. Never throws. Thread-safe; the context is only read.
[[nodiscard]] XCRYPTO_EXPORT CfeBatch collectSignedCfes(const xCryptoUtils& context, const std::vector<SignedDocument>& documents,
                                          const CollectOptions& options = {});

// envelopeCount gives how many envelopes `cfes` CFEs make.
constexpr std::size_t envelopeCount(std::size_t cfes) {
  return (cfes + kMaxCfesPerEnvelope - 1) / kMaxCfesPerEnvelope;
}

// reserveIdemisor gives the first of `count` consecutive envelope numbers.
// Without `first`, the numbers follow the last one of the counter file in
// `folder` (the working directory when empty), 1 when there is none, and the
// file then holds the last one reserved; with `first`, they are first, ...,
// and the counter is raised to the last of them when it is lower, so that the
// counter never gives a number again. The file is replaced atomically, under
// an exclusive lock of kIdemisorLockFile held across the read and the write,
// so that tools and threads running at once never get the same number.
// It gives no value, with `why`, when the counter file holds anything but a
// number, when it or the lock cannot be read or written, or when the numbers
// would pass kMaxIdemisor. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::optional<std::uint64_t> reserveIdemisor(std::size_t count,
                                                            std::optional<std::uint64_t> first = std::nullopt,
                                                            std::string_view folder = {}, std::string* why = nullptr);

// One envelope written.
struct XCRYPTO_EXPORT Envelope {
  std::uint64_t idemisor = 0;
  std::size_t cfeCount = 0;
  std::string fileName;  // "Sob_RUC_IDEMISOR.xml", the name DGI's files follow
  std::string text;      // the whole envelope, in the batch's encoding
};

struct XCRYPTO_EXPORT EnvelopeOptions {
  std::string rutReceptor;  // the receiver's RUT; empty: the dgiRut setting (DGI's)
  std::time_t now = 0;      // the envelope's date (Fecha); 0: the clock's now
};

// composeEnvelopes writes the envelopes of the batch, kMaxCfesPerEnvelope
// CFEs each (the last the rest), numbered from `firstIdemisor` on:
//   <?xml version="1.0" encoding="ENCODING"?>
//   <EnvioCFE xmlns="CFE-NAMESPACE" version="1.0"><Caratula version="1.0">
//   RutReceptor, RUCEmisor (the context's RUC), Idemisor, CantCFE, Fecha (the
//   time with the local offset, 2026-12-22T10:15:00-03:00), X509Certificate
//   (the context's certificate)</Caratula>, then each CFE as signed.
// It gives the envelopes, or none with `why` when the batch is not ok, the
// context holds no certificate or RUC, the receiver is not 12 digits, or the
// numbers would pass kMaxIdemisor. Thread-safe; the context is only read.
[[nodiscard]] XCRYPTO_EXPORT std::vector<Envelope> composeEnvelopes(const xCryptoUtils& context, const CfeBatch& batch,
                                                      std::uint64_t firstIdemisor, const EnvelopeOptions& options = {},
                                                      std::string* why = nullptr);

struct XCRYPTO_EXPORT EnvelopeBuild {
  std::vector<Envelope> envelopes;    // empty on failure
  std::vector<std::string> refusals;  // why not, one line each
  bool ok() const { return !envelopes.empty(); }
};

// buildEnvelopes collects the CFEs of the documents, and when none is
// refused reserves their numbers (from `idemisor`, or the counter file of
// `counterFolder`) and composes their envelopes. Nothing is reserved when
// anything is refused. It gives the envelopes, or the refusals. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT EnvelopeBuild buildEnvelopes(const xCryptoUtils& context, const std::vector<SignedDocument>& documents,
                                            std::optional<std::uint64_t> idemisor = std::nullopt,
                                            std::string_view counterFolder = {}, const CollectOptions& collect = {},
                                            const EnvelopeOptions& options = {});

}  // inline namespace v1
}  // namespace xc::formats
