// Receiving other companies' envelopes: a provider's envelope between
// companies (EnvioCFE_entreEmpresas, each CFE with its addendum) judged as
// its receiver must judge it, and the two signed answers the receiver owes
// the sender: the answer to the envelope (ACKSobre: received AS, or rejected
// BS with S01 to S07, S20) and, for an envelope received, the answer about
// each CFE (ACKCFE: accepted AE, or rejected BE with E02 to E07, E10 to E12,
// or a commercial reason E20 to E26, which does not undo the CFE's fiscal
// validity). Also the provider's notice that a CFE it sent was annulled,
// DGI having rejected it (CFEs_Anulados_x_RechazoDGI).
//
// Judging reads the envelope as outside input (no network, no DTD, libxml2's
// bounds) and never crashes on it: every fault is a verdict. Keeping what was
// received, and telling a duplicate, is the store's (the outbox's
// outbox/received.h): the judgement asks it through ReceiveOptions' two
// questions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../formats/answers.h"
#include "../xcrypto_export.h"

namespace xc {
class xCryptoUtils;
}  // namespace xc

namespace xc::receive {
inline namespace v1 XCRYPTO_GENERATION(v1) {

// An answer code with its gloss and, when there is more to say, a detail (at
// most 500 bytes, one line).
struct XCRYPTO_EXPORT AnswerReason {
  std::string code;    // "S04", "E05", "E21"
  std::string gloss;   // DGI's gloss of the code
  std::string detail;  // empty: none
};

// The commercial reasons a receiver may give for not accepting a CFE, with
// the glosses of DGI's format of the answer messages. They do not undo the
// CFE's fiscal validity.
struct XCRYPTO_EXPORT CommercialReason {
  std::string_view code;
  std::string_view gloss;
};
inline constexpr CommercialReason kCommercialReasons[] = {
    {"E20", "Orden de compra vencida"},
    {"E21", "Mercadería en mal estado"},
    {"E22", "Proveedor inhabilitado por organismo de contralor"},
    {"E23", "Contraprestación no recibida"},
    {"E24", "Diferencia precios y/o descuentos"},
    {"E25", "Factura con error cálculos"},
    {"E26", "Diferencia con plazos"},
};

// commercialGloss gives the gloss of a commercial code, or an empty text
// when the code is none of kCommercialReasons. Thread-safe.
XCRYPTO_EXPORT std::string_view commercialGloss(std::string_view code);

// A commercial rejection asked for one CFE, by its type, series and number.
struct XCRYPTO_EXPORT CommercialRejection {
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
  std::string code;  // one of kCommercialReasons
};

// parseRejection reads "TYPE:SERIE:NRO=E2x" (111:A:12=E21). No value, with
// `why`, when the text is not of that form or the code is none of
// kCommercialReasons. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::optional<CommercialRejection> parseRejection(std::string_view text,
                                                                               std::string* why = nullptr);

// The largest envelope the receiver takes (S07 beyond it).
inline constexpr std::size_t kMaxEnvelopeBytes = 16u << 20;

struct XCRYPTO_EXPORT ReceiveOptions {
  // The folder of DGI's schemas. No value: the schemaDir setting; empty: not
  // validated (the judgement says so in schemaNote).
  std::optional<std::string> schemaDir;
  // The trust anchors of the providers' signatures (a PEM CA bundle, CRLs
  // too). No value: the caFile setting; empty: no chain check.
  std::optional<std::string> caFile;
  std::time_t now = 0;  // the time of reception; 0: the clock's
  std::vector<CommercialRejection> rejections;
  // Whether the store already holds an envelope received from that issuer
  // with that number (Idemisor): then S20. Null: never.
  std::function<bool(std::string_view rucEmisor, std::string_view idemisor)> envelopeKnown;
  // Whether the store already holds that CFE of that issuer: then E02. Null:
  // never.
  std::function<bool(std::string_view rucEmisor, int tipo, std::string_view serie, std::uint64_t nro)> cfeKnown;
};

// The verdict on one CFE of an envelope received.
struct XCRYPTO_EXPORT ReceivedCfe {
  int ordinal = 0;          // its place in the envelope, from 1
  int tipo = 0;             // TipoCFE; 0 when missing or not a number
  std::string serie;        // as written, or empty
  std::uint64_t nro = 0;    // Nro; 0 when missing or not a number
  std::string fchEmis;      // FchEmis as written, or empty
  std::string tmstFirma;    // TmstFirma as written, or empty
  std::string rucEmisor;    // RUCEmisor as written, or empty
  std::string moneda;       // Totales' TpoMoneda, or empty
  std::string total;        // Totales' MntTotal, or empty
  std::string amounts;      // every Totales value, "NAME=VALUE" a line
  bool accepted = false;    // AE; otherwise BE with reasons
  bool duplicate = false;   // rejected with E02: the store holds it already (not kept again)
  bool commercial = false;  // rejected with a commercial reason only
  std::vector<AnswerReason> reasons;
};

struct XCRYPTO_EXPORT EnvelopeJudgement {
  // The cover as written (empty when missing).
  std::string rutReceptor, rucEmisor, idemisor, cantCfe, fecha;
  std::string digest;  // SHA-256 of the envelope's bytes, hexadecimal
  bool received = false;                // AS; otherwise BS with reasons
  bool duplicate = false;               // rejected with S20
  std::vector<AnswerReason> reasons;    // S codes, when rejected
  std::vector<ReceivedCfe> cfes;        // when received: each CFE_Adenda's CFE, in order
  bool schemaChecked = false;           // validated against DGI's schema
  std::string schemaNote;               // why not validated, when not
};

// judgeEnvelope judges an envelope between companies addressed to `ourRuc`
// (12 digits) in this order, the first fault of the envelope deciding:
//   S07 larger than kMaxEnvelopeBytes;
//   S01 not XML, or its root is not EnvioCFE_entreEmpresas in DGI's namespace;
//   S02 its RutReceptor is not ourRuc, or a CFE's RUCEmisor is not the cover's;
//   S04 not valid against EnvioCFE_entreEmpresas.xsd (with a schema folder),
//       or the cover lacks a value it needs;
//   S05 CantCFE is not the number of CFE_Adenda elements;
//   S03 the cover's X509Certificate is not a certificate, or not valid at
//       the time of reception;
//   S06 a CFE's KeyInfo certificate is not the cover's;
//   S20 options.envelopeKnown holds it.
// A received envelope's CFEs are then judged each: E04 its signature, signer
// or signing time fails (documents/verify.h: signer = issuer, the chain to
// the CA file, TmstFirma), E02 options.cfeKnown holds it, E05 DGI's content
// rules refuse it (the rules' seam, see receive.cpp), and a commercial
// rejection of options.rejections. The digest and the cover's values are
// filled whatever the verdict. Never throws. Thread-safe (the options'
// functions are called on the calling thread).
[[nodiscard]] XCRYPTO_EXPORT EnvelopeJudgement judgeEnvelope(std::string_view envelope, std::string_view ourRuc,
                                                             const ReceiveOptions& options = {});

// The numbers and times of one pair of answers.
struct XCRYPTO_EXPORT AnswerIds {
  std::uint64_t idReceptor = 0;     // our number for the envelope (IDReceptor), at most 10 digits
  std::uint64_t ackSobreId = 0;     // IDRespuesta of the ACKSobre, at most 10 digits
  std::uint64_t ackCfeId = 0;       // IDRespuesta of the ACKCFE, at most 10 digits
  std::string fileName;             // NomArch: the file received (at most 40 bytes; longer is cut), or empty
  std::time_t receivedAt = 0;       // FecHRecibido; 0: the clock's
  std::time_t answeredAt = 0;       // Tmst; 0: the clock's
};

// composeAckSobre writes the answer to the envelope, unsigned, in UTF-8 and
// canonical form: ACKSobre (DGI's namespace, version 1.0) with the Caratula
// (RUCReceptor ourRuc, RUCEmisor the sender's, the ids, NomArch,
// FecHRecibido, IDEmisor the envelope's Idemisor or 0 when it is not a
// number, CantidadCFE the CFE_Adenda counted, at most 250) and the Detalle
// (Estado AS or BS, a MotivosRechazo per reason, at most 30). Thread-safe.
XCRYPTO_EXPORT std::string composeAckSobre(const EnvelopeJudgement& judgement, std::string_view ourRuc,
                                           const AnswerIds& ids);

// composeAckCfe writes the answer about each CFE of a received envelope,
// unsigned, as composeAckSobre (DGI's ACKCFE between companies,
// ACKCFE_Partes.xsd): the Caratula with CantenSobre, CantResponden,
// CantCFEAceptados and CantCFERechazados, and an ACKCFE_Det per CFE
// (Nro_ordinal, TipoCFE, Serie, NroCFE, FechaCFE and TmstCFE where they are
// as DGI's schema writes them, Estado AE or BE, a MotivosRechazoCF per
// reason, at most 10). An empty text for a judgement not received.
// Thread-safe.
XCRYPTO_EXPORT std::string composeAckCfe(const EnvelopeJudgement& judgement, std::string_view ourRuc,
                                         const AnswerIds& ids);

struct XCRYPTO_EXPORT SignedAnswers {
  std::string ackSobre;  // signed; empty on failure
  std::string ackCfe;    // signed; empty when the envelope was rejected, or on failure
  std::string why;       // why not, one line; empty on success
  bool ok() const { return why.empty() && !ackSobre.empty(); }
};

// signAnswers composes both answers and signs each with the context (an
// enveloped signature of the root element, RSA, the certificate in KeyInfo),
// our RUC the context certificate's. With a schema folder (no value: the
// schemaDir setting; empty: none) each signed answer is validated against
// ACKSobre.xsd and ACKCFE_Partes.xsd, and one not valid is a failure. Never
// throws. Thread-safe; the context is only read.
[[nodiscard]] XCRYPTO_EXPORT SignedAnswers signAnswers(xCryptoUtils& context, const EnvelopeJudgement& judgement,
                                                       const AnswerIds& ids,
                                                       const std::optional<std::string>& schemaDir = std::nullopt);

// One CFE a provider annulled, DGI having rejected it.
struct XCRYPTO_EXPORT AnnulledCfe {
  int tipo = 0;
  std::string serie;
  std::uint64_t nro = 0;
  std::string fecha;
};

struct XCRYPTO_EXPORT AnnulmentNotice {
  std::string rucEmisor, rucReceptor, idComunicacion, tmst;
  std::vector<AnnulledCfe> cfes;
  bool ok = false;     // read, addressed to ourRuc, its signature holds and its signer is RUCEmisor
  std::string why;     // why not ok, one line
};

// readAnnulmentNotice reads a provider's notice of CFEs annulled
// (CFEs_Anulados_x_RechazoDGI, DGI's namespace): its cover and each
// CFEAnulado with Motivo_Cod RD. It is ok when it is addressed to `ourRuc`,
// its enveloped signature holds with the certificate of its KeyInfo, that
// certificate names RUCEmisor and (with a CA file: no value, the caFile
// setting) chains to it, and it names at least one CFE. Outside input:
// never throws. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT AnnulmentNotice readAnnulmentNotice(std::string_view text, std::string_view ourRuc,
                                                                 const std::optional<std::string>& caFile = std::nullopt);

