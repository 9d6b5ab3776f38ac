#include "test_pki_shim.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "checkers.h"
#include "dgi_answers.h"
#include "dgi_material.h"
#include "platform/files.h"
#include "platform/clock.h"
#include "test_pki.h"

extern "C" {

void xctest_shift_clock(long long seconds) {
  if (seconds == 0) {
    xc::platform::setClock({});
    return;
  }
  xc::platform::setClock([seconds] { return static_cast<std::time_t>(std::time(nullptr) + seconds); });
}

const char* xctest_company_pem(void) { return xctest::TestPki::get().company.pem.c_str(); }

const char* xctest_company_password(void) { return xctest::TestPki::get().company.password.c_str(); }

const char* xctest_sample_cfe(int number) {
  static std::string cfe;
  cfe = xctest::sampleCfe(number);
  return cfe.c_str();
}

int xctest_verified_cfes(const char* document, size_t length) {
  const auto cfes = xctest::elementsOf(std::string_view(document, length), "CFE");
  for (const std::string& cfe : cfes) {
    if (!xctest::xmlsecVerify(cfe, "--trusted-pem " + xctest::TestPki::get().caPem)) return -1;
  }
  return static_cast<int>(cfes.size());
}

const char* xctest_ca_pem(void) { return xctest::TestPki::get().caPem.c_str(); }

const char* xctest_dgi_pem(void) { return xctest::TestPki::get().dgi.pem.c_str(); }

const char* xctest_e_ticket(int number, char day[11]) {
  static std::string cfe;
  std::string date;
  const std::string tmstFirma = xctest::recentTmstFirma(&date);
  cfe = xctest::eTicket(number, "214563210012", tmstFirma);
  std::memcpy(day, date.c_str(), 11);
  return cfe.c_str();
}

const char* xctest_dgi_schemas(void) {
  static const std::string folder = xctest::dgiSchemas();
  return std::filesystem::is_directory(folder) ? folder.c_str() : nullptr;
}

const char* xctest_ack_sobre(void) {
  static const std::string ack = xctest::signWithXmlsec(
      xctest::ackSobre("<Estado>AS</Estado><ParamConsulta><Token>c2VjcmV0by1kZS1wcnVlYmE=</Token>"
                       "<Fechahora>2026-12-22T10:15:00-03:00</Fechahora></ParamConsulta>"),
      xctest::TestPki::get().dgi.keyPem, xctest::TestPki::get().dgi.pem);
  return ack.c_str();
}

}  // extern "C"
