// The verify command: the signature of each of DGI's signed documents, one
// line a CFE, a daily report, an acknowledgement of DGI's or a CAE.
#include <algorithm>
#include <iostream>

#include "cli/cli.h"
#include "formats/verify_document.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace xc::cli {
namespace {

using formats::DocumentCheck;
using formats::DocumentKind;

// A value on the verdict line: "-" when empty, control characters as blanks.
std::string field(std::string value) {
  if (value.empty()) return "-";
  for (char& c : value)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return value;
}

// What an "ok" of a company's signature says without trust anchors.
constexpr std::string_view kNotAuthenticated = "ok (chain not checked: no --ca)";

// verdict gives "ok", "ok (chain not checked: no --ca)" or the reason.
std::string verdict(bool ok, const std::string& reason, bool checksChain) {
  if (!ok) return field(reason);
  return checksChain ? std::string("ok") : std::string(kNotAuthenticated);
}

// signerText gives "RUC R, SUBJECT", "SUBJECT" or "-".
std::string signerText(const std::string& ruc, const std::string& subject) {
  if (subject.empty()) return "-";
  return ruc.empty() ? field(subject) : "RUC " + field(ruc) + ", " + field(subject);
}

// cfeLine writes one CFE's line: TYPE SERIE NRO, the verdict, then the
// signing time the CFE claims and who signed it.
std::string cfeLine(const CfeCheck& c, bool checksChain) {
  return field(c.tipo) + ' ' + field(c.serie) + ' ' + field(c.nro) + ' ' + verdict(c.ok, c.reason, checksChain) +
         "; TmstFirma " + field(c.tmstFirma) + "; signer " + signerText(c.signerRuc, c.signerSubject) + '\n';
}

// documentLine writes the line of a report, an acknowledgement or a CAE:
// what it is, the verdict, its signing time and its signer.
std::string documentLine(const DocumentCheck& d, bool checksChain) {
  const std::string said = formats::signedByDgi(d.kind) ? (d.ok ? "ok" : field(d.reason))
                                                        : verdict(d.ok, d.reason, checksChain);
  return d.name + ' ' + said + "; TmstFirma " + field(d.tmstFirma) + "; signer " +
         signerText(d.signerRuc, d.signerSubject) + '\n';
}

}  // namespace

int runVerify(Invocation& inv) {
  const platform::Settings settings = platform::snapshotSettings();
  formats::DocumentVerifyOptions options;
  options.caFile = inv.option("--ca").value_or(settings.caFile);
  options.dgiCertificate = inv.option("--dgi-cert").value_or(settings.dgiCertificate);
  while (auto signer = inv.option("--signer-cert")) options.signerCertificates.push_back(*signer);
  std::vector<std::string> files = inv.positional();
  if (std::count_if(files.begin(), files.end(), [](const std::string& f) { return f == "-"; }) > 1)
    inv.setUsageError("standard input (-) can be read once");
  if (inv.usageError()) return kUsage;
  for (const std::string* given : {&*options.caFile, &*options.dgiCertificate})
    if (!given->empty() && !platform::fileExists(*given)) return fail("verify: cannot read " + shown(*given));
  const bool checksChain = !options.caFile->empty();
  if (files.empty()) files.emplace_back();  // standard input
  const bool named = files.size() > 1;      // each line then begins with its file

  bool allPass = true;
  bool unauthenticated = false;  // a company's signature held without trust anchors
  for (const std::string& file : files) {
    auto input = readInput(file);
    if (!input) {  // after readInput's message
      allPass = false;
      continue;
    }
    const std::string prefix = named ? shown(file.empty() ? "-" : file) + ": " : std::string();
    std::string error;
    const DocumentCheck check = formats::verifyDocument(*input, options, &error);
    if (!error.empty()) fail("verify: " + prefix + shown(error));
    allPass = allPass && check.ok;
    std::string lines;
    if (check.kind == DocumentKind::kCfes) {
      for (const auto& c : check.cfes) {
        lines += prefix + cfeLine(c, checksChain);
        unauthenticated = unauthenticated || (c.ok && !checksChain);
      }
    } else {
      lines += prefix + documentLine(check, checksChain);
      unauthenticated = unauthenticated || (check.kind == DocumentKind::kReport && check.ok && !checksChain);
    }
    if (!writeOutput(lines)) return kFailure;
  }
  if (unauthenticated)
    say("verify: the signers' certificates were not authenticated (no --ca, XCRYPTO_CA_FILE is not set): "
        "\"ok\" means intact and signed with a certificate that names the issuer's RUC");
  return allPass ? kSuccess : kFailure;
}

}  // namespace xc::cli
