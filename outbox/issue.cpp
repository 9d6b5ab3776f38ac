// Invoices issued through the outbox: numbered, composed, signed and kept.
#include "outbox/issue.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "documents/qr.h"
#include "outbox/caes.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"

namespace xc::outbox {
namespace {

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::snprintf(name, sizeof name, "localhost");
  return name;
}

const compose::Element* idDoc(const compose::Invoice& invoice) {
  const compose::Element* head = invoice.body.child("Encabezado");
  return head != nullptr ? head->child("IdDoc") : nullptr;
}

int invoiceType(const compose::Invoice& invoice) {
  const compose::Element* id = idDoc(invoice);
  if (id == nullptr) return 0;
  const std::string text = id->childText("TipoCFE");
  int tipo = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), tipo);
  return text.empty() || ec != std::errc() || end != text.data() + text.size() ? 0 : tipo;
}

// The signer takes the composed CFE (Latin-1) as a document of its own.
constexpr std::string_view kLatin1Declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// Prepared: an invoice numbered, composed and signed, before it is kept.
struct Prepared {
  Issued issued;
  std::string ruc;
};

Prepared prepare(Store& store, IssuerContexts& contexts, const compose::Invoice& invoice, const IssueOptions& options,
                 std::string_view source, const std::string& today, const std::string& taker) {
  Prepared p;
  Issued& out = p.issued;
  out.source = std::string(source);
  p.ruc = invoiceRuc(invoice);
  if (p.ruc.empty()) p.ruc = contexts.fixedRuc();
  if (p.ruc.empty()) {
    out.errors.push_back("the invoice names no RUCEmisor and no certificate was given");
    return p;
  }
  std::string problem;
  const std::shared_ptr<xCryptoUtils> context = contexts.get(store, p.ruc, &problem);
  if (!context) {
    out.errors.push_back("the issuer " + p.ruc + " cannot sign: " + problem);
    return p;
  }
  compose::Composed composed;
  if (invoiceHasNumber(invoice)) {
    composed = compose::compose(invoice, options.compose);
  } else {
    std::string why;
    TakenNumber taken;
    const std::optional<compose::Numbering> numbering =
        takeInvoiceNumber(store, invoice, p.ruc, today, taker, &why, &taken);
    if (!numbering) {
      out.errors.push_back("no number taken: " + why);
      return p;
    }
    out.numberTaken = true;
    out.tipo = taken.tipo;
    out.serie = taken.serie;
    out.nro = taken.nro;
    composed = compose::compose(invoice, *numbering, options.compose);
  }
  if (!composed.ok()) {
    out.errors = composed.errors.empty() ? std::vector<std::string>{"the composer gave no CFE"} : composed.errors;
    return p;
  }
  if (!out.numberTaken) {
    const compose::Element* id = idDoc(invoice);
    out.tipo = invoiceType(invoice);
    out.serie = id != nullptr ? id->childText("Serie") : std::string();
    const std::string nro = id != nullptr ? id->childText("Nro") : std::string();
    std::from_chars(nro.data(), nro.data() + nro.size(), out.nro);
  }
  out.cfe = xCryptoSign(*context, 1, std::string(kLatin1Declaration) + composed.cfe, "CFE", 1);
  if (out.cfe.empty()) {
    const std::string reason = lastSigningError();
    out.errors.push_back("not signed" + (reason.empty() ? std::string() : ": " + reason));
  }
  return p;
}

void annulIfTaken(Store& store, const Prepared& p) {
  const Issued& out = p.issued;
  if (!out.numberTaken || out.ok()) return;
  std::string why;
  // When the store fails here the number stays taken by this process, and
  // annulAbandonedHere annuls it once the process is gone.
  (void)store.annulNumber(p.ruc, out.tipo, out.serie, out.nro, "not issued: " + out.errors.front(), &why);
}

}  // namespace

std::string processTaker(std::string_view tag) {
  return hostName() + ":" + std::to_string(static_cast<long>(::getpid())) + ":" + std::string(tag);
}

std::string fileTaker(std::string_view path) { return hostName() + ":file:" + std::string(path); }

std::string invoiceRuc(const compose::Invoice& invoice) {
  const compose::Element* head = invoice.body.child("Encabezado");
  const compose::Element* emisor = head != nullptr ? head->child("Emisor") : nullptr;
  return emisor != nullptr ? emisor->childText("RUCEmisor") : std::string();
}

bool invoiceHasNumber(const compose::Invoice& invoice) {
  const compose::Element* id = idDoc(invoice);
  return id != nullptr && !id->childText("Nro").empty();
}

