// Reading DGI's answers: the acknowledgement of an envelope (ACKSobre), of
// each of its CFEs (ACKCFE) and of a daily report (ACKRepDiario), and the
// exceptions of DGI's services (Respuestas), each into a typed record, with
// the check of DGI's signature; and the state request ("estado") built from
// an envelope's acknowledgement.
//
// Texts are UTF-8, as the reception answers come from xcall. Values are kept
// as the answer writes them (trimmed), codes DGI's tables do not hold
// included. A reader takes the answer element wherever it stands in the
// text: the acknowledgement itself, the xmlData element xcall gives (its
// content as elements, or as escaped text), or a whole SOAP response.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../xcrypto_export.h"

namespace xc::formats {
inline namespace v1 XCRYPTO_GENERATION(v1) {

// --- DGI's signature ---------------------------------------------------------------

enum class SignatureState {
  kHeld,        // signed, and the signature verifies with the configured DGI certificate
  kFailed,      // signed, and not verified with the configured DGI certificate (reason says why)
  kNotChecked,  // signed, and no DGI certificate is configured
  kUnsigned,    // the answer holds no signature
};

struct XCRYPTO_EXPORT SignatureCheck {
  SignatureState state = SignatureState::kUnsigned;
  std::string reason;                  // kFailed: why, one line; empty otherwise
  bool certificateConfigured = false;  // a DGI certificate was given or set
  // trusted tells whether the answer may be taken as DGI's word: its
  // signature held with DGI's certificate, or no certificate is configured
  // to check it with. A configured certificate makes an unsigned answer
  // untrusted.
  bool trusted() const {
    return state == SignatureState::kHeld || (!certificateConfigured && state != SignatureState::kFailed);
  }
};

// --- The records ------------------------------------------------------------------------

// One reason of a rejection or observation, or one service exception.
struct XCRYPTO_EXPORT AnswerReason {
  std::string code;    // Motivo (codigo for an exception), as given: "S04", "E02", "105", or any other
  std::string gloss;   // Glosa (descripcion) as given; DGI's gloss of the code when the answer gives none
  std::string detail;  // Detalle (detalle) as given; may be empty
  bool known = false;  // DGI's table for that place holds the code
};

// An envelope's acknowledgement.
struct XCRYPTO_EXPORT AckSobre {
  std::string rucReceptor, rucEmisor, idRespuesta, nomArch, fecHRecibido, idEmisor, idReceptor, cantidadCfe, tmst;
  std::string estado;                // "AS" received, "BS" rejected, or what the answer says
  std::vector<AnswerReason> reasons; // MotivosRechazo, in order (codes of kEnvelopeRejections)
  std::string token;                 // ParamConsulta/Token: for the state request
  std::string fechahora;             // ParamConsulta/Fechahora: the state may be asked from then
  SignatureCheck signature;
  // accepted: AS, and the answer is trusted.
  bool accepted() const { return estado == "AS" && signature.trusted(); }
};

// The state of one CFE of an envelope.
struct XCRYPTO_EXPORT CfeState {
  std::string ordinal;  // Nro_ordinal: its place in the envelope
  std::string tipo, serie, nro, fecha, tmstCfe;
  std::string estado;                 // "AE" received, "BE" rejected, "CE" observed, or what the answer says
  std::vector<AnswerReason> reasons;  // MotivosRechazoCF (kCfeRejections) or ObsCFC (kCfcObservations)
};

// The acknowledgement of each CFE of an envelope.
struct XCRYPTO_EXPORT AckCfe {
  std::string rucReceptor, rucEmisor, idRespuesta, nomArch, fecHRecibido, idEmisor, idReceptor;
  std::string cantEnSobre, cantResponden, cantCfeAceptados, cantCfeRechazados, cantCfcAceptados, cantCfcObservados,
      cantOtrosRechazados, tmst;
  std::vector<CfeState> cfes;  // ACKCFE_Det, in order
  SignatureCheck signature;
  // accepted: at least one CFE, every one AE, and the answer is trusted.
  bool accepted() const;
};

// A daily report's acknowledgement.
struct XCRYPTO_EXPORT AckRepDiario {
  std::string rucReceptor, rucEmisor, nomArch, fecHRecibido, idEmisor, idReceptor, tmst;
  std::string estado;                 // "AR" received, "BR" rejected, or what the answer says
  std::vector<AnswerReason> reasons;  // MotivosRechazo (kReportRejections)
  SignatureCheck signature;
  bool accepted() const { return estado == "AR" && signature.trusted(); }
};

enum class AnswerKind {
  kNone,              // no answer could be read: error says why
  kAckSobre,
  kAckCfe,
  kAckRepDiario,
  kServiceException,  // Respuestas: the service gave no acknowledgement
};

struct XCRYPTO_EXPORT DgiAnswer {
  AnswerKind kind = AnswerKind::kNone;
  std::string error;  // kNone: why, one line
  AckSobre sobre;
  AckCfe cfe;
  AckRepDiario reporte;
  std::vector<AnswerReason> exceptions;  // kServiceException: each Respuesta (codes of kServiceExceptions)
  // accepted: an acknowledgement that accepts (AS, every CFE AE, AR) and is trusted.
  bool accepted() const;
};

struct XCRYPTO_EXPORT AnswerOptions {
  // DGI's certificate (PEM or DER file) to check the signature with. No
  // value: the dgiCertificate setting (XCRYPTO_DGI_CERT); empty: none.
  std::optional<std::string> dgiCertificate;
};

// readDgiAnswer reads the first DGI answer of `text` (an ACKSobre, ACKCFE,
// ACKRepDiario or Respuestas element, by local name) and checks an
// acknowledgement's signature: its Signature child, with the answer taken as
// a document of its own (one Reference to the whole answer, the
// enveloped-signature and canonicalization transforms, RSA with SHA
// digests), verified with the key of DGI's certificate. A signature that does
// not verify with it, or a certificate file that cannot be read, gives
// kFailed with the reason; an answer without a signature gives kUnsigned,
// which is not trusted when a certificate is configured. An untrusted
// answer's record is filled, to be shown as what it is, never taken as DGI's
// word. Without a configured certificate nothing is checked (kNotChecked).
// Service exceptions carry no signature and never accept anything.
//
// The text is read as outside input (no network, no DTD, no entities); the
// work is linear in its length. It gives kNone with `error` when the text is
// not XML or holds no DGI answer. Never throws. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT DgiAnswer readDgiAnswer(std::string_view text, const AnswerOptions& options = {});

// readAckSobre, readAckCfe and readAckRepDiario give the record of that
// acknowledgement, as readDgiAnswer reads it, or no value when the text holds
// another answer or none (`why` then says which: an exception's code and
// gloss, or why nothing was read). Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::optional<AckSobre> readAckSobre(std::string_view text, const AnswerOptions& options = {},
                                                    std::string* why = nullptr);
[[nodiscard]] XCRYPTO_EXPORT std::optional<AckCfe> readAckCfe(std::string_view text, const AnswerOptions& options = {},
                                                std::string* why = nullptr);
[[nodiscard]] XCRYPTO_EXPORT std::optional<AckRepDiario> readAckRepDiario(std::string_view text, const AnswerOptions& options = {},
                                                            std::string* why = nullptr);

// answerSummary gives a short summary of an answer for a person: "AS
// IDReceptor N Token T ask from F", "BS S04 gloss: detail", one line "TYPE
// SERIE NRO STATE" a CFE of an ACKCFE, "AR", "BR R02 gloss", "105 gloss:
// detail". An answer that is not trusted begins with "NOT DGI'S ANSWER
// (the signature check's reason):". Control characters become blanks.
// Thread-safe.
XCRYPTO_EXPORT std::string answerSummary(const DgiAnswer& answer);

// --- Whether an answer is the one to the request ------------------------------------
// DGI signs each acknowledgement, not the request it answers: a genuine
// answer about another envelope (another issuer's, another number) verifies
// as well as the right one. An answer is taken only when it names what was
// sent.

// One CFE of an envelope sent, as its IdDoc names it.
struct XCRYPTO_EXPORT SentCfe {
  std::string tipo, serie, nro;
};

// What a request sent, as DGI's answer to it must repeat it. An empty field
// is not compared.
struct XCRYPTO_EXPORT SentEnvelope {
  std::string rucEmisor;      // Caratula/RUCEmisor
  std::string idemisor;       // Caratula/Idemisor
  std::string cantCfe;        // how many CFEs the envelope holds
  std::string idReceptor;     // a state request: the IDReceptor asked about
  std::vector<SentCfe> cfes;  // in the envelope's order (Nro_ordinal 1 the first); empty: not known
};

struct XCRYPTO_EXPORT AnswerMatch {
  // Each way the answer differs from the request, one line: "its IDEmisor
  // is 8, the request's 7".
  std::vector<std::string> differences;
  // An ACKCFE matched with the request's CFEs: for each ACKCFE_Det, in
  // order, the index in SentEnvelope::cfes of the CFE it answers for (empty
  // when the request's CFEs are not known or the answer differs).
  std::vector<std::size_t> cfeOfDetail;
  bool matches() const { return differences.empty(); }
};

// sentEnvelope reads what an envelope of CFEs (EnvioCFE, as composeEnvelopes
// writes it or as read from a file) tells of itself: its Caratula's
// RUCEmisor, Idemisor and CantCFE, and for each CFE element, in order, the
// TipoCFE, Serie and Nro of its IdDoc. The text is read as outside input. It
// gives no value, with `why`, when the text is not XML or holds no EnvioCFE.
// Never throws. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::optional<SentEnvelope> sentEnvelope(std::string_view envelope,
                                                                      std::string* why = nullptr);