// --- The sending side -----------------------------------------------------------------------

// A receiver's answer to one of our envelopes (ACKSobre or ACKCFE), read.
struct XCRYPTO_EXPORT PartyAnswer {
  bool ok = false;        // read, addressed to us and signed by its receiver; false: why says why
  std::string why;
  bool isSobre = false;   // the envelope's answer (ACKSobre: sobre); else each CFE's (ACKCFE: cfe)
  formats::AckSobre sobre;
  formats::AckCfe cfe;
  std::string rucReceptor;  // the company that answered (its RUCReceptor)
  std::string idemisor;     // our envelope's number it answers (IDEmisor)
};

// readPartyAnswer reads a receiver's answer to one of our envelopes between
// companies, as outside input: an ACKSobre or an ACKCFE (ACKCFE_Partes) whose
// RUCEmisor is `ourRuc`, enveloped-signed by its RUCReceptor's certificate
// (serialNumber RUC and the RUC), chained to the CA file (no value: the caFile
// setting; empty: not checked). ok false, with why, otherwise. Never throws.
// Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT PartyAnswer readPartyAnswer(std::string_view text, std::string_view ourRuc,
                                                         const std::optional<std::string>& caFile = std::nullopt);

struct XCRYPTO_EXPORT CompletedEnvelope {
  std::string text;  // the envelope with its cover completed; empty on failure
  std::string why;   // why not, one line; empty on success
  bool validated = false;  // validated against EnvioCFE_entreEmpresas.xsd (false: no schema folder)
  bool ok() const { return why.empty() && !text.empty(); }
};

// completeEnvelope fills the cover of an envelope between companies as the
// adenda writes it (xAdenda, documents/adenda.h: Idemisor and Fecha left
// empty when the signed CFE held none) before it leaves: the content of the
// Caratula's Idemisor becomes `idemisor` (the sender's number for its
// envelopes to that receiver, at most ten digits) and that of Fecha the
// time `at` (0: the clock's) with the local offset; every other byte stays,
// so that the CFEs' signatures hold. With a schema folder (no value: the
// schemaDir setting; empty: none) the envelope must then be valid against
// EnvioCFE_entreEmpresas.xsd. It fails, with `why`, when the text has no
// Caratula with both elements, `idemisor` has more than ten digits, or the
// envelope is not valid. Never throws. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT CompletedEnvelope completeEnvelope(std::string_view envelope, std::uint64_t idemisor,
                                                                std::time_t at = 0,
                                                                const std::optional<std::string>& schemaDir = std::nullopt);

}  // inline namespace v1
}  // namespace xc::receive
