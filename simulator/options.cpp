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
    "CAEs (with --cae), DGI's content rules and what was received before, answered\n"
    "with DGI's codes (S01-S08, E02-E05, E07, E09-E12) and kept for the queries.\n"
    "Every acknowledgement is signed with the service's DGI key.\n"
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
    "  --rules on|warn|off    DGI's content rules on each CFE (default on): the\n"
    "                         fields DGI validates (value lists and ranges, the RUC's\n"
    "                         and C.I.'s check digits), the totals' formulas (by\n"
    "                         IndFact, with zone D's discounts and surcharges, gross\n"
    "                         prices, e-Boleta's and export's variants), CantLinDet,\n"
    "                         each type's required and forbidden fields, the\n"
    "                         receptor (e-Factura's RUC, e-Tickets above the UI\n"
    "                         threshold), TpoMoneda, FchEmis at most 60 days after\n"
    "                         the reception (E05); TpoCambio (E10); a note's\n"
    "                         reference to a CFE of the service's CAEs received\n"
    "                         before (E12); with --cae\n"
    "                         CAEData's CAEEspecial the CAE's (E11). A CFE that\n"
    "                         breaks one is answered BE with the\n"
    "                         rule's code and finding; warn: accepted, the finding\n"
    "                         logged; off: not checked\n"
    "  --process-reports      process each daily report as DGI does: each CFE type's\n"
    "                         CantDocsEmi (CantCFCEmi), amounts (types of\n"
    "                         Mnts_FyT_Item) and RngDocsUtil set against the CFEs\n"
    "                         of the issuer accepted (AE) signed on its FechaResumen;\n"
    "                         a report that differs is answered BR R06, the items\n"
    "                         that differ its detail\n"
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

// The options of one value kept as written: an address, a file, a folder.
struct TextOption {
  std::string_view name;
  std::string Options::*field;
};
constexpr TextOption kTextOptions[] = {
    {"--listen", &Options::listen},     {"--cert", &Options::certFile},         {"--key", &Options::keyFile},
    {"--write-ca", &Options::writeCa},  {"--trust-ca", &Options::trustCa},      {"--store", &Options::store},
    {"--registry", &Options::registry}, {"--env-file", &Options::envFile},      {"--schemas", &Options::schemaDir},
    {"--dgi-cert", &Options::dgiCert},  {"--dgi-key", &Options::dgiKey},        {"--write-dgi-cert", &Options::writeDgiCert},
};

// The options without a value: each sets its switch.
struct FlagOption {
  std::string_view name;
  bool Options::*field;
};
constexpr FlagOption kFlagOptions[] = {{"--http", &Options::http}, {"--print-env", &Options::printEnv},
                                      {"--process-reports", &Options::processReports}};

// The options of a number of bytes, more than 0.
struct SizeOption {
  std::string_view name;
  std::size_t Options::*field;
};
constexpr SizeOption kSizeOptions[] = {
    {"--max-request-bytes", &Options::maxRequestBytes},
    {"--max-envelope-bytes", &Options::maxEnvelopeBytes},
};

// The options of a duration; `positive`: 0 is refused.
struct DurationOption {
  std::string_view name;
  long long Options::*field;
  bool positive;
};
constexpr DurationOption kDurationOptions[] = {
    {"--clock-skew", &Options::clockSkewSeconds, false},
    {"--max-signing-age", &Options::maxSigningAgeSeconds, true},
    {"--answer-delay", &Options::answerDelaySeconds, false},
};

template <typename Table>
auto findOption(const Table& table, std::string_view name) -> decltype(&table[0]) {
  for (const auto& entry : table)
    if (entry.name == name) return &entry;
  return nullptr;
}

// The command line being read, one argument after another.
class Arguments {
 public:
  Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // next gives the next argument, or no value at the end.
  std::optional<std::string_view> next() {
    if (i_ + 1 >= argc_) return std::nullopt;
    return argv_[++i_];
  }

  // value takes the argument after an option as its value: false when there
  // is none or it is empty.
  bool value(std::string& out) {
    if (i_ + 1 >= argc_) return false;
    out = argv_[++i_];
    return !out.empty();
  }

  // operand takes the next argument when it is one of an option's values:
  // neither empty nor an option.
  std::optional<std::string_view> operand() {
    if (i_ + 1 >= argc_ || std::string_view(argv_[i_ + 1]).rfind("--", 0) == 0 || *argv_[i_ + 1] == '\0')
      return std::nullopt;
    return argv_[++i_];
  }

 private:
  int argc_;
  char** argv_;
  int i_ = 0;
};

