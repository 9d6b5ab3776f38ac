// DGI's signed documents read from a tree already parsed (internal), for
// verifyDocument (verify_document.cpp), which reads a document once to tell
// its kind and then judges it from the same tree.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>

#include "formats/answers.h"
#include "formats/cae.h"

namespace xc::formats::detail {

// dgiAnswerOf gives readDgiAnswer's record of the answer element `answer`
// (ACKSobre, ACKCFE, ACKRepDiario or Respuestas, by local name) of a document
// read as outside documents are (xml_support.h), its signature checked as
// readDgiAnswer checks it; any other element, or null, gives a record whose
// error says so. The tree is only read. Never throws. Thread-safe.
DgiAnswer dgiAnswerOf(const xmlNode* answer, const AnswerOptions& options);

// caeOf gives readCae's CAE of a document read as outside documents are, or
// no value with `why` (when not null) saying why, in readCae's words. The
// tree is only read. Never throws. Thread-safe.
std::optional<Cae> caeOf(const xmlDoc* doc, std::string* why);

}  // namespace xc::formats::detail
