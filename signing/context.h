// The crypto context: the signing material of one company (certificate,
// private key, issuer name and serial, tax number, end of validity), and the
// procedures that open, reuse and end it.
//
// Two ways to hold one. The process-wide context _xCryptoPub, opened by
// xCrypCreate and used by the procedures without a context argument, is the
// desktop application's: one company, the process's edition. A service that
// signs for many companies opens contexts as objects with xCrypOpen, as many
// as it likes, and passes one to the forms that take a context (xCryptoSign,
// xcall and the queries); each keeps the edition it was opened with.
//
// Threads. Any number of threads may sign, make SOAP envelopes and call DGI at
// once, with one context or several: those calls only read a context. What a
// context signs with (Credentials: the certificate's values and the decoded
// private key) is read once when it opens and never changes afterwards; the
// one piece of state SignXML writes, includebase64cert, is an atomic flag
// that nothing reads, as the certificate is always included. A context must
// not be destroyed, nor FindCertificate called on it, while a call uses it.
// The process-wide context is opened, replaced and closed under a lock, and a
// call that took it keeps it alive until it returns.
//
// Messages for the user go to the message box (platform/message.h) in the
// layer's Latin-1 text, on the thread of the call.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "../xcrypto_export.h"
#include "edition.h"
#include "../platform/environment.h"

namespace xc::pki {
class RsaKey;  // the decoded key (the toolkit's, kept out of the public headers)
}  // namespace xc::pki

namespace xc {

inline namespace v1 XCRYPTO_GENERATION(v1) {
struct SignatureAlgorithm;  // signing/signature_algorithm.h
struct DgiAction;           // signing/dgi_actions.h

// Credentials is what a crypto context signs with, read from a certificate
// file and its PKCS#12 key file once, when the context opens: each file is
// read once and the key file decrypted once. A context holds it as a
// std::shared_ptr<const Credentials>, so that it never changes once made and
// any number of threads may read it at once. Neither the key file's password
// nor the private key as text is kept: only the decoded key, which OpenSSL
// wipes when it is released.
struct XCRYPTO_EXPORT Credentials {
  Credentials();
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  std::string issuername;       // issuer's distinguished name in UTF-8
  std::string issuerserial;     // certificate's serial number in decimal digits
  std::string x509certificate;  // Base64 of the DER certificate, one line
  std::string publickey;        // certificate's public key text
  std::string privkfile;        // the PKCS#12 file that holds the private key
  std::string _rut;             // "RUC" and the 12 characters after it, or "RUC"
  std::string _base;            // certificate path, lower-cased, without ".pem"
  std::string _notafter;        // end of validity, an ISO timestamp
  std::unique_ptr<const pki::RsaKey> key;  // the private key, decoded once; null: none
};

}  // inline namespace v1

class XCRYPTO_EXPORT xCryptoUtils {
 public:
  // An empty context: no credentials until FindCertificate succeeds.
  xCryptoUtils();
  // A context that signs with `credentials` (null: none), by `edition`, or
  // when none is given by the process's edition at the time of each call.
  explicit xCryptoUtils(std::shared_ptr<const Credentials> credentials, std::optional<Edition> edition = std::nullopt);
  // The same, held to `environment` (null: the default environment at the
  // time of each call, as for the process-wide context).
  xCryptoUtils(std::shared_ptr<const Credentials> credentials, std::optional<Edition> edition,
               platform::EnvironmentPtr environment);
  ~xCryptoUtils();
  xCryptoUtils(const xCryptoUtils&) = delete;
  xCryptoUtils& operator=(const xCryptoUtils&) = delete;

  // The context's values, each an empty text while it holds no credentials.
  const std::string& errmsg() const;           // declared; no operation sets it: always empty
  bool includebase64cert() const;              // set by SignXML when its caller asks for the certificate;
                                               // no signing reads it: the certificate is always included
  const std::string& issuername() const;       // issuer's distinguished name in UTF-8
  const std::string& issuerserial() const;     // certificate's serial number in decimal digits
  const std::string& x509certificate() const;  // Base64 of the DER certificate, one line
  const std::string& publickey() const;        // certificate's public key text
  const std::string& privkfile() const;        // the PKCS#12 file that holds the private key
  const std::string& _rut() const;             // "RUC" and the 12 characters after it, or "RUC"
  const std::string& _base() const;            // certificate path, lower-cased, without ".pem"
  const std::string& _notafter() const;        // end of validity, an ISO timestamp

