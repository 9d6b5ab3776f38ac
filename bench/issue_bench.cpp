// xcrypto issue's cost against what it saves the application: issueInvoices
// of N e-Tickets read from JSON (each numbered from the store's CAE in a
// transaction of its own, composed, signed, checked and kept in a fresh
// SQLite store) against signing the same CFEs, composed beforehand, and
// adding them to the outbox (addDocuments, one document each), per
// invoice, the least of three runs. Its parts: taking the numbers, and
// composing.
//
//   issue_bench [INVOICES]   (default 1000)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compose/compose.h"
#include "outbox/caes.h"
#include "outbox/intake.h"
#include "outbox/issue.h"
#include "outbox/issuers.h"
#include "outbox/store.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void quit(const std::string& why) {
  std::fprintf(stderr, "issue_bench: %s\n", why.c_str());
  std::exit(1);
}

template <typename Pass>
double leastOf(Pass pass) {
  double best = 1e30;
  for (int r = 0; r < 3; ++r) {
    const auto start = Clock::now();
    pass(r);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

std::string day(int days) {
  return xc::outbox::localDay(std::chrono::system_clock::now() + std::chrono::hours(24 * days));
}

std::string ticket(const std::string& ruc, int n) {
  return R"({"Encabezado": {"IdDoc": {"TipoCFE": 101, "FchEmis": ")" + day(0) +
         R"(", "FmaPago": 1}, "Emisor": {"RUCEmisor": ")" + ruc +
         R"(", "RznSoc": "Empresa S.A.", "CdgDGISucur": 1, "DomFiscal": "Avenida Libertador 1234",
  "Ciudad": "Montevideo", "Departamento": "Montevideo"}, "Totales": {"TpoMoneda": "UYU"}},
 "Detalle": {"Item": [{"IndFact": 3, "NomItem": "Café molido", "Cantidad": )" +
         std::to_string(1 + n % 7) + R"(, "UniMed": "paq", "PrecioUnitario": 150},
  {"IndFact": 2, "NomItem": "Azúcar", "Cantidad": 1, "UniMed": "kg", "PrecioUnitario": 55}]}})";
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const std::string dir = std::filesystem::temp_directory_path() / ("issue_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const xctest::TestPki& pki = xctest::TestPki::get();
  const std::string ruc = "211000001001";
  const xctest::TestCert cert = pki.make({.name = "emisor", .serialNumber = "RUC" + ruc}, dir);
  std::shared_ptr<xc::xCryptoUtils> context = xc::xCrypOpen(cert.pem, cert.password);
  if (!context) quit("cannot open the issuer's context");

  std::vector<std::pair<std::string, xc::compose::Invoice>> invoices(count);
  for (int n = 0; n < count; ++n) {
    invoices[n].first = "ticket-" + std::to_string(n + 1);
    if (!xc::compose::readJsonInvoice(ticket(ruc, n), invoices[n].second)) quit("an invoice cannot be read");
  }
  const xc::outbox::KeptCae cae{ruc, 101, "A", "90120000001", 1, static_cast<std::uint64_t>(count) * 2, day(-10),
                                day(700), "<CAE/>"};
  auto freshStore = [&](const std::string& name) {
    std::string why;
    auto store = xc::outbox::openStore("sqlite:" + dir + "/" + name + ".db", &why);
    if (!store) quit(why);
    if (store->addCae(cae).verdict != xc::outbox::CaeVerdict::kAdded) quit("the CAE was not kept");
    return store;
  };
  xc::outbox::IntakeOptions intake{std::string(), std::string()};
  xc::outbox::IssueOptions options;
  options.intake = intake;

  // The same CFEs composed beforehand, with the numbers issue gives them.
  std::vector<std::string> composed(count);
  const double composing = leastOf([&](int) {
                             for (int n = 0; n < count; ++n) {
                               xc::compose::Numbering numbering{101, "A", n + 1, cae.na, 1,
                                                                static_cast<long long>(cae.hasta), cae.fvd};
                               composed[n] = xc::compose::compose(invoices[n].second, numbering).cfe;
                               if (composed[n].empty()) quit("an invoice was not composed");
                             }
                           }) /
                           count;
  const double signedAndAdded = leastOf([&](int r) {
                                  auto store = freshStore("added" + std::to_string(r));
                                  xc::outbox::IssuerContexts contexts(context);
                                  std::vector<xc::formats::SignedDocument> documents(count);
                                  for (int n = 0; n < count; ++n) {
                                    documents[n].name = invoices[n].first;
                                    documents[n].text = xc::xCryptoSign(
                                        *context, 1, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + composed[n],
                                        "CFE", 1);
                                  }
                                  const auto result = xc::outbox::addDocuments(*store, contexts, documents, intake);
                                  for (const auto& line : result.lines)
                                    if (line.kind == xc::outbox::IntakeLine::Kind::kRefused)
                                      quit("a signed CFE was not kept: " + line.cfe + ": " + line.why);
                                }) /
                                count;
  const double issued = leastOf([&](int r) {
                          auto store = freshStore("issued" + std::to_string(r));
                          xc::outbox::IssuerContexts contexts(context);
                          const auto out = xc::outbox::issueInvoices(*store, contexts, invoices, options);
                          for (const auto& i : out)
                            if (!i.ok()) quit("not issued: " + i.errors.front());
                        }) /
                        count;
  const double taking = leastOf([&](int r) {
                          auto store = freshStore("taken" + std::to_string(r));
                          std::string why;
                          for (int n = 0; n < count; ++n)
                            if (!store->takeNumber(ruc, 101, "A", day(0), "bench:1:issue", &why)) quit(why);
                        }) /
                        count;
  std::filesystem::remove_all(dir);
  std::printf("per invoice, %d e-Tickets of two lines:\n", count);
  std::printf("  sign + addDocuments (outbox add), SQLite: %8.1f us\n", signedAndAdded * 1e6);
  std::printf("  issueInvoices (xcrypto issue):            %8.1f us (%.2f times sign + add)\n", issued * 1e6,
              issued / signedAndAdded);
  std::printf("    of which composing:                     %8.1f us\n", composing * 1e6);
  std::printf("    of which taking the number:             %8.1f us (one transaction each)\n", taking * 1e6);
  return 0;
}
