// outbox_runner PROGRAM [ARG...]: runs a test of the outbox's C API (a C
// program, or Python over the binding) against xcrypto-dgi. It makes the
// material in the working folder (signed e-Tickets of the test company and
// of another company, a CAE signed with the test DGI key), starts xcrypto-dgi on a free loopback port, and runs
// PROGRAM with the variables that point the layer at it and name the
// material; it gives PROGRAM's exit status, or 77 (skipped) when DGI's
// schema package is missing. PROGRAM links only the shared
// libraries, so the runner, which links the static one, does the C++ work.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dgi_material.h"
#include "outbox_fixture.h"
#include "platform/files.h"
#include "simulator/dgi_process.h"
#include "test_pki.h"

namespace {

bool write(const std::string& path, const std::string& text) {
  if (text.empty() || xc::writefilefromstring(path, text) != 1) {
    std::fprintf(stderr, "outbox_runner: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: outbox_runner PROGRAM [ARG...]\n");
    return 2;
  }
  // Without DGI's schema package every CFE would be refused at intake: the
  // test is skipped (ctest's SKIP_RETURN_CODE), as the others that need it.
  if (const std::string missing = xctest::dgiMaterialMissing(); !missing.empty()) {
    std::fprintf(stderr, "outbox_runner: %s\n", missing.c_str());
    return 77;
  }
  // Local dates are Montevideo's, as on the issuer's workstation.
  ::setenv("TZ", "<-03>3", 1);
  ::tzset();
  const xctest::TestPki& pki = xctest::TestPki::get();
  const std::string work = xc::platform::workingDirectory();
  std::string today;
  xctest::recentTmstFirma(&today);
  if (!write(work + "/lote.xml", xctest::signedTickets(pki.company.pem, pki.company.password, 1, 6)) ||
      !write(work + "/otro.xml", xctest::signedTickets(pki.company.pem, pki.company.password, 7, 7, "217777770013")) ||
      !write(work + "/password", pki.company.password + "\n") ||
      !write(work + "/cae.xml", xctest::signedCae({"214563210012", 101, "A", 1, 100, "90120000101"})))
    return 1;
  // Each run from nothing: DGI's store and the outbox's.
  const std::string dgiStore = work + "/dgi";
  std::error_code ec;
  for (const char* name : {"dgi", "outbox.db", "outbox.db-wal", "outbox.db-shm"})
    std::filesystem::remove_all(work + "/" + name, ec);
  xctest::DgiProcess dgi({"--http", "--store", dgiStore}, xctest::DgiProcessOptions{-1, work + "/dgi.log"});
  if (dgi.base.empty()) {
    std::fprintf(stderr, "outbox_runner: xcrypto-dgi did not start (%s/dgi.log)\n", work.c_str());
    return 1;
  }
  const std::pair<const char*, std::string> env[] = {
      {"XCRYPTO_PRODUCTION_URL", dgi.base + "/efactura/ws_efactura"},
      {"XCRYPTO_CONSULTATION_URL", dgi.base + "/efactura/ws_consultas"},
      {"XCRYPTO_TIMEOUT", "5"},
      {"XCRYPTO_CONNECT_TIMEOUT", "2"},
      {"XCRYPTO_SCHEMA_DIR", xctest::dgiSchemas()},
      {"XCRYPTO_OUTBOX_BACKOFF", "0.05"},
      {"XCRYPTO_OUTBOX_BACKOFF_MAX", "0.3"},
      {"XCRYPTO_OUTBOX_RESOLVE_DELAY", "0.5"},
      {"XCRYPTO_OUTBOX_POLL", "0.05"},
      {"XCRYPTO_OUTBOX_LEASE", "20"},
      {"XCRYPTO_OUTBOX_CLOCK_SKEW", "1"},
      {"XCTEST_STORE", "sqlite:" + work + "/outbox.db"},
      {"XCTEST_CERT", pki.company.pem},
      {"XCTEST_PASSWORD", pki.company.password},
      {"XCTEST_PASSWORD_FILE", work + "/password"},
      {"XCTEST_OTHER_CERT", pki.other.pem},
      {"XCTEST_TODAY", today},
      {"XCTEST_DGI_CERT", pki.dgi.pem},
  };
  for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
  ::unsetenv("XCRYPTO_STORE");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[1], argv + 1);
    std::perror("outbox_runner: exec");
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 1;
  dgi.stop();
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "outbox_runner: %s ended by signal %d\n", argv[1], WTERMSIG(status));
    return 1;
  }
  return WEXITSTATUS(status);
}
