// Composing CFEs from data: an invoice given as JSON, as a CFE's XML without
// its computed elements, or as the value type below, made into the CFE that
// DGI's formulas give (line amounts, every total, the counts), checked
// against DGI's rules of each CFE type and written in DGI's schema order, in
// Latin-1 and in canonical form, ready for the signer (signing/).
//
// Amounts are exact decimals, never binary floating point: each is read from
// its text as a count of hundredths (quantities of thousandths, prices of
// millionths, rates of thousandths), products are formed in 128 bits.
//
// Rounding (DGI's document states none): each line's MontoItem is rounded
// half away from zero to two decimals; each total is computed from the
// rounded line amounts and global discounts, and rounded the same way where
// it divides or multiplies (a net from gross prices, an IVA from its rate),
// so that every formula of DGI holds exactly on the written values. With
// gross prices (MntBruto 1) a rate's net is its gross sum divided by
// 1 + rate, rounded, and its IVA that net times the rate, rounded, as DGI's
// A-C121 and A-C122 ask: MntTotal, the sum of nets and IVAs, may then differ
// from the gross lines' sum by a cent (900.00 at 22 % gives 737.70 + 162.29).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../xcrypto_export.h"

namespace xc::compose {
inline namespace v1 XCRYPTO_GENERATION(v1) {

// One element of an invoice, as the CFE holds it: its name (DGI's element
// name), its text (for a leaf) and its children in order (for the others).
// A CFE's XML and its JSON read into the same tree.
struct Element {
  std::string name;
  std::string text;  // UTF-8
  std::vector<Element> children;

  // child gives the first child of that name, or null.
  [[nodiscard]] XCRYPTO_EXPORT const Element* child(std::string_view childName) const;
  [[nodiscard]] XCRYPTO_EXPORT Element* child(std::string_view childName);
  // childText gives the text of the first child of that name, or an empty text.
  [[nodiscard]] XCRYPTO_EXPORT std::string childText(std::string_view childName) const;
};

// An invoice: the content of the CFE's document element (eTck, eFact, ...),
// whose children are Encabezado, Detalle, SubTotInfo, DscRcgGlobal,
// MediosPago, Referencia, CAEData and Compl_Fiscal as DGI names them. The
// document element follows from Encabezado/IdDoc/TipoCFE.
struct Invoice {
  Element body;  // named "CFE"; its children are the zones above
};

// The number and CAE of a CFE given by the caller (one taken from a CAE of
// the store): they replace whatever the invoice holds of them.
struct Numbering {
  int tipoCFE = 0;      // A-C2
  std::string serie;    // A-C3
  long long nro = 0;    // A-C4
  std::string caeId;    // G-C1 CAE_ID
  long long dNro = 0;   // G-C2
  long long hNro = 0;   // G-C3
  std::string fecVenc;  // G-C4, AAAA-MM-DD
};

struct ComposeOptions {
  // TmstFirma, the signing time written into the CFE ("2026-01-05T10:00:00-03:00");
  // empty: the clock's time (platform/clock.h) in Montevideo's offset.
  std::string tmstFirma;
  // The e-Ticket threshold in UI and the UI's value in pesos, decimal texts;
  // empty: the default environment's settings (uiThreshold, uiValue).
  std::string uiThreshold;
  std::string uiValue;
};

// What composing came to.
struct Composed {
  std::string cfe;                  // the CFE element text in Latin-1, empty on error
  std::vector<std::string> errors;  // each names DGI's field code and name and the value
  [[nodiscard]] bool ok() const { return errors.empty() && !cfe.empty(); }
};

// readJsonInvoice reads an invoice from JSON: an object whose keys are DGI's
// element names (optionally wrapped in {"CFE": ...} and/or the document
// element, "eFact": {...}), a list for a repeated element, a number or a
// string for a leaf (numbers are taken from their text, exactly). It gives
// false and `error` (when given) on a text that is not such JSON (it bounds
// the depth at 32 and the text at 16 MB). Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT bool readJsonInvoice(std::string_view json, Invoice& out, std::string* error = nullptr);

// readXmlInvoice reads an invoice from a CFE's XML in DGI's form (any
// encoding its declaration names, prefixes or none; a Signature is
// ignored), computed elements left out or present. It gives false and
// `error` on a text that is not such XML. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT bool readXmlInvoice(std::string_view xml, Invoice& out, std::string* error = nullptr);

// readInvoice reads JSON when the text's first non-blank byte is '{', XML
// otherwise. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT bool readInvoice(std::string_view text, Invoice& out, std::string* error = nullptr);

// compose makes the CFE of an invoice that holds its own number
// (IdDoc/TipoCFE, Serie, Nro) and CAEData. Each computed value absent is
// computed; each present is checked, and one that differs is an error naming
// both. It gives the CFE (root <CFE version="1.0">, as the signer takes it),
// or no CFE and every error found. Thread-safe (it reads the default
// environment's settings when the options leave them empty).
[[nodiscard]] XCRYPTO_EXPORT Composed compose(const Invoice& invoice, const ComposeOptions& options = {});

// compose with a Numbering writes the caller's type, series, number and
// CAEData over the invoice's, then composes as above. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT Composed compose(const Invoice& invoice, const Numbering& numbering,
                                              const ComposeOptions& options = {});

// composeText reads `text` as readInvoice does and composes it; a text that
// cannot be read gives its one error. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT Composed composeText(std::string_view text, const ComposeOptions& options = {});

}  // inline namespace v1
}  // namespace xc::compose
