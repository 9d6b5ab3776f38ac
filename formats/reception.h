// DGI's reception answers taken from the calls that bring them: the answer
// of the calling thread's last web-service call, read whole from DGI's
// response, and the state of an envelope asked for with its acknowledgement.
//
// The answer is read from the whole response rather than from the xmlData
// text xcall gives (which undoes "&lt;" only), so that DGI's signature is
// checked over the acknowledgement exactly as DGI wrote it.
#pragma once

#include "../xcrypto_export.h"
#include "answers.h"

namespace xc {
class xCryptoUtils;
}  // namespace xc

namespace xc::formats {
inline namespace v1 XCRYPTO_GENERATION(v1) {

// answerOfLastCall reads DGI's answer to the calling thread's last
// web-service call (xcall, either form): the whole response that
// lastCallDetail (services/bridge.h) keeps, read as readDgiAnswer reads it,
// DGI's signature checked with `options`. It gives kNone with `error` when
// the call brought no answer (nothing was sent, or the post failed) or when
// the response holds no DGI answer (a SOAP fault, an empty body). It
// reads only; it sends nothing. Never throws. Thread-safe (each thread has
// its own last call).
[[nodiscard]] XCRYPTO_EXPORT DgiAnswer answerOfLastCall(const AnswerOptions& options = {});

// askEnvelopeState asks DGI for the state of the envelope `ack` names: it
// sends the state request consultaCfe(ack) as the "estado" action with
// xcall(context, ...), which signs and posts it, and reads the answer as
// answerOfLastCall does: an ACKCFE with each CFE's state, or a service
// exception (105: not processed yet, ask again from the ACKSobre's
// Fechahora; 3 or 4: a token of another envelope or issuer). It gives kNone
// with `error`, sending nothing, when `ack` names no envelope (its
// IDReceptor is not 1 to 10 digits or it has no Base64 token, as a BS
// acknowledgement has none), and kNone when the call brought no answer (the
// context's certificate has expired, the endpoint is refused: the message
// box or line says why, and lastCallDetail tells what came back).
// Warning: a transport failure of the bridge (BridgeError) reaches the
// caller, as xcall's does. Thread-safe as xcall with a context is.
[[nodiscard]] XCRYPTO_EXPORT DgiAnswer askEnvelopeState(xCryptoUtils& context, const AckSobre& ack,
                                          const AnswerOptions& options = {});

}  // inline namespace v1
}  // namespace xc::formats
