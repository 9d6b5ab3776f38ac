// The receiver's two answers to an envelope between companies, composed in
// canonical form (as the signer digests them) and signed with the company's
// context.
#include <algorithm>
#include <utility>

#include "base/date_time.h"
#include "formats/validation.h"
#include "pki/convert.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "receive/receive.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "xml/escape.h"

namespace xc::receive {
// Being inline, v1 lets callers write xc::receive::signAnswers while the linker symbols carry the
// version.
inline namespace v1 {
namespace {

// An empty text is not a number here, so callers may go on to std::stoul after bounding the
// length.
bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Only the content is escaped; `name` goes out as given and so must be a plain element name from
// the code.
void element(std::string& out, std::string_view name, std::string_view content) {
  out.append("<").append(name).append(">");
  xml::appendXmlEscaped(out, content, xml::XmlEscape::kCanonicalText);
  out.append("</").append(name).append(">");
}

// cut gives at most `max` bytes of a UTF-8 text, cut at a character boundary.
std::string cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // Steps back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx). "año" cut at 2
  // would split the two-byte ñ, so `at` moves from 2 to 1 and the result is "a".
  std::size_t at = max;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return std::string(text.substr(0, at));
}

// A time of 0 stands for "not given" and is replaced by the current time.
std::string timeText(std::time_t t) { return localDateTime(t != 0 ? t : platform::now()); }

// The forms DGI's types write, for the values copied from the envelope.
bool isSerie(std::string_view s) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // "A", "AB" and "1A" pass; "0A", "A1" and an empty text do not.
  return (s.size() == 1 && upper(s[0])) || (s.size() == 2 && upper(s[1]) && (upper(s[0]) || (s[0] >= '1' && s[0] <= '9')));
}
bool isDate(std::string_view s) {
  // With a fixed width and the largest unit first, comparing the texts also compares the dates.
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && s >= "2011-10-01" && s <= "2050-12-31" &&
         allDigits(s.substr(0, 4)) && allDigits(s.substr(5, 2)) && allDigits(s.substr(8, 2));
}
bool isDateTime(std::string_view s) {
  const auto t = parseDateTime(s);
  // Nineteen characters is the length of yyyy-mm-ddThh:mm:ss, so a shorter text is refused even if
  // it parses.
  return t && s.size() >= 19 && isDate(s.substr(0, 10));
}

// The CFE types of DGI's schema (CFEType).
constexpr int kCfeTypes[] = {101, 102, 103, 111, 112, 113, 121, 122, 123, 124, 131, 132, 133, 141, 142, 143, 151, 152,
                             153, 181, 182, 201, 202, 203, 211, 212, 213, 221, 222, 223, 224, 231, 232, 233, 241, 242,
                             243, 251, 252, 253, 281, 282};

// cover writes the Caratula's first values, common to both answers.
void coverStart(std::string& out, const EnvelopeJudgement& j, std::string_view ourRuc, std::uint64_t idRespuesta,
                const AnswerIds& ids) {
  // Leaves the Caratula open: each caller adds its counts and Tmst and then writes the closing
  // tag.
  out.append("<Caratula>");
  element(out, "RUCReceptor", ourRuc);
  // The sender's values come from the envelope and may be malformed, above all in a rejected one.
  // A RUC that is not twelve digits becomes twelve zeros, and a bad Idemisor becomes 0, so the
  // element is present in either case.
  element(out, "RUCEmisor", j.rucEmisor.size() == 12 && allDigits(j.rucEmisor) ? j.rucEmisor : "000000000000");
  // Keeps the last ten digits: 12345678901 is written as 2345678901.
  element(out, "IDRespuesta", std::to_string(idRespuesta % 10000000000ULL));
  element(out, "NomArch", cut(ids.fileName, 40));
  element(out, "FecHRecibido", timeText(ids.receivedAt));
  element(out, "IDEmisor", allDigits(j.idemisor) && j.idemisor.size() <= 10 ? j.idemisor : "0");
  element(out, "IDReceptor", std::to_string(ids.idReceptor % 10000000000ULL));
}

// Writes at most `max` reasons and drops the rest. Detalle is left out when empty, while Motivo
// and Glosa are written for each reason.
void reasonElements(std::string& out, std::string_view name, const std::vector<AnswerReason>& reasons, std::size_t max) {
  for (std::size_t k = 0; k < reasons.size() && k < max; ++k) {
    out.append("<").append(name).append(">");
    element(out, "Motivo", reasons[k].code);
    element(out, "Glosa", cut(reasons[k].gloss, 100));
    if (!reasons[k].detail.empty()) element(out, "Detalle", cut(reasons[k].detail, 500));
    out.append("</").append(name).append(">");
  }
}

std::string startTag(std::string_view root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<";
  out.append(root).append(" xmlns=\"");
  // The namespace is a setting, so it is escaped for an attribute value before it goes between the
  // quotes.
  xml::appendXmlEscaped(out, platform::snapshotSettings().cfeNamespace, xml::XmlEscape::kAttribute);
  out.append("\" version=\"1.0\">");
  return out;
}

// signedAnswer signs the root element of an answer and validates it; empty,
// with `why`, on failure.
std::string signedAnswer(xCryptoUtils& context, std::string text, std::string_view root, std::string_view schemaFile,
                         const std::string& schemaDir, std::string& why) {
  // The signer takes Latin-1 and gives UTF-8: a character of a detail that
  // Latin-1 lacks is written "?".
  std::string signedText = xCryptoSignCanonical(context, 1, ConvertLatin1(text), root, 1);
  // The signer reports failure by an empty text, and lastSigningError then supplies the reason, if
  // it has one.
  if (signedText.empty()) {
    const std::string reason = lastSigningError();
    why = "the " + std::string(root) + " could not be signed" + (reason.empty() ? std::string() : ": " + reason);
    return {};
  }
  // An empty directory turns validation off. Otherwise the check runs on the signed text, so what
  // is validated is exactly what is returned, signature included.
  if (!schemaDir.empty()) {
    const formats::Validation v = formats::validateWith(signedText, schemaFile, schemaDir);
    if (!v.ok()) {
      why = "the " + std::string(root) + " is not valid against " + std::string(schemaFile) + ": " +
            (v.errors.empty() ? v.reason : v.errors[0].path + ": " + v.errors[0].message);
      return {};
    }
  }
  return signedText;
}

}  // namespace

