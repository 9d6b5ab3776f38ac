// xcrypto: the command-line tool over the CFE security layer.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "pki/convert.h"
#include "platform/message.h"
#include "signing/edition.h"

namespace xc::cli {
namespace {

constexpr Command kCommands[] = {
    {"makecert", "makecert NAME", "write NAME.cer and NAME.pem from the PKCS#12 file NAME.pfx",
     "Takes the certificate out of NAME.pfx (opened with the password) and writes it as\n"
     "NAME.cer (DER) and NAME.pem. Prints the result: -1 when NAME.pfx is missing, 0 or\n"
     "less when the certificate cannot be taken out, else the PEM writer's status (0).\n"
     "Example: xcrypto makecert empresa",
     runMakecert},
    {"context", "context", "open the crypto context and print its tax number, validity end, serial and issuer",
     "Opens the crypto context from --cert FILE.pem and its key file FILE.pfx beside it.\n"
     "Example: XCRYPTO_PASSWORD=... xcrypto --cert empresa.pem context",
     runContext},
    {"sign", "sign [--tag CFE] [--mode 1|2] [--include-cert] [FILE]", "sign every CFE of a document",
     "Signs every element named by --tag (default CFE) of FILE, or of standard input, and\n"
     "writes the signed document (UTF-8) to standard output. Mode 2 signs the input as one\n"
     "element, exactly as given.\n"
     "Example: xcrypto --cert empresa.pem sign sobre.xml > sobre.firmado.xml",
     runSign},
    {"soap", "soap ACTION [FILE]", "write the signed SOAP envelope of a request to DGI",
     "Wraps FILE (or standard input) as the body of ACTION (sobre, reporte, estado, ruc,\n"
     "statcfe, envios, statrep, resprep, diacfe) and signs it under WS-Security.\n"
     "Example: xcrypto --cert empresa.pem soap sobre sobre.firmado.xml",
     runSoap},
    {"triple", "triple [FILE]", "encrypt the first Compl_Fiscal_Data element for DGI's test certificate",
     "Needs dgiprueba.pem in the working directory; writes the document unchanged otherwise.\n"
     "Example: xcrypto triple cfe.xml",
     runTriple},
    {"adenda", "adenda FILE [--obs TEXT] [--notes TEXT]", "write the inter-company envelope of a signed CFE",
     "Writes the envelope beside FILE (or beside its ACEPTADS folder) and prints its path.\n"
     "Example: xcrypto adenda ACEPTADS/E101A123.xml --obs \"Entrega en depósito\"",
     runAdenda},
    {"digest", "digest [FILE]", "print the first DigestValue of a signed document",
     "Example: xcrypto digest cfe.firmado.xml", runDigest},
    {"hash", "hash TYPE SERIE NRO [FILE]", "print the digest of one CFE of a document",
     "Finds the CFE of that type, series and number and prints its DigestValue.\n"
     "Example: xcrypto hash 101 A 1234 sobre.firmado.xml",
     runHash},
    {"qr", "qr (TEXT | --text-file FILE) DEST", "write the QR image of a text",
     "Writes a bitmap (BMP) to DEST whatever its name, prints 1 when DEST exists afterwards.\n"
     "Example: xcrypto qr \"https://www.efactura.dgi.gub.uy/consultaQR/cfe?...\" qr.bmp",
     runQr},
    {"verify", "verify [--ca FILE] [--signer-cert FILE_OR_DIR]... [FILE]", "verify the signature of every CFE of a document",
     "Checks each signed CFE of FILE (or standard input) on its own: its enveloped signature\n"
     "(canonicalization included) and that its KeyInfo certificate matches the issuer and\n"
     "serial named beside it. Prints one line a CFE: TYPE SERIE NRO, then ok or the reason.\n"
     "--signer-cert (repeatable; a PEM or DER file, or a folder of .pem files) gives the\n"
     "certificates of CFEs whose KeyInfo names only issuer and serial; --ca FILE also checks\n"
     "the certificate's chain and its validity at the CFE's TmstFirma. Exit 1 when any fails.\n"
     "Example: xcrypto verify --ca ca.pem ACEPTADS/E101A123.xml",
     runVerify},
};

void printUsage(std::ostream& out) {
  out << "usage: xcrypto [--edition xcrypto|xcrypto5] [--cert FILE.pem]\n"
         "               [--password-env VAR | --password-file FILE] COMMAND [ARGS]\n\n"
         "The password is read from the variable XCRYPTO_PASSWORD (or the one --password-env\n"
         "names) or from the first line of --password-file; never from the command line.\n\n"
         "Commands:\n";
  for (const auto& c : kCommands) out << "  " << c.usage << "\n      " << c.summary << "\n";
  out << "\nxcrypto COMMAND --help describes one command.\n";
}

const Command* findCommand(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

// Messages of the layer are Latin-1; the terminal is UTF-8.
void toTerminal(std::string_view latin1) { std::cerr << toUtf8(latin1) << std::endl; }

}  // namespace
}  // namespace xc::cli

int main(int argc, char** argv) {
  using namespace xc::cli;
  GlobalOptions global;
  std::vector<std::string> rest;
  const Command* command = nullptr;
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        std::cerr << "xcrypto: " << a << " needs a value\n";
        std::exit(kUsage);
      }
      into = argv[++i];
    };
    if (a == "--edition") {
      value(global.edition);
    } else if (a == "--cert") {
      value(global.cert);
    } else if (a == "--password-env") {
      value(global.passwordEnv);
    } else if (a == "--password-file") {
      value(global.passwordFile);
    } else if (a == "--password") {
      std::cerr << "xcrypto: the password is never given on the command line; use --password-env or --password-file\n";
      return kUsage;
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (command == nullptr && !a.empty() && a[0] != '-') {
      command = findCommand(a);
      if (command == nullptr) {
        std::cerr << "xcrypto: unknown command " << a << "\n";
        printUsage(std::cerr);
        return kUsage;
      }
    } else {
      rest.push_back(a);
    }
  }
  if (command == nullptr) {
    printUsage(help ? std::cout : std::cerr);
    return help ? kSuccess : kUsage;
  }
  if (help) {
    std::cout << "usage: xcrypto " << command->usage << "\n" << command->summary << "\n\n" << command->help << "\n";
    return kSuccess;
  }
  auto edition = xc::editionByName(global.edition);
  if (!edition) {
    std::cerr << "xcrypto: unknown edition " << global.edition << " (xcrypto or xcrypto5)\n";
    return kUsage;
  }
  xc::selectEdition(*edition);
  xc::platform::setMessageBoxSink(toTerminal);
  xc::platform::setMessageLineSink(toTerminal);
  xc::decpki();

  Invocation inv(global, rest);
  int status = command->run(inv);
  if (inv.usageError()) {
    std::cerr << "xcrypto: " << inv.usageText() << "\nusage: xcrypto " << command->usage << "\n";
    return kUsage;
  }
  return status;
}
