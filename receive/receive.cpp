// An envelope between companies judged as its receiver judges it, and the
// provider's notice of CFEs annulled read.
#include "receive/receive.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "base/date_time.h"
#include "base/text.h"
#include "documents/signers.h"
#include "documents/verify.h"
#include "formats/answers.h"
#include "formats/codes.h"
#include "formats/validation.h"
#include "formats/xml_support.h"
#include "pki/convert.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "rules/rules.h"

namespace xc::receive {
inline namespace v1 {
namespace {

namespace fd = xc::formats::detail;

// An empty text is not a number here, so a missing element fails the test just as letters do.
bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Leading zeros pass: "007" gives 7. The digit cap is checked before the conversion, and the
// callers' caps of 3, 7 and 10 digits stay far below what 64 bits hold, so a text too long gives
// no value instead of a wrapped one. The 3-digit cap is also what lets callers cast the result to
// int.
std::optional<std::uint64_t> number(std::string_view text, std::size_t maxDigits) {
  if (!allDigits(text) || text.size() > maxDigits) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Takes a code of the envelope table (S01, S02, ...), while cfeReason takes one of the CFE table
// (E02, E04, ...). The gloss is looked up by code, so a code from the wrong table would not find
// its own text.
AnswerReason envelopeReason(std::string_view code, std::string detail = {}) {
  return {std::string(code), std::string(formats::glossOf(formats::kEnvelopeRejections, code)),
          fd::oneLine(std::move(detail))};
}
AnswerReason cfeReason(std::string_view code, std::string detail = {}) {
  return {std::string(code), std::string(formats::glossOf(formats::kCfeRejections, code)), fd::oneLine(std::move(detail))};
}

// Gives two lowercase hex digits per byte, 64 for a SHA-256, or an empty text when the digest
// could not be computed.
std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &size, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int k = 0; k < size; ++k) {
    // High half first: a byte of 0x4f is written as "4" and then "f".
    out.push_back(kHex[md[k] >> 4]);
    out.push_back(kHex[md[k] & 15]);
  }
  return out;
}

// Base64 in XML may be wrapped or indented at will. Taking the blanks out lets two copies of one
// certificate compare equal as text, which the S06 test in run relies on.
std::string withoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out.push_back(c);
  return out;
}

// firstDsig gives the first element of that local name in the XML-DSig
// namespace below `top`, or null.
const xmlNode* firstDsig(const xmlNode* top, std::string_view name) {
  for (const xmlNode* n = top; n != nullptr; n = fd::nextInTree(n, top, true))
    if (fd::isElementNs(n, name, fd::kDsigNs)) return n;
  return nullptr;
}

// The CFE's own element (eTck, eFact, ...): its first element child.
const xmlNode* documentOf(const xmlNode* cfe) {
  // A Signature that comes before the document is stepped over, so the order of the two inside the
  // CFE does not matter. The result is null when the CFE has no other element.
  for (const xmlNode* n = cfe->children; n != nullptr; n = n->next)
    if (n->type == XML_ELEMENT_NODE && !fd::isElementNs(n, "Signature", fd::kDsigNs)) return n;
  return nullptr;
}

// readTotals fills the CFE's currency, total and every Totales value.
void readTotals(const xmlNode* cfe, ReceivedCfe& out) {
  const xmlNode* doc = documentOf(cfe);
  const xmlNode* head = doc ? fd::firstChild(doc, "Encabezado") : nullptr;
  const xmlNode* totals = head ? fd::firstChild(head, "Totales") : nullptr;
  if (totals == nullptr) return;
  out.moneda = fd::childText(totals, "TpoMoneda");
  out.total = fd::childText(totals, "MntTotal");
  for (const xmlNode* n = totals->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    bool simple = true;
    // An element that holds other elements is a group, not a value, and is left out of `amounts`.
    // What remains is one line each, such as "MntTotal=1220.00", in document order.
    for (const xmlNode* c = n->children; c != nullptr; c = c->next) simple = simple && c->type != XML_ELEMENT_NODE;
    if (!simple) continue;
    out.amounts.append(reinterpret_cast<const char*>(n->name)).append("=").append(fd::oneLine(fd::textOf(n), 100)).append("\n");
  }
}

// cfeText gives the CFE element as a document of its own (the namespaces it
// inherits declared on it), or an empty text.
std::string cfeText(const xmlNode* cfe) {
  Owned<xmlDoc> doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  if (!doc) return {};
  // A deep copy into the new document; the cast only meets libxml2's signature, the source tree is
  // not changed. Once set as the root, the copy belongs to `doc` and is freed with it.
  xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(cfe), doc.get(), 1);
  if (copy == nullptr) return {};
  xmlDocSetRootElement(doc.get(), copy);
  xmlChar* bytes = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &bytes, &size, "UTF-8");
  // libxml2 allocates the buffer, so it has to go back through xmlFree on both paths; xmlFree
  // takes null.
  if (bytes == nullptr || size < 0) {
    xmlFree(bytes);
    return {};
  }
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  xmlFree(bytes);
  return out;
}

