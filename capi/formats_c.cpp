// The C API of DGI's formats (xcrypto_c.h, "DGI's formats"): validation,
// the verdict on received CFEs, the envelope, the daily report and the
// reader of DGI's answers, each over the call the tool makes, with its
// structured results written as JSON objects.
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "capi/boundary.h"
#include "capi/contexts.h"
#include "documents/verify.h"
#include "formats/answers.h"
#include "formats/envelope.h"
#include "formats/report.h"
#include "formats/validation.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "rules/rules.h"
#include "signing/context.h"
#include "xcrypto_c.h"

namespace {

using xc::capi::Failure;
using xc::capi::in;
using xc::capi::nameText;

// --- JSON ---------------------------------------------------------------------------

using xc::base::jsonString;

// Json writes one JSON object, field by field; nested objects and arrays are
// written by the caller with begin/end.
class Json {
 public:
  Json& field(std::string_view name) {
    comma();
    text_ += jsonString(name) + ':';
    first_ = true;  // the value follows: no comma before it
    return *this;
  }
  Json& text(std::string_view name, std::string_view value) { return raw(name, jsonString(value)); }
  Json& flag(std::string_view name, bool value) { return raw(name, value ? "true" : "false"); }
  Json& number(std::string_view name, std::uint64_t value) { return raw(name, std::to_string(value)); }
  Json& raw(std::string_view name, std::string_view value) {
    field(name);
    text_ += value;
    first_ = false;
    return *this;
  }
  // begin opens an object ('{') or an array ('[') as the next value.
  Json& begin(char bracket) {
    comma();
    text_ += bracket;
    first_ = true;
    return *this;
  }
  Json& end(char bracket) {
    text_ += bracket;
    first_ = false;
    return *this;
  }
  std::string take() { return std::move(text_); }

 private:
  void comma() {
    if (!first_) text_ += ',';
    first_ = false;
  }
  std::string text_;
  bool first_ = true;
};

// --- Arguments ---------------------------------------------------------------------------

// documentsOf gives the caller's documents, each named "document K" (from 1)
// in the reasons of its refusals.
std::vector<xc::formats::SignedDocument> documentsOf(const char* const* documents, const size_t* lengths,
                                                     std::size_t count) {
  std::vector<xc::formats::SignedDocument> out;
  if (count == 0) return out;
  if (documents == nullptr || lengths == nullptr)
    throw Failure{XCRYPTO_ERROR_ARGUMENT, "a null list of documents or of their lengths"};
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k)
    out.push_back({"document " + std::to_string(k + 1), std::string(in(documents[k], lengths[k]))});
  return out;
}

// lines gives the reasons one a line.
std::string lines(const std::vector<std::string>& reasons) {
  std::string out;
  for (const std::string& reason : reasons) out += (out.empty() ? "" : "\n") + reason;
  return out;
}

// looksLikeDate tells whether a text has the form YYYY-MM-DD (the library
// judges the calendar and DGI's range).
bool looksLikeDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t k = 0; k < s.size(); ++k)
    if (k != 4 && k != 7 && (s[k] < '0' || s[k] > '9')) return false;
  return true;
}

// issuerContext gives the context a format call signs or checks with, held
// for the call: XCRYPTO_ERROR_NO_CONTEXT for the process-wide one while none
// is open.
std::shared_ptr<xc::xCryptoUtils> issuerContext(const xcrypto_context* context) {
  xc::capi::Target target = xc::capi::target(context);
  xc::capi::open(target);
  return std::move(target.utils);
}

// --- The verdicts as JSON -------------------------------------------------------------------

// The names of the faults of a CFE's verdict, in the order of CfeCheck::Fault.
constexpr std::string_view kFaultNames[] = {"none", "form", "signature", "certificate", "issuer", "time"};
static_assert(std::size(kFaultNames) == static_cast<std::size_t>(xc::CfeCheck::Fault::kTime) + 1);

// The names of the states of an answer's signature, in the order of SignatureState.
constexpr std::string_view kSignatureStates[] = {"held", "failed", "not_checked", "unsigned"};
static_assert(std::size(kSignatureStates) == static_cast<std::size_t>(xc::formats::SignatureState::kUnsigned) + 1);

// The names of the kinds of answers, in the order of AnswerKind.
constexpr std::string_view kAnswerKinds[] = {"none", "ack_sobre", "ack_cfe", "ack_rep_diario",
                                             "service_exception"};
static_assert(std::size(kAnswerKinds) == static_cast<std::size_t>(xc::formats::AnswerKind::kServiceException) + 1);