  // credentials gives what the context signs with, or null before
  // FindCertificate succeeded.
  const std::shared_ptr<const Credentials>& credentials() const;

  // FindCertificate reads the context's credentials from a certificate file
  // (PEM, with its PKCS#12 key file beside it) and a password, and gives the
  // tax number (_rut). It gives an empty text on failure, after the message
  // of the failing step (in the message box of the context's environment,
  // whose clock judges the validity): an unreadable certificate, a
  // certificate not yet valid or expired, a missing key file, a wrong
  // password or an unreadable key; the context then keeps what it held. The file is opened as named
  // (letter case kept); `_base` and the empty-password rule use the
  // lower-cased name.
  [[nodiscard]] std::string FindCertificate(std::string_view file, std::string_view password);

  // SignXML cleans the document (by the edition's table), converts it to
  // UTF-8 and signs every element named `tag` with an enveloped signature.
  // The elements signed never overlap: a start tag inside an element already
  // taken belongs to that element. It gives the signed document in UTF-8, at
  // most the converted document and one signature per element long. It gives
  // an empty text when the document holds no complete element of that name,
  // when an element cannot be signed (as SignTag2 says) or when a toolkit
  // step fails; lastSigningError then says why.
  [[nodiscard]] std::string SignXML(std::string document, std::string_view tag, int includecert);

  // SignXMLCanonical is SignXML, except that each element, once cleaned,
  // converted and given its fixed start tag (and its test encryption), is put
  // in canonical XML form before it is digested: what every XML-signature
  // verifier digests. An element already in that form is signed byte for
  // byte as SignXML signs it (one written in the plain form the composer
  // writes is recognised by one pass over its bytes and not read as XML at
  // all; the others are read and rewritten once). It also gives an empty text when an element
  // is not namespace-well-formed XML on its own (lastSigningError names the
  // line and why).
  [[nodiscard]] std::string SignXMLCanonical(std::string document, std::string_view tag, int includecert);

  // SignTag2 gives the element text (which must begin with its start tag)
  // with the fixed start tag and its Signature as last child. The text is
  // digested as given: no cleaning, no conversion. It gives an empty text when
  // the text holds no end tag of `tag` after its start tag (none is left after
  // the test encryption either), when the context holds no usable private key
  // or when a toolkit step (digest, encoding, private-key operation) fails;
  // lastSigningError then says why.
  [[nodiscard]] std::string SignTag2(std::string_view element, std::string_view tag);

  // SignSoap wraps the payload in the operation element of the action, signs
  // the SOAP body under WS-Security (by the signatureAlgorithm setting:
  // signing/signature_algorithm.h) and gives the whole envelope. The payload
  // of an escaped action (sobre, reporte, estado) is escaped whole as text:
  // every "&" as "&amp;", then every ">" as "&gt;" and every "<" as "&lt;",
  // so that the document DGI reads out of xmlData is the payload byte for
  // byte (its own "&amp;" stays "&amp;"). Each carriage return of the payload
  // is written as "&#xD;", the form in which canonical XML writes it (a
  // verifier reads a bare one as a line feed).
  // It gives an empty text when the action name selects no action, when the
  // payload of an escaped action is not valid UTF-8 or holds a character
  // outside Latin-1 (its Latin-1 form would no longer be what was digested),
  // when the body would not be in canonical XML form, which is what a
  // verifier digests (an escaped payload holding a control character that
  // XML does not allow; a query payload that is not well-formed or not
  // canonical, "<dgi:Serie >" say: canonicalSoapPayload in
  // signing/soap_signature.h rewrites one), when the context holds no usable
  // private key, when a toolkit step fails or when the signatureAlgorithm
  // setting names no algorithm; lastSigningError then says why, with the
  // payload's byte.
  [[nodiscard]] std::string SignSoap(std::string_view payload, std::string_view action);
  // SignSoap with the row of the action table (signing/dgi_actions.h) that
  // the action name selects: the same envelope, without looking the row up.
  [[nodiscard]] std::string SignSoap(std::string_view payload, const DgiAction& action);

