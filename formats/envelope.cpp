// The envelope of CFEs: the CFEs taken out byte for byte and checked as DGI
// checks them, the Caratula composed from the context, and the counter of
// envelope numbers kept under a lock.
#include "formats/envelope.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "base/date_time.h"
#include "base/text.h"
#include "documents/cfe_verifier.h"
#include "documents/verify.h"
#include "formats/element_spans.h"
#include "formats/validation.h"
#include "formats/xml_support.h"
#include "pki/text_codec.h"
#include "pki/xml_text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "signing/context.h"

namespace xc::formats {
inline namespace v1 {
namespace {

// --- Encodings --------------------------------------------------------------------------

// The encodings a document of CFEs may declare (lower case), and how the
// envelope declares them; all of them write markup in ASCII bytes.
struct EncodingName {
  std::string_view declared;
  std::string_view envelope;
};
constexpr EncodingName kEncodings[] = {
    {"utf-8", "UTF-8"},           {"utf8", "UTF-8"},           {"us-ascii", "UTF-8"},       {"ascii", "UTF-8"},
    {"iso-8859-1", "ISO-8859-1"}, {"iso8859-1", "ISO-8859-1"}, {"iso_8859-1", "ISO-8859-1"}, {"latin1", "ISO-8859-1"},
    {"latin-1", "ISO-8859-1"},    {"l1", "ISO-8859-1"},        {"windows-1252", "windows-1252"},
    {"cp1252", "windows-1252"},
};

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// encodingOf gives how the envelope declares the encoding of the document,
// or an empty text (with `why`) for one it cannot carry.
std::string encodingOf(std::string_view text, std::string& why) {
  if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) {
    why = "the document is UTF-16";
    return {};
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const pki::XmlDeclaration declaration = pki::xmlDeclarationOf(text);
  if (!declaration.wellFormed) {
    why = "its XML declaration is not well-formed";
    return {};
  }
  if (declaration.valueAt == 0) return "UTF-8";
  const std::string name = lowered(text.substr(declaration.valueAt, declaration.valueSize));
  for (const auto& row : kEncodings)
    if (row.declared == name) return std::string(row.envelope);
  why = "its encoding " + detail::oneLine(name, 40) + " is none that an envelope of CFEs carries";
  return {};
}

// asDocument gives a CFE's bytes as a document of their own, in their encoding.
std::string asDocument(std::string_view cfe, std::string_view encoding) {
  std::string out;
  if (encoding != "UTF-8") out.append("<?xml version=\"1.0\" encoding=\"").append(encoding).append("\"?>\n");
  out.append(cfe);
  return out;
}

// --- The context ----------------------------------------------------------------------------

struct Signer {
  std::string ruc;  // 12 digits
  std::string der;  // the certificate
  std::string base64;
};

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Signer> signerOf(const xCryptoUtils& context, std::string& why) {
  Signer s;
  s.base64 = context.x509certificate();
  if (s.base64.empty() || !pki::base64Decode(s.base64, s.der) || s.der.empty()) {
    why = "the crypto context holds no certificate";
    return std::nullopt;
  }
  if (context._rut().size() != 15 || !context._rut().starts_with("RUC") || !isDigits(context._rut().substr(3))) {
    why = "the context's certificate names no RUC (serialNumber RUC and 12 digits)";
    return std::nullopt;
  }
  s.ruc = context._rut().substr(3);
  return s;
}

// --- Checking one CFE --------------------------------------------------------------------

// keyInfoCertificates gives the Base64 text of each X509Certificate of the
// CFE's Signature/KeyInfo.
std::vector<std::string> keyInfoCertificates(const xmlNode* cfe) {
  std::vector<std::string> out;
  const xmlNode* signature = nullptr;
  for (const xmlNode* c = cfe->children; c != nullptr && signature == nullptr; c = c->next)
    if (detail::isElementNs(c, "Signature", detail::kDsigNs)) signature = c;
  const xmlNode* keyInfo = signature != nullptr ? detail::firstChild(signature, "KeyInfo") : nullptr;
  for (const xmlNode* data = keyInfo != nullptr ? keyInfo->children : nullptr; data != nullptr; data = data->next) {
    if (!detail::isElementNs(data, "X509Data", detail::kDsigNs)) continue;
    for (const xmlNode* item = data->children; item != nullptr; item = item->next)
      if (detail::isElementNs(item, "X509Certificate", detail::kDsigNs)) out.push_back(detail::textOf(item));
  }
  return out;
}

struct Checker {
  const Signer& signer;
  xc::detail::CfeVerifier verifier;  // the context's certificate as the signer
  std::string schemaDir;
  std::string cfeNamespace;
  std::set<std::string> seen;  // type, series and number of the CFEs taken
  std::map<std::string, bool, std::less<>> carried;  // each KeyInfo text met: whether it is the context's

  // isSigner tells whether a KeyInfo certificate's Base64 text is the
  // context's certificate: each text decoded once.
  bool isSigner(const std::string& base64) {
    if (auto known = carried.find(base64); known != carried.end()) return known->second;
    std::string der;
    const bool same = base64 == signer.base64 || (pki::base64Decode(base64, der) && der == signer.der);
    carried.emplace(base64, same);
    return same;
  }
};

// fault gives why DGI would refuse the CFE, or an empty text.
std::string fault(Checker& checker, SignedCfe& cfe, std::string_view encoding) {
  const std::string alone = asDocument(cfe.text, encoding);
  std::vector<detail::ParseIssue> issues;
  size_t count = 0;
  Owned<xmlDoc> doc = detail::readOutsideDocument(alone, issues, count, 1);
  if (!doc) {
    return "it is not well-formed as a document of its own" +
           (issues.empty() ? std::string() : " (" + issues.front().message + ")");
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root->ns == nullptr || !xmlStrEqual(root->ns->href, BAD_CAST checker.cfeNamespace.c_str()))
    return "its CFE element is not of DGI's namespace " + checker.cfeNamespace + " (it must declare it)";
  for (const std::string& base64 : keyInfoCertificates(root))
    if (!checker.isSigner(base64)) return "it was signed with another certificate than the context's";

  // The tree just read is the one verified: the CFE is read once.
  std::string error;
  const std::vector<CfeCheck> checks = checker.verifier.verify(doc.get(), &error);
  if (checks.size() != 1) return "its signature cannot be checked: " + (error.empty() ? "no signed CFE" : error);
  const CfeCheck& check = checks.front();
  cfe.tipo = check.tipo;
  cfe.serie = check.serie;
  cfe.nro = check.nro;
  // The issuer's fault in DGI's words; any other with the verifier's.
  if (!check.ok && check.fault != CfeCheck::Fault::kIssuer) return "its signature does not verify: " + check.reason;
  if (check.rucEmisor != checker.signer.ruc)
    return "its RUCEmisor " + check.rucEmisor + " is not the RUC of the context's certificate " + checker.signer.ruc;
  if (!check.ok) return "its issuer cannot be told: " + check.reason;
  if (!checker.seen.insert(check.tipo + " " + check.serie + " " + check.nro).second)
    return "the same CFE (" + check.tipo + " " + check.serie + " " + check.nro + ") is given twice";

  if (!checker.schemaDir.empty()) {
    const Validation v = validate(alone, checker.schemaDir);
    if (v.verdict == ValidationVerdict::kSchemaUnusable) return "it cannot be validated: " + v.reason;
    if (!v.ok() && !v.errors.empty()) {
      const SchemaError& e = v.errors.front();
      std::string why = "it is not valid against " + v.schema + ": line " + std::to_string(e.line) + " " + e.path +
                        ": " + e.message;
      if (v.errorCount > 1) why += " (and " + std::to_string(v.errorCount - 1) + " more)";
      return why;
    }
  }
  return {};
}

std::string cfeName(const SignedCfe& cfe) {
  if (cfe.tipo.empty() && cfe.nro.empty()) return cfe.source;
  return cfe.source + " (" + cfe.tipo + " " + cfe.serie + " " + cfe.nro + ")";
}

CfeBatch collect(const xCryptoUtils& context, const std::vector<SignedDocument>& documents,
                 const CollectOptions& options) {
  CfeBatch batch;
  std::string why;
  const auto signer = signerOf(context, why);
  if (!signer) {
    batch.refusals.push_back(why);
    return batch;
  }
  if (!xml::xmlsecReady()) {
    batch.refusals.push_back("libxmlsec1 could not be initialised");
    return batch;
  }
  const platform::Settings settings = platform::snapshotSettings();
  Checker checker{*signer, xc::detail::CfeVerifier(VerifyOptions{}, {signer->der}),
                  options.schemaDir.value_or(settings.schemaDir), settings.cfeNamespace, {}, {}};

  for (const SignedDocument& document : documents) {
    const std::string name = detail::oneLine(document.name, 200);
    std::string encodingWhy;
    const std::string encoding = encodingOf(document.text, encodingWhy);
    if (encoding.empty()) {
      batch.refusals.push_back(name + ": " + encodingWhy);
      continue;
    }
    if (batch.encoding.empty()) batch.encoding = encoding;
    if (encoding != batch.encoding) {
      batch.refusals.push_back(name + ": its encoding " + encoding + " is not that of the documents before it (" +
                               batch.encoding + "); one envelope holds one encoding");
      continue;
    }
    std::string scanWhy;
    const auto spans = detail::outermostElements(document.text, "CFE", &scanWhy);
    if (!spans) {
      batch.refusals.push_back(name + ": its markup cannot be read: " + scanWhy);
      continue;
    }
    if (spans->empty()) {
      batch.refusals.push_back(name + ": it holds no CFE element");
      continue;
    }
    for (size_t k = 0; k < spans->size(); ++k) {
      SignedCfe cfe;
      cfe.text = document.text.substr((*spans)[k].begin, (*spans)[k].end - (*spans)[k].begin);
      cfe.source = spans->size() == 1 ? name : name + ", CFE " + std::to_string(k + 1);
      const std::string reason = fault(checker, cfe, encoding);
      if (!reason.empty()) {
        batch.refusals.push_back(detail::oneLine(cfeName(cfe) + ": " + reason, 1000));
        continue;
      }
      batch.cfes.push_back(std::move(cfe));
    }
  }
  if (batch.encoding.empty()) batch.encoding = "UTF-8";
  if (documents.empty()) batch.refusals.push_back("no document given");
  return batch;
}

// --- The Caratula ---------------------------------------------------------------------------

std::vector<Envelope> compose(const xCryptoUtils& context, const CfeBatch& batch, std::uint64_t firstIdemisor,
                              const EnvelopeOptions& options, std::string& why) {
  if (!batch.ok()) {
    why = !batch.refusals.empty() ? "CFEs were refused" : "no CFE to envelope";
    return {};
  }
  const auto signer = signerOf(context, why);
  if (!signer) return {};
  const platform::Settings settings = platform::snapshotSettings();
  const std::string receiver = options.rutReceptor.empty() ? settings.dgiRut : options.rutReceptor;
  if (receiver.size() != 12 || !isDigits(receiver)) {
    why = "the receiver's RUT " + detail::oneLine(receiver, 40) + " is not 12 digits";
    return {};
  }
  const size_t count = envelopeCount(batch.cfes.size());
  if (firstIdemisor > kMaxIdemisor || count - 1 > kMaxIdemisor - firstIdemisor) {
    why = "the envelope numbers would pass " + std::to_string(kMaxIdemisor);
    return {};
  }
  const std::string fecha = localDateTime(options.now != 0 ? options.now : platform::now());
  if (fecha.empty()) {
    why = "the local time cannot be written";
    return {};
  }
  std::vector<Envelope> out;
  for (size_t e = 0; e < count; ++e) {
    const size_t from = e * kMaxCfesPerEnvelope;
    const size_t to = std::min(batch.cfes.size(), from + kMaxCfesPerEnvelope);
    Envelope envelope;
    envelope.idemisor = firstIdemisor + e;
    envelope.cfeCount = to - from;
    envelope.fileName = "Sob_" + signer->ruc + "_" + std::to_string(envelope.idemisor) + ".xml";
    size_t size = 600 + signer->base64.size();
    for (size_t k = from; k < to; ++k) size += batch.cfes[k].text.size() + 1;
    std::string& s = envelope.text;
    s.reserve(size);
    s.append("<?xml version=\"1.0\" encoding=\"").append(batch.encoding).append("\"?>\n");
    s.append("<EnvioCFE xmlns=\"").append(settings.cfeNamespace).append("\" version=\"1.0\">");
    s.append("<Caratula version=\"1.0\"><RutReceptor>").append(receiver).append("</RutReceptor>");
    s.append("<RUCEmisor>").append(signer->ruc).append("</RUCEmisor>");
    s.append("<Idemisor>").append(std::to_string(envelope.idemisor)).append("</Idemisor>");
    s.append("<CantCFE>").append(std::to_string(envelope.cfeCount)).append("</CantCFE>");
    s.append("<Fecha>").append(fecha).append("</Fecha>");
    s.append("<X509Certificate>").append(signer->base64).append("</X509Certificate></Caratula>\n");
    for (size_t k = from; k < to; ++k) s.append(batch.cfes[k].text).append("\n");
    s.append("</EnvioCFE>\n");
    out.push_back(std::move(envelope));
  }
  return out;
}

// --- The counter ----------------------------------------------------------------------------

// Lock holds an exclusive lock of a file while it lives.
class Lock {
 public:
  explicit Lock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) return;
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Lock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::optional<std::uint64_t> reserve(std::size_t count, std::optional<std::uint64_t> first, std::string_view folder,
                                     std::string& why) {
  if (count == 0) {
    why = "no envelope to number";
    return std::nullopt;
  }
  const std::string dir = folder.empty() ? std::string(".") : std::string(folder);
  const std::string counterPath = dir + "/" + std::string(kIdemisorCounterFile);
  Lock lock(dir + "/" + std::string(kIdemisorLockFile));
  if (!lock.held()) {
    why = "cannot lock " + dir + "/" + std::string(kIdemisorLockFile) + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::uint64_t last = 0;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(counterPath, ec))) {
    auto text = platform::readCredentialFile(counterPath, &why);
    if (!text) {
      why = "cannot read " + counterPath + ": " + why;
      return std::nullopt;
    }
    const std::string digits(trimSpace(*text));
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), last);
    if (digits.empty() || err != std::errc() || end != digits.data() + digits.size()) {
      why = counterPath + " holds no envelope number";
      return std::nullopt;
    }
  }
  const std::uint64_t from = first ? *first : last + 1;
  if (from > kMaxIdemisor || count - 1 > kMaxIdemisor - from) {
    why = "the envelope numbers would pass " + std::to_string(kMaxIdemisor);
    return std::nullopt;
  }
  const std::uint64_t upTo = from + count - 1;
  const std::uint64_t kept = std::max(last, upTo);
  if (kept != last || !first) {
    if (!platform::writeFileAtomic(counterPath, std::to_string(kept) + "\n", &why)) {
      why = "cannot write " + counterPath + ": " + why;
      return std::nullopt;
    }
  }
  return from;
}

}  // namespace

