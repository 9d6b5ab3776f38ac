#include "simulator/options.h"

#include <charconv>

#include "xcrypto.h"

namespace dgi {

namespace {

const char* const kOptionsUsage =
    "usage: xcrypto-dgi [OPTIONS]\n"
    "A local stand-in for DGI's e-invoice web services (reception and consultation),\n"
    "BCU's exchange-rate service and a provider's CFE inbox, for developing and\n"
    "testing offline. Every DGI request's SOAP 1.1, SOAP action, WS-Security\n"
    "signature and certificate are checked. An envelope and its CFEs are checked\n"
    "against DGI's schema (with --schemas), their signatures and certificates, the\n"
    "CAEs (with --cae) and what was received before, answered with DGI's codes\n"
    "(S01-S08, E02-E09) and kept for the queries; DGI's rules on a CFE's content\n"
    "(its amounts and totals, dates, receiver) are not checked. Every\n"
    "acknowledgement is signed with the service's DGI key.\n"
    "\n"
    "  --listen ADDR          address to bind (default 127.0.0.1, loopback only)\n"
    "  --port N               port (default: a free one)\n"
    "  --http                 plain HTTP instead of HTTPS\n"
    "  --cert FILE --key FILE TLS certificate and key (PEM); without them a CA and a\n"
    "                         server certificate are made at start\n"
    "  --write-ca FILE        write the CA made at start (PEM), for XCRYPTO_CA_BUNDLE\n"
    "  --trust-ca FILE        CA (PEM) that WS-Security and CFE certificates must chain\n"
    "                         to (default XCRYPTO_CA_FILE); without either any\n"
    "                         certificate is accepted\n"
    "  --store DIR            keep what is received in DIR too (survives a restart)\n"
    "  --registry FILE        issuer registry, lines RUC;MAIL;FECHA_INICIO;DENOMINACION\n"
    "  --edition NAME         xcrypto (default) or xcrypto5: the element of the\n"
    "                         \"diacfe\" answer\n"
    "  --max-request-bytes N  largest request body accepted, chunked or compressed ones\n"
    "                         as sent and as inflated (default 33554432)\n"
    "  --clock-skew TIME      how far a CFE's TmstFirma may lie after its reception\n"
    "                         (default 5m); TIME is a number of seconds, or with s, m,\n"
    "                         h or d\n"
    "  --max-signing-age TIME refuse a CFE whose TmstFirma lies further before its\n"
    "                         reception (default: any age)\n"
    "  --schemas DIR          DGI's schema package: envelopes (S04), CFEs (E05) and\n"
    "                         reports (R06) validated against it\n"
    "  --cae FILE...          DGI's CAE documents (signed, verified at start): each CFE\n"
    "                         checked against the CAE it names (E03, E07, E09);\n"
    "                         without them no CAE is checked\n"
    "  --issue-cae RUC:TIPO:SERIE:DESDE-HASTA:FILE\n"
    "                         issue a CAE (repeatable): DGI's CAE document for the\n"
    "                         issuer RUC's numbers DESDE to HASTA of type TIPO and\n"
    "                         series SERIE, authorised today for two years, signed\n"
    "                         with the DGI key and written to FILE at start; CFEs are\n"
    "                         checked against it as against a --cae (NA 90000000001\n"
    "                         for the first, then the next number no CAE holds)\n"
    "  --answer-delay TIME    the state of an envelope's CFEs (estado) is given from\n"
    "                         this long after its reception, before it exception 105\n"
    "                         (default 5s; 0: at once)\n"
    "  --max-envelope-bytes N largest envelope accepted (S07; default 10485760)\n"
    "  --dgi-cert FILE --dgi-key FILE\n"
    "                         the DGI certificate and key (PEM) acknowledgements are\n"
    "                         signed with; without them a key and a certificate of\n"
    "                         serialNumber RUC214844360018 are made at start\n"
    "  --write-dgi-cert FILE  write the DGI certificate (PEM), for XCRYPTO_DGI_CERT\n"
    "  --env-file FILE        write the export lines to FILE once listening\n"
    "  --print-env            print the export lines and go on in the background:\n"
    "                         eval \"$(xcrypto-dgi --print-env)\"; stop it with\n"
    "                         kill \"$XCRYPTO_DGI_PID\"\n"
    "  --help, -h             this text\n"
    "\n";

const char* const kOutputUsage =
    "\n"
    "Prints the base URL on standard output once listening (unless --print-env),\n"
    "one line per request on standard error, and stops on SIGINT or SIGTERM within\n"
    "a second (requests still being handled then are left unanswered).\n";

}  // namespace

const std::string kUsage = std::string(kOptionsUsage) + kFaultUsage + kOutputUsage;

namespace {

template <typename Number>
bool number(std::string_view text, Number& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// The units of a duration on the command line.
struct Unit {
  char suffix;
  long long seconds;
};
constexpr Unit kUnits[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
constexpr long long kLongestDuration = 100LL * 366 * 86400;

// duration reads "N" or "N" and a unit: seconds, at most a century.
bool duration(std::string_view text, long long& seconds) {
  long long scale = 1;
  for (const Unit& u : kUnits)
    if (!text.empty() && text.back() == u.suffix) {
      scale = u.seconds;
      text.remove_suffix(1);
      break;
    }
  long long count = 0;
  if (!number(text, count) || count < 0 || count > kLongestDuration / scale) return false;
  seconds = count * scale;
  return true;
}

}  // namespace

std::optional<Options> parseOptions(int argc, char** argv, std::string* error) {
  Options o;
  error->clear();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return !out.empty();
    };
    std::string text;
    bool ok = true;
    if (arg == "--help" || arg == "-h")
      return std::nullopt;
    else if (arg == "--listen")
      ok = value(o.listen);
    else if (arg == "--port")
      ok = value(text) && number(text, o.port) && o.port >= 0 && o.port <= 65535;
    else if (arg == "--http")
      o.http = true;
    else if (arg == "--cert")
      ok = value(o.certFile);
    else if (arg == "--key")
      ok = value(o.keyFile);
    else if (arg == "--write-ca")
      ok = value(o.writeCa);
    else if (arg == "--trust-ca")
      ok = value(o.trustCa);
    else if (arg == "--store")
      ok = value(o.store);
    else if (arg == "--registry")
      ok = value(o.registry);
    else if (arg == "--env-file")
      ok = value(o.envFile);
    else if (arg == "--print-env")
      o.printEnv = true;
    else if (arg == "--max-request-bytes")
      ok = value(text) && number(text, o.maxRequestBytes) && o.maxRequestBytes > 0;
    else if (arg == "--clock-skew")
      ok = value(text) && duration(text, o.clockSkewSeconds);
    else if (arg == "--max-signing-age")
      ok = value(text) && duration(text, o.maxSigningAgeSeconds) && o.maxSigningAgeSeconds > 0;
    else if (arg == "--schemas")
      ok = value(o.schemaDir);
    else if (arg == "--cae") {
      // One or more files, up to the next option.
      const size_t before = o.caeFiles.size();
      while (i + 1 < argc && std::string_view(argv[i + 1]).rfind("--", 0) != 0 && *argv[i + 1] != '\0')
        o.caeFiles.emplace_back(argv[++i]);
      ok = o.caeFiles.size() > before;
    } else if (arg == "--issue-cae") {
      std::string why;
      std::optional<CaeGrant> grant = value(text) ? parseCaeGrant(text, &why) : std::nullopt;
      if (!grant) {
        *error = "option --issue-cae: " + (why.empty() ? std::string("needs RUC:TIPO:SERIE:DESDE-HASTA:FILE") : why);
        return std::nullopt;
      }
      o.caeGrants.push_back(std::move(*grant));
    } else if (arg == "--answer-delay")
      ok = value(text) && duration(text, o.answerDelaySeconds);
    else if (arg == "--max-envelope-bytes")
      ok = value(text) && number(text, o.maxEnvelopeBytes) && o.maxEnvelopeBytes > 0;
    else if (arg == "--dgi-cert")
      ok = value(o.dgiCert);
    else if (arg == "--dgi-key")
      ok = value(o.dgiKey);
    else if (arg == "--write-dgi-cert")
      ok = value(o.writeDgiCert);
    else if (arg == "--edition") {
      std::optional<xc::Edition> e = value(text) ? xc::editionByName(text) : std::nullopt;
      ok = e.has_value();
      // The service's own names, not the library's table: a check of it.
      if (ok) o.diacfeAnswer = *e == xc::Edition::kXcrypto5 ? "Ackconsultacferecibidos" : "Ackconsultaecferecibidos";
    } else if (isFaultOption(arg)) {
      const std::string why = value(text) ? addFaultOption(o.faults, arg, text) : "needs a value";
      if (!why.empty()) {
        *error = "option " + std::string(arg) + ": " + why;
        return std::nullopt;
      }
    } else {
      *error = "unknown option " + std::string(arg);
      return std::nullopt;
    }
    if (!ok) {
      *error = "option " + std::string(arg) + " needs a valid value";
      return std::nullopt;
    }
  }
  if (o.certFile.empty() != o.keyFile.empty())
    *error = "--cert and --key go together";
  else if (o.dgiCert.empty() != o.dgiKey.empty())
    *error = "--dgi-cert and --dgi-key go together";
  else if (o.http && (!o.certFile.empty() || !o.writeCa.empty()))
    *error = "--http takes no --cert, --key or --write-ca";
  else if (!o.certFile.empty() && !o.writeCa.empty())
    *error = "--write-ca writes the CA made at start: not with --cert";
  for (size_t k = 0; k < o.caeGrants.size() && error->empty(); ++k)
    for (size_t j = 0; j < k; ++j)
      if (o.caeGrants[j].file == o.caeGrants[k].file) *error = "--issue-cae writes " + o.caeGrants[k].file + " twice";
  if (!error->empty()) return std::nullopt;
  if (o.trustCa.empty()) o.trustCa = xc::platform::snapshotSettings().caFile;  // the trust anchors' setting
  return o;
}

}  // namespace dgi
