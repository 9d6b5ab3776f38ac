// Web-service commands: call, query, cot, inbox, hayws, and the --verbose
// report of every post.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/library_internals.h"
#include "formats/answers.h"
#include "formats/reception.h"
#include "services/bridge.h"
#include "services/dgi_call.h"
#include "services/exchange_rate.h"
#include "services/inbox.h"
#include "services/queries.h"
#include "signing/context.h"
#include "signing/edition.h"

namespace xc::cli {
namespace {

// What a transport failure of a reception action leaves open: whether DGI
// has what was sent, and how to ask before sending it again.
struct DeliveryNote {
  std::string_view action;
  std::string_view note;
};
constexpr DeliveryNote kDeliveryNotes[] = {
    {"sobre",
     "delivery is unknown: DGI may have the envelope; before sending it again, ask with xcrypto call estado (its "
     "IDReceptor and Token) or xcrypto query statcfe TYPE SERIE NRO for one of its CFEs"},
    {"reporte",
     "delivery is unknown: DGI may have the report; before sending it again, ask with xcrypto query statrep DATE SEQ"},
};

// reported runs one web-service call. A transport failure of the bridge (the
// one exception the layer lets through) becomes the command's failure, with
// the exception's message; for a reception action (`action`) it says too
// whether DGI may have what was sent.
template <typename Call>
int reported(std::string_view command, Call&& call, std::string_view action = {}) {
  try {
    return call();
  } catch (const std::exception& e) {
    std::string message = std::string(command) + ": " + shown(e.what());
    const auto* bridgeError = dynamic_cast<const BridgeError*>(&e);
    for (const auto& n : kDeliveryNotes) {
      if (n.action != action) continue;
      if (bridgeError != nullptr && !bridgeError->requestSent())
        message += "; nothing was sent";
      else
        message.append("; ").append(n.note);
    }
    return fail(message);
  }
}

// The peer of a call, as its messages name it.
struct Peer {
  std::string_view name;    // "DGI"
  std::string_view answer;  // "DGI's answer"
};
constexpr Peer kDgi{"DGI", "DGI's answer"};
constexpr Peer kInbox{"the inbox", "the answer"};

// unanswered gives why a call brought no answer element, from what the layer
// says of it, or an empty text when the layer has said why already: nothing
// was sent (the body could not be signed, or the layer's message said why
// since `messagesBefore`), or the peer's answer (its SOAP fault, its HTTP
// status) lacked `missing` ("no ... element in DGI's answer").
std::string unanswered(std::string_view command, const Peer& peer, std::string_view missing, size_t messagesBefore) {
  const CallDetail detail = lastCallDetail();
  const std::string head = std::string(command) + ": ";
  if (!detail.answered) {
    const std::string why = signingFailureReason();
    if (!why.empty()) return head + "nothing was sent: the body could not be signed" + why;
    if (libraryMessages() > messagesBefore) return {};
    return head + "nothing was sent";
  }
  const std::string status = detail.httpStatus != 0 ? " HTTP " + std::to_string(detail.httpStatus) : std::string();
  if (!detail.fault.empty())
    return head + std::string(peer.name) + " answered" + status +
           " with the SOAP fault: " + shown(toUtf8(detail.fault));
  if (detail.httpStatus != 0 && (detail.httpStatus < 200 || detail.httpStatus > 299))
    return head + std::string(peer.name) + " answered" + status + " with " + std::string(missing);
  return head + std::string(missing) + " in " + std::string(peer.answer);
}

// failUnanswered says why (when the layer has not) and gives kFailure.
int failUnanswered(std::string_view command, const Peer& peer, std::string_view missing, size_t messagesBefore) {
  const std::string why = unanswered(command, peer, missing, messagesBefore);
  if (!why.empty()) say(why);
  return kFailure;
}

// rawAnswer gives an answer body (Latin-1) as it is written out: in Latin-1
// when its XML declaration says so, else in UTF-8.
std::string rawAnswer(const std::string& latin1) { return declaresSingleByte(latin1) ? latin1 : toUtf8(latin1); }

// numberLine gives a number as it reads ("38.123", "-1", "0") and a line end.
std::string numberLine(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, ec == std::errc() ? end : text) + "\n";
}

// element gives the name of a consultation answer's element by the process's
// edition: the row's, or for an empty text the "diacfe" row's.
std::string element(const DgiAction& row) { return std::string(row.answerOf(edition().edition)); }
std::string element(std::string_view answer) {
  return answer.empty() ? element(*findDgiAction("diacfe")) : std::string(answer);
}

// --- Queries ---------------------------------------------------------------------

// The operands of a query, converted to Latin-1; TYPE and NRO read as whole numbers.
struct Operands {
  std::vector<std::string> text;
  std::vector<double> number;
};

std::string dateText(const Date& date) {
  if (!date) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date->year()),
                static_cast<unsigned>(date->month()), static_cast<unsigned>(date->day()));
  return text;
}

