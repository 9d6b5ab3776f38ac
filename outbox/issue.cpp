// Invoices issued through the outbox: numbered, composed, signed and kept.
#include "outbox/issue.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <map>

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

compose::Numbering numberingOf(const TakenNumber& number) {
  compose::Numbering n;
  n.tipoCFE = number.tipo;
  n.serie = number.serie;
  n.nro = static_cast<long long>(number.nro);
  n.caeId = number.na;
  n.dNro = static_cast<long long>(number.desde);
  n.hNro = static_cast<long long>(number.hasta);
  n.fecVenc = number.fvd;
  return n;
}

// What an invoice without a number takes its number from.
struct Series {
  std::string ruc;
  int tipo = 0;
  std::string serie;
  auto operator<=>(const Series&) const = default;
};

// seriesOf gives the issuer, type and series an invoice without number is
// numbered in: its own Serie, else that of the first CAE in force of the
// type with numbers left. No value, with `why`, when there is none.
std::optional<Series> seriesOf(Store& store, const compose::Invoice& invoice, std::string_view ruc,
                               std::string_view today, std::string* why) {
  auto failed = [&](std::string reason) -> std::optional<Series> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  Series out;
  out.ruc = invoiceRuc(invoice);
  if (out.ruc.empty()) out.ruc = std::string(ruc);
  if (out.ruc.empty()) return failed("the invoice names no RUCEmisor");
  out.tipo = invoiceType(invoice);
  if (out.tipo <= 0) return failed("the invoice names no TipoCFE (A-C2)");
  const compose::Element* id = idDoc(invoice);
  out.serie = id != nullptr ? id->childText("Serie") : std::string();
  if (!out.serie.empty()) return out;
  std::string reason;
  const auto kept = store.caes(out.ruc, today, &reason);
  if (!kept) return failed(reason);
  for (const CaeUse& use : *kept)
    if (use.cae.tipo == out.tipo && use.left > 0 && use.cae.fa <= today && today <= use.cae.fvd) {
      out.serie = use.cae.serie;
      return out;
    }
  return failed("no CAE of " + out.ruc + " for type " + std::to_string(out.tipo) + " in force on " +
                std::string(today) + " has a number left");
}

// prepare composes and signs an invoice: with the number taken for it, or
// its own; `takeError` says why none could be taken for one that needs it.
Prepared prepare(Store& store, IssuerContexts& contexts, const compose::Invoice& invoice, const IssueOptions& options,
                 std::string_view source, const std::optional<TakenNumber>& taken, const std::string& takeError) {
  Prepared p;
  Issued& out = p.issued;
  out.source = std::string(source);
  p.ruc = taken ? taken->ruc : invoiceRuc(invoice);
  if (p.ruc.empty()) p.ruc = contexts.fixedRuc();
  if (taken) {
    out.numberTaken = true;
    out.tipo = taken->tipo;
    out.serie = taken->serie;
    out.nro = taken->nro;
  } else if (!invoiceHasNumber(invoice)) {
    out.errors.push_back("no number taken: " + takeError);
    return p;
  }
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
  const compose::Composed composed = taken ? compose::compose(invoice, numberingOf(*taken), options.compose)
                                           : compose::compose(invoice, options.compose);
  if (!composed.ok()) {
    out.errors = composed.errors.empty() ? std::vector<std::string>{"the composer gave no CFE"} : composed.errors;
    return p;
  }
  if (!taken) {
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
  const std::string day = today.empty() ? localDay(Clock::now()) : std::string(today);
  const std::optional<Series> series = seriesOf(store, invoice, ruc, day, why);
  if (!series) return std::nullopt;
  const std::optional<TakenNumber> number = store.takeNumber(series->ruc, series->tipo, series->serie, day, taker, why);
  if (!number) return std::nullopt;
  if (taken != nullptr) *taken = *number;
  return numberingOf(*number);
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
  // The numbers, each series' in one transaction, in the invoices' order.
  std::vector<std::optional<TakenNumber>> taken(invoices.size());
  std::vector<std::string> takeErrors(invoices.size());
  std::map<Series, std::vector<size_t>> bySeries;
  for (size_t k = 0; k < invoices.size(); ++k) {
    if (invoiceHasNumber(invoices[k].second)) continue;
    std::optional<Series> series = seriesOf(store, invoices[k].second, contexts.fixedRuc(), today, &takeErrors[k]);
    if (series) bySeries[*series].push_back(k);
  }
  for (const auto& [series, which] : bySeries) {
    std::string why;
    std::vector<TakenNumber> numbers =
        store.takeNumbers(series.ruc, series.tipo, series.serie, today, taker, which.size(), &why);
    for (size_t j = 0; j < which.size(); ++j)
      if (j < numbers.size())
        taken[which[j]] = std::move(numbers[j]);
      else
        takeErrors[which[j]] = why;
  }
  for (size_t k = 0; k < invoices.size(); ++k) {
    const auto& [source, invoice] = invoices[k];
    prepared.push_back(prepare(store, contexts, invoice, options, source, taken[k], takeErrors[k]));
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