// Gives unsigned text that signAnswers passes on to the signer. Estado is AS for a received
// envelope and BS for a rejected one, and only the latter carries reasons.
std::string composeAckSobre(const EnvelopeJudgement& j, std::string_view ourRuc, const AnswerIds& ids) {
  std::string out = startTag("ACKSobre");
  coverStart(out, j, ourRuc, ids.ackSobreId, ids);
  // A rejected envelope's count is its cover's, when that is a count DGI's schema takes.
  std::size_t count = j.cfes.size();
  // For a rejected envelope "12" gives 12, while "abc" and "1000" give 0. The digit and length
  // tests run first, so std::stoul neither throws nor overflows. The next line caps the count at
  // 250, so "999" is written as 250.
  if (!j.received) count = allDigits(j.cantCfe) && j.cantCfe.size() <= 3 ? std::stoul(j.cantCfe) : 0;
  element(out, "CantidadCFE", std::to_string(std::min<std::size_t>(count, 250)));
  element(out, "Tmst", timeText(ids.answeredAt));
  out.append("</Caratula><Detalle>");
  element(out, "Estado", j.received ? "AS" : "BS");
  if (!j.received) {
    std::vector<AnswerReason> reasons = j.reasons;
    // A rejection that came without reasons still gets one, so that the BS answer has at least one
    // MotivosRechazo.
    if (reasons.empty()) reasons.push_back({"S01", "Formato del archivo no es el indicado", {}});
    reasonElements(out, "MotivosRechazo", reasons, 30);
  }
  out.append("</Detalle></ACKSobre>");
  return out;
}