struct Query {
  std::string_view name;
  std::string_view operands;  // names, blank-separated
  std::string_view answer;    // the element of DGI's answer the result comes from; "": the edition's
  std::string (*ask)(const Operands&);
};

constexpr Query kQueries[] = {
    {"ruc-mail", "RUC", "MAIL", [](const Operands& o) { return xRutMail(o.text[0]); }},
    {"ruc-fecha", "RUC", "FECHA_INICIO", [](const Operands& o) { return dateText(xRutFecha(o.text[0])); }},
    {"statcfe", "TYPE SERIE NRO", "Ackconsultaestadocfe",
     [](const Operands& o) { return xStatCFE(o.number[0], o.text[1], o.number[2]); }},
    {"envios", "TYPE SERIE NRO", "Ackconsultaenvioscfe",
     [](const Operands& o) { return xEnviosCFE(o.number[0], o.text[1], o.number[2]); }},
    {"statrep", "DATE SEQ", "Ackconsultaenviosreporte",
     [](const Operands& o) { return xStatRep(o.text[0], o.text[1]); }},
    {"resprep", "ID", "Ackrepdiario", [](const Operands& o) { return xRespRep(o.text[0]); }},
    {"diacfe", "RUC TYPE FROM TO", "",
     [](const Operands& o) { return xDiaCFE(o.text[0], o.number[1], o.text[2], o.text[3]); }},
};

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// readOperands checks the arguments after the query's name against its
// operand names: the count, TYPE and NRO whole numbers, a RUC that begins
// with a digit. It gives no value after a usage error.
std::optional<Operands> readOperands(Invocation& inv, const Query& q, const std::vector<std::string>& args) {
  const auto names = words(q.operands);
  if (args.size() != names.size() + 1) {
    inv.setUsageError("query " + std::string(q.name) + " needs " + std::string(q.operands));
    return std::nullopt;
  }
  Operands o;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& a = args[i + 1];
    double value = 0;
    if (names[i] == "TYPE" || names[i] == "NRO") {
      long long whole = 0;
      auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), whole);
      if (a.empty() || ec != std::errc() || end != a.data() + a.size())
        inv.setUsageError(std::string(names[i]) + " is a whole number");
      value = static_cast<double>(whole);
    }
    const std::string_view trimmed = trim(a);
    if (names[i] == "RUC" && (trimmed.empty() || trimmed[0] < '0' || trimmed[0] > '9'))
      inv.setUsageError("RUC is a tax number (digits)");
    o.text.push_back(toLatin1(a));
    o.number.push_back(value);
  }
  if (inv.usageError()) return std::nullopt;
  return o;
}

std::string queryNames() {
  std::string out;
  for (const auto& q : kQueries) out.append(out.empty() ? "" : ", ").append(q.name);
  return out;
}

// The post observer of --verbose: one line a post, never a body or a key.
void reportPost(const PostRecord& post) {
  std::string line = "post " + shown(post.url) + " SOAPAction \"" + shown(post.soapAction) + "\": ";
  line += post.error.empty() ? "HTTP " + std::to_string(post.httpStatus) : "no answer: " + shown(post.error);
  say(line);
}

// --- Reception answers ---------------------------------------------------------

using formats::AnswerKind;

// The names of DGI's answers, for messages.
struct AnswerName {
  AnswerKind kind;
  std::string_view name;
};
constexpr AnswerName kAnswerNames[] = {
    {AnswerKind::kAckSobre, "an ACKSobre"},
    {AnswerKind::kAckCfe, "an ACKCFE"},
    {AnswerKind::kAckRepDiario, "an ACKRepDiario"},
    {AnswerKind::kServiceException, "a service exception"},
};

std::string nameOf(AnswerKind kind) {
  for (const auto& n : kAnswerNames)
    if (n.kind == kind) return std::string(n.name);
  return "no answer";
}

