// outbox add's cost against verifying the same CFEs: addDocuments (each CFE
// checked with its issuer's certificate, its fields read, kept in a fresh
// SQLite store) against verifyCfes of the same document with the issuer's
// certificate as the signer, and collectSignedCfes (the checks alone), per
// CFE, the least of five runs.
//
//   intake_bench [CFES]   (default 1000, in one document)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include <vector>

#include "dgi_material.h"
#include "documents/verify.h"
#include "formats/envelope.h"
#include "outbox/intake.h"
#include "outbox/issuers.h"
#include "outbox/store.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void quit(const std::string& why) {
  std::fprintf(stderr, "intake_bench: %s\n", why.c_str());
  std::exit(1);
}

template <typename Pass>
double leastOf(Pass pass) {
  double best = 1e30;
  for (int r = 0; r < 5; ++r) {
    const auto start = Clock::now();
    pass(r);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const std::string dir = std::filesystem::temp_directory_path() / ("intake_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const xctest::TestPki& pki = xctest::TestPki::get();
  const std::string ruc = "211000001001";
  const xctest::TestCert cert = pki.make({.name = "emisor", .serialNumber = "RUC" + ruc}, dir);
  std::shared_ptr<xc::xCryptoUtils> context = xc::xCrypOpen(cert.pem, cert.password);
  if (!context) quit("cannot open the issuer's context");
  std::string doc = "<Lote>";
  for (int n = 1; n <= count; ++n) doc += xctest::eTicket(n, ruc);
  const std::string signedDoc = xc::xCryptoSign(*context, 1, doc + "</Lote>", "CFE", 0);
  if (signedDoc.empty()) quit("cannot sign the CFEs");

  xc::VerifyOptions verify;
  verify.signerCertificates = {cert.pem};
  const auto checks = xc::verifyCfes(signedDoc, verify);
  if (checks.size() != static_cast<size_t>(count) ||
      !std::all_of(checks.begin(), checks.end(), [](const xc::CfeCheck& c) { return c.ok; }))
    quit("the CFEs do not verify");
  const double verified = leastOf([&](int) { (void)xc::verifyCfes(signedDoc, verify); }) / count;
  const double collected = leastOf([&](int) {
                             (void)xc::formats::collectSignedCfes(*context, {{"lote", signedDoc}}, {std::string()});
                           }) /
                           count;
  const double added = leastOf([&](int r) {
                         std::string why;
                         auto store = xc::outbox::openStore("sqlite:" + dir + "/store" + std::to_string(r) + ".db", &why);
                         if (!store) quit(why);
                         xc::outbox::IssuerContexts contexts(context);
                         const auto result = xc::outbox::addDocuments(*store, contexts, {{"lote", signedDoc}},
                                                                      {std::string(), std::string()});
                         if (!result.ok()) quit("the CFEs were not kept");
                       }) /
                       count;
  const double anchored = leastOf([&](int r) {
                            std::string why;
                            auto store = xc::outbox::openStore("sqlite:" + dir + "/ca" + std::to_string(r) + ".db", &why);
                            if (!store) quit(why);
                            xc::outbox::IssuerContexts contexts(context);
                            const auto result = xc::outbox::addDocuments(*store, contexts, {{"lote", signedDoc}},
                                                                         {std::string(), pki.caPem});
                            if (!result.ok()) quit("the CFEs were not kept with the trust anchors");
                          }) /
                          count;
  // Its parts: reading each CFE's fields, and keeping them.
  const auto batch = xc::formats::collectSignedCfes(*context, {{"lote", signedDoc}}, {std::string()});
  std::vector<xc::outbox::NewCfe> described;
  const double describing = leastOf([&](int) {
                              described.clear();
                              std::string why;
                              for (const auto& c : batch.cfes)
                                described.push_back(*xc::outbox::describeCfe(ruc, c, batch.encoding, &why));
                            }) /
                            count;
  const double keeping = leastOf([&](int r) {
                           std::string why;
                           auto store = xc::outbox::openStore("sqlite:" + dir + "/keep" + std::to_string(r) + ".db", &why);
                           if (!store) quit(why);
                           (void)store->addCfes(described);
                         }) /
                         count;
  const double opening = leastOf([&](int r) {
                          std::string why;
                          if (!xc::outbox::openStore("sqlite:" + dir + "/open" + std::to_string(r) + ".db", &why)) quit(why);
                        });
  std::filesystem::remove_all(dir);
  std::printf("per CFE, %d CFEs in one document:\n", count);
  std::printf("  verifyCfes:                         %8.1f us\n", verified * 1e6);
  std::printf("  collectSignedCfes:                  %8.1f us (%.2f times verifyCfes)\n", collected * 1e6,
              collected / verified);
  std::printf("  addDocuments (outbox add), SQLite:  %8.1f us (%.2f times verifyCfes)\n", added * 1e6, added / verified);
  std::printf("  the same, chains checked (a CA file): %8.1f us (%.2f times verifyCfes)\n", anchored * 1e6,
              anchored / verified);
  std::printf("    of which describeCfe:              %8.1f us\n", describing * 1e6);
  std::printf("    of which the store's addCfes:      %8.1f us (a fresh store)\n", keeping * 1e6);
  std::printf("    of which making the fresh store:   %8.1f us (%.1f ms once)\n", opening / count * 1e6, opening * 1e3);
  return 0;
}