// contentRulesReasons gives the reasons of DGI's content rules the CFE
// breaks (rules/): one per code (E05, E10, ...), the first finding of that
// code as its detail; none when it breaks none. Only the rules that need
// nothing but the CFE and the clock are checked: the receiver holds neither
// the provider's CAEs nor DGI's records of the CFEs a note references.
std::vector<AnswerReason> contentRulesReasons(const xmlNode* cfe, std::time_t now) {
  std::vector<AnswerReason> out;
  const std::string text = cfeText(cfe);
  // A CFE that cannot be written out or read is refused with E05 instead of passing unchecked,
  // because an empty result of this function means that no rule was broken.
  if (text.empty()) {
    out.push_back(cfeReason("E05", "the CFE could not be read for DGI's content rules"));
    return out;
  }
  rules::Options options;
  // The rules are given the same time as the rest of the judgement, so one envelope is not
  // measured against two clocks.
  options.now = now;
  const rules::Check check = rules::checkRules(text, options);
  if (!check.read) {
    out.push_back(cfeReason("E05", "DGI's content rules could not read the CFE: " + check.why));
    return out;
  }
  for (const rules::Finding& f : check.findings) {
    // Findings of a lower severity do not lead to a rejection and are dropped here.
    if (f.severity != rules::Severity::kError) continue;
    const bool seen = std::any_of(out.begin(), out.end(), [&](const AnswerReason& r) { return r.code == f.code; });
    // A finding whose code has no gloss in the CFE rejection table is reported as E05, so that the
    // answer carries a code its reader can look up; the finding's own text is kept as the detail.
    if (!seen) out.push_back(cfeReason(formats::glossOf(formats::kCfeRejections, f.code).empty() ? "E05" : f.code, f.text()));
  }
  return out;
}

// certificateFault gives why the cover's certificate cannot vouch for the
// envelope at `now`, or an empty text; `der` gets its bytes.
std::string certificateFault(std::string_view base64, std::time_t now, std::string& der) {
  der = cnvBytesFromB64Str(withoutBlanks(base64));
  signers::X509Ptr cert = signers::certificateFromDer(der);
  if (!cert) return "the cover's X509Certificate is not a certificate";
  const auto from = signers::timeOf(X509_get0_notBefore(cert.get()));
  const auto to = signers::timeOf(X509_get0_notAfter(cert.get()));
  // Both ends of the validity period count as valid. A date that cannot be read is treated like
  // one out of range.
  if (!from || !to || now < *from || now > *to)
    return "the cover's certificate is not valid at the time of reception (" + signers::validityText(cert.get()) + ")";
  return {};
}

