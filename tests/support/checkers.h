// Independent checks of signed output: xmlsec1, and a direct RSA-SHA1 check
// with OpenSSL for texts that xmlsec1 cannot judge.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xctest {

// elementsOf gives every element text named `name` of the document, in order.
std::vector<std::string> elementsOf(std::string_view document, std::string_view name);

// xmlsecVerify writes `xml` to a file in the working directory and runs
// `xmlsec1 --verify ARGS FILE`. It gives true when xmlsec1 says OK; `log`
// receives what it printed.
bool xmlsecVerify(const std::string& xml, const std::string& args, std::string* log = nullptr);

// signatureVerifies checks the first Signature of a signed element text:
// its SignatureValue is the RSA signature of its SignedInfo bytes with the
// digest `digest` (an OpenSSL name: "SHA1", "SHA256") under the
// certificate's public key.
bool signatureVerifies(std::string_view signedElement, const std::string& certPem, const char* digest = "SHA1");

// withoutSignature gives the element text without its Signature element.
std::string withoutSignature(std::string_view signedElement);

// sha1Base64 gives the Base64 SHA-1 digest of the bytes; digestBase64 the
// Base64 digest by an OpenSSL name ("SHA256"), or an empty text.
std::string sha1Base64(std::string_view bytes);
std::string digestBase64(std::string_view bytes, const char* digest);

// OpenedData is an EncryptedData block undone as DGI undoes it.
struct OpenedData {
  std::string transport;  // the unwrapped key-transport block (IV, then key)
  std::string plain;      // the decrypted ciphertext
};

// openEncryptedData undoes the first EncryptedData block of `text` with the
// openssl tool: RSA with DGI's private key `keyPem`, then Triple DES. Its
// files go to `folder`. A part that cannot be undone stays empty.
OpenedData openEncryptedData(std::string_view text, const std::string& keyPem, const std::string& folder);

// sampleCfe gives a CFE element in Latin-1 of the given number, with an
// optional extra element inside its identification: not of DGI's schema (no
// CAEData, no TmstFirma), its totals right by DGI's content rules.
std::string sampleCfe(int number, const std::string& extra = "", const std::string& startTag = "<CFE version=\"1.0\">");

}  // namespace xctest