// Gives an empty text when the envelope was rejected or holds no CFE, as there is then nothing to
// answer one by one.
std::string composeAckCfe(const EnvelopeJudgement& j, std::string_view ourRuc, const AnswerIds& ids) {
  if (!j.received || j.cfes.empty()) return {};
  const std::size_t count = std::min<std::size_t>(j.cfes.size(), 250);
  // Counts acceptances among the same first `count` CFEs that the loop below writes, so accepted
  // plus rejected equals the number of ACKCFE_Det elements. Of 300 CFEs, 250 are counted and
  // written.
  const auto accepted = static_cast<std::size_t>(
      std::count_if(j.cfes.begin(), j.cfes.begin() + static_cast<std::ptrdiff_t>(count), [](const ReceivedCfe& c) { return c.accepted; }));
  std::string out = startTag("ACKCFE");
  coverStart(out, j, ourRuc, ids.ackCfeId, ids);
  element(out, "CantenSobre", std::to_string(count));
  element(out, "CantResponden", std::to_string(count));
  element(out, "CantCFEAceptados", std::to_string(accepted));
  element(out, "CantCFERechazados", std::to_string(count - accepted));
  element(out, "Tmst", timeText(ids.answeredAt));
  out.append("</Caratula>");
  for (std::size_t k = 0; k < count; ++k) {
    const ReceivedCfe& c = j.cfes[k];
    out.append("<ACKCFE_Det>");
    element(out, "Nro_ordinal", std::to_string(c.ordinal));
    // This and the next four values are copied from the received CFE and are omitted when they do
    // not have the expected form. The entry is still written, identified by its Nro_ordinal.
    if (std::find(std::begin(kCfeTypes), std::end(kCfeTypes), c.tipo) != std::end(kCfeTypes))
      element(out, "TipoCFE", std::to_string(c.tipo));
    if (isSerie(c.serie)) element(out, "Serie", c.serie);
    if (c.nro > 0 && c.nro <= 9999999) element(out, "NroCFE", std::to_string(c.nro));
    if (isDate(c.fchEmis)) element(out, "FechaCFE", c.fchEmis);
    if (isDateTime(c.tmstFirma)) element(out, "TmstCFE", c.tmstFirma);
    element(out, "Estado", c.accepted ? "AE" : "BE");
    reasonElements(out, "MotivosRechazoCF", c.reasons, 10);
    out.append("</ACKCFE_Det>");
  }
  out.append("</ACKCFE>");
  return out;
}

// Signs the ACKSobre first and adds the ACKCFE only for a received envelope. Failure is told by
// `why` and an empty ackSobre; exceptions do not leave the function.
SignedAnswers signAnswers(xCryptoUtils& context, const EnvelopeJudgement& judgement, const AnswerIds& ids,
                          const std::optional<std::string>& schemaDir) {
  SignedAnswers out;
  try {
    const std::string& rut = context._rut();
    // Fifteen characters are "RUC" plus twelve digits; the digits alone become the RUCReceptor of
    // both answers.
    if (rut.size() != 15 || !rut.starts_with("RUC") || !allDigits(std::string_view(rut).substr(3))) {
      out.why = "the context's certificate names no RUC (serialNumber RUC and 12 digits)";
      return out;
    }
    const std::string ourRuc = rut.substr(3);
    // No value means the directory of the settings; a value that is an empty text switches
    // validation off for this call.
    const std::string dir = schemaDir.value_or(platform::snapshotSettings().schemaDir);
    out.ackSobre = signedAnswer(context, composeAckSobre(judgement, ourRuc, ids), "ACKSobre", "ACKSobre.xsd", dir, out.why);
    if (out.ackSobre.empty()) return out;
    if (judgement.received) {
      out.ackCfe = signedAnswer(context, composeAckCfe(judgement, ourRuc, ids), "ACKCFE", "ACKCFE_Partes.xsd", dir, out.why);
      // The two answers go together: if the second fails, the first is withdrawn, so a caller
      // never gets half a pair.
      if (out.ackCfe.empty()) out.ackSobre.clear();
    }
    return out;
  } catch (...) {
    out = {};
    out.why = "the answers could not be made (out of memory)";
    return out;
  }
}

// --- The sending side -----------------------------------------------------------------------

namespace {

// contentSpan gives where the content of the first element `name` after
// `from` lies (its start tag without attributes, or with them), before `limit`.
std::optional<std::pair<std::size_t, std::size_t>> contentSpan(std::string_view text, std::string_view name,
                                                               std::size_t from, std::size_t limit) {
  // Gives offsets into `text`, the second one past the content's end. It scans the text without
  // building a tree, which lets the caller change just those bytes.
  for (std::size_t at = text.find("<" + std::string(name), from); at != std::string_view::npos && at < limit;
       at = text.find("<" + std::string(name), at + 1)) {
    const std::size_t after = at + 1 + name.size();
    if (after >= text.size()) return std::nullopt;
    const char c = text[after];
    // The character after the name must end it, so a search for "Fecha" passes over a longer name
    // such as "<FechaHora>" and goes on from there.
    if (c != '>' && c != ' ' && c != '/' && c != '\t' && c != '\n' && c != '\r') continue;
    const std::size_t open = text.find('>', after);
    if (open == std::string_view::npos || open >= limit) return std::nullopt;
    // A self-closed element gives an empty span just past its '>'; the caller tells it from
    // <Fecha></Fecha> by the '/' two bytes before.
    if (text[open - 1] == '/') return std::make_pair(open + 1, open + 1);  // <Fecha/>: filled as empty content
    const std::size_t close = text.find("</" + std::string(name) + ">", open);
    if (close == std::string_view::npos || close >= limit) return std::nullopt;
    return std::make_pair(open + 1, close);
  }
  return std::nullopt;
}

}  // namespace

