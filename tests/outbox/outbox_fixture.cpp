#include "outbox_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "dgi_answers.h"
#include "dgi_material.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "pki/convert.h"
#include "test_pki.h"

namespace xctest {

PgCluster& sharedPgCluster() {
  static PgCluster cluster;
  return cluster;
}

std::string freshName(const std::string& prefix) {
  static std::atomic<int> next = 0;
  return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(++next);
}

xc::outbox::NewCfe storeCfe(const std::string& ruc, int n) {
  xc::outbox::NewCfe c;
  c.ruc = ruc;
  c.tipo = 101;
  c.serie = "A";
  c.nro = static_cast<std::uint64_t>(n);
  c.fecha = "2026-12-21";
  c.sucursal = "1";
  c.moneda = "UYU";
  c.tmstFirma = "2026-12-21T10:00:00-03:00";
  c.digest = "ZGlnZXN0";
  c.encoding = "UTF-8";
  c.bytes = "<CFE version=\"1.0\">" + ruc + " " + std::to_string(n) + "</CFE>";
  c.amounts = {{"MntIVATasaBasica", "22.00"}, {"MntTotal", "122.00"}};
  return c;
}

std::string dayFromToday(int days) {
  const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string signedCae(const CaeFields& fields, const std::string& keyPem, const std::string& certPem) {
  const TestPki& pki = TestPki::get();
  const std::string fa = dayFromToday(fields.faDays);
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CAE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><TmstFrma>" + fa +
      "T10:00:00-03:00</TmstFrma><DA><RucE>" + fields.ruc + "</RucE><TCFE>" + std::to_string(fields.tipo) +
      "</TCFE><Serie>" + fields.serie + "</Serie><DNro>" + std::to_string(fields.desde) + "</DNro><HNro>" +
      std::to_string(fields.hasta) + "</HNro><TA>E</TA><NA>" + fields.na + "</NA><FA>" + fa + "</FA><FVD>" +
      dayFromToday(fields.fvdDays) + "</FVD></DA>" + kAnswerSignatureTemplate + "</CAE>\n";
  return signWithXmlsec(xml, keyPem.empty() ? pki.dgi.keyPem : keyPem, certPem.empty() ? pki.dgi.pem : certPem);
}

std::optional<std::string> plainCompose(const std::vector<xc::outbox::QueuedCfe>& cfes, std::uint64_t idemisor,
                                        std::string&) {
  std::string out = "<EnvioCFE><Idemisor>" + std::to_string(idemisor) + "</Idemisor>";
  for (const auto& c : cfes) out += c.bytes;
  return out + "</EnvioCFE>";
}

std::string signedTickets(const std::string& certPem, const std::string& password, int from, int to,
                          const std::string& ruc) {
  xc::decpki();
  auto context = xc::xCrypOpen(certPem, password);
  if (!context) return {};
  std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Lote>";
  for (int n = from; n <= to; ++n) doc += eTicket(n, ruc) + "\n";
  return xc::xCryptoSign(*context, 1, doc + "</Lote>", "CFE", 0);
}

int spawnCli(const std::vector<std::string>& args, const std::string& log) {
  std::vector<std::string> all = {XCRYPTO_CLI};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0) ::dup2(out, STDOUT_FILENO), ::dup2(out, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int waitExit(int pid, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace xctest