// What DGI answers a reception action with when it does not answer with a
// service exception (the state of a report's IDReceptor is its ACKRepDiario).
struct ReceptionAnswer {
  std::string_view action;
  AnswerKind kind;
  AnswerKind alsoKind;
};
constexpr ReceptionAnswer kReceptionAnswers[] = {
    {"sobre", AnswerKind::kAckSobre, AnswerKind::kAckSobre},
    {"reporte", AnswerKind::kAckRepDiario, AnswerKind::kAckRepDiario},
    {"estado", AnswerKind::kAckCfe, AnswerKind::kAckRepDiario},
};

const ReceptionAnswer* receptionAnswerOf(std::string_view action) {
  for (const auto& r : kReceptionAnswers)
    if (r.action == action) return &r;
  return nullptr;
}

const formats::SignatureCheck* signatureOf(const formats::DgiAnswer& answer) {
  switch (answer.kind) {
    case AnswerKind::kAckSobre:
      return &answer.sobre.signature;
    case AnswerKind::kAckCfe:
      return &answer.cfe.signature;
    case AnswerKind::kAckRepDiario:
      return &answer.reporte.signature;
    default:
      return nullptr;
  }
}

// summaryLines gives the summary's lines fit for the terminal, each followed
// by `suffix` and a line end.
std::string summaryLines(std::string_view summary, std::string_view suffix) {
  std::string out;
  for (size_t at = 0; at <= summary.size();) {
    const size_t end = std::min(summary.find('\n', at), summary.size());
    out.append(shown(summary.substr(at, end - at))).append(suffix).append("\n");
    at = end + 1;
  }
  return out;
}

// notTheAnswer gives how an acknowledgement differs from what was sent
// (`sent`: the envelope posted, or the envelope an ACKSobre named when the
// state is asked with it), or an empty text when it is the request's answer
// or nothing is known of the request.
std::string notTheAnswer(const formats::DgiAnswer& answer, const std::optional<formats::SentEnvelope>& sent) {
  if (!sent) return {};
  if (answer.kind == AnswerKind::kAckSobre) return formats::mismatchText(formats::matchAckSobre(answer.sobre, *sent));
  if (answer.kind == AnswerKind::kAckCfe) return formats::mismatchText(formats::matchAckCfe(answer.cfe, *sent));
  return {};
}

// summarize prints the summary of DGI's answer to the last call (read from
// its whole response, DGI's signature checked when XCRYPTO_DGI_CERT names
// DGI's certificate) and gives kSuccess only for an acknowledgement that
// accepts (AS, every CFE AE, AR), may be taken as DGI's word and is the
// answer to what was sent (`sent`, when known).
int summarize(const ReceptionAnswer& expected, const std::optional<formats::SentEnvelope>& sent) {
  const formats::DgiAnswer answer = formats::answerOfLastCall();
  if (answer.kind == AnswerKind::kNone) return fail("call: DGI's answer could not be read: " + shown(answer.error));
  const formats::SignatureCheck* signature = signatureOf(answer);
  const bool held = signature != nullptr && signature->state == formats::SignatureState::kHeld;
  if (!writeOutput(summaryLines(formats::answerSummary(answer), held ? " (DGI's signature held)" : "")))
    return kFailure;
  if (signature != nullptr && !signature->certificateConfigured) {
    const bool notSigned = signature->state == formats::SignatureState::kUnsigned;
    say(std::string(notSigned ? "call: the answer is not signed; " : "call: ") +
        "DGI's signature was not checked (XCRYPTO_DGI_CERT is not set)");
  }
  if (answer.kind != AnswerKind::kServiceException && answer.kind != expected.kind && answer.kind != expected.alsoKind)
    return fail("call: DGI answered " + std::string(expected.action) + " with " + nameOf(answer.kind) + ", not " +
                nameOf(expected.kind));
  if (const std::string differs = notTheAnswer(answer, sent); !differs.empty()) return fail("call: " + shown(differs));
  return answer.accepted() ? kSuccess : kFailure;
}

