// The command line of xcrypto-dgi.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/cae_issue.h"
#include "simulator/faults.h"
#include "simulator/tables.h"

namespace dgi {

struct Options {
  std::string listen = "127.0.0.1";                            // address to bind
  int port = 0;                                                // 0: a free port
  bool http = false;                                           // plain HTTP instead of HTTPS
  std::string certFile, keyFile;                               // the TLS identity; none: one made at start
  std::string writeCa;                                         // where to write the CA of the identity made at start
  std::string trustCa;                                         // CA of the token certificates; none: any certificate
  std::string store;                                           // folder of the store; none: memory only
  std::string registry;                                        // issuer registry file; none: the built-in one
  std::string envFile;                                         // where to write the export lines once listening
  bool printEnv = false;                                       // print the export lines and go on in the background
  std::string_view diacfeAnswer = "Ackconsultaecferecibidos";  // by edition
  std::size_t maxRequestBytes = 32u << 20;
  long long clockSkewSeconds = 300;    // a CFE's TmstFirma may be this far after its reception
  long long maxSigningAgeSeconds = 0;  // > 0: a TmstFirma further before the reception is refused
  std::string schemaDir;                // DGI's schema package: envelopes, CFEs and reports validated
  std::vector<std::string> caeFiles;    // DGI's CAE documents; none: CAE-free
  std::vector<CaeGrant> caeGrants;      // CAEs issued at start, written and checked as --cae
  long long answerDelaySeconds = 5;     // the second message from this long after the reception
  std::size_t maxEnvelopeBytes = 10u << 20;  // S07 above it
  std::string dgiCert, dgiKey;          // the DGI identity; none: one made at start
  std::string writeDgiCert;             // where to write the DGI certificate (PEM)
  FaultPlan faults;                     // the faults made on purpose (simulator/faults.h)
  RulesMode rules = RulesMode::kOn;     // DGI's content rules on each CFE (--rules on|warn|off)
  bool processReports = false;          // a report set against the CFEs received (simulator/report_process.h)
};

// kUsage is the text of --help, the fault options' included.
extern const std::string kUsage;

// parseOptions reads the command line. It gives no value, with the reason in
// `error` (empty for --help), when the service should not start.
std::optional<Options> parseOptions(int argc, char** argv, std::string* error);

}  // namespace dgi
