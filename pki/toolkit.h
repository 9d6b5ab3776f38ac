// The PKI toolkit: the cryptographic operations the layer is built on, with
// the toolkit's names and calling convention, implemented over OpenSSL 3.
//
// Size query. An operation that fills an output buffer is first called with a
// null output and a length of 0; it then gives the number of bytes needed. A
// second call with a buffer of that length fills it and gives the number of
// bytes written. Outputs are byte buffers, not terminated. A result of 0 or
// less is a failure (a negative result is minus an error code, see
// PKI_ErrorLookup); an operation that gives a status gives 0 on success.
//
// Key text. A key is handed out as text and taken back unread by the caller:
// a private key is the Base64 of its DER PrivateKeyInfo, a public key the
// Base64 of its DER SubjectPublicKeyInfo, each on one line. Private key text
// is a secret; keep it in a SecretText. RsaKey is the decoded form, for
// callers that use one key many times.
//
// Files are certificates (PEM or DER), PKCS#12 files and key files (PEM or
// DER). No operation shows a message; the last failure's text is kept for
// PKI_LastError, one text for each thread (as OpenSSL keeps its error queue).
// Every result is to be examined: the declarations are [[nodiscard]].
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "owned.h"
#include "secure.h"

namespace xc::pki {

// Error codes, given negated as results.
enum ErrorCode : long {
  kErrOpenFile = 1,     // cannot open or read the input file
  kErrFormat = 2,       // the data is not of the expected format
  kErrPassword = 3,     // wrong password, or a damaged PKCS#12 or key file
  kErrShortBuffer = 4,  // the output buffer is too short
  kErrParameter = 5,    // an invalid parameter
  kErrKeyType = 6,      // the key is not an RSA key
  kErrCrypto = 7,       // a cryptographic operation failed
  kErrWriteFile = 8,    // cannot write the output file
  kErrNoData = 9,       // the input holds nothing to work on
};

// Options.
inline constexpr long kSerialDecimal = 0x8000;     // X509_CertSerialNumber: decimal digits
inline constexpr long kQueryLatin1 = 0x400000;     // X509_QueryCert: Latin-1 text (else UTF-8)
inline constexpr long kQueryRfc4514 = 0x1000;      // X509_QueryCert: names in RFC 4514 form
inline constexpr long kEncodeSignatureSha1 = 0x20; // RSA_EncodeMsg: EMSA-PKCS1-v1_5 with SHA-1
inline constexpr long kEncodeEncryption = 0;       // RSA_EncodeMsg: EME-PKCS1-v1_5
inline constexpr long kEncrypt = -1;               // CIPHER_Bytes: encrypt (any other: decrypt)

// decpki binds the toolkit: it loads OpenSSL's default provider and, where it
// is installed, the legacy provider (for PKCS#12 files protected with the
// older algorithms). Calling it again does nothing. Every operation below
// binds the toolkit itself when it has not been bound yet.
void bind();

// --- Certificates -----------------------------------------------------------

// X509_ReadStringFromFile gives the certificate in `certfile` as Base64 of its
// DER form on one line (size query). Failure: a negative code.
[[nodiscard]] long X509_ReadStringFromFile(char* output, long outlen, const char* certfile, long options);

// X509_CertSerialNumber gives the certificate's serial number, in decimal
// digits with option kSerialDecimal, else in hex (size query).
[[nodiscard]] long X509_CertSerialNumber(const char* certfile, char* output, long outlen, long options);

// X509_QueryCert gives one value of the certificate (size query): "issuerName"
// and "subjectName" in RFC 4514 form, "notBefore" and "notAfter" as ISO
// timestamps (2013-05-20T15:18:58Z). With kQueryLatin1 names come in Latin-1
// (characters outside it become "?"), otherwise in UTF-8.
[[nodiscard]] long X509_QueryCert(char* output, long outlen, const char* certfile, const char* query, long options);

// Certificate is a certificate file read once, for callers that need several
// of its values: each gives what the operation of the same purpose above
// gives for the file, without reading it again. It is read only once made,
// so one Certificate may serve any number of threads.
class Certificate {
 public:
  // fromFile reads a PEM or DER certificate file. No value when the file
  // cannot be read or holds no certificate; `err`, when given, then receives
  // the error code (kErrOpenFile, kErrFormat, kErrParameter), and
  // PKI_LastError the text.
  static std::optional<Certificate> fromFile(const char* certfile, long* err = nullptr);

  Certificate(Certificate&&) noexcept;
  Certificate& operator=(Certificate&&) noexcept;
  ~Certificate();

