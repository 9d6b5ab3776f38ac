// The judgement of an envelope received from another company and the reader
// of a provider's annulment notice: any text gives a verdict, never a
// crash; an envelope is received exactly when no reason rejects it, every
// reason's code is one of DGI's tables (S codes for the envelope, E codes
// for a CFE) with its gloss, and each CFE is accepted exactly when nothing
// rejects it; both answers compose (the second only for an envelope
// received); no notice is taken without a signature (no input is signed by
// a key of this run).
//
// Input: a control byte (bit 0: read as an annulment notice), then the text.
#include <string>

#include "formats/codes.h"
#include "receive/receive.h"
#include "support.h"

namespace {

using xcfuzz::check;

template <std::size_t N>
void checkReasons(const std::vector<xc::receive::AnswerReason>& reasons, const xc::formats::DgiCode (&table)[N]) {
  for (const auto& r : reasons) {
    const std::string_view gloss = xc::formats::glossOf(table, r.code);
    const std::string_view commercial = xc::receive::commercialGloss(r.code);
    check(!gloss.empty() || !commercial.empty(), "every reason's code is of a table", r.code);
    check(r.gloss == (gloss.empty() ? commercial : gloss), "every reason has its table's gloss", r.code);
    check(r.detail.size() <= 500 && r.detail.find('\n') == std::string::npos, "a detail is one line of at most 500 bytes",
          r.detail);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)xcfuzz::fixture();
  xcfuzz::Input in(data, size);
  const bool notice = (in.byte() & 1) != 0;
  const std::string text(in.rest());
  constexpr const char* kOurs = "214563210012";
  if (notice) {
    const xc::receive::AnnulmentNotice n = xc::receive::readAnnulmentNotice(text, kOurs, std::string());
    check(n.ok == n.why.empty(), "a reason exactly when a notice is not taken", n.why);
    check(!n.ok, "no notice is taken without a signature of a key of this run");
    return 0;
  }
  xc::receive::ReceiveOptions options;
  options.schemaDir = "";
  options.caFile = "";
  const xc::receive::EnvelopeJudgement j = xc::receive::judgeEnvelope(text, kOurs, options);
  check(j.received == j.reasons.empty(), "received exactly when no reason rejects it");
  check(!j.received || !j.cfes.empty(), "an envelope received holds a CFE");
  check(j.received || j.cfes.empty(), "a rejected envelope's CFEs are not judged");
  check(j.digest.size() == 64, "every envelope has its digest");
  checkReasons(j.reasons, xc::formats::kEnvelopeRejections);
  for (const auto& c : j.cfes) {
    check(c.accepted == c.reasons.empty(), "a CFE is accepted exactly when nothing rejects it");
    checkReasons(c.reasons, xc::formats::kCfeRejections);
  }
  xc::receive::AnswerIds ids;
  ids.idReceptor = 1;
  ids.ackSobreId = 1;
  ids.ackCfeId = 2;
  ids.fileName = text.substr(0, 60);
  const std::string sobre = xc::receive::composeAckSobre(j, kOurs, ids);
  check(sobre.find(j.received ? "<Estado>AS</Estado>" : "<Estado>BS</Estado>") != std::string::npos,
        "the ACKSobre says the verdict", sobre);
  check(xc::receive::composeAckCfe(j, kOurs, ids).empty() != j.received, "an ACKCFE exactly for an envelope received");
  return 0;
}