// printedAnswer gives the acknowledgement in what call prints of a reception
// answer, less the summary after it: the xmlData element's content, in which
// xcall undid "&lt;" only, with "&gt;", "&quot;" and "&apos;" undone too (so
// that markup DGI escaped whole reads again; a text's "&amp;" stays one level
// deep, which leaves IDReceptor and Token as they are) and an XML
// declaration at its start left out. It is empty when the text does not
// begin with that element.
std::string printedAnswer(std::string_view text) {
  constexpr std::string_view kOpen = "<xmlData>", kClose = "</xmlData>";
  if (!text.starts_with(kOpen)) return {};
  const size_t close = text.rfind(kClose);
  if (close == std::string_view::npos || close < kOpen.size()) return {};
  const std::string_view inner = text.substr(kOpen.size(), close - kOpen.size());
  struct Reference {
    std::string_view written;
    char character;
  };
  static constexpr Reference kUndone[] = {{"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(inner.size());
  for (size_t at = 0; at < inner.size();) {
    const Reference* found = nullptr;
    for (const Reference& r : kUndone)
      if (inner.substr(at, r.written.size()) == r.written) found = &r;
    if (found != nullptr) {
      out += found->character;
      at += found->written.size();
    } else {
      out += inner[at++];
    }
  }
  const size_t first = out.find_first_not_of(" \t\r\n");
  out.erase(0, first == std::string::npos ? out.size() : first);
  if (out.starts_with("<?xml")) {
    const size_t end = out.find("?>");
    out.erase(0, end == std::string::npos ? out.size() : end + 2);
  }
  return out;
}

// stateRequest gives the state request ("estado" body), in canonical form,
// for the envelope that the ACKSobre in `file` names: the acknowledgement
// alone, as call sobre prints it (its xmlData, the summary after it) or as
// call --raw prints DGI's whole answer. Its signature is not checked here
// (only its IDReceptor and Token are taken; the state's answer is checked,
// and must name the envelope the ACKSobre names, which `asked` receives).
// No value after a message.
std::optional<std::string> stateRequest(const std::string& file, std::optional<formats::SentEnvelope>& asked) {
  auto bytes = readInput(file);
  if (!bytes) return std::nullopt;
  auto text = xmlTextAsUtf8(*bytes, file, "call");
  if (!text) return std::nullopt;
  const formats::AnswerOptions unchecked{std::string()};
  formats::DgiAnswer ack = formats::readDgiAnswer(*text, unchecked);
  if (const std::string printed = printedAnswer(*text); ack.kind == AnswerKind::kNone && !printed.empty())
    ack = formats::readDgiAnswer(printed, unchecked);
  const std::string head = "call: " + inputName(file);
  if (ack.kind == AnswerKind::kNone) {
    say(head + " holds no acknowledgement: " + shown(ack.error) + "; nothing was sent");
    return std::nullopt;
  }
  if (ack.kind != AnswerKind::kAckSobre) {
    say(head + " holds " + nameOf(ack.kind) + ", not an ACKSobre (" + shown(formats::answerSummary(ack)) +
        "); nothing was sent");
    return std::nullopt;
  }
  const std::string request = formats::consultaCfe(ack.sobre);
  if (request.empty()) {
    say(head + ": its ACKSobre names no envelope to ask for, with no IDReceptor of digits and Token (" +
        shown(formats::answerSummary(ack)) + "); nothing was sent");
    return std::nullopt;
  }
  formats::SentEnvelope named;
  named.rucEmisor = ack.sobre.rucEmisor;
  named.idemisor = ack.sobre.idEmisor;
  named.cantCfe = ack.sobre.cantidadCfe;
  named.idReceptor = ack.sobre.idReceptor;
  asked = std::move(named);
  std::optional<std::string> body = canonicalSoapPayload(request, "estado");
  if (!body) say(head + ": the state request cannot be signed" + signingFailureReason() + "; nothing was sent");
  return body;
}

}  // namespace

void observePosts() { setPostObserver(reportPost); }

int runCall(Invocation& inv) {
  const bool raw = inv.flag("--raw");
  const std::optional<std::string> ackFile = inv.option("--ack");
  const auto& args = inv.positional();
  if (args.empty()) inv.setUsageError("call needs an ACTION");
  if (args.size() > 2) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  const std::string action = toLatin1(args[0]);
  const auto row = findDgiAction(action);
  if (ackFile && (!row || row->action != "estado")) inv.setUsageError("--ack ACK.xml goes with call estado");
  if (ackFile && args.size() > 1) inv.setUsageError("give FILE or --ack ACK.xml, not both");
  if (inv.usageError()) return kUsage;
  if (!row) return fail("call: no DGI action is named " + shown(args[0]));
  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  // After the library's message; nothing is sent.
  if (warnAndCloseProcessContextIfExpired()) return kFailure;
  const std::string file = args.size() > 1 ? args[1] : std::string();
  std::optional<formats::SentEnvelope> sent;
  auto body = ackFile ? stateRequest(*ackFile, sent) : readSoapPayload(file, action, "call");
  if (!body) return kFailure;
  // An envelope's acknowledgement must name the envelope posted.
  if (row->action == "sobre") sent = formats::sentEnvelope(*body);
  const size_t messagesBefore = libraryMessages();
  return reported(
      "call",
      [&] {
        const std::string got = xcall(action, *body);
        const CallDetail detail = lastCallDetail();
        if (raw && detail.answered && !writeOutput(rawAnswer(detail.response))) return kFailure;
        // A reception answer comes in UTF-8 already; a consultation answer in Latin-1.
        const bool reception = row->group == kReceptionGroup;
        const std::string missing = "no " + (reception ? std::string("xmlData") : element(*row)) + " element";
        if (got.empty()) return failUnanswered("call", kDgi, missing, messagesBefore);
        if (raw) return kSuccess;
        if (!writeOutput((reception ? got : toUtf8(got)) + "\n")) return kFailure;
        const ReceptionAnswer* expected = receptionAnswerOf(row->action);
        return expected != nullptr ? summarize(*expected, sent) : kSuccess;
      },
      row->action);
}

int runQuery(Invocation& inv) {
  const auto& args = inv.positional();
  if (args.empty()) inv.setUsageError("query needs one of " + queryNames());
  if (inv.usageError()) return kUsage;
  const Query* query = nullptr;
  for (const auto& q : kQueries)
    if (q.name == args[0]) query = &q;
  if (query == nullptr) {
    inv.setUsageError("unknown query " + shown(args[0]) + " (" + queryNames() + ")");
    return kUsage;
  }
  auto operands = readOperands(inv, *query, args);
  if (!operands) return kUsage;
  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  // After the library's message; nothing is sent.
  if (warnAndCloseProcessContextIfExpired()) return kFailure;
  const std::string command = "query " + std::string(query->name);
  const size_t messagesBefore = libraryMessages();
  return reported(command, [&] {
    const std::string got = toUtf8(query->ask(*operands));
    // The empty date is an empty line.
    const bool date = query->name == "ruc-fecha";
    if (got.empty() && date && !writeOutput("\n")) return kFailure;
    if (got.empty())
      return failUnanswered(command, kDgi, "no " + element(query->answer) + (date ? " with a valid date" : " element"),
                            messagesBefore);
    return writeOutput(got + "\n") ? kSuccess : kFailure;
  });
}

int runCot(Invocation& inv) {
  const auto& args = inv.positional();
  if (args.empty()) inv.setUsageError("cot needs a DATE");
  if (args.size() > 2) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  return reported("cot", [&] {
    const double rate = xgetCot(toLatin1(args[0]), args.size() > 1 ? toLatin1(args[1]) : std::string());
    if (!writeOutput(numberLine(rate))) return kFailure;
    if (rate == -1) return fail("cot: the exchange rate could not be asked");
    if (rate == 0) return fail("cot: no TCC rate in BCU's answer");
    return kSuccess;
  });
}

int runInbox(Invocation& inv) {
  const auto& args = inv.positional();
  if (args.size() > 1) inv.setUsageError("too many arguments");
  if (inv.usageError()) return kUsage;
  if (!edition().hasEnvioUCFE) {
    say("inbox: the " + std::string(edition().name) + " edition has no inbox call (it is in --edition xcrypto5)");
    return kUsage;
  }
  const std::string file = args.empty() ? std::string() : args[0];
  auto bytes = readInput(file);
  if (!bytes) return kFailure;
  // The envelope goes to the layer in Latin-1, which the bridge sends in UTF-8.
  auto text = xmlTextAsUtf8(*bytes, file, "inbox");
  if (!text) return kFailure;
  auto envelope = latin1Text(*text, file, "inbox", "the inbox call");
  if (!envelope) return kFailure;
  const size_t messagesBefore = libraryMessages();
  return reported("inbox", [&] {
    const double code = xEnvioUCFE(*envelope);
    if (!writeOutput(numberLine(code))) return kFailure;
    if (code != -1) return kSuccess;
    return failUnanswered("inbox", kInbox, "no CodRta response code", messagesBefore);
  });
}

int runHayws(Invocation& inv) {
  if (!inv.positional().empty()) inv.setUsageError("hayws takes no arguments");
  if (inv.usageError()) return kUsage;
  const int available = xHayWS();
  if (!writeOutput(std::to_string(available) + "\n")) return kFailure;
  return available == 1 ? kSuccess : kFailure;
}

}  // namespace xc::cli