// The state of one judgement. `text`, `ourRuc` and `options` refer to the caller's data, so an
// object of this type must not outlive the call that made it; `out` gathers the result as run and
// judgeCfes go.
struct Judging {
  std::string_view text;
  std::string_view ourRuc;
  const ReceiveOptions& options;
  std::time_t now;
  EnvelopeJudgement out;

  // Adds a reason and marks the envelope as not received, but does not stop anything: run ends
  // itself with `return reject(...)`, which is why a refused envelope carries one reason.
  void reject(std::string_view code, std::string detail = {}) {
    out.received = false;
    out.reasons.push_back(envelopeReason(code, std::move(detail)));
  }

  void run();
  void judgeCfes(const std::vector<const xmlNode*>& cfes, std::string_view coverDer);
};

// CoverFile is the cover's certificate in a temporary file of its own, for
// the verifier of CFEs whose KeyInfo names only its issuer and serial
// number; removed when it ends. Its path is empty when it could not be made.
class CoverFile {
 public:
  // The constructor reports no error. On any failure `path_` stays empty, and both the destructor
  // and judgeCfes take that as "no file".
  explicit CoverFile(std::string_view der) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "xcrypto-cover-XXXXXX").string();
    if (ec || der.empty()) return;
    // mkstemp writes the chosen name over the XXXXXX of `pattern` and creates the file in the same
    // step, so `pattern` must be writable and is the real path from here on.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    bool written = true;
    // write may take fewer bytes than asked: of 1500 bytes it may take 1000, and the next turn
    // sends the 500 left from `at`. A result of zero or less ends the loop as a failure.
    for (std::size_t at = 0; written && at < der.size();) {
      const ssize_t n = ::write(fd, der.data() + at, der.size() - at);
      written = n > 0;
      if (written) at += static_cast<std::size_t>(n);
    }
    // close comes first in the condition so that the descriptor is closed even after a failed
    // write. A file that is not whole is removed at once, since `path_` is still empty and the
    // destructor would leave it behind.
    if (::close(fd) != 0 || !written) {
      ::unlink(pattern.c_str());
      return;
    }
    path_ = pattern;
  }
  ~CoverFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Two objects with one path would have the first to end delete the file the other still names.
  CoverFile(const CoverFile&) = delete;
  CoverFile& operator=(const CoverFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The tests run in a fixed order and the first that fails decides the code: an envelope both sent
// to another RUC and with a wrong CantCFE gets S02, not S05. Later steps rely on earlier ones, so
// moving a test can change the answer sent or take away what a following step needs. The CFEs are
// judged one by one only after all the envelope's own tests pass.
void Judging::run() {
  // Taken over the text exactly as received and before the size test, so a refused envelope has
  // its digest too.
  out.digest = sha256Hex(text);
  if (text.size() > kMaxEnvelopeBytes)
    return reject("S07", "the envelope has " + std::to_string(text.size()) + " bytes, more than the " +
                             std::to_string(kMaxEnvelopeBytes) + " taken");
  xml::QuietErrors quiet;
  std::vector<fd::ParseIssue> issues;
  std::size_t issueCount = 0;
  Owned<xmlDoc> doc = fd::readOutsideDocument(text, issues, issueCount, 1);
  if (!doc) return reject("S01", issues.empty() ? "not XML" : "not XML: " + issues[0].message);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  const std::string ns = platform::snapshotSettings().cfeNamespace;
  if (root == nullptr || !fd::isElementNs(root, "EnvioCFE_entreEmpresas", ns.c_str()))
    return reject("S01", "the root element is not EnvioCFE_entreEmpresas in " + ns);
  const xmlNode* cover = fd::firstChild(root, "Caratula");
  // The cover's fields are copied before the tests that follow, so a rejection from S02 onwards
  // still tells whose envelope it was.
  if (cover != nullptr) {
    out.rutReceptor = fd::childText(cover, "RutReceptor");
    out.rucEmisor = fd::childText(cover, "RUCEmisor");
    out.idemisor = fd::childText(cover, "Idemisor");
    out.cantCfe = fd::childText(cover, "CantCFE");
    out.fecha = fd::childText(cover, "Fecha");
  }
  std::vector<const xmlNode*> cfes;  // each CFE_Adenda's CFE (null when it holds none)
  // A CFE_Adenda without a CFE keeps its place as a null, so the index k stays the position in the
  // envelope that the messages give as k + 1. The S04 test below refuses an envelope with such a
  // null.
  for (const xmlNode* n = root->children; n != nullptr; n = n->next)
    if (fd::isElementNs(n, "CFE_Adenda", ns.c_str())) cfes.push_back(fd::firstChild(n, "CFE"));

  if (out.rutReceptor != ourRuc)
    return reject("S02", "the envelope is addressed to " + (out.rutReceptor.empty() ? "no RUC" : out.rutReceptor) +
                             ", not to " + std::string(ourRuc));
  for (std::size_t k = 0; k < cfes.size(); ++k) {
    // Nulls are still possible here, as the test for them comes later; they are passed over so
    // that they end in S04 and not in S02.
    if (cfes[k] == nullptr) continue;
    const xmlNode* d = documentOf(cfes[k]);
    const xmlNode* head = d ? fd::firstChild(d, "Encabezado") : nullptr;
    const xmlNode* issuer = head ? fd::firstChild(head, "Emisor") : nullptr;
    const std::string ruc = issuer ? fd::childText(issuer, "RUCEmisor") : std::string();
    // Since each CFE's RUCEmisor must equal the cover's, judgeCfes can later take the issuer from
    // the cover alone.
    if (ruc != out.rucEmisor)
      return reject("S02", "CFE " + std::to_string(k + 1) + " is of the issuer " + (ruc.empty() ? "(none)" : ruc) +
                               ", the envelope of " + out.rucEmisor);
  }

  // A folder in the options wins over the setting even when it is empty, so a caller can turn
  // schema validation off for one call.
  const std::string schemaDir = options.schemaDir.value_or(platform::snapshotSettings().schemaDir);
  if (schemaDir.empty()) {
    out.schemaNote = "not validated against DGI's schema: no schema folder was given or set";
  } else {
    const formats::Validation v = formats::validate(text, schemaDir);
    // Only a verdict of invalid refuses the envelope. When the validation could not be carried
    // out, the judgement goes on and `schemaNote` says why, leaving `schemaChecked` unset.
    if (v.verdict == formats::ValidationVerdict::kInvalid) {
      const std::string first = v.errors.empty() ? std::string("not valid")
                                                 : v.errors[0].path + ": " + v.errors[0].message;
      return reject("S04", "not valid against " + (v.schema.empty() ? std::string("DGI's schema") : v.schema) + ": " + first);
    }
    if (v.ok()) {
      out.schemaChecked = true;
    } else {
      out.schemaNote = "not validated against DGI's schema: " + v.reason;
    }
  }
  // These are needed even when no schema was checked. From here on `cover` and each entry of
  // `cfes` are not null, and the code below uses them without asking again.
  if (cover == nullptr || !allDigits(out.rucEmisor) || out.rucEmisor.size() != 12 || cfes.empty() ||
      std::find(cfes.begin(), cfes.end(), nullptr) != cfes.end())
    return reject("S04", "the envelope lacks its cover, its issuer's RUC or a CFE");
  // Compared as text: for three CFEs "3" passes, while "03", " 3" or an empty CantCFE is refused.
  if (out.cantCfe != std::to_string(cfes.size()))
    return reject("S05", "CantCFE says " + out.cantCfe + ", the envelope holds " + std::to_string(cfes.size()));

  std::string der;
  const std::string coverCert = withoutBlanks(fd::childText(cover, "X509Certificate"));
  if (const std::string fault = certificateFault(coverCert, now, der); !fault.empty()) return reject("S03", fault);
  for (std::size_t k = 0; k < cfes.size(); ++k) {
    const xmlNode* carried = firstDsig(cfes[k], "X509Certificate");
    // A CFE that carries no certificate passes this test; its signature is then checked in
    // judgeCfes with the cover's certificate at hand.
    if (carried != nullptr && withoutBlanks(fd::textOf(carried)) != coverCert)
      return reject("S06", "CFE " + std::to_string(k + 1) + " is signed with another certificate than the cover's");
  }
  // Asked last, so the caller's lookup sees an envelope that has passed the other tests. Without a
  // callback no envelope counts as a duplicate.
  if (options.envelopeKnown && options.envelopeKnown(out.rucEmisor, out.idemisor)) {
    out.duplicate = true;
    return reject("S20", "the envelope " + out.idemisor + " of " + out.rucEmisor + " was received before");
  }
  out.received = true;
  judgeCfes(cfes, der);
}

// Expects what run has established: no null in `cfes`, and `coverDer` holding a certificate valid
// at `now`. Each CFE gets its own verdict, so one refused CFE does not touch the others.
void Judging::judgeCfes(const std::vector<const xmlNode*>& cfes, std::string_view coverDer) {
  VerifyOptions verify;
  // Must live until verifyCfes returns, because `verify` holds just the path and the destructor
  // deletes the file. If it could not be made, the check goes on without it.
  const CoverFile cover(coverDer);
  if (!cover.path().empty()) verify.signerCertificates.push_back(cover.path());
  verify.caFile = options.caFile.value_or(platform::snapshotSettings().caFile);
  verify.now = now;
  std::string errorText;
  const std::vector<CfeCheck> checks = verifyCfes(text, verify, &errorText);
  // A CFE element inside an addendum would shift the verdicts: then each is
  // matched by nothing and fails.
  const bool matched = checks.size() == cfes.size();
  for (std::size_t k = 0; k < cfes.size(); ++k) {
    ReceivedCfe cfe;
    cfe.ordinal = static_cast<int>(k) + 1;
    const xmlNode* d = documentOf(cfes[k]);
    const xmlNode* head = d ? fd::firstChild(d, "Encabezado") : nullptr;
    const xmlNode* idDoc = head ? fd::firstChild(head, "IdDoc") : nullptr;
    // Zero stands for a type that is missing, not a number or longer than 3 digits; the number
    // below does the same with 7 digits.
    cfe.tipo = static_cast<int>(number(idDoc ? fd::childText(idDoc, "TipoCFE") : "", 3).value_or(0));
    cfe.serie = idDoc ? fd::childText(idDoc, "Serie") : "";
    cfe.nro = number(idDoc ? fd::childText(idDoc, "Nro") : "", 7).value_or(0);
    cfe.fchEmis = idDoc ? fd::childText(idDoc, "FchEmis") : "";
    cfe.tmstFirma = d ? fd::childText(d, "TmstFirma") : "";
    cfe.rucEmisor = out.rucEmisor;
    readTotals(cfes[k], cfe);
    // The first test that fails gives the reasons, from the signature to our own commercial
    // grounds. `checks[k]` may be read only after `matched` is known to hold.
    if (!matched) {
      cfe.reasons.push_back(cfeReason("E05", "the envelope holds a CFE element outside its CFE_Adenda elements"));
    } else if (!checks[k].ok) {
      cfe.reasons.push_back(cfeReason("E04", checks[k].reason));
    } else if (options.cfeKnown && options.cfeKnown(out.rucEmisor, cfe.tipo, cfe.serie, cfe.nro)) {
      cfe.duplicate = true;
      cfe.reasons.push_back(cfeReason("E02", "received before"));
    } else if (auto broken = contentRulesReasons(cfes[k], now); !broken.empty()) {
      cfe.reasons = std::move(broken);
    } else {
      // Reached only by a CFE that passed everything else, so a commercial rejection is not added
      // to one already refused. Type, series and number must all match, a code without a gloss is
      // skipped, and at most 10 reasons are kept.
      for (const CommercialRejection& r : options.rejections)
        if (r.tipo == cfe.tipo && r.serie == cfe.serie && r.nro == cfe.nro && !commercialGloss(r.code).empty() &&
            cfe.reasons.size() < 10)
          cfe.reasons.push_back({r.code, std::string(commercialGloss(r.code)), {}});
      cfe.commercial = !cfe.reasons.empty();
    }
    // Accepted means exactly that no reason was given, so a new test needs only to add a reason.
    cfe.accepted = cfe.reasons.empty();
    out.cfes.push_back(std::move(cfe));
  }
}

// signerFault gives why the enveloped signature of `root` (a notice, an
// answer: `what`) is not the company `signer`'s: none, no certificate
// carried, not holding, another serialNumber, or no chain to the CA file (no
// value: the caFile setting; empty: not checked) at `tmst`; empty when it is.
std::string signerFault(const xmlNode* root, std::string_view signer, const std::optional<std::string>& caFile,
                        std::string_view tmst, std::string_view what) {
  const std::string the = "the " + std::string(what);
  const xmlNode* carried = firstDsig(root, "X509Certificate");
  signers::X509Ptr cert =
      carried ? signers::certificateFromDer(cnvBytesFromB64Str(withoutBlanks(fd::textOf(carried)))) : nullptr;
  if (!cert) return the + "'s signature carries no certificate";
  if (!xml::xmlsecReady()) return "the signature cannot be checked (libxmlsec1 did not start)";
  if (const std::string fault = fd::envelopedSignatureFault(root, cert.get()); !fault.empty())
    return the + "'s signature does not hold: " + fault;
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  // The index is negative when the subject has no serialNumber; `serial` then stays empty and
  // cannot equal a text that starts with "RUC".
  const int at = X509_NAME_get_index_by_NID(subject, NID_serialNumber, -1);
  std::string serial;
  if (at >= 0) {
    unsigned char* utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (size >= 0) serial.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(size));
    // The UTF-8 copy is allocated by OpenSSL and freed here; after a failed conversion the pointer
    // is still null, which OPENSSL_free takes.
    OPENSSL_free(utf8);
  }
  // For the signer 123456789012 the certificate must carry the serialNumber "RUC123456789012",
  // letter for letter.
  if (serial != "RUC" + std::string(signer)) return the + " is signed by another than its issuer " + std::string(signer);
  const std::string ca = caFile.value_or(platform::snapshotSettings().caFile);
  if (!ca.empty()) {
    signers::Trust trust;
    if (!trust.load(ca)) return "the CA file " + ca + " cannot be read";
    if (const std::string fault = trust.chainFault(cert.get(), {}, std::string(tmst), platform::now()); !fault.empty())
      return fd::oneLine(fault);
  }
  return {};
}

}  // namespace