  // base64 gives the Base64 of the DER form on one line, as
  // X509_ReadStringFromFile; an empty text when it cannot be encoded.
  std::string base64() const;
  // serialNumber gives the serial number as X509_CertSerialNumber with
  // `options`; an empty text on failure.
  std::string serialNumber(long options) const;
  // query gives the value that X509_QueryCert gives for `what` and
  // `options`; an empty text when it has none (an unknown query too).
  std::string query(std::string_view what, long options) const;
  // publicKeyText gives the public key text of its RSA key, as
  // RSA_GetPublicKeyFromCert; an empty text for a key that is not RSA.
  std::string publicKeyText() const;

 private:
  explicit Certificate(X509* cert);
  Owned<X509> cert_;
};

// X509_GetCertFromPFX writes the DER certificate of the key in the PKCS#12
// file to `outfile`. It gives the number of bytes written (above 0), or a
// negative code.
[[nodiscard]] long X509_GetCertFromPFX(const char* outfile, const char* pfxfile, const char* password, long options);

// PEM_FileFromBinFile writes `binfile` as a PEM file with the given label and
// Base64 lines of `linelen` characters (64 when 0). It gives 0, or a nonzero
// code on failure.
[[nodiscard]] long PEM_FileFromBinFile(const char* outfile, const char* binfile, const char* label, long linelen);

// --- RSA keys ---------------------------------------------------------------

// RSA_ReadPrivateKeyFromPFX gives the private key text of the RSA key in the
// PKCS#12 file (size query). A wrong password, a damaged file or a key that is
// not RSA give a negative code.
[[nodiscard]] long RSA_ReadPrivateKeyFromPFX(char* output, long outlen, const char* pfxfile, const char* password,
                                             long options);

// RSA_GetPublicKeyFromCert gives the public key text of the certificate's RSA
// key (size query); a key that is not RSA gives -kErrKeyType.
[[nodiscard]] long RSA_GetPublicKeyFromCert(char* output, long outlen, const char* certfile, long options);

// RSA_ReadEncPrivateKey gives the private key text of an encrypted PKCS#8 key
// file opened with `password` (size query).
[[nodiscard]] long RSA_ReadEncPrivateKey(char* output, long outlen, const char* keyfile, const char* password,
                                         long options);

// RSA_ReadPrivateKeyInfo gives the private key text of an unencrypted key file
// (size query).
[[nodiscard]] long RSA_ReadPrivateKeyInfo(char* output, long outlen, const char* keyfile, long options);

// RSA_ReadPublicKey gives the public key text of a public key file (size query).
[[nodiscard]] long RSA_ReadPublicKey(char* output, long outlen, const char* keyfile, long options);

// RSA_KeyBytes gives the modulus length in bytes of a public or private key
// text, or a negative code.
[[nodiscard]] long RSA_KeyBytes(const char* keytext);

// RSA_ToXMLString gives the XML-DSig RSAKeyValue element of a key text
// (Modulus and Exponent in Base64), size query.
[[nodiscard]] long RSA_ToXMLString(char* output, long outlen, const char* keytext, long options);

// RSA_EncodeMsg encodes `message` into `block` of `blocklen` bytes (the key's
// modulus length): with kEncodeSignatureSha1 the EMSA-PKCS1-v1_5 block of the
// message's SHA-1 digest, with kEncodeEncryption the EME-PKCS1-v1_5 block of
// the message itself (random nonzero padding). It gives 0, or a negative code.
[[nodiscard]] long RSA_EncodeMsg(unsigned char* block, long blocklen, const unsigned char* message, long msglen,
                                 long options);

// RSA_RawPrivate applies the raw RSA private-key operation to `block` in
// place; RSA_RawPublic the public-key operation. `blocklen` is the modulus
// length. They give 0, or a negative code.
[[nodiscard]] long RSA_RawPrivate(unsigned char* block, long blocklen, const char* keytext, long options);
[[nodiscard]] long RSA_RawPublic(unsigned char* block, long blocklen, const char* keytext, long options);

// RsaKey is a key text decoded once, for many operations with one key. Its
// storage is wiped by OpenSSL when it is released. One RsaKey may serve any
// number of threads at once: the decoded key is only read, and every
// operation sets up an OpenSSL operation context of its own. Private-key
// operations each take a copy of the key that no other operation uses
// meanwhile (kept for the next one), so that threads signing with one key do
// not queue on the key's own blinding state in OpenSSL; signDigest keeps one
// for each thread that signs, with its operation context made ready once, so
// that a signature takes no lock and fetches nothing. Those copies are
// released with the key, or when their thread ends.
class RsaKey {
 public:
  // fromText decodes a public or private RSA key text; no value when the text
  // is not such a key.
  static std::optional<RsaKey> fromText(std::string_view keytext);
  // fromPfx decodes the RSA private key of a PKCS#12 file opened with
  // `password`, the key that RSA_ReadPrivateKeyFromPFX gives as text, with no
  // key text in between. No value for a missing or damaged file, a wrong
  // password, a file without a key or a key that is not RSA; `err`, when
  // given, then receives the error code, and PKI_LastError the text.
  static std::optional<RsaKey> fromPfx(const char* pfxfile, const char* password, long* err = nullptr);