std::string validationJson(const xc::formats::Validation& v) {
  Json json;
  json.begin('{').flag("valid", v.ok()).text("schema", v.schema).field("errors").begin('[');
  for (const xc::formats::SchemaError& e : v.errors) {
    json.begin('{')
        .number("line", e.line > 0 ? static_cast<std::uint64_t>(e.line) : 0)
        .text("path", e.path)
        .text("message", e.message)
        .end('}');
  }
  return json.end(']').number("error_count", v.errorCount).end('}').take();
}

std::string verdictsJson(const std::vector<xc::CfeCheck>& checks) {
  bool all = true;
  for (const xc::CfeCheck& c : checks) all = all && c.ok;
  Json json;
  json.begin('{').flag("ok", all).field("cfes").begin('[');
  for (const xc::CfeCheck& c : checks) {
    json.begin('{')
        .text("tipo", c.tipo)
        .text("serie", c.serie)
        .text("nro", c.nro)
        .text("ruc_emisor", c.rucEmisor)
        .text("fch_emis", c.fchEmis)
        .text("tmst_firma", c.tmstFirma)
        .text("signer_ruc", c.signerRuc)
        .text("signer_subject", c.signerSubject)
        .flag("ok", c.ok)
        .text("fault", kFaultNames[static_cast<std::size_t>(c.fault)])
        .text("reason", c.reason)
        .end('}');
  }
  return json.end(']').end('}').take();
}

void reasonsJson(Json& json, std::string_view name, const std::vector<xc::formats::AnswerReason>& reasons) {
  json.field(name).begin('[');
  for (const xc::formats::AnswerReason& r : reasons)
    json.begin('{').text("code", r.code).text("gloss", r.gloss).text("detail", r.detail).flag("known", r.known).end('}');
  json.end(']');
}

void signatureJson(Json& json, const xc::formats::SignatureCheck& s) {
  json.field("signature")
      .begin('{')
      .text("state", kSignatureStates[static_cast<std::size_t>(s.state)])
      .text("reason", s.reason)
      .flag("configured", s.certificateConfigured)
      .flag("trusted", s.trusted())
      .end('}');
}

std::string answerJson(const xc::formats::DgiAnswer& a) {
  using xc::formats::AnswerKind;
  Json json;
  json.begin('{')
      .text("kind", kAnswerKinds[static_cast<std::size_t>(a.kind)])
      .flag("accepted", a.accepted())
      .text("summary", xc::formats::answerSummary(a));
  switch (a.kind) {
    case AnswerKind::kAckSobre: {
      const xc::formats::AckSobre& s = a.sobre;
      signatureJson(json, s.signature);
      json.text("ruc_receptor", s.rucReceptor)
          .text("ruc_emisor", s.rucEmisor)
          .text("id_respuesta", s.idRespuesta)
          .text("nom_arch", s.nomArch)
          .text("fec_h_recibido", s.fecHRecibido)
          .text("id_emisor", s.idEmisor)
          .text("id_receptor", s.idReceptor)
          .text("cantidad_cfe", s.cantidadCfe)
          .text("tmst", s.tmst)
          .text("estado", s.estado);
      reasonsJson(json, "reasons", s.reasons);
      json.text("token", s.token).text("fechahora", s.fechahora);
      break;
    }
    case AnswerKind::kAckCfe: {
      const xc::formats::AckCfe& c = a.cfe;
      signatureJson(json, c.signature);
      json.text("ruc_receptor", c.rucReceptor)
          .text("ruc_emisor", c.rucEmisor)
          .text("id_respuesta", c.idRespuesta)
          .text("nom_arch", c.nomArch)
          .text("fec_h_recibido", c.fecHRecibido)
          .text("id_emisor", c.idEmisor)
          .text("id_receptor", c.idReceptor)
          .text("cant_en_sobre", c.cantEnSobre)
          .text("cant_responden", c.cantResponden)
          .text("cant_cfe_aceptados", c.cantCfeAceptados)
          .text("cant_cfe_rechazados", c.cantCfeRechazados)
          .text("cant_cfc_aceptados", c.cantCfcAceptados)
          .text("cant_cfc_observados", c.cantCfcObservados)
          .text("cant_otros_rechazados", c.cantOtrosRechazados)
          .text("tmst", c.tmst)
          .field("cfes")
          .begin('[');
      for (const xc::formats::CfeState& state : c.cfes) {
        json.begin('{')
            .text("ordinal", state.ordinal)
            .text("tipo", state.tipo)
            .text("serie", state.serie)
            .text("nro", state.nro)
            .text("fecha", state.fecha)
            .text("tmst_cfe", state.tmstCfe)
            .text("estado", state.estado);
        reasonsJson(json, "reasons", state.reasons);
        json.end('}');
      }
      json.end(']');
      break;
    }
    case AnswerKind::kAckRepDiario: {
      const xc::formats::AckRepDiario& r = a.reporte;
      signatureJson(json, r.signature);
      json.text("ruc_receptor", r.rucReceptor)
          .text("ruc_emisor", r.rucEmisor)
          .text("nom_arch", r.nomArch)
          .text("fec_h_recibido", r.fecHRecibido)
          .text("id_emisor", r.idEmisor)
          .text("id_receptor", r.idReceptor)
          .text("tmst", r.tmst)
          .text("estado", r.estado);
      reasonsJson(json, "reasons", r.reasons);
      break;
    }
    case AnswerKind::kServiceException:
      reasonsJson(json, "exceptions", a.exceptions);
      break;
    case AnswerKind::kNone:
      break;
  }
  return json.end('}').take();
}

}  // namespace

