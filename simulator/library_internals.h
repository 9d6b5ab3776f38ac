// The library's internal helpers the local DGI service uses besides the
// library's public API (xcrypto.h and the headers installed under
// <xcrypto/...>). The service includes no other internal header: it reads
// its requests as the library reads every text, sets libxmlsec1 up once as
// the library does, and reads DGI's dates as the library's verifier reads
// them; what it takes from inside the library is listed here.
#pragma once

#include "base/date_time.h"
#include "base/text.h"
#include "documents/cfe_verifier.h"
#include "xml/reader.h"
#include "xml/xmlsec.h"

namespace dgi {

// XML white space trimmed; header values compared without regard to case.
using xc::lower;
using xc::trimSpace;

// DGI's dateTime texts read, and certificate times written as ISO timestamps.
using xc::isoTimestamp;
using xc::parseDateTime;

// Requests read with the library's one set of parser options; libxmlsec1
// (OpenSSL) initialised once for the process.
namespace xml = xc::xml;

// An envelope's CFEs verified from the tree the service read, as
// xc::verifyCfes verifies the envelope's text: the envelope is read once.
using xc::detail::CfeVerifier;

}  // namespace dgi
