// DGI's answers read from the calling thread's last call, and the state
// request sent with xcall.
#include "formats/reception.h"

#include "pki/text_codec.h"
#include "services/bridge.h"
#include "services/dgi_call.h"
#include "signing/context.h"
#include "signing/soap_signature.h"

namespace xc::formats {
inline namespace v1 {
namespace {

// responseText gives the bridge's response (Latin-1) as UTF-8 text without
// its XML declaration, whose encoding named the bytes on the wire, not
// these.
std::string responseText(std::string_view latin1) {
  if (latin1.starts_with("<?xml") && latin1.size() > 5 &&
      std::string_view(" \t\r\n").find(latin1[5]) != std::string_view::npos) {
    const size_t end = latin1.find("?>");
    if (end != std::string_view::npos) latin1.remove_prefix(end + 2);
  }
  return pki::latin1ToUtf8(latin1);
}

DgiAnswer noAnswer(std::string why) {
  DgiAnswer out;
  out.error = std::move(why);
  return out;
}

}  // namespace

DgiAnswer answerOfLastCall(const AnswerOptions& options) {
  try {
    const CallDetail detail = lastCallDetail();
    if (!detail.answered) return noAnswer("the call brought no answer");
    DgiAnswer answer = readDgiAnswer(responseText(detail.response), options);
    if (answer.kind == AnswerKind::kNone && !detail.fault.empty())
      answer.error = "DGI answered" + (detail.httpStatus != 0 ? " HTTP " + std::to_string(detail.httpStatus) : "") +
                     " with the SOAP fault: " + pki::latin1ToUtf8(detail.fault);
    return answer;
  } catch (...) {
    return noAnswer("the answer could not be read (out of memory)");
  }
}

DgiAnswer askEnvelopeState(xCryptoUtils& context, const AckSobre& ack, const AnswerOptions& options) {
  std::optional<std::string> body;
  try {
    const std::string request = consultaCfe(ack);
    if (request.empty())
      return noAnswer("the acknowledgement names no envelope to ask for (no IDReceptor of digits and Token)");
    body = canonicalSoapPayload(request, "estado");
    if (!body) return noAnswer("the state request could not be signed: " + pki::latin1ToUtf8(lastSigningError()));
  } catch (...) {
    return noAnswer("the state request could not be made (out of memory)");
  }
  (void)xcall(context, "estado", *body);  // the answer is read whole from the call's detail
  return answerOfLastCall(options);
}

}  // inline namespace v1
}  // namespace xc::formats
