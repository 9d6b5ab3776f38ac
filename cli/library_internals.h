// The library's internal helpers the tool uses besides the library's public
// API (xcrypto.h, xqr.h and the headers installed under <xcrypto/...>). The
// tool includes no other internal header: what it takes from inside the
// library is listed here, each with what it is for. They come with the
// static library the tool links; the shared one does not export them.
#pragma once

#include "base/text.h"
#include "documents/cfe_digest.h"
#include "pki/text_codec.h"
#include "pki/xml_text.h"
#include "signing/soap_signature.h"
#include "xml/canonical.h"

namespace xc::cli {

// File names and arguments trimmed of blanks (and of XML white space);
// charset names, file extensions and addresses compared without regard to
// letter case.
using xc::endsWithNoCase;
using xc::findNoCase;
using xc::lower;
using xc::trim;
using xc::trimSpace;

// The terminal's UTF-8 and the library's Latin-1, both ways, and where a
// UTF-8 text stops having a Latin-1 form (ConvertUTF8 and ConvertLatin1 of
// the public API stop at a zero byte or give an empty text instead).
using xc::pki::firstNonLatin1;
using xc::pki::latin1ToUtf8;
using xc::pki::utf8ToLatin1;

// An XML text's bytes read in the encoding they declare (or, without a
// declaration, UTF-8, else ISO-8859-1), converted once: to UTF-8, or to the
// signer's Latin-1; a text whose bytes do not follow it refused with the
// offset of the first that does not.
using xc::pki::declaresSingleByteEncoding;
using xc::pki::xmlDeclarationOf;
using xc::pki::xmlTextToLatin1;
using xc::pki::xmlTextToUtf8;

// One CFE's digest wherever its identification stands: xGetHash's line
// rule first, else the document read as XML.
using xc::cfeDigest;

// Whether DGI can read a reception body back out of xmlData as a document.
using xc::canonicalXml;

// The payload of a DGI action in the canonical form SignSoap takes it in.
using xc::canonicalSoapPayload;

}  // namespace xc::cli