  RsaKey(RsaKey&&) noexcept;
  RsaKey& operator=(RsaKey&&) noexcept;
  ~RsaKey();

  // bytes gives the modulus length in bytes.
  [[nodiscard]] long bytes() const;
  // isPrivate tells whether the key holds the private part.
  bool isPrivate() const { return private_; }

  // rawPrivate and rawPublic work as RSA_RawPrivate and RSA_RawPublic.
  [[nodiscard]] long rawPrivate(unsigned char* block, long blocklen) const;
  [[nodiscard]] long rawPublic(unsigned char* block, long blocklen) const;

  // signDigest writes to `signature` (siglen bytes, the modulus length) the
  // RSASSA-PKCS1-v1_5 signature of a message whose digest by `md` is
  // `digest` (digestlen bytes, md's length): the EMSA-PKCS1-v1_5 block of
  // md's DigestInfo, under the private key. For SHA-1 it is the block that
  // RSA_EncodeMsg with kEncodeSignatureSha1 makes, after rawPrivate. It gives
  // 0, or a negative code (a public key, lengths that do not fit).
  [[nodiscard]] long signDigest(const EVP_MD* md, const unsigned char* digest, long digestlen, unsigned char* signature,
                                long siglen) const;

 private:
  RsaKey(EVP_PKEY* key, bool isPrivate);
  struct Copies;
  Owned<EVP_PKEY> key_;  // read only once made
  std::unique_ptr<Copies> copies_;       // spare copies of key_ for private-key operations, and each thread's signer
  bool private_ = false;
};

// --- Digests and ciphers ----------------------------------------------------

// HASH_Bytes writes the 20-byte SHA-1 digest of `message` to `output`
// (outlen at least 20). It gives 20, or a negative code.
[[nodiscard]] long HASH_Bytes(unsigned char* output, long outlen, const void* message, long msglen, long options);

// CIPHER_Bytes encrypts (encrypt = kEncrypt) or decrypts `length` bytes with
// Triple DES in CBC mode ("tdea-cbc-pkcs5"), a 24-byte key and an 8-byte IV.
// The output is as long as the input, which the caller pads to a multiple of
// 8. It gives 0, or a negative code.
[[nodiscard]] long CIPHER_Bytes(long encrypt, unsigned char* output, const unsigned char* input, long length,
                                const unsigned char* key, const unsigned char* iv, const char* algorithm,
                                long options);

// --- Conversions ------------------------------------------------------------

// CNV_B64StrFromBytes gives the Base64 of `count` bytes (RFC 4648, padded, one
// line), size query.
[[nodiscard]] long CNV_B64StrFromBytes(char* output, long outlen, const unsigned char* input, long count);

// CNV_BytesFromB64Str decodes Base64 text (line breaks and blanks skipped),
// size query; a text that is not Base64 gives -kErrFormat.
[[nodiscard]] long CNV_BytesFromB64Str(unsigned char* output, long outlen, const char* text);

// CNV_HexStrFromBytes gives two upper-case hex digits a byte, size query.
[[nodiscard]] long CNV_HexStrFromBytes(char* output, long outlen, const unsigned char* input, long count);

// CNV_BytesFromHexStr decodes hex text into at most `outlen` bytes and gives
// the byte count; text that is not hex gives -kErrFormat.
[[nodiscard]] long CNV_BytesFromHexStr(unsigned char* output, long outlen, const char* text);

// CNV_UTF8BytesFromLatin1 gives the UTF-8 form of Latin-1 text, which ends at
// its first zero byte (size query). Empty text gives 0.
[[nodiscard]] long CNV_UTF8BytesFromLatin1(unsigned char* output, long outlen, const char* text);

// CNV_Latin1FromUTF8Bytes gives the Latin-1 form of `count` UTF-8 bytes
// (size query); characters outside Latin-1 and bytes that are not UTF-8 become
// "?".
[[nodiscard]] long CNV_Latin1FromUTF8Bytes(char* output, long outlen, const unsigned char* input, long count);

// --- Errors -----------------------------------------------------------------

// PKI_LastError gives the text of the calling thread's last failure, cut to
// `outlen` bytes, and its length (0 when the thread had none). A size query
// gives the whole length.
[[nodiscard]] long PKI_LastError(char* output, long outlen);

// PKI_ErrorLookup gives the text of an error code, cut to `outlen` bytes, and
// its length; 0 for an unknown code.
[[nodiscard]] long PKI_ErrorLookup(char* output, long outlen, long code);

}  // namespace xc::pki
