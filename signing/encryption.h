// Encryption of the complementary fiscal data of DGI's certification-test
// documents, as an XML Encryption block for DGI's test certificate: a step
// of the xcrypto edition's signing (cfe_signature.h), and a call of its own.
#pragma once

#include <string>
#include <string_view>

#include "../xcrypto_export.h"

namespace xc {

// xtriple replaces the first "Compl_Fiscal_Data" element of the document by an
// "EncryptedData" element: the element, padded with blanks to a multiple of 8
// bytes, under Triple-DES-CBC with a fresh key and IV, which travel wrapped
// with RSAES-PKCS1-v1_5 for the public key of "dgiprueba.pem" in the working
// directory. Every element of the block is written with an explicit end tag
// (the form canonical XML gives it), so a signature taken over the text
// verifies. It gives the document unchanged when it holds no such element,
// the certificate is missing or unreadable, or any encryption step fails
// (an empty text when not even that copy can be made): a result equal to the
// input is how a caller tells that nothing was encrypted. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::string xtriple(std::string_view document);

}  // namespace xc