// An empty result also serves as the test for a code that is not a commercial reason, both in
// parseRejection and in judgeCfes.
std::string_view commercialGloss(std::string_view code) {
  for (const CommercialReason& r : kCommercialReasons)
    if (r.code == code) return r.gloss;
  return {};
}

// `why` may be null and is written only on failure. An empty `why` with no value means that memory
// ran out.
std::optional<CommercialRejection> parseRejection(std::string_view text, std::string* why) {
  try {
    auto fail = [&](std::string reason) -> std::optional<CommercialRejection> {
      if (why != nullptr) *why = std::move(reason);
      return std::nullopt;
    };
    const std::size_t c1 = text.find(':');
    // A separator not found is passed along as npos, so the one test of `eq` covers all three. In
    // "111:A:12=E21" they stand at 3, 5 and 8, which gives the type "111", the series "A", the
    // number "12" and the code "E21".
    const std::size_t c2 = c1 == std::string_view::npos ? c1 : text.find(':', c1 + 1);
    const std::size_t eq = c2 == std::string_view::npos ? c2 : text.find('=', c2 + 1);
    if (eq == std::string_view::npos)
      return fail("a rejection is TYPE:SERIE:NRO=CODE (111:A:12=E21), not \"" + std::string(text) + "\"");
    CommercialRejection r;
    const auto tipo = number(text.substr(0, c1), 3);
    const auto nro = number(text.substr(c2 + 1, eq - c2 - 1), 7);
    r.serie = std::string(text.substr(c1 + 1, c2 - c1 - 1));
    r.code = std::string(text.substr(eq + 1));
    // The number must be 1 or more, since judgeCfes uses 0 for a CFE whose number could not be
    // read, and the series has one or two bytes.
    if (!tipo || !nro || *nro == 0 || r.serie.empty() || r.serie.size() > 2)
      return fail("a rejection is TYPE:SERIE:NRO=CODE (111:A:12=E21), not \"" + std::string(text) + "\"");
    if (commercialGloss(r.code).empty()) return fail("the commercial reason " + r.code + " is none of E20 to E26");
    r.tipo = static_cast<int>(*tipo);
    r.nro = *nro;
    return r;
  } catch (const std::bad_alloc&) {
    if (why != nullptr) why->clear();
    return std::nullopt;
  }
}

