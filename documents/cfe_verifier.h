// Verifying the CFEs of many documents with the same options (internal): the
// signers' files read and the CA file loaded once, each distinct KeyInfo
// certificate decoded once, and each document verified from the tree its
// caller has already read, for the envelope's checks of each CFE
// (formats/envelope.cpp), which read every CFE anyway.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents/verify.h"
#include "xml/owned.h"

namespace xc::detail {

// CfeVerifier gives verifyCfes's verdicts (documents/verify.h) on the CFEs of
// one document after another. One object belongs to one thread at a time;
// objects of several threads are independent.
class CfeVerifier {
 public:
  // It reads options.signerCertificates (and options.caFile) now, once; the
  // certificates `signerDer` (DER, each exactly one certificate) stand beside
  // them as signers, without a file. A DER text that is no certificate is
  // skipped and named in the notes ("a signer's certificate given cannot be
  // read"), as a file that cannot be read is. The time of checking is
  // options.now, or the clock's when the object is made. Throws only
  // std::bad_alloc.
  CfeVerifier(const VerifyOptions& options, const std::vector<std::string_view>& signerDer = {});
  ~CfeVerifier();
  CfeVerifier(const CfeVerifier&) = delete;
  CfeVerifier& operator=(const CfeVerifier&) = delete;

  // verify gives the verdict on every CFE of `doc`, read by xml::read (or
  // the formats' reader of outside documents over it), exactly as verifyCfes
  // gives them for the text of that document; `errorText` receives what
  // verifyCfes's would (the signer files' notes included). A document's
  // Caratula certificate counts for that document alone. The tree is only
  // read. Never throws: out of memory it gives no verdict and says so.
  std::vector<CfeCheck> verify(xmlDoc* doc, std::string* errorText = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// readForVerifying reads a document as verifyCfes reads it (xml/reader.h's
// bounds, no DTD, no network): the tree, or null with `error` saying why in
// verifyCfes's words ("not well-formed XML (line 3: ...)"). For a caller
// that looks at the tree before verifying it (formats/verify_document.cpp
// tells the document's kind by its root), as a compact tree (xml/reader.h's
// ReadOptions::compact: only read, on this thread); `namespacesWellFormed`, when not
// null, receives whether every prefix was declared (a document read anyway).
// Never throws but std::bad_alloc. Thread-safe.
Owned<xmlDoc> readForVerifying(std::string_view document, std::string& error, bool* namespacesWellFormed = nullptr);

}  // namespace xc::detail
