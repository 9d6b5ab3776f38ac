#include "documents/adenda.h"

#include <new>

#include "base/no_throw.h"
#include "base/text.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace xc {
namespace {

// The folder separators of a path: "\" always, and "/" where it is the system's.
#ifdef _WIN32
constexpr std::string_view kSeparators = "\\";
#else
constexpr std::string_view kSeparators = "\\/";
#endif

bool isSeparator(char c) { return kSeparators.find(c) != std::string_view::npos; }

// acceptedFolder gives the position of the first separator followed by
// "ACEPTADS" (in any letter case), or npos.
size_t acceptedFolder(std::string_view path) {
  constexpr std::string_view kAccepted = "ACEPTADS";
  for (size_t at = findNoCase(path, kAccepted, 1); at != std::string_view::npos; at = findNoCase(path, kAccepted, at + 1))
    if (isSeparator(path[at - 1])) return at - 1;
  return std::string_view::npos;
}

// firstValue gives the content of the first element of `name`.
std::string_view firstValue(std::string_view document, std::string_view name) {
  auto span = tokenSpan(document, name, 1);
  return span ? getvalueView(document.substr(span->begin, span->size())) : std::string_view();
}

// appendElement appends "<name>content</name>" and a line feed.
void appendElement(std::string& out, std::string_view name, std::string_view content) {
  out.append("<").append(name).append(">").append(content).append("</").append(name).append(">\n");
}

// envelopeText composes the envelope of the signed CFE stored in `doc`.
std::string envelopeText(std::string_view doc, std::string_view observations, std::string_view notes) {
  const std::string_view docRecep = trim(firstValue(doc, "DocRecep"));
  const std::string_view rucEmisor = trim(firstValue(doc, "RUCEmisor"));
  const std::string_view idEmisor = trim(firstValue(doc, "Idemisor"));
  const std::string_view fecha = firstValue(doc, "Fecha");
  const std::string_view certificate = firstValue(doc, "X509Certificate");
  const auto cfe = tokenSpan(doc, "CFE", 1);

  std::string out;
  out.reserve(doc.size() + observations.size() * 2 + notes.size() * 2 + 512);
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  out.append("<EnvioCFE_entreEmpresas version=\"1.0\" xmlns=\"").append(platform::snapshotSettings().cfeNamespace).append("\">\n");
  out.append("<Caratula version=\"1.0\">\n");
  appendElement(out, "RutReceptor", docRecep);
  appendElement(out, "RUCEmisor", rucEmisor);
  appendElement(out, "Idemisor", idEmisor);
  appendElement(out, "CantCFE", "1");
  appendElement(out, "Fecha", fecha);
  appendElement(out, "X509Certificate", certificate);
  out.append("</Caratula>\n");
  out.append("<CFE_Adenda>\n");
  if (cfe) out.append(doc.substr(cfe->begin, cfe->size()));
  out.append("\n");
  out.append("<Adenda>\n");
  appendElement(out, "Observaciones", ConvertUTF8(observations));
  appendElement(out, "Notas", ConvertUTF8(notes));
  out.append("</Adenda>\n");
  out.append("</CFE_Adenda>\n");
  out.append("</EnvioCFE_entreEmpresas>");
  return out;
}

}  // namespace

std::string xAdendaPath(std::string_view path) {
  return noThrow(
      [&]() -> std::string {
        std::string out(path.substr(0, path.find('.')));
        out.append("AD.xml");
        if (size_t cut = acceptedFolder(out); cut != std::string::npos) {
          size_t last = out.find_last_of(kSeparators);
          out = out.substr(0, cut) + out.substr(last);
        }
        return out;
      },
      std::string());
}

void xAdenda(const std::string& path, std::string_view observations, std::string_view notes) {
  (void)writeAdenda(path, observations, notes);
}

inline namespace v1 {
AdendaOutcome writeAdenda(const std::string& path, std::string_view observations, std::string_view notes) {
  AdendaOutcome outcome;
  outcome.path = xAdendaPath(path);
  if (!platform::fileExists(path)) {
    outcome.status = AdendaStatus::kNoSource;
    outcome.reason = "no such file";
    return outcome;
  }
  const auto read = platform::readDocumentFile(path, &outcome.reason);
  if (!read) {
    outcome.status = AdendaStatus::kSourceUnreadable;
    return outcome;
  }
  std::string envelope;
  try {
    envelope = envelopeText(*read, observations, notes);
  } catch (const std::bad_alloc&) {
    outcome.status = AdendaStatus::kNotWritten;
    outcome.reason = "not enough memory to compose it";
    return outcome;
  }
  const bool written = platform::writeFileAtomic(outcome.path, envelope, &outcome.reason);
  outcome.status = written ? AdendaStatus::kWritten : AdendaStatus::kNotWritten;
  if (written) outcome.reason.clear();
  return outcome;
}
}  // inline namespace v1

std::string xGetDigest(std::string_view document) { return getvalue(gettoken(document, "DigestValue", 1)); }

}  // namespace xc