// readTableOption reads an option of the tables above: no value when `arg`
// is none of them, otherwise whether its value is valid.
std::optional<bool> readTableOption(Options& o, Arguments& args, std::string_view arg) {
  std::string text;
  if (const TextOption* t = findOption(kTextOptions, arg)) return args.value(o.*t->field);
  if (const FlagOption* f = findOption(kFlagOptions, arg)) {
    o.*f->field = true;
    return true;
  }
  if (const SizeOption* s = findOption(kSizeOptions, arg))
    return args.value(text) && number(text, o.*s->field) && o.*s->field > 0;
  if (const DurationOption* d = findOption(kDurationOptions, arg))
    return args.value(text) && duration(text, o.*d->field) && (!d->positive || o.*d->field > 0);
  return std::nullopt;
}

// readCaeFiles reads the files of --cae: one or more, up to the next option.
bool readCaeFiles(Options& o, Arguments& args) {
  const size_t before = o.caeFiles.size();
  while (std::optional<std::string_view> file = args.operand()) o.caeFiles.emplace_back(*file);
  return o.caeFiles.size() > before;
}

bool readPort(Options& o, Arguments& args) {
  std::string text;
  return args.value(text) && number(text, o.port) && o.port >= 0 && o.port <= 65535;
}

bool readIssueCae(Options& o, Arguments& args, std::string* error) {
  std::string text, why;
  std::optional<CaeGrant> grant = args.value(text) ? parseCaeGrant(text, &why) : std::nullopt;
  if (!grant) {
    *error = "option --issue-cae: " + (why.empty() ? std::string("needs RUC:TIPO:SERIE:DESDE-HASTA:FILE") : why);
    return false;
  }
  o.caeGrants.push_back(std::move(*grant));
  return true;
}

bool readEdition(Options& o, Arguments& args) {
  std::string text;
  std::optional<xc::Edition> e = args.value(text) ? xc::editionByName(text) : std::nullopt;
  // The service's own names, not the library's table: a check of it.
  if (e) o.diacfeAnswer = *e == xc::Edition::kXcrypto5 ? "Ackconsultacferecibidos" : "Ackconsultaecferecibidos";
  return e.has_value();
}

bool readRules(Options& o, Arguments& args) {
  struct Mode {
    std::string_view name;
    RulesMode mode;
  };
  static constexpr Mode kModes[] = {{"on", RulesMode::kOn}, {"warn", RulesMode::kWarn}, {"off", RulesMode::kOff}};
  std::string text;
  if (!args.value(text)) return false;
  for (const Mode& m : kModes)
    if (m.name == text) {
      o.rules = m.mode;
      return true;
    }
  return false;
}

bool readFaultOption(Options& o, Arguments& args, std::string_view arg, std::string* error) {
  std::string text;
  const std::string why = args.value(text) ? addFaultOption(o.faults, arg, text) : "needs a value";
  if (!why.empty()) *error = "option " + std::string(arg) + ": " + why;
  return why.empty();
}

// readOption reads one option and its values: false when the service should
// not start, with the reason in `error` (empty for --help).
bool readOption(Options& o, Arguments& args, std::string_view arg, std::string* error) {
  if (arg == "--help" || arg == "-h") return false;
  std::optional<bool> ok = readTableOption(o, args, arg);
  if (!ok && arg == "--port") ok = readPort(o, args);
  if (!ok && arg == "--cae") ok = readCaeFiles(o, args);
  if (!ok && arg == "--edition") ok = readEdition(o, args);
  if (!ok && arg == "--rules") ok = readRules(o, args);
  if (!ok && arg == "--issue-cae") return readIssueCae(o, args, error);
  if (!ok && isFaultOption(arg)) return readFaultOption(o, args, arg, error);
  if (!ok) {
    *error = "unknown option " + std::string(arg);
    return false;
  }
  if (!*ok) *error = "option " + std::string(arg) + " needs a valid value";
  return *ok;
}

// checkTogether tells in `error` what options do not go together, if any.
void checkTogether(const Options& o, std::string* error) {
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
}

}  // namespace

std::optional<Options> parseOptions(int argc, char** argv, std::string* error) {
  Options o;
  error->clear();
  Arguments args(argc, argv);
  while (std::optional<std::string_view> arg = args.next())
    if (!readOption(o, args, *arg, error)) return std::nullopt;
  checkTogether(o, error);
  if (!error->empty()) return std::nullopt;
  if (o.trustCa.empty()) o.trustCa = xc::platform::snapshotSettings().caFile;  // the trust anchors' setting
  return o;
}

}  // namespace dgi