  // signingKey gives the decoded private key, or null when the context holds
  // none.
  const pki::RsaKey* signingKey() const { return credentials_ ? credentials_->key.get() : nullptr; }

  // editionTraits gives the edition by which the context signs and calls
  // DGI: the one fixed for it (xCrypOpen, setEdition), or else the process's
  // edition at the time of the call, as for the process-wide context.
  const EditionTraits& editionTraits() const;
  // setEdition fixes the context's edition.
  void setEdition(Edition edition);

  // environment gives the environment the context signs and calls DGI with:
  // the one it was opened with (xCrypOpen), or else the default environment
  // at the time of the call, as for the process-wide context. Its settings
  // (namespaces, signature algorithm, transport), password rule, bridges,
  // clock and message sinks are the context's. Never null; thread-safe.
  platform::EnvironmentPtr environment() const;

  // expired tells whether the current ISO timestamp, by the clock of the
  // context's environment, is not before _notafter (a context without a
  // validity end counts as expired). It shows nothing.
  bool expired() const;

 private:
  // appendSignedElement appends the signed form of `element` to `out`, by
  // `algorithm`; false (with the reason recorded) when it cannot be signed,
  // `out` then undefined.
  XCRYPTO_LOCAL bool appendSignedElement(std::string& out, std::string_view element, std::string_view tag,
                                         std::string_view cfeNamespace, const SignatureAlgorithm& algorithm, bool canonical = false);
  // signatureValue gives the Base64 RSA signature of `signedInfo` with the
  // algorithm's digest, or an empty text (with the reason recorded).
  XCRYPTO_LOCAL std::string signatureValue(std::string_view signedInfo, const SignatureAlgorithm& algorithm) const;
  // signXml and signSoap are SignXML and SignSoap without their guard
  // against exceptions.
  XCRYPTO_LOCAL std::string signXml(std::string document, std::string_view tag, int includecert, bool canonical = false);
  XCRYPTO_LOCAL std::string signSoap(std::string_view payload, const DgiAction& row);

