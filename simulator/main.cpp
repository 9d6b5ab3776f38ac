// xcrypto-dgi: a local stand-in for DGI's, BCU's and an inbox's web services.
#include <fcntl.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/cae.h"
#include "formats/validation.h"
#include "httpserver/server.h"
#include "platform/files.h"
#include "simulator/cae_issue.h"
#include "simulator/dgi_identity.h"
#include "simulator/options.h"
#include "simulator/service.h"
#include "simulator/soap_check.h"
#include "simulator/tls.h"
#include "xcrypto.h"

namespace {

std::mutex logMutex;

// The number (NA) of the first CAE the service issues.
constexpr std::uint64_t kFirstIssuedCae = 90000000001;

void logLine(const std::string& text) {
  std::lock_guard lock(logMutex);
  std::cerr << text << std::endl;
}

// shellQuoted gives the text in single quotes for a POSIX shell.
std::string shellQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string exportLines(const std::string& base, const std::string& caFile, const std::string& dgiCertFile, pid_t pid) {
  std::string out;
  auto line = [&](std::string_view name, std::string_view value) {
    out += "export " + std::string(name) + "=" + shellQuoted(value) + "\n";
  };
  line("XCRYPTO_DGI_URL", base);
  line("XCRYPTO_DGI_PID", std::to_string(pid));
  for (const dgi::EnvironmentSetting& e : dgi::kEnvironment) line(e.variable, base + std::string(e.path));
  line("XCRYPTO_INBOX_RUC", dgi::kServiceRuc);
  if (!caFile.empty()) line("XCRYPTO_CA_BUNDLE", caFile);
  if (!dgiCertFile.empty()) line("XCRYPTO_DGI_CERT", dgiCertFile);
  return out;
}

int fail(const std::string& message) {
  std::cerr << "xcrypto-dgi: " << message << "\n";
  return 1;
}

void route(httpserver::Server& server, dgi::DgiService& service) {
  auto handler = [&service](const dgi::Endpoint* endpoint) {
    return [&service, endpoint](const httplib::Request& req, httplib::Response& res) {
      std::string contentType = req.get_header_value("Content-Type");
      std::string soapAction = req.get_header_value("SOAPAction");
      dgi::HttpRequest request{req.method, contentType, soapAction, req.body, false};
      dgi::Reply reply;
      if (endpoint == nullptr) {
        reply = {500, dgi::soapFault("no service at " + req.path), "", "fault: unknown path"};
      } else {
        request.hasQuery = endpoint->query.empty() || req.has_param(std::string(endpoint->query).c_str());
        reply = service.handle(*endpoint, request);
      }
      res.status = reply.status;
      res.set_content(reply.body, "text/xml; charset=utf-8");
      logLine(xc::iso_datestring() + " " + req.method + " " + req.path + " " +
              (reply.action.empty() ? "-" : reply.action) + " " + std::to_string(reply.status) + " " + reply.result);
    };
  };
  for (const dgi::Endpoint& e : dgi::kEndpoints) {
    server.post(std::string(e.path), handler(&e));
    server.Get(std::string(e.path), handler(&e));
  }
  server.post(".*", handler(nullptr));
  server.Get(".*", handler(nullptr));
}

// blockStopSignals has SIGINT and SIGTERM taken by one thread (serve): every
// other thread, those of the server's pool included, has them blocked. It
// gives the set. A broken pipe and a file over the size limit (ulimit -f)
// are writes that fail, not the end.
sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  return stopSignals;
}

// loadState reads what the options name for the service's answers: the CA
// the signatures must chain to, the store, the registry, DGI's schemas. It
// gives why it cannot, or an empty text.
std::string loadState(const dgi::Options& options, dgi::Trust& trust, dgi::Store& store, dgi::Registry& registry) {
  std::string error;
  if (!trust.load(options.trustCa)) return "cannot read a CA certificate from " + options.trustCa;
  std::vector<std::string> storeNotes;
  if (!store.open(options.store, &error, &storeNotes)) return error;
  for (const std::string& note : storeNotes) std::cerr << "xcrypto-dgi: store: " << note << "\n";
  if (!options.registry.empty() && !registry.load(options.registry, &error)) return error;
  if (!options.schemaDir.empty() && !xc::formats::loadSchemas(options.schemaDir, &error))
    return "DGI's schemas in " + options.schemaDir + ": " + error;
  return {};
}

// loadDgiIdentity gives the DGI identity the acknowledgements are signed
// with, made or read from the options, and puts in `certFile` where a client
// finds its certificate (absolute; empty when nowhere); no value with `error`.
std::optional<dgi::DgiIdentity> loadDgiIdentity(const dgi::Options& options, std::string& certFile,
                                                std::string& error) {
  std::optional<dgi::DgiIdentity> identity = options.dgiCert.empty()
                                                 ? dgi::DgiIdentity::make()
                                                 : dgi::DgiIdentity::load(options.dgiCert, options.dgiKey, &error);
  if (!identity) {
    if (options.dgiCert.empty()) error = "cannot make the DGI key and certificate";
    return std::nullopt;
  }
  if (!options.writeDgiCert.empty()) {
    if (xc::writefilefromstring(options.writeDgiCert, identity->certificatePem()) != 1) {
      error = "cannot write the DGI certificate to " + options.writeDgiCert;
      return std::nullopt;
    }
    certFile = options.writeDgiCert;
  } else {
    certFile = options.dgiCert;
  }
  if (!certFile.empty()) {
    std::error_code ec;
    certFile = std::filesystem::absolute(certFile, ec).string();
  }
  return identity;
}