extern "C" {

int xcrypto_validate(const char* document, size_t document_len, const char* schema_dir, size_t schema_dir_len,
                     char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    const std::string_view text = in(document, document_len);
    const std::string_view folder = nameText(schema_dir, schema_dir_len);
    const xc::formats::Validation v = xc::formats::validate(text, folder);
    switch (v.verdict) {
      case xc::formats::ValidationVerdict::kNoSchemaFolder: throw Failure{XCRYPTO_ERROR_ARGUMENT, v.reason};
      case xc::formats::ValidationVerdict::kSchemaUnusable: throw Failure{XCRYPTO_ERROR_FAILED, v.reason};
      default: return validationJson(v);
    }
  });
}

int xcrypto_verify(const char* document, size_t document_len, const char* ca_file, size_t ca_file_len, char** out,
                   size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    const std::string_view text = in(document, document_len);
    xc::VerifyOptions options;
    options.caFile = std::string(nameText(ca_file, ca_file_len));
    if (!options.caFile.empty() && !xc::platform::fileExists(options.caFile))
      throw Failure{XCRYPTO_ERROR_NOT_FOUND, "no CA file at " + options.caFile};
    std::string why;
    const std::vector<xc::CfeCheck> checks = xc::verifyCfes(text, options, &why);
    if (checks.empty())
      throw Failure{XCRYPTO_ERROR_NOT_FOUND, why.empty() ? std::string("the document holds no CFE") : why};
    return verdictsJson(checks);
  });
}

int xcrypto_envelope(xcrypto_context* context, const char* const* documents, const size_t* document_lens,
                     size_t count, long long idemisor, const char* schema_dir, size_t schema_dir_len,
                     unsigned long long* number, char** out, size_t* out_len) {
  if (number != nullptr) *number = 0;
  return xc::capi::textCall(out, out_len, [&] {
    if (idemisor > static_cast<long long>(xc::formats::kMaxIdemisor))
      throw Failure{XCRYPTO_ERROR_ARGUMENT, "an Idemisor has at most ten digits"};
    if (count == 0) throw Failure{XCRYPTO_ERROR_ARGUMENT, "no document of signed CFEs"};
    const std::vector<xc::formats::SignedDocument> texts = documentsOf(documents, document_lens, count);
    const std::string_view folder = nameText(schema_dir, schema_dir_len);
    const std::shared_ptr<xc::xCryptoUtils> utils = issuerContext(context);

    xc::formats::CollectOptions collect;
    if (!folder.empty()) collect.schemaDir = std::string(folder);
    const xc::formats::CfeBatch batch = xc::formats::collectSignedCfes(*utils, texts, collect);
    if (!batch.ok()) {
      if (batch.refusals.empty()) throw Failure{XCRYPTO_ERROR_FAILED, "the documents hold no CFE"};
      throw Failure{XCRYPTO_ERROR_FAILED, lines(batch.refusals)};
    }
    if (batch.cfes.size() > xc::formats::kMaxCfesPerEnvelope) {
      throw Failure{XCRYPTO_ERROR_ARGUMENT, std::to_string(batch.cfes.size()) + " CFEs: an envelope holds at most " +
                                                std::to_string(xc::formats::kMaxCfesPerEnvelope) +
                                                "; give them in several calls"};
    }
    std::optional<std::uint64_t> first;
    if (idemisor >= 0) first = static_cast<std::uint64_t>(idemisor);
    std::string why;
    const std::optional<std::uint64_t> given = xc::formats::reserveIdemisor(1, first, {}, &why);
    if (!given) throw Failure{XCRYPTO_ERROR_FAILED, why};
    std::vector<xc::formats::Envelope> envelopes = xc::formats::composeEnvelopes(*utils, batch, *given, {}, &why);
    if (envelopes.size() != 1) throw Failure{XCRYPTO_ERROR_FAILED, why.empty() ? "no envelope was made" : why};
    if (number != nullptr) *number = envelopes.front().idemisor;
    return std::move(envelopes.front().text);
  });
}