  std::shared_ptr<const Credentials> credentials_;  // null until FindCertificate succeeds
  std::atomic<bool> includebase64cert_ = false;
  std::atomic<int> edition_ = -1;  // the fixed Edition, or -1: the process's
  const platform::EnvironmentPtr environment_;  // null: the default at each call
};

// processContext gives the process-wide crypto context, or null when none is
// open. The reference keeps it alive for the caller, also when another thread
// closes or replaces it meanwhile. Thread-safe: the layer opens, replaces and
// closes the context under a lock. The reference given is const, so that
// assigning to it (as to _xCryptoPub below) does not compile.
XCRYPTO_EXPORT const std::shared_ptr<xCryptoUtils> processContext();

// replaceProcessContext makes `next` (null: none) the process-wide context;
// the earlier one is released once its last caller is done with it.
// Thread-safe. The layer's tools and tests use it; the shared library does
// not export it (xCrypCreate and xBye open and close the context).
void replaceProcessContext(std::shared_ptr<xCryptoUtils> next);

// _xCryptoPub, the process-wide crypto context as the desktop application
// names it ("xc::_xCryptoPub->SignSoap(...)", "if (xc::_xCryptoPub)"): the
// value of processContext, not a variable of the library, so that reading it
// is always the guarded read and the shared library exports no writable data.
// It cannot be assigned (that does not compile): xCrypCreate and xBye open
// and close the context.
#define _xCryptoPub processContext()

// xCrypCreate opens the crypto context from a certificate file and a password,
// or keeps the open one when it was opened from the same base name (compared
// without regard to letter case and surrounding blanks; nothing is read and
// the password is not looked at then). It gives the certificate text (Base64
// of the DER certificate), or an empty text when no context could be opened;
// no context exists afterwards in that case.
[[nodiscard]] XCRYPTO_EXPORT std::string xCrypCreate(std::string_view file, std::string_view password);

// xCrypOpen opens a crypto context as an object of the caller's, from a
// certificate file and a password (both trimmed, as xCrypCreate takes them),
// whatever the process-wide context holds. The first form's context signs
// and calls DGI with the default environment at the time of each call, by
// `edition`, or when none is given by the process's edition at the time of
// opening. The second form's context keeps `environment` (not null; null
// fails, saying so in lastSigningError) and signs, calls DGI (the libcurl
// bridge's time-outs and CA bundle among its settings), applies the password
// rule, judges its validity by the clock and shows its messages with it
// alone, by `edition`, or when none is given by the environment's edition. It gives the context, or null after the message of the failing
// step, the same as xCrypCreate's: an unreadable certificate, a certificate
// not yet valid or expired, a missing key file, a wrong password or an
// unreadable key.
[[nodiscard]] XCRYPTO_EXPORT std::unique_ptr<xCryptoUtils> xCrypOpen(std::string_view file, std::string_view password,
                                        std::optional<Edition> edition = std::nullopt);
[[nodiscard]] XCRYPTO_EXPORT std::unique_ptr<xCryptoUtils> xCrypOpen(const platform::EnvironmentPtr& environment,
                                                                     std::string_view file, std::string_view password,
                                                                     std::optional<Edition> edition = std::nullopt);

// xCrypClose ends the process-wide crypto context if there is one. It gives 0.
XCRYPTO_EXPORT int xCrypClose();

// xBye releases the layer's process-wide values, of which the crypto context
// is the one: it is xCrypClose under the name the application calls at
// shutdown. It gives 0.
XCRYPTO_EXPORT int xBye();

// xmakecert writes the certificate of the PKCS#12 file `name` (".pfx" added
// when missing) as a DER file (".cer") and a PEM file (".pem") beside it. It
// gives -1 when the PKCS#12 file is missing, the extraction's result (0 or
// less) when the certificate cannot be taken out (a wrong password, a damaged
// file), otherwise the PEM writer's status (0 on success); -1 also when the
// call cannot complete for want of memory.
[[nodiscard]] XCRYPTO_EXPORT int xmakecert(std::string_view name, std::string_view password);

// GetRSAKeyValueFromCert gives the XML-DSig RSAKeyValue element of the
// certificate's public key, or an empty text after the message
// "Cannot read certificate file '...'".
[[nodiscard]] XCRYPTO_EXPORT std::string GetRSAKeyValueFromCert(std::string_view file);

// --- Shared by the signing procedures -------------------------------------------

// warnAndCloseProcessContextIfExpired tells whether the process-wide
// context's validity end is not after the current ISO timestamp. If so it
// shows the message box "Este Certificado caducó en " with the end of
// validity and closes the process-wide context (unless another thread
// replaced it meanwhile). False, showing nothing, when no context is open.
XCRYPTO_EXPORT bool warnAndCloseProcessContextIfExpired();

// The same for `context`, the process-wide context as the caller read it
// once (processContext): when it has expired, it is closed unless another
// thread replaced it meanwhile. False when `context` is null.
XCRYPTO_EXPORT bool warnAndCloseProcessContextIfExpired(const std::shared_ptr<xCryptoUtils>& context);

// refusedAsExpired tells whether `context` has expired; if so it shows "Este
// Certificado caducó en " with the end of validity in the message box of the
// context's environment. The context stays as it
// is: its owner decides when it ends.
XCRYPTO_EXPORT bool refusedAsExpired(const xCryptoUtils& context);

// --- Why a signing call failed ------------------------------------------------

// lastSigningError gives why the calling thread's last call of xCryptoSign,
// SignXML, SignTag2 or SignSoap gave an empty text: a short English text
// that names the failed step, followed for a toolkit step by the toolkit's
// own text (as pkiGetLastError gives it). It gives an empty text when that
// call succeeded. One text for each thread, like the toolkit's.
XCRYPTO_EXPORT std::string lastSigningError();

// setSigningError and toolkitStepFailed are the signing code's own: the
// shared library does not export them.
// setSigningError records the reason of a failing signing call (an empty
// text clears it). It never throws; it gives false, for the caller to return.
bool setSigningError(std::string_view reason) noexcept;
// toolkitStepFailed records that the toolkit operation `step` failed, with
// the toolkit's text. It gives false.
bool toolkitStepFailed(std::string_view step) noexcept;

}  // namespace xc