// matchAckSobre compares an envelope's acknowledgement with the envelope:
// its RUCEmisor, IDEmisor and CantidadCFE (numbers compared as numbers,
// leading zeros aside). An element the acknowledgement lacks differs. A
// rejection (BS) of an envelope DGI could not read gives IDEmisor 0, or
// CantidadCFE 0: only what it could read is compared then. It gives the
// differences; none: the answer is the envelope's. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT AnswerMatch matchAckSobre(const AckSobre& ack, const SentEnvelope& sent);

// matchAckCfe compares the acknowledgement of an envelope's CFEs with the
// request: its RUCEmisor, IDEmisor, IDReceptor and CantenSobre, and each
// ACKCFE_Det with the CFE of its Nro_ordinal (its place in the envelope,
// from 1): a place the envelope lacks, one answered twice, or a TipoCFE,
// Serie or NroCFE present that is not that CFE's differs (they may be left
// out, as DGI's schema admits). A detail without Nro_ordinal is matched by
// its type, series and number. It gives the differences and, when none,
// which CFE each detail answers for. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT AnswerMatch matchAckCfe(const AckCfe& ack, const SentEnvelope& sent);

// mismatchText gives "not the answer to this request: DIFFERENCE; ..." (at
// most five differences, and how many more), or an empty text when the
// answer matches. Control characters become blanks. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::string mismatchText(const AnswerMatch& match);

// --- The state request -----------------------------------------------------------------

// consultaCfe gives the body of the "estado" request for the envelope an
// acknowledgement names: <ConsultaCFE xmlns="SERVICE"><IdReceptor>N
// </IdReceptor><Token>T</Token></ConsultaCFE>, SERVICE the serviceNamespace
// setting. It gives an empty text when IDReceptor is not 1 to 10 digits or the
// token is empty or not Base64 text (nothing else is written into the
// request). Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::string consultaCfe(std::string_view idReceptor, std::string_view token);
[[nodiscard]] XCRYPTO_EXPORT std::string consultaCfe(const AckSobre& ack);

}  // inline namespace v1
}  // namespace xc::formats
