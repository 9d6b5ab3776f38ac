// What the outbox's tests share: a PostgreSQL cluster for the test program,
// plain CFE records for the store's cases, signed CFEs of the test PKI, and
// xcrypto-dgi set up as the DGI the outbox talks to.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "outbox/store.h"
#include "pg_cluster.h"

namespace xctest {

// sharedPgCluster gives the test program's cluster, started on first use.
PgCluster& sharedPgCluster();

// freshName gives a database name not used before in this process.
std::string freshName(const std::string& prefix);

// storeCfe gives a CFE record of an e-Ticket (101 A n) as the store keeps it.
xc::outbox::NewCfe storeCfe(const std::string& ruc, int n);

// plainCompose writes an "envelope" of the CFEs' bytes, numbered.
std::optional<std::string> plainCompose(const std::vector<xc::outbox::QueuedCfe>& cfes, std::uint64_t idemisor,
                                        std::string& why);

// signedTickets gives a document (UTF-8) of e-Tickets numbered from..to,
// signed with the certificate and its PKCS#12 file, carrying a recent
// TmstFirma; empty when they could not be signed.
std::string signedTickets(const std::string& certPem, const std::string& password, int from, int to,
                          const std::string& ruc = "214563210012");

// What a CAE is made for: a range of one issuer's type and series, in force
// from `faDays` to `fvdDays` days from today (local dates, from the clock
// at test time).
struct CaeFields {
  std::string ruc = "214563210012";
  int tipo = 101;
  std::string serie = "A";
  std::uint64_t desde = 1, hasta = 100;
  std::string na = "90120000001";
  int faDays = -10, fvdDays = 700;
};

// dayFromToday gives the local date (YYYY-MM-DD) `days` from today.
std::string dayFromToday(int days);

// signedCae gives a CAE document of DGI's form for `fields`, signed (as DGI
// signs its CAEs, the certificate in KeyInfo) with `keyPem` and `certPem`
// (empty: the test PKI's DGI key); empty when it could not be signed.
std::string signedCae(const CaeFields& fields, const std::string& keyPem = {}, const std::string& certPem = {});

// spawnCli starts the tool with these arguments, its output to `log`, and
// gives its process id (-1 when it could not).
int spawnCli(const std::vector<std::string>& args, const std::string& log);

// waitExit waits up to `seconds` for the process; its exit status, or -1 when
// it was killed by a signal or did not end in time (it is killed then).
int waitExit(int pid, double seconds);

}  // namespace xctest