CfeBatch collectSignedCfes(const xCryptoUtils& context, const std::vector<SignedDocument>& documents,
                           const CollectOptions& options) {
  try {
    return collect(context, documents, options);
  } catch (...) {
    CfeBatch batch;
    batch.refusals.push_back("the CFEs could not be read (out of memory)");
    return batch;
  }
}

std::optional<std::uint64_t> reserveIdemisor(std::size_t count, std::optional<std::uint64_t> first,
                                             std::string_view folder, std::string* why) {
  std::string reason;
  std::optional<std::uint64_t> out;
  try {
    out = reserve(count, first, folder, reason);
  } catch (...) {
    out.reset();
    reason = "out of memory";
  }
  if (!out && why != nullptr) *why = reason;
  return out;
}

std::vector<Envelope> composeEnvelopes(const xCryptoUtils& context, const CfeBatch& batch, std::uint64_t firstIdemisor,
                                       const EnvelopeOptions& options, std::string* why) {
  std::string reason;
  std::vector<Envelope> out;
  try {
    out = compose(context, batch, firstIdemisor, options, reason);
  } catch (...) {
    out.clear();
    reason = "the envelope could not be written (out of memory)";
  }
  if (out.empty() && why != nullptr) *why = reason;
  return out;
}

EnvelopeBuild buildEnvelopes(const xCryptoUtils& context, const std::vector<SignedDocument>& documents,
                             std::optional<std::uint64_t> idemisor, std::string_view counterFolder,
                             const CollectOptions& collect, const EnvelopeOptions& options) {
  EnvelopeBuild out;
  CfeBatch batch = collectSignedCfes(context, documents, collect);
  if (!batch.ok()) {
    out.refusals = std::move(batch.refusals);
    if (out.refusals.empty()) out.refusals.push_back("no CFE in the documents");
    return out;
  }
  std::string why;
  const auto first = reserveIdemisor(envelopeCount(batch.cfes.size()), idemisor, counterFolder, &why);
  if (!first) {
    out.refusals.push_back(why);
    return out;
  }
  out.envelopes = composeEnvelopes(context, batch, *first, options, &why);
  if (out.envelopes.empty()) out.refusals.push_back(why);
  return out;
}

}  // inline namespace v1
}  // namespace xc::formats