// loadCaes reads DGI's CAEs of the options, each signed as DGI signs them;
// false with `error` when one cannot be read or a number comes twice.
bool loadCaes(const dgi::Options& options, std::vector<xc::formats::Cae>& caes, std::string& error) {
  for (const std::string& file : options.caeFiles) {
    std::optional<std::string> text = xc::platform::readDocumentFile(file, &error);
    if (!text) {
      error = "cannot read the CAE " + file + ": " + error;
      return false;
    }
    std::optional<xc::formats::Cae> cae = xc::formats::readCae(*text, &error);
    if (!cae) {
      error = "the CAE " + file + ": " + error;
      return false;
    }
    for (const xc::formats::Cae& other : caes) {
      if (other.numero == cae->numero) {
        error = "the CAE " + file + ": CAE " + cae->numero + " is given twice";
        return false;
      }
    }
    caes.push_back(std::move(*cae));
  }
  return true;
}

// issueCaes issues the CAEs of the options' grants, signed with the DGI
// identity and numbered after those given, adds them to `caes` and puts in
// `issuedTo` the file each went into (by CAE number); false with `error`
// when one cannot be issued.
bool issueCaes(const dgi::Options& options, const dgi::DgiIdentity& dgiIdentity, std::vector<xc::formats::Cae>& caes,
               std::map<std::string, std::string>& issuedTo, std::string& error) {
  std::uint64_t nextNumber = kFirstIssuedCae;
  for (const dgi::CaeGrant& grant : options.caeGrants) {
    auto taken = [&](std::uint64_t n) {
      return std::any_of(caes.begin(), caes.end(),
                         [&](const xc::formats::Cae& c) { return c.numero == std::to_string(n); });
    };
    while (taken(nextNumber)) ++nextNumber;
    std::optional<xc::formats::Cae> cae =
        dgi::issueCae(grant, std::to_string(nextNumber++), std::time(nullptr), dgiIdentity, &error);
    if (!cae) return false;
    issuedTo[cae->numero] = grant.file;
    caes.push_back(std::move(*cae));
  }
  return true;
}

// serverConfig gives the server's limits and TLS set-up: plain HTTP, the
// certificate and key given, or a throwaway CA (in `identity`, written to
// --write-ca, whose absolute path goes to `caFile`). It gives why not, or an
// empty text. What the server refuses itself (a request over a limit) is
// answered as DGI answers a bad request, and logged as the requests are.
std::string serverConfig(const dgi::Options& options, httpserver::Config& config, dgi::TlsIdentity& identity,
                         std::string& caFile) {
  config.limits.maxBodyBytes = options.maxRequestBytes;
  config.onRefusal = [](const httpserver::Refusal& r) {
    logLine(xc::iso_datestring() + " " + std::string(r.method) + " " + std::string(r.target) + " - " +
            std::to_string(r.status) + " refused: " + std::string(r.reason));
    return httpserver::RefusalAnswer{"text/xml; charset=utf-8", dgi::soapFault(r.reason)};
  };
  if (options.http) return {};
  if (!options.certFile.empty()) {
    config.certFile = options.certFile, config.keyFile = options.keyFile;
    return {};
  }
  identity = dgi::makeTlsIdentity(options.listen);
  if (!identity.serverCert) return "cannot make a TLS certificate";
  if (!options.writeCa.empty()) {
    if (xc::writefilefromstring(options.writeCa, dgi::pemOf(identity.caCert.get())) != 1)
      return "cannot write the CA to " + options.writeCa;
    std::error_code ec;
    caFile = std::filesystem::absolute(options.writeCa, ec).string();
  }
  config.cert = identity.serverCert.get(), config.key = identity.serverKey.get();
  return {};
}

// detach goes on in a process of its own (--print-env), so that
// eval "$(xcrypto-dgi --print-env)" returns once the lines are printed: in
// the first process it prints the export lines and gives its exit status; in
// the new one it gives no value, standard input and output on /dev/null.
std::optional<int> detach(const std::string& base, const std::string& caFile, const std::string& dgiCertFile) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return fail("cannot go to the background");
  if (child > 0) {
    std::cout << exportLines(base, caFile, dgiCertFile, child) << std::flush;
    return 0;
  }
  setsid();
  int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
    close(devnull);
  }
  return std::nullopt;
}