std::optional<compose::Numbering> takeInvoiceNumber(Store& store, const compose::Invoice& invoice, std::string_view ruc,
                                                    std::string_view today, std::string_view taker, std::string* why,
                                                    TakenNumber* taken) {
  auto failed = [&](std::string reason) -> std::optional<compose::Numbering> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  std::string issuer = invoiceRuc(invoice);
  if (issuer.empty()) issuer = std::string(ruc);
  if (issuer.empty()) return failed("the invoice names no RUCEmisor");
  const int tipo = invoiceType(invoice);
  if (tipo <= 0) return failed("the invoice names no TipoCFE (A-C2)");
  const compose::Element* id = idDoc(invoice);
  std::string serie = id != nullptr ? id->childText("Serie") : std::string();
  const std::string day = today.empty() ? localDay(Clock::now()) : std::string(today);
  std::string reason;
  if (serie.empty()) {
    const auto kept = store.caes(issuer, day, &reason);
    if (!kept) return failed(reason);
    for (const CaeUse& use : *kept)
      if (use.cae.tipo == tipo && use.left > 0 && use.cae.fa <= day && day <= use.cae.fvd) {
        serie = use.cae.serie;
        break;
      }
    if (serie.empty())
      return failed("no CAE of " + issuer + " for type " + std::to_string(tipo) + " in force on " + day +
                    " has a number left");
  }
  const std::optional<TakenNumber> number = store.takeNumber(issuer, tipo, serie, day, taker, &reason);
  if (!number) return failed(reason);
  if (taken != nullptr) *taken = *number;
  compose::Numbering n;
  n.tipoCFE = number->tipo;
  n.serie = number->serie;
  n.nro = static_cast<long long>(number->nro);
  n.caeId = number->na;
  n.dNro = static_cast<long long>(number->desde);
  n.hNro = static_cast<long long>(number->hasta);
  n.fecVenc = number->fvd;
  return n;
}

std::vector<Issued> issueInvoices(Store& store, IssuerContexts& contexts,
                                  const std::vector<std::pair<std::string, compose::Invoice>>& invoices,
                                  const IssueOptions& options) {
  const std::string today = options.today.empty() ? localDay(Clock::now()) : options.today;
  const std::string taker = options.taker.empty() ? processTaker("issue") : options.taker;
  std::vector<Prepared> prepared;
  prepared.reserve(invoices.size());
  std::vector<formats::SignedDocument> documents;
  std::vector<size_t> documentOf;  // the prepared invoice of each document
  for (const auto& [source, invoice] : invoices) {
    prepared.push_back(prepare(store, contexts, invoice, options, source, today, taker));
    if (prepared.back().issued.ok()) {
      documents.push_back({source, prepared.back().issued.cfe});
      documentOf.push_back(prepared.size() - 1);
    }
  }
  if (!documents.empty()) {
    const IntakeResult result = addDocuments(store, contexts, documents, options.intake);
    // Each issued CFE is found by its type, series and number; a refusal of
    // the collection names its document and CFE but no identity.
    std::vector<std::string> unnamed;
    for (const IntakeLine& line : result.lines)
      if (line.cfe.empty()) unnamed.push_back((line.source.empty() ? "" : line.source + ": ") + line.why);
    for (size_t k : documentOf) {
      Issued& out = prepared[k].issued;
      const std::string name = std::to_string(out.tipo) + " " + out.serie + " " + std::to_string(out.nro);
      const IntakeLine* found = nullptr;
      for (const IntakeLine& line : result.lines)
        if (line.cfe == name) found = &line;
      if (found == nullptr) {
        std::string why = "not kept";
        for (const std::string& u : unnamed)
          if (out.source.empty() || u.find(out.source) != std::string::npos) why = u;
        if (why == "not kept" && unnamed.size() == 1) why = unnamed.front();
        out.errors.push_back(why);
      } else if (found->kind == IntakeLine::Kind::kRefused) {
        out.errors.push_back(found->why);
      } else if (found->kind == IntakeLine::Kind::kAlreadyHeld) {
        out.alreadyHeld = true;
      }
    }
  }
  for (Prepared& p : prepared) {
    Issued& out = p.issued;
    if (out.ok()) {
      out.qrUrl = cfeQrUrl(out.cfe);
      out.securityCode = cfeSecurityCode(out.cfe);
    } else {
      annulIfTaken(store, p);
      out.cfe.clear();
    }
  }
  std::vector<Issued> issued;
  issued.reserve(prepared.size());
  for (Prepared& p : prepared) issued.push_back(std::move(p.issued));
  return issued;
}

Issued issueInvoice(Store& store, IssuerContexts& contexts, const compose::Invoice& invoice,
                    const IssueOptions& options, std::string_view source) {
  std::vector<std::pair<std::string, compose::Invoice>> one;
  one.emplace_back(std::string(source), invoice);
  return std::move(issueInvoices(store, contexts, one, options).front());
}

}  // namespace xc::outbox