// Writes the two values into a copy of the envelope's text, leaving the other bytes as they are.
// `text` in the result is set only on success; otherwise it is empty and `why` tells the reason.
CompletedEnvelope completeEnvelope(std::string_view envelope, std::uint64_t idemisor, std::time_t at,
                                   const std::optional<std::string>& schemaDir) {
  CompletedEnvelope out;
  try {
    if (idemisor > 9999999999ULL) {
      out.why = "an Idemisor has at most ten digits";
      return out;
    }
    // Searched without the '>' so that a start tag with attributes is found too. Both later
    // searches stay between these two positions, so a Fecha elsewhere in the envelope is not
    // touched.
    const std::size_t cover = envelope.find("<Caratula");
    const std::size_t coverEnd = cover == std::string_view::npos ? cover : envelope.find("</Caratula>", cover);
    if (coverEnd == std::string_view::npos) {
      out.why = "the envelope has no Caratula";
      return out;
    }
    const auto id = contentSpan(envelope, "Idemisor", cover, coverEnd);
    const auto fecha = contentSpan(envelope, "Fecha", cover, coverEnd);
    if (!id || !fecha) {
      out.why = "the envelope's Caratula lacks its Idemisor or its Fecha";
      return out;
    }
    auto place = [](std::string& text, std::pair<std::size_t, std::size_t> span, const std::string& value, bool selfClosed,
                    std::string_view name) {
      if (selfClosed) {
        // <Name/> becomes <Name>value</Name>.
        const std::size_t slash = text.rfind('/', span.first - 1);
        // For <Fecha/> the span starts after '>', so the slash is the nearest one before it.
        // Replacing "/>" with ">", the value and "</Fecha>" opens the element and keeps any
        // attributes.
        text.replace(slash, span.first - slash, ">" + value + "</" + std::string(name) + ">");
      } else {
        text.replace(span.first, span.second - span.first, value);
      }
    };
    std::string text(envelope);
    // Both flags are worked out from the untouched envelope, before the first replacement shifts
    // any offsets.
    const bool idSelf = id->first == id->second && envelope[id->first - 2] == '/';
    const bool fechaSelf = fecha->first == fecha->second && envelope[fecha->first - 2] == '/';
    // The later one first, so that the earlier one's place stays.
    if (id->first > fecha->first) {
      place(text, *id, std::to_string(idemisor), idSelf, "Idemisor");
      place(text, *fecha, timeText(at), fechaSelf, "Fecha");
    } else {
      place(text, *fecha, timeText(at), fechaSelf, "Fecha");
      place(text, *id, std::to_string(idemisor), idSelf, "Idemisor");
    }
    const std::string dir = schemaDir.value_or(platform::snapshotSettings().schemaDir);
    if (!dir.empty()) {
      // Checks the text after both values are in place. With no schema directory this is skipped
      // and `validated` stays false, though the call still succeeds.
      const formats::Validation v = formats::validateWith(text, "EnvioCFE_entreEmpresas.xsd", dir);
      if (!v.ok()) {
        out.why = "the envelope is not valid against EnvioCFE_entreEmpresas.xsd: " +
                  (v.errors.empty() ? v.reason : v.errors[0].path + ": " + v.errors[0].message);
        return out;
      }
      out.validated = true;
    }
    out.text = std::move(text);
    return out;
  } catch (...) {
    // Resets the whole result first, so that nothing half made, not even `validated`, is returned
    // along with the message.
    out = {};
    out.why = "the envelope could not be completed (out of memory)";
    return out;
  }
}

}  // inline namespace v1
}  // namespace xc::receive