// Does not throw: whatever goes wrong inside, the caller's callbacks included, the half-made
// judgement is dropped and a fresh one with the single reason S01 is returned. A `now` of 0 in the
// options means the clock's time, read once for the whole judgement.
EnvelopeJudgement judgeEnvelope(std::string_view envelope, std::string_view ourRuc, const ReceiveOptions& options) {
  try {
    Judging j{envelope, ourRuc, options, options.now != 0 ? options.now : platform::now(), {}};
    j.run();
    return std::move(j.out);
  } catch (...) {
    EnvelopeJudgement out;
    out.reasons.push_back(envelopeReason("S01", "the envelope could not be judged (out of memory)"));
    return out;
  }
}

// --- The provider's notice of CFEs annulled ----------------------------------------------

AnnulmentNotice readAnnulmentNotice(std::string_view text, std::string_view ourRuc, const std::optional<std::string>& caFile) {
  AnnulmentNotice out;
  try {
    xml::QuietErrors quiet;
    std::vector<fd::ParseIssue> issues;
    std::size_t issueCount = 0;
    Owned<xmlDoc> doc = fd::readOutsideDocument(text, issues, issueCount, 1);
    if (!doc) {
      out.why = issues.empty() ? "not XML" : "not XML: " + issues[0].message;
      return out;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const std::string ns = platform::snapshotSettings().cfeNamespace;
    if (root == nullptr || !fd::isElementNs(root, "CFEs_Anulados_x_RechazoDGI", ns.c_str())) {
      out.why = "the root element is not CFEs_Anulados_x_RechazoDGI in " + ns;
      return out;
    }
    const xmlNode* cover = fd::firstChild(root, "Caratula");
    if (cover != nullptr) {
      out.rucEmisor = fd::childText(cover, "RUCEmisor");
      out.rucReceptor = fd::childText(cover, "RUCReceptor");
      out.idComunicacion = fd::childText(cover, "IDComunicacion");
      out.tmst = fd::childText(cover, "Tmst");
    }
    for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
      if (!fd::isElementNs(n, "CFEAnulado", ns.c_str())) continue;
      AnnulledCfe c;
      c.tipo = static_cast<int>(number(fd::childText(n, "TipoCFE"), 3).value_or(0));
      c.serie = fd::childText(n, "Serie");
      c.nro = number(fd::childText(n, "NroCFE"), 7).value_or(0);
      c.fecha = fd::childText(n, "FechaCFE");
      // One bad entry refuses the whole notice. The zeros come from number(): an NroCFE of 8
      // digits is over its cap, turns into 0 and ends here.
      if (c.tipo == 0 || c.nro == 0 || c.serie.empty() || fd::childText(n, "Motivo_Cod") != "RD") {
        out.why = "a CFEAnulado lacks its type, series or number, or its reason is not RD";
        return out;
      }
      out.cfes.push_back(std::move(c));
    }
    if (out.rucReceptor != ourRuc) {
      out.why = "the notice is addressed to " + (out.rucReceptor.empty() ? "no RUC" : out.rucReceptor) + ", not to " +
                std::string(ourRuc);
      return out;
    }
    if (out.cfes.empty()) {
      out.why = "the notice names no CFE";
      return out;
    }
    // The notice must be signed by the RUCEmisor its own cover names, so this needs the cover's
    // fields read above.
    if (std::string fault = signerFault(root, out.rucEmisor, caFile, out.tmst, "notice"); !fault.empty()) {
      out.why = std::move(fault);
      return out;
    }
    out.ok = true;
    return out;
  } catch (...) {
    out.ok = false;
    out.why = "the notice could not be read (out of memory)";
    return out;
  }
}

