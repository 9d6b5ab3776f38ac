// DGI's Testing proof: before a company issues CFEs in production by the
// traditional route, DGI's testing environment must receive at least 50
// distinct CFEs of each type of the minimum set (101, 102, 103, 111, 112,
// 113), all signed the same day, and that day's daily report, which DGI then
// processes against the CFEs it received (counts and amounts by type,
// ranges). This header makes the proof's invoices and runs the proof
// through the outbox: issued with numbers from the store's CAEs, sent, the
// day's report built and sent, and DGI's checklist told item by item.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/compose.h"
#include "outbox/issue.h"
#include "outbox/issuers.h"
#include "outbox/report.h"
#include "outbox/store.h"
#include "outbox/worker.h"

namespace xc::outbox {

// The types of the proof's minimum set, the invoices before their notes.
inline constexpr int kProofTypes[] = {101, 111, 102, 103, 112, 113};

// How many CFEs of each type DGI asks for at least.
inline constexpr std::size_t kProofMinimum = 50;

// The issuer the proof's invoices name (Emisor).
struct ProofIssuer {
  std::string ruc;  // RUCEmisor, 12 digits
  std::string razonSocial = "Empresa en prueba";
  std::string domicilio = "Avenida 18 de Julio 1000";
  std::string ciudad = "Montevideo";
  std::string departamento = "Montevideo";
  int sucursal = 1;  // CdgDGISucur
};

// A CFE of the day that a note references (zone F).
struct ProofReference {
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
};

// proofInvoice gives the invoice number `k` (from 0) of type `tipo` (one of
// kProofTypes) issued on `fecha` (FchEmis, YYYY-MM-DD), without number nor
// CAEData (the store's CAEs give them): the k-th of a cycle that varies its
// lines (IVA at the basic and the minimum rate, exempt and non-billable
// lines, a line discount), its currency (every seventh in US dollars with
// `usdRate` as TpoCambio) and, every tenth e-Ticket and its notes, an amount
// above the UI threshold (`aboveUi`, in pesos without IVA: the threshold
// times the UI's value) with the receptor DGI then requires. A note (102,
// 103, 112, 113) references `reference`, a CFE of its invoice's type; e-Facturas
// and their notes name a receptor with a RUC. It gives no value, with `why`,
// for a type outside kProofTypes, a note without its reference, or an
// issuer whose data the composer's JSON cannot carry. Thread-safe.
std::optional<compose::Invoice> proofInvoice(int tipo, std::size_t k, const ProofIssuer& issuer,
                                             std::string_view fecha, const ProofReference* reference,
                                             std::string_view usdRate, std::string_view aboveUi, std::string* why);

// proofInvoiceJson gives the same invoice as the JSON the composer reads
// (compose::readJsonInvoice), or an empty text. Thread-safe.
std::string proofInvoiceJson(int tipo, std::size_t k, const ProofIssuer& issuer, std::string_view fecha,
                             const ProofReference* reference, std::string_view usdRate, std::string_view aboveUi);

// How the proof is run.
struct ProofOptions {
  std::string fecha;                    // the day (YYYY-MM-DD): today's local date; empty: today
  std::size_t perType = kProofMinimum;  // CFEs of each type DGI must accept
  std::string usdRate = "39.650";       // TpoCambio of the invoices in US dollars
  std::string storeUrl;                 // the store's URL, as runOutbox opens it
  RunSettings settings;                 // the outbox's settings (runSettingsFromEnvironment)
  IntakeOptions intake;                 // how each signed CFE is checked before it is kept
  std::optional<std::string> schemaDir;  // the report's, as DayReportOptions::schemaDir
  std::function<bool()> stopRequested;
  std::function<void(const std::string&)> note;  // each step, one line
};

// One item of DGI's checklist.
struct ProofItem {
  std::string item;   // "101 e-Ticket", "daily report 2027-01-05"
  std::string state;  // what DGI's answers say of it, one line
  bool passed = false;
};

struct ProofResult {
  std::vector<ProofItem> checklist;  // each type of kProofTypes, then the report
  bool storeFailed = false;          // the store failed: why
  std::string why;                   // what stopped the proof before its end, or empty
  bool ok() const;                   // every item passed
};

// runTestingProof runs DGI's proof for the context's issuer (`contexts`
// holds one given context): for each type of kProofTypes, the invoices that
// the day still lacks (perType less those of the day not rejected) are
// issued with numbers from the store's CAEs (issueInvoices; notes after
// their invoices, each referencing one of the day's), then the outbox is
// worked until idle (sent, waited for, asked), then the day's report is
// built, sent and followed (reportDay). The checklist tells, per type, the
// CFEs of the day sent, accepted and rejected (passed: at least perType
// accepted), and the report's state (passed: received, AR; a report
// DGI processed and found different is BR with its items). It stops with
// `why` when the day is not today, the contexts hold no fixed issuer, an
// invoice cannot be issued (no CAE in force with numbers left: its error),
// or the store fails. Never throws; the store is this thread's.
ProofResult runTestingProof(Store& store, IssuerContexts& contexts, const ProofOptions& options);

}  // namespace xc::outbox