int xcrypto_report(xcrypto_context* context, const char* const* documents, const size_t* document_lens, size_t count,
                   const char* date, size_t date_len, int sequence, const char* ui_value, size_t ui_value_len,
                   unsigned int ui_threshold, const char* schema_dir, size_t schema_dir_len, size_t* left_out,
                   char** out, size_t* out_len) {
  if (left_out != nullptr) *left_out = 0;
  return xc::capi::textCall(out, out_len, [&] {
    xc::formats::ReportOptions options;
    const std::string_view day = in(date, date_len);
    if (!looksLikeDate(day)) throw Failure{XCRYPTO_ERROR_ARGUMENT, "a report's date is YYYY-MM-DD"};
    options.date = std::string(day);
    if (sequence < 0 || sequence > 99) throw Failure{XCRYPTO_ERROR_ARGUMENT, "a report's sequence is 0 to 99"};
    options.secEnvio = static_cast<unsigned>(sequence);
    if (const std::string_view ui = in(ui_value, ui_value_len); !ui.empty()) {
      options.uiValue = xc::formats::parseDecimal(ui, 4, 99999999999999ll);
      if (!options.uiValue || *options.uiValue <= 0)
        throw Failure{XCRYPTO_ERROR_ARGUMENT, "the UI's value is in pesos, above 0, of up to four decimals"};
    }
    if (ui_threshold != 0) options.uiThreshold = ui_threshold;
    if (const std::string_view folder = nameText(schema_dir, schema_dir_len); !folder.empty())
      options.schemaDir = std::string(folder);
    const std::vector<xc::formats::SignedDocument> texts = documentsOf(documents, document_lens, count);

    const xc::capi::Target target = xc::capi::target(context);
    xc::capi::open(target);
    if (target.utils->expired()) {
      std::string why = "the certificate has expired on " + target.utils->_notafter();
      throw Failure{XCRYPTO_ERROR_EXPIRED, why};
    }
    xc::formats::ReportBuild build = xc::formats::buildReport(*target.utils, texts, options);
    if (!build.ok()) {
      throw Failure{XCRYPTO_ERROR_FAILED,
                    build.refusals.empty() ? std::string("the report could not be made") : lines(build.refusals)};
    }
    if (left_out != nullptr) *left_out = build.ignored;
    return std::move(build.text);
  });
}

int xcrypto_read_answer(const char* text, size_t text_len, const char* dgi_certificate, size_t dgi_certificate_len,
                        char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    const std::string_view answer = in(text, text_len);
    xc::formats::AnswerOptions options;
    if (const std::string_view certificate = nameText(dgi_certificate, dgi_certificate_len); !certificate.empty())
      options.dgiCertificate = std::string(certificate);
    const xc::formats::DgiAnswer read = xc::formats::readDgiAnswer(answer, options);
    if (read.kind == xc::formats::AnswerKind::kNone)
      throw Failure{XCRYPTO_ERROR_NOT_FOUND, read.error.empty() ? std::string("no answer of DGI's") : read.error};
    return answerJson(read);
  });
}

int xcrypto_check_rules(const char* document, size_t document_len, long long now, char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    const std::string_view text = in(document, document_len);
    xc::rules::Options options;
    if (now == 0) options.now = xc::platform::now();
    else if (now > 0) options.now = static_cast<std::time_t>(now);
    const xc::rules::Check check = xc::rules::checkRules(text, options);
    if (!check.read)
      throw Failure{check.why.starts_with("the rules'") ? XCRYPTO_ERROR_ARGUMENT : XCRYPTO_ERROR_NOT_FOUND, check.why};
    static constexpr std::string_view kSeverities[] = {"error", "warning", "unchecked"};
    Json json;
    json.begin('{').flag("ok", check.errors() == 0).number("cfes", check.cfes).number("errors", check.errors());
    json.field("findings").begin('[');
    for (const xc::rules::Finding& f : check.findings) {
      json.begin('{')
          .text("cfe", f.cfe)
          .text("field", f.field)
          .text("name", f.name)
          .text("found", f.found)
          .text("expected", f.expected)
          .text("code", f.code)
          .text("severity", kSeverities[static_cast<int>(f.severity)])
          .text("text", f.text())
          .end('}');
    }
    json.end(']');
    return json.end('}').take();
  });
}

}  // extern "C"
