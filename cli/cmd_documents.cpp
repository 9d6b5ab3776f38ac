// Document commands: adenda, digest, hash, qr.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "cli/cli.h"
#include "cli/library_internals.h"
#include "compose/compose.h"
#include "documents/adenda.h"
#include "documents/qr.h"
#include "documents/qr_writer.h"
#include "platform/files.h"

namespace xc::cli {
namespace {

// parseInteger reads a whole argument as a decimal integer.
template <typename Int>
std::optional<Int> parseInteger(const std::string& text) {
  Int value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// invoiceHoldsNumber tells whether the invoice's IdDoc holds a Nro.
bool invoiceHoldsNumber(const compose::Invoice& invoice) {
  const compose::Element* head = invoice.body.child("Encabezado");
  const compose::Element* id = head != nullptr ? head->child("IdDoc") : nullptr;
  return id != nullptr && !id->childText("Nro").empty();
}

}  // namespace

int runAdenda(Invocation& inv) {
  const std::string observations = toLatin1(inv.option("--obs").value_or(""));
  const std::string notes = toLatin1(inv.option("--notes").value_or(""));
  const auto& args = inv.positional();
  if (args.empty()) inv.setUsageError("adenda needs a FILE");
  if (args.size() > 1) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  const std::string& file = args[0];
  // The path rule works on the text of the path: give it the absolute path
  // without "." and ".." steps, so that relative paths land where they point.
  std::error_code ec;
  const std::string source = std::filesystem::absolute(file, ec).lexically_normal().string();
  if (ec) return fail("adenda: cannot make " + shown(file) + " an absolute path: " + ec.message());
  const AdendaOutcome outcome = writeAdenda(source, observations, notes);
  switch (outcome.status) {
    case AdendaStatus::kWritten:
      return writeOutput(outcome.path + "\n") ? kSuccess : kFailure;
    case AdendaStatus::kNoSource:
      return fail("adenda: no file " + shown(source));
    case AdendaStatus::kSourceUnreadable:
      return fail("adenda: cannot read " + shown(source) + ": " + outcome.reason);
    case AdendaStatus::kNotWritten:
      break;
  }
  return fail("adenda: cannot write the envelope " + shown(outcome.path) + ": " + outcome.reason);
}

int runDigest(Invocation& inv) {
  const auto& args = inv.positional();
  if (args.size() > 1) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  const std::string file = args.empty() ? std::string() : args[0];
  auto input = readInput(file);
  if (!input) return kFailure;
  const std::string digest = xGetDigest(*input);
  if (digest.empty()) return fail("digest: no DigestValue element with content in " + inputName(file));
  return writeOutput(digest + "\n") ? kSuccess : kFailure;
}

int runHash(Invocation& inv) {
  const auto& args = inv.positional();
  if (args.size() < 3) inv.setUsageError("hash needs TYPE SERIE NRO");
  if (args.size() > 4) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  auto type = parseInteger<int>(args[0]);
  auto number = parseInteger<long long>(args[2]);
  if (!type) inv.setUsageError("TYPE is a whole number");
  if (!number) inv.setUsageError("NRO is a whole number");
  if (inv.usageError()) return kUsage;
  const std::string file = args.size() > 3 ? args[3] : std::string();
  auto input = readInput(file);
  if (!input) return kFailure;
  // xGetHash's line rule first; a CFE it cannot find (on one line, indented)
  // is found by reading the document.
  const std::string digest = cfeDigest(*input, *type, args[1], *number);
  if (digest.empty())
    return fail("hash: no CFE of type " + args[0] + ", series " + shown(args[1]) + " and number " + args[2] +
                " with a DigestValue in " + inputName(file));
  return writeOutput(digest + "\n") ? kSuccess : kFailure;
}

namespace {

// The consultation address of a CFE that its printed QR code carries:
//   https://www.efactura.dgi.gub.uy/consultaQR/cfe?RUC,TIPO,SERIE,NRO,MONTO,FECHA,HASH
// HASH, the last of its fields, is the CFE's security code (its digest).
constexpr std::string_view kConsultationPath = "dgi.gub.uy/consultaqr/cfe?";
constexpr size_t kConsultationFields = 7;

// lacksSecurityCode tells whether `text` is a CFE's consultation address
// whose security code is missing or empty: a QR code of it would send a
// reader to no CFE.
bool lacksSecurityCode(std::string_view text) {
  const size_t at = findNoCase(text, kConsultationPath);
  if (at == std::string_view::npos) return false;
  const std::string_view query = text.substr(at + kConsultationPath.size());
  const size_t fields = static_cast<size_t>(std::count(query.begin(), query.end(), ',')) + 1;
  const size_t lastComma = query.rfind(',');
  const std::string_view last = lastComma == std::string_view::npos ? query : query.substr(lastComma + 1);
  return fields < kConsultationFields || trimSpace(last).empty();
}

}  // namespace

int runQr(Invocation& inv) {
  auto textFile = inv.option("--text-file");
  const auto& args = inv.positional();
  const size_t wanted = textFile ? 1 : 2;
  if (args.size() < wanted) inv.setUsageError(textFile ? "qr --text-file FILE needs a DEST" : "qr needs TEXT and DEST");
  if (args.size() > wanted) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  std::string text;
  if (textFile) {
    // The file's bytes are the text, as they are.
    auto content = readInput(*textFile);
    if (!content) return kFailure;
    text = std::move(*content);
  } else {
    text = toLatin1(args[0]);
  }
  const std::string& destination = args.back();
  if (lacksSecurityCode(text)) {
    if (!writeOutput("0\n")) return kFailure;
    return fail("qr: the CFE's consultation URL holds no security code (its " + std::to_string(kConsultationFields) +
                "th field, the CFE's digest, is missing or empty); no image was written");
  }
  const int written = xQRBitMap(text, destination);
  if (!writeOutput(std::to_string(written) + "\n")) return kFailure;
  if (written == 1) return kSuccess;
  if (text.empty()) return fail("qr: the text is empty");
  if (qrImageBytes(text, kQrBitMapSize, static_cast<int>(QrImageType::Bitmap)).empty())
    return fail("qr: no QR symbol holds a text of " + std::to_string(text.size()) + " bytes");
  return fail("qr: cannot write " + shown(destination));
}

// runCompose composes each invoice (JSON or a CFE's XML) into its CFE, with
// the number and CAE the invoice holds (or, with a store named, one taken
// from the store's CAEs for an invoice that holds none): into DIR/CFE_TIPO_SERIE_NRO.xml with
// --output-dir (one line each naming it), else to standard output, one CFE a
// line. An invoice refused prints each error, "FILE: error", on standard
// error, and the others are still composed (exit 1).
int runCompose(Invocation& inv) {
  const auto outputDir = inv.option("--output-dir");
  ComposeNumbers numbers(inv.option("--store"));
  const auto& args = inv.positional();
  if (args.empty()) inv.setUsageError("compose needs a FILE");
  if (inv.usageError()) return kUsage;
  bool allComposed = true;
  for (const auto& file : args) {
    auto text = readInput(file);
    if (!text) {
      allComposed = false;
      continue;
    }
    const std::string name = shown(inputName(file));
    compose::Invoice invoice;
    std::string why;
    compose::Composed out;
    std::optional<compose::Numbering> numbering;
    if (!compose::readInvoice(*text, invoice, &why)) {
      out.errors.push_back(why);
    } else if (numbers.active() && !invoiceHoldsNumber(invoice)) {
      numbering = numbers.take(invoice, inputName(file), why);
      if (!numbering)
        out.errors.push_back("no number taken from the store's CAEs: " + why);
      else
        out = compose::compose(invoice, *numbering);
      if (numbering && !out.ok())
        numbers.annul(invoice, *numbering, "not composed: " + (out.errors.empty() ? std::string("no CFE") : out.errors.front()));
    } else {
      out = compose::compose(invoice);
    }
    if (!out.ok()) {
      allComposed = false;
      for (const std::string& e : out.errors) say("compose: " + name + ": " + shown(e));
      continue;
    }
    if (!outputDir) {
      if (!writeOutput(out.cfe + "\n")) return kFailure;
      continue;
    }
    const compose::Element* id = invoice.body.child("Encabezado") ? invoice.body.child("Encabezado")->child("IdDoc") : nullptr;
    std::string base = "CFE";
    for (const char* field : {"TipoCFE", "Serie", "Nro"}) {
      std::string part = id != nullptr ? id->childText(field) : std::string();
      if (numbering)
        part = field == std::string_view("TipoCFE") ? std::to_string(numbering->tipoCFE)
               : field == std::string_view("Serie") ? numbering->serie
                                                    : std::to_string(numbering->nro);
      for (char& c : part)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      base += "_" + part;
    }
    const std::string path = (std::filesystem::path(*outputDir) / (base + ".xml")).string();
    if (!platform::writeFileAtomic(path, out.cfe, &why)) return fail("compose: cannot write " + shown(path) + ": " + why);
    if (!writeOutput(name + ": " + shown(path) + "\n")) return kFailure;
  }
  return allComposed ? kSuccess : kFailure;
}

}  // namespace xc::cli
