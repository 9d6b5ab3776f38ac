// Handing signed CFEs to the outbox: each CFE of each document is checked
// for its signature with its issuer's certificate, RUCEmisor the
// certificate's RUC, DGI's schema when a schema folder is set and DGI's
// content rules (rules/rules.h; the CAE and the referenced CFEs left to
// DGI), its
// fields and the amounts its daily report sums are read, and it is kept,
// queued, in the store. A CFE whose type, series and number the store
// already holds is refused, unless its bytes are the same (nothing is done).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats/envelope.h"
#include "outbox/issuers.h"
#include "outbox/store.h"

namespace xc::outbox {

// describeCfe reads a checked CFE's fields (type, series, number, FchEmis,
// CdgDGISucur, TpoMoneda, TpoCambio, TmstFirma, IndPagCta3ros, its
// signature's DigestValue) and every amount of its Totales, outside its
// Signature; `encoding` is its document's. No value, with `why`, when the CFE does not parse or its type
// or number is no whole number. Thread-safe.
std::optional<NewCfe> describeCfe(std::string_view ruc, const formats::SignedCfe& cfe, std::string_view encoding,
                                  std::string* why);

// One line of what became of a CFE (or of a document that gave none).
struct IntakeLine {
  std::string source;  // the file, and "CFE k" within it
  std::string cfe;     // "TYPE SERIE NRO", or empty when it could not be read
  enum class Kind { kAdded, kAlreadyHeld, kRefused } kind = Kind::kRefused;
  std::string why;     // kRefused: one line
};

struct IntakeResult {
  std::vector<IntakeLine> lines;
  std::size_t added = 0, alreadyHeld = 0, refused = 0;
  bool storeFailed = false;  // nothing of the failed transaction was kept
  bool ok() const { return refused == 0 && !storeFailed; }
};

struct IntakeOptions {
  // The folder of DGI's schemas. No value: the schemaDir setting; empty: no
  // validation.
  std::optional<std::string> schemaDir;
  // The trust anchors (PEM CAs, CRLs too) the issuer's certificate must
  // chain to at each CFE's TmstFirma. No value: the caFile setting
  // (XCRYPTO_CA_FILE); empty: no chain check.
  std::optional<std::string> caFile;
  // Whether a CFE that breaks one of DGI's content rules (an error, not a
  // warning) is refused, with the rule's finding.
  bool checkRules = true;
};

// addDocuments checks the CFEs of every document (each document with the
// context of the issuer its first RUCEmisor names, from `contexts`) and
// keeps those that pass, all in one transaction of the store. With trust
// anchors, a CFE whose issuer's certificate does not chain to them at its
// TmstFirma (or that has none) is refused, and so is every CFE when the CA
// file cannot be read. It gives a
// line for every CFE and every document refused whole. Thread-safe as far
// as the store is used by this thread alone.
IntakeResult addDocuments(Store& store, IssuerContexts& contexts, const std::vector<formats::SignedDocument>& documents,
                          const IntakeOptions& options = {});

}  // namespace xc::outbox