// announce says on standard error where the service listens and what it
// checks (with the file each CAE it issued went into), and prints its address on standard output (not with --print-env).
void announce(const dgi::Options& options, const std::string& base, const dgi::Trust& trust,
              const std::vector<xc::formats::Cae>& caes, const std::map<std::string, std::string>& issuedTo) {
  std::cerr << "xcrypto-dgi: listening on " << base << (options.http ? " (plain HTTP)" : "") << "\n";
  if (trust.any())
    std::cerr << "xcrypto-dgi: no --trust-ca (nor XCRYPTO_CA_FILE): any WS-Security or CFE certificate is accepted\n";
  if (!options.store.empty()) std::cerr << "xcrypto-dgi: store in " << options.store << "\n";
  if (!options.schemaDir.empty()) std::cerr << "xcrypto-dgi: DGI's schemas in " << options.schemaDir << "\n";
  for (const xc::formats::Cae& cae : caes)
    std::cerr << "xcrypto-dgi: CAE " << cae.numero << ": RUC " << cae.rucEmisor << " type " << cae.tipo << " series "
              << cae.serie << " numbers " << cae.desde << " to " << cae.hasta << ", " << cae.autorizado << " to "
              << cae.vence << ", signed by " << cae.signerSubject
              << (issuedTo.count(cae.numero) != 0 ? ", issued into " + issuedTo.at(cae.numero) : std::string()) << "\n";
  if (caes.empty()) std::cerr << "xcrypto-dgi: no --cae: CFEs are not checked against a CAE\n";
  if (!options.printEnv) std::cout << base << std::endl;
}

// How long requests still being handled have to end once a stop signal
// comes; then the process ends without them. A request whose answer was not
// written was not acknowledged, so ending is safe: the store writes a
// document, then its journal record, each flushed, and its open at the next
// start cuts an incomplete last record and removes the temporary files of
// writes that never ended.
constexpr std::chrono::milliseconds kStopGrace{500};

// serve answers until SIGINT or SIGTERM (taken by a thread of its own),
// through the outages the fault options ask for, and gives the exit status: 0 when stopped by a signal or when the accept loop
// ended well. On a signal the server stops accepting at once; requests still
// being handled (in libxml2, in a slow answer) have kStopGrace to end, after
// which the process exits with status 0 without them.
int serve(httpserver::Server& server, const dgi::Options& options, int port, const sigset_t& stopSignals) {
  std::atomic<bool> bySignal = false, listenEnded = false;
  std::thread stopper([&] {
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    bySignal = true;
    // A signal that comes before the accept loop runs waits for it.
    while (!listenEnded && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (!listenEnded && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (listenEnded) return;
    logLine("xcrypto-dgi: stopped, requests still being handled left unanswered");
    std::fflush(nullptr);
    _exit(0);
  });
  bool listened = dgi::serveThroughOutages(server, options.listen, port, options.faults, bySignal, logLine);
  listenEnded = true;
  if (!bySignal) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  std::cerr << "xcrypto-dgi: stopped\n";
  return listened || bySignal ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<dgi::Options> parsed = dgi::parseOptions(argc, argv, &error);
  if (!parsed) {
    if (error.empty()) {
      std::cout << dgi::kUsage;
      return 0;
    }
    std::cerr << "xcrypto-dgi: " << error << "\n" << dgi::kUsage;
    return 2;
  }
  const dgi::Options& options = *parsed;
  const sigset_t stopSignals = blockStopSignals();

  xc::decpki();
  if (!dgi::xmlSecurityReady()) return fail("libxmlsec1 could not be initialised");
  dgi::Trust trust;
  dgi::Store store;
  dgi::Registry registry = dgi::Registry::builtIn();
  if (std::string why = loadState(options, trust, store, registry); !why.empty()) return fail(why);
  std::string dgiCertFile;
  std::optional<dgi::DgiIdentity> dgiIdentity = loadDgiIdentity(options, dgiCertFile, error);
  if (!dgiIdentity) return fail(error);
  std::vector<xc::formats::Cae> caes;
  if (!loadCaes(options, caes, error)) return fail(error);
  std::map<std::string, std::string> issuedTo;  // CAE number -> its file
  if (!issueCaes(options, *dgiIdentity, caes, issuedTo, error)) return fail(error);

  httpserver::Config config;
  dgi::TlsIdentity identity;
  std::string caFile;
  if (std::string why = serverConfig(options, config, identity, caFile); !why.empty()) return fail(why);
  std::unique_ptr<httpserver::Server> server = httpserver::makeServer(config);
  if (!server->is_valid()) return fail("cannot set up TLS with the certificate and key given");
  dgi::DgiService service(options, trust, store, std::move(registry), *dgiIdentity, caes);
  route(*server, service);

  int port = server->bind(options.listen, options.port);
  if (port <= 0) return fail("cannot listen on " + options.listen + ":" + std::to_string(options.port));
  std::string host = options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen;
  std::string base = std::string(options.http ? "http" : "https") + "://" + host + ":" + std::to_string(port);

  if (options.printEnv) {
    if (std::optional<int> parentStatus = detach(base, caFile, dgiCertFile)) return *parentStatus;
  }
  if (!options.envFile.empty() &&
      xc::writefilefromstring(options.envFile, exportLines(base, caFile, dgiCertFile, getpid())) != 1)
    return fail("cannot write " + options.envFile);

  announce(options, base, trust, caes, issuedTo);
  return serve(*server, options, port, stopSignals);
}
