// One step from an invoice to the outbox: an invoice (compose/compose.h)
// numbered from the store's CAEs when it holds no number, composed, signed
// with its issuer's context and kept, queued, with its number marked used in
// the transaction that keeps it (Store::addCfes). A number taken for an
// invoice that is then refused (by the composer, the signer or the intake)
// is recorded annulled with the reason; one whose process dies before its
// CFE is kept stays taken by that process until annulAbandonedHere annuls
// it. A number is thus used by a kept CFE or annulled, never both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/compose.h"
#include "outbox/intake.h"
#include "outbox/issuers.h"
#include "outbox/store.h"

namespace xc::outbox {

struct IssueOptions {
  // How the composer composes (TmstFirma, the e-Ticket threshold).
  compose::ComposeOptions compose;
  // How the intake checks the signed CFE (DGI's schema, trust anchors, rules).
  IntakeOptions intake;
  // The local date (YYYY-MM-DD) a CAE must be in force at; empty: today's.
  std::string today;
  // Who takes the numbers (HOST:PID:TAG); empty: processTaker("issue").
  std::string taker;
};

// What became of one invoice.
struct Issued {
  std::string source;  // as the caller named it
  int tipo = 0;        // TipoCFE
  std::string serie;
  std::uint64_t nro = 0;
  std::string securityCode;  // the first 6 characters of the signature's digest
  std::string qrUrl;         // the consultation address (documents/qr.h cfeQrUrl)
  std::string cfe;           // the signed CFE document (UTF-8), as kept
  bool numberTaken = false;  // its number was taken from the store's CAEs here
  bool alreadyHeld = false;  // the outbox held this CFE, the same bytes
  std::vector<std::string> errors;  // one line each; empty when issued
  [[nodiscard]] bool ok() const { return errors.empty(); }
};

// processTaker gives "HOST:PID:TAG", the taker of numbers that this process
// holds until it keeps their CFEs (annulAbandonedHere annuls them once it is
// gone). Thread-safe.
std::string processTaker(std::string_view tag);

// fileTaker gives "HOST:file:PATH", a taker that no process holds: a number
// taken for a CFE written to a file stays taken (annulAbandoned leaves it)
// until that CFE is kept (outbox add) or the number is annulled by hand.
// Thread-safe.
std::string fileTaker(std::string_view path);

// invoiceRuc gives the invoice's Emisor/RUCEmisor, or an empty text.
std::string invoiceRuc(const compose::Invoice& invoice);
// invoiceHasNumber tells whether the invoice's IdDoc holds a Nro.
bool invoiceHasNumber(const compose::Invoice& invoice);

// takeInvoiceNumber takes the next number for the invoice: its issuer (its
// RUCEmisor, else `ruc`), its TipoCFE, and its Serie, else the series of the
// first CAE in force `today` of that type with numbers left. It gives the
// Numbering to compose with and `taken` (when given) the number taken; no
// value, with `why`, when the invoice names no type or issuer, no CAE in
// force has a number left (nothing is taken) or the store fails.
// Thread-safe as far as the store is this thread's.
std::optional<compose::Numbering> takeInvoiceNumber(Store& store, const compose::Invoice& invoice, std::string_view ruc,
                                                    std::string_view today, std::string_view taker, std::string* why,
                                                    TakenNumber* taken = nullptr);

// issueInvoice issues one invoice: its number taken when it has none (as
// takeInvoiceNumber does, by processTaker("issue") unless the options name a
// taker), composed, signed with the context of its issuer (`contexts`: the
// given one, or the store's issuer table) and kept in the outbox in one
// transaction with its number marked used. It gives the CFE's identity,
// security code, QR address and signed text, or the errors (nothing kept;
// a number taken here is recorded annulled with the first error). An
// invoice with its own number is composed and kept with it (an invoice the
// outbox holds already, the same bytes, is issued without change).
// Thread-safe as far as the store is used by this thread alone.
Issued issueInvoice(Store& store, IssuerContexts& contexts, const compose::Invoice& invoice,
                    const IssueOptions& options = {}, std::string_view source = {});

// issueInvoices issues each invoice as issueInvoice does, their numbers
// taken one at a time and their CFEs kept in one transaction; a refusal of
// one never stops the others. It gives one Issued an invoice, in order.
// Thread-safe as far as the store is used by this thread alone.
std::vector<Issued> issueInvoices(Store& store, IssuerContexts& contexts,
                                  const std::vector<std::pair<std::string, compose::Invoice>>& invoices,
                                  const IssueOptions& options = {});

}  // namespace xc::outbox