// --- A receiver's answer to our envelope ----------------------------------------------------

PartyAnswer readPartyAnswer(std::string_view text, std::string_view ourRuc, const std::optional<std::string>& caFile) {
  PartyAnswer out;
  try {
    formats::AnswerOptions unchecked;
    unchecked.dgiCertificate = std::string();  // not DGI's: its signer is checked below
    const formats::DgiAnswer a = formats::readDgiAnswer(text, unchecked);
    std::string rucEmisor, tmst;
    if (a.kind == formats::AnswerKind::kAckSobre) {
      out.isSobre = true;
      out.sobre = a.sobre;
      rucEmisor = a.sobre.rucEmisor;
      out.rucReceptor = a.sobre.rucReceptor;
      out.idemisor = a.sobre.idEmisor;
      tmst = a.sobre.tmst;
    } else if (a.kind == formats::AnswerKind::kAckCfe) {
      out.cfe = a.cfe;
      rucEmisor = a.cfe.rucEmisor;
      out.rucReceptor = a.cfe.rucReceptor;
      out.idemisor = a.cfe.idEmisor;
      tmst = a.cfe.tmst;
    } else {
      out.why = a.kind == formats::AnswerKind::kNone ? a.error : "not an ACKSobre nor an ACKCFE";
      return out;
    }
    if (rucEmisor != ourRuc) {
      out.why = "the answer is of an envelope of " + (rucEmisor.empty() ? std::string("no RUC") : rucEmisor) +
                ", not of " + std::string(ourRuc);
      return out;
    }
    // The receiver's RUC is what the signer is compared with below, so it must be a full 12 digits
    // first. IDEmisor may have up to 10 digits and is kept as text.
    if (!allDigits(out.rucReceptor) || out.rucReceptor.size() != 12 || !number(out.idemisor, 10)) {
      out.why = "the answer lacks its RUCReceptor or IDEmisor";
      return out;
    }
    xml::QuietErrors quiet;
    std::vector<fd::ParseIssue> issues;
    std::size_t issueCount = 0;
    Owned<xmlDoc> doc = fd::readOutsideDocument(text, issues, issueCount, 1);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr) {
      out.why = "the answer is not a document of its own";
      return out;
    }
    if (std::string fault = signerFault(root, out.rucReceptor, caFile, tmst, "answer"); !fault.empty()) {
      out.why = std::move(fault);
      return out;
    }
    out.ok = true;
    return out;
  } catch (...) {
    // Unlike readAnnulmentNotice, this drops what was read so far, so after an exception only
    // `why` is set.
    out = PartyAnswer{};
    out.why = "the answer could not be read (out of memory)";
    return out;
  }
}

}  // inline namespace v1
}  // namespace xc::receive
