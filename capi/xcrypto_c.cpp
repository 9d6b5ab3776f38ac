// The C API: each function converts its texts, calls the C++ call surface
// inside one guard that turns every exception into a status and the calling
// thread's message, tells a failure result of the layer by its own status
// (from what the call left behind: the signing error, the call detail, the
// messages it showed), and hands text results out in malloc'd buffers.
#include "xcrypto_c.h"
// The project's version: its macros are the C header's, which a
// different value would redefine (an error under -Werror; a test compares
// them too).
#include "xcrypto_version.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capi/boundary.h"
#include "capi/contexts.h"
#include "pki/elements.h"
#include "pki/xml_text.h"
#include "signing/dgi_actions.h"
#include "xcrypto.h"
#include "xqr.h"

namespace {

using xc::capi::Failure;
using xc::capi::in;
using xc::capi::nameText;
using xc::capi::result;
using xc::capi::Target;

// The status texts (xcrypto_strerror), one for each code.
struct StatusText {
  int status;
  const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {XCRYPTO_OK, "ok"},
    {XCRYPTO_ERROR_ARGUMENT, "invalid argument"},
    {XCRYPTO_ERROR_BRIDGE, "transport failure of the web-service bridge"},
    {XCRYPTO_ERROR_MEMORY, "out of memory"},
    {XCRYPTO_ERROR_INTERNAL, "internal failure"},
    {XCRYPTO_ERROR_CONTEXT, "no crypto context could be opened"},
    {XCRYPTO_ERROR_INVALID_OBJECT, "not a live handle of the library's"},
    {XCRYPTO_ERROR_FAILED, "the call did not come to its result"},
    {XCRYPTO_ERROR_NO_CONTEXT, "no process-wide crypto context is open"},
    {XCRYPTO_ERROR_EXPIRED, "the certificate has expired"},
    {XCRYPTO_ERROR_NOT_FOUND, "not found"},
    {XCRYPTO_ERROR_ANSWER, "the answer holds no result"},
};

// utf8 gives a text of the layer's (Latin-1) in UTF-8, as the thread's
// message is.
std::string utf8(std::string_view latin1) { return xc::ConvertUTF8(latin1); }

// Watch records what a call of the layer leaves behind when it fails: the
// signing error, the call detail and the messages it shows, each cleared
// first so that none is an earlier call's.
struct Watch {
  Watch() {
    xc::setSigningError({});
    xc::clearCallDetail();
  }
  xc::platform::ThreadMessageCapture shown;

  // shownText gives the last message the call showed (the message line's,
  // else the message box's) in UTF-8, or `otherwise`.
  std::string shownText(std::string_view otherwise) const {
    if (!shown.lastLine().empty()) return utf8(shown.lastLine());
    if (!shown.last().empty()) return utf8(shown.last());
    return std::string(otherwise);
  }
};

// refusedContext raises the status of a context that kept a call from its
// result: none open (for XCRYPTO_PROCESS_CONTEXT), or an expired one.
void refusedContext(const Target& target, const Watch& watch) {
  if (target.process && !target.utils) throw Failure{XCRYPTO_ERROR_NO_CONTEXT, "no crypto context is open"};
  if (target.utils && target.utils->expired()) {
    std::string why = watch.shown.last().empty() ? "the certificate has expired on " + target.utils->_notafter()
                                                 : utf8(watch.shown.last());
    if (target.process) why += "; the process-wide crypto context was closed";
    throw Failure{XCRYPTO_ERROR_EXPIRED, why};
  }
}

// signingFailed raises the status of a signing call that gave no text.
[[noreturn]] void signingFailed(const Target& target, const Watch& watch, std::string_view what) {
  refusedContext(target, watch);
  const std::string why = xc::lastSigningError();
  throw Failure{XCRYPTO_ERROR_FAILED, why.empty() ? std::string(what) : why};
}

// answerFailed raises the status of a web-service call that gave no result:
// the answer held none (`missing` names what it lacked), or nothing was
// sent (the signing error or the message shown says why).
[[noreturn]] void answerFailed(const Watch& watch, std::string_view peer, std::string_view missing) {
  const xc::CallDetail detail = xc::lastCallDetail();
  if (detail.answered) {
    if (!detail.fault.empty())
      throw Failure{XCRYPTO_ERROR_ANSWER, std::string(peer) + " answered with a SOAP fault: " + utf8(detail.fault)};
    throw Failure{XCRYPTO_ERROR_ANSWER, std::string(peer) + "'s answer (HTTP " + std::to_string(detail.httpStatus) +
                                            ") holds no " + std::string(missing)};
  }
  const std::string signing = xc::lastSigningError();
  if (!signing.empty()) throw Failure{XCRYPTO_ERROR_FAILED, "nothing was sent: " + signing};
  throw Failure{XCRYPTO_ERROR_FAILED, watch.shownText("nothing was sent")};
}

// editionOf gives the edition a call with the target goes by.
xc::Edition editionOf(const Target& target) {
  return target.utils && !target.process ? target.utils->editionTraits().edition : xc::edition().edition;
}

// dgiCallFailed raises the status of a call to DGI (xcall, a query) under
// `action` that gave no result; `missing` names what a query's answer
// lacked, empty for the action's answer element.
[[noreturn]] void dgiCallFailed(const Target& target, const Watch& watch, std::string_view action,
                                std::string_view missing = {}) {
  refusedContext(target, watch);
  const xc::DgiAction* row = xc::findDgiAction(action);
  if (row == nullptr) throw Failure{XCRYPTO_ERROR_ARGUMENT, "no DGI action of that name"};
  std::string element(missing);
  if (element.empty()) element = row->answer.empty() ? "xmlData" : std::string(row->answerOf(editionOf(target)));
  answerFailed(watch, "DGI", element);
}

// taxNumberRefused tells whether a query refuses the tax number at once: it
// does not begin with a digit once its blanks are trimmed.
bool taxNumberRefused(std::string_view tax) {
  const size_t first = tax.find_first_not_of(' ');
  return first == std::string_view::npos || tax[first] < '0' || tax[first] > '9';
}

// cfeNumber gives a CFE's number as the queries take it: exactly, so only
// within +-2^53.
double cfeNumber(long long number) {
  constexpr long long kExact = 1LL << 53;
  if (number < -kExact || number > kExact) throw Failure{XCRYPTO_ERROR_ARGUMENT, "a CFE number beyond 2^53"};
  return static_cast<double>(number);
}

// queryText runs a query that gives a text under `action` (`ask` with the
// caller's context, or null for the process-wide one) and hands its answer
// out, or raises the status of its failure.
template <typename Ask>
int queryText(const xcrypto_context* context, std::string_view action, char** out, size_t* outLen, Ask&& ask) {
  return xc::capi::textCall(out, outLen, [&] {
    const Target target = xc::capi::target(context);
    Watch watch;
    std::string answer = target.process ? ask(nullptr) : ask(target.utils.get());
    if (answer.empty()) dgiCallFailed(target, watch, action);
    return answer;
  });
}

xc::platform::MessageSink sinkOf(xcrypto_message_sink sink, void* user) {
  if (sink == nullptr) return {};
  return [sink, user](std::string_view text) { sink(user, text.data(), text.size()); };
}

// opened gives an opened context from `open`, or raises XCRYPTO_ERROR_CONTEXT
// with the message the failing step showed.
template <typename Open>
auto opened(Open&& open) {
  xc::platform::ThreadMessageCapture shown;
  auto made = open();
  if (made.empty()) {
    // The message of the failing step, in UTF-8 as the thread's message is.
    throw Failure{XCRYPTO_ERROR_CONTEXT,
                  shown.last().empty() ? "the crypto context could not be opened" : utf8(shown.last())};
  }
  return made;
}

// openContext opens a context by `open` (called with the path, the
// password and the edition asked for: none for XCRYPTO_EDITION_PROCESS) and
// hands out its handle: XCRYPTO_ERROR_ARGUMENT for an edition of no such
// value or a NUL inside the path or password, XCRYPTO_ERROR_CONTEXT with the
// failing step's message when it does not open.
template <typename Open>
xcrypto_context* openContext(const char* file, size_t file_len, const char* password, size_t password_len,
                             int edition, Open&& open) {
  std::optional<xc::Edition> chosen;
  if (edition == XCRYPTO_EDITION_XCRYPTO || edition == XCRYPTO_EDITION_XCRYPTO5) {
    chosen = static_cast<xc::Edition>(edition);
  } else if (edition != XCRYPTO_EDITION_PROCESS) {
    throw Failure{XCRYPTO_ERROR_ARGUMENT, "no such edition"};
  }
  const std::string_view path = nameText(file, file_len);
  const std::string_view secret = nameText(password, password_len);
  struct Opened {
    std::unique_ptr<xc::xCryptoUtils> utils;
    bool empty() const { return !utils; }
  };
  Opened made = opened([&] { return Opened{open(path, secret, chosen)}; });
  return xc::capi::addContext(std::move(made.utils));
}

}  // namespace

extern "C" {

// --- The library -------------------------------------------------------------------

int xcrypto_abi_version(void) { return XCRYPTO_C_ABI_MAJOR * 1000 + XCRYPTO_C_ABI_MINOR; }

const char* xcrypto_version(void) { return xc::version(); }

int xcrypto_library_version_major(void) { return XCRYPTO_VERSION_MAJOR; }
int xcrypto_library_version_minor(void) { return XCRYPTO_VERSION_MINOR; }
int xcrypto_library_version_patch(void) { return XCRYPTO_VERSION_PATCH; }

int xcrypto_library_compatible(int major, int minor) {
  return major == XCRYPTO_VERSION_MAJOR && minor <= XCRYPTO_VERSION_MINOR ? 1 : 0;
}

const char* xcrypto_strerror(int status) {
  for (const StatusText& s : kStatusTexts)
    if (s.status == status) return s.text;
  return "unknown status";
}

const char* xcrypto_last_error(void) { return xc::capi::lastError().c_str(); }

void xcrypto_free(void* text) { std::free(text); }

int xcrypto_select_edition(int edition) {
  return xc::capi::guarded([&] {
    if (edition != XCRYPTO_EDITION_XCRYPTO && edition != XCRYPTO_EDITION_XCRYPTO5)
      throw Failure{XCRYPTO_ERROR_ARGUMENT, "no such edition"};
    xc::selectEdition(static_cast<xc::Edition>(edition));
    return XCRYPTO_OK;
  });
}

int xcrypto_edition(int* edition) {
  return xc::capi::guarded([&] {
    result(edition) = static_cast<int>(xc::edition().edition);
    return XCRYPTO_OK;
  });
}

int xcrypto_decpki(void) {
  return xc::capi::guarded([] {
    xc::decpki();
    return XCRYPTO_OK;
  });
}

int xcrypto_set_setting(const char* name, size_t name_len, const char* value, size_t value_len) {
  return xc::capi::guarded([&] {
    std::string why;
    if (!xc::platform::setTextSetting(nameText(name, name_len), std::string(nameText(value, value_len)), why))
      throw Failure{XCRYPTO_ERROR_ARGUMENT, why};
    return XCRYPTO_OK;
  });
}

// --- Messages for the user ----------------------------------------------------------

int xcrypto_set_message_box_sink(xcrypto_message_sink sink, void* user) {
  return xc::capi::guarded([&] {
    xc::platform::setMessageBoxSink(sinkOf(sink, user));
    return XCRYPTO_OK;
  });
}

int xcrypto_set_message_line_sink(xcrypto_message_sink sink, void* user) {
  return xc::capi::guarded([&] {
    xc::platform::setMessageLineSink(sinkOf(sink, user));
    return XCRYPTO_OK;
  });
}

// --- The process-wide crypto context --------------------------------------------------

int xcrypto_create(const char* file, size_t file_len, const char* password, size_t password_len, char** cert,
                   size_t* cert_len) {
  return xc::capi::textCall(cert, cert_len, [&] {
    const std::string_view path = nameText(file, file_len);
    const std::string_view secret = nameText(password, password_len);
    return opened([&] { return xc::xCrypCreate(path, secret); });
  });
}

int xcrypto_close(void) {
  return xc::capi::guarded([] { return xc::xCrypClose(), XCRYPTO_OK; });
}

int xcrypto_bye(void) {
  return xc::capi::guarded([] { return xc::xBye(), XCRYPTO_OK; });
}

int xcrypto_makecert(const char* name, size_t name_len, const char* password, size_t password_len, int* result_) {
  return xc::capi::guarded([&] {
    int& out = result(result_);
    const std::string_view stem = nameText(name, name_len);
    out = xc::xmakecert(stem, nameText(password, password_len));
    if (out == -1) throw Failure{XCRYPTO_ERROR_NOT_FOUND, "no PKCS#12 file " + utf8(stem) + ", or it cannot be read"};
    if (out != 0) {
      const std::string step = xc::pkiErrorLookup(-out);
      throw Failure{XCRYPTO_ERROR_FAILED, "the certificate files could not be made: " +
                                              (step.empty() ? "step result " + std::to_string(out) : step)};
    }
    return XCRYPTO_OK;
  });
}

// --- Crypto contexts of the caller's -----------------------------------------------------

int xcrypto_open(const char* file, size_t file_len, const char* password, size_t password_len, int edition,
                 xcrypto_context** context) {
  if (context != nullptr) *context = nullptr;
  return xc::capi::guarded([&] {
    xcrypto_context*& out = result(context);
    out = openContext(file, file_len, password, password_len, edition,
                      [](std::string_view path, std::string_view secret, std::optional<xc::Edition> chosen) {
                        return xc::xCrypOpen(path, secret, chosen);
                      });
    return XCRYPTO_OK;
  });
}

void xcrypto_context_free(xcrypto_context* context) { xc::capi::removeContext(context); }

int xcrypto_open_with_env(const xcrypto_env* env, const char* file, size_t file_len, const char* password,
                          size_t password_len, int edition, xcrypto_context** context) {
  if (context != nullptr) *context = nullptr;
  return xc::capi::guarded([&] {
    xcrypto_context*& out = result(context);
    const xc::platform::EnvironmentPtr environment = xc::capi::environmentOf(env);
    out = openContext(file, file_len, password, password_len, edition,
                      [&](std::string_view path, std::string_view secret, std::optional<xc::Edition> chosen) {
                        return xc::xCrypOpen(environment, path, secret, chosen);
                      });
    return XCRYPTO_OK;
  });
}

// --- Environments ------------------------------------------------------------------------

int xcrypto_env_default(xcrypto_env** env) {
  if (env != nullptr) *env = nullptr;
  return xc::capi::guarded([&] {
    xcrypto_env*& out = result(env);
    out = xc::capi::addEnvironment(xc::platform::defaultEnvironment());
    return XCRYPTO_OK;
  });
}

int xcrypto_env_with_setting(const xcrypto_env* env, const char* name, size_t name_len, const char* value,
                             size_t value_len, xcrypto_env** out) {
  if (out != nullptr) *out = nullptr;
  return xc::capi::guarded([&] {
    xcrypto_env*& made = result(out);
    const xc::platform::EnvironmentPtr from = xc::capi::environmentOf(env);
    xc::platform::Settings settings = from->settings();
    std::string why;
    if (!xc::platform::applyTextSetting(settings, nameText(name, name_len), std::string(nameText(value, value_len)),
                                        why))
      throw Failure{XCRYPTO_ERROR_ARGUMENT, why};
    made = xc::capi::addEnvironment(from->withSettings(std::move(settings)));
    return XCRYPTO_OK;
  });
}

int xcrypto_env_make_default(const xcrypto_env* env) {
  return xc::capi::guarded([&] {
    xc::platform::setDefaultEnvironment(xc::capi::environmentOf(env));
    return XCRYPTO_OK;
  });
}

void xcrypto_env_free(xcrypto_env* env) { xc::capi::removeEnvironment(env); }

int xcrypto_context_field(const xcrypto_context* context, int field, char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&]() -> std::string {
    const Target target = xc::capi::target(context);
    if (field < XCRYPTO_FIELD_RUC || field > XCRYPTO_FIELD_BASE) throw Failure{XCRYPTO_ERROR_ARGUMENT, "no such field"};
    const xc::xCryptoUtils& utils = xc::capi::open(target);
    switch (field) {
      case XCRYPTO_FIELD_RUC: return utils._rut();
      case XCRYPTO_FIELD_NOT_AFTER: return utils._notafter();
      case XCRYPTO_FIELD_CERTIFICATE: return utils.x509certificate();
      case XCRYPTO_FIELD_ISSUER_NAME: return utils.issuername();
      case XCRYPTO_FIELD_ISSUER_SERIAL: return utils.issuerserial();
      default: return utils._base();
    }
  });
}

int xcrypto_context_expired(const xcrypto_context* context, int* expired) {
  return xc::capi::guarded([&] {
    int& out = result(expired);
    const Target target = xc::capi::target(context);
    out = 1;  // none open: counted as expired, as the layer counts it
    out = xc::capi::open(target).expired() ? 1 : 0;
    return XCRYPTO_OK;
  });
}

}  // extern "C"

// --- Signing ---------------------------------------------------------------------------

// The helpers of the signing calls below, outside the C linkage: they take
// and give C++ types.
namespace {

// The encodings xcrypto_sign_encoded takes a document in, by their numbers.
constexpr xc::pki::TextEncoding kDocumentEncodings[] = {
    xc::pki::TextEncoding::kLatin1,    // XCRYPTO_TEXT_LATIN1
    xc::pki::TextEncoding::kUtf8,      // XCRYPTO_TEXT_UTF8
    xc::pki::TextEncoding::kDeclared,  // XCRYPTO_TEXT_DECLARED
};
static_assert(XCRYPTO_TEXT_LATIN1 == 0 && XCRYPTO_TEXT_UTF8 == 1 && XCRYPTO_TEXT_DECLARED == 2);

// signDocument signs the layer's text (Latin-1; mode 2: as given) with the
// target, as xcrypto_sign does.
std::string signDocument(xcrypto_context* context, int mode, std::string text, std::string_view element,
                         int includecert, const Watch& watch) {
  const Target target = xc::capi::target(context);
  std::string signedText = target.process
                               ? xc::xCryptoSign(mode, std::move(text), element, includecert)
                               : xc::xCryptoSign(*target.utils, mode, std::move(text), element, includecert);
  if (signedText.empty()) signingFailed(target, watch, "the document could not be signed");
  return signedText;
}

}  // namespace

extern "C" {

int xcrypto_sign(xcrypto_context* context, int mode, const char* document, size_t document_len, const char* tag,
                 size_t tag_len, int includecert, char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    const std::string_view element = nameText(tag, tag_len);
    std::string text(in(document, document_len));
    Watch watch;
    return signDocument(context, mode, std::move(text), element, includecert, watch);
  });
}

int xcrypto_sign_encoded(xcrypto_context* context, int mode, const char* document, size_t document_len, int encoding,
                         const char* tag, size_t tag_len, int includecert, char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    const std::string_view element = nameText(tag, tag_len);
    const std::string_view bytes = in(document, document_len);
    if (encoding < 0 || static_cast<size_t>(encoding) >= std::size(kDocumentEncodings))
      throw Failure{XCRYPTO_ERROR_ARGUMENT, "no document encoding is numbered " + std::to_string(encoding)};
    Watch watch;
    if (mode == 2) return signDocument(context, mode, std::string(bytes), element, includecert, watch);
    std::string why;
    std::optional<std::string> text = xc::pki::xmlTextToLatin1(bytes, kDocumentEncodings[encoding], &why);
    if (!text) {
      why = "the document " + why + "; nothing was signed";
      xc::setSigningError(why);
      throw Failure{XCRYPTO_ERROR_FAILED, why};
    }
    return signDocument(context, mode, std::move(*text), element, includecert, watch);
  });
}

int xcrypto_sign_soap(xcrypto_context* context, const char* payload, size_t payload_len, const char* action,
                      size_t action_len, char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&]() -> std::string {
    const std::string_view body = in(payload, payload_len);
    const std::string_view operation = nameText(action, action_len);
    const Target target = xc::capi::target(context);
    Watch watch;
    if (!target.utils) {
      xc::setSigningError("no crypto context is open");
      throw Failure{XCRYPTO_ERROR_NO_CONTEXT, "no crypto context is open"};
    }
    std::string envelope = target.utils->SignSoap(body, operation);
    if (envelope.empty()) {
      if (xc::findDgiAction(operation) == nullptr) throw Failure{XCRYPTO_ERROR_ARGUMENT, "no DGI action of that name"};
      signingFailed(target, watch, "the SOAP body could not be signed");
    }
    return envelope;
  });
}

int xcrypto_last_signing_error(char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [] { return xc::lastSigningError(); });
}

int xcrypto_triple(const char* document, size_t document_len, char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    const std::string_view text = in(document, document_len);
    std::string encrypted = xc::xtriple(text);
    if (encrypted.empty() && !text.empty()) throw std::bad_alloc();  // not even the copy could be made
    if (encrypted == text && xc::tokenSpan(text, "Compl_Fiscal_Data", 1)) {
      throw Failure{XCRYPTO_ERROR_FAILED,
                    "nothing was encrypted: DGI's test certificate dgiprueba.pem is missing or unreadable, or an "
                    "encryption step failed"};
    }
    return encrypted;
  });
}

// --- DGI's web services -----------------------------------------------------------------

int xcrypto_call(xcrypto_context* context, const char* action, size_t action_len, const char* body,
                 size_t body_len, char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    const std::string_view operation = nameText(action, action_len);
    const std::string_view text = in(body, body_len);
    const Target target = xc::capi::target(context);
    Watch watch;
    std::string answer = target.process ? xc::xcall(operation, text) : xc::xcall(*target.utils, operation, text);
    if (answer.empty()) dgiCallFailed(target, watch, operation);
    return answer;
  });
}

int xcrypto_hay_ws(int* result_) {
  return xc::capi::guarded([&] {
    int& out = result(result_);
    out = xc::xHayWS();
    return XCRYPTO_OK;
  });
}

int xcrypto_rut_mail(xcrypto_context* context, const char* tax_number, size_t tax_number_len, char** out,
                     size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    const std::string_view tax = in(tax_number, tax_number_len);
    const Target target = xc::capi::target(context);
    Watch watch;
    std::string mail = target.process ? xc::xRutMail(tax) : xc::xRutMail(*target.utils, tax);
    if (mail.empty()) {
      if (taxNumberRefused(tax))
        throw Failure{XCRYPTO_ERROR_ARGUMENT, "a tax number begins with a digit: nothing was sent"};
      dgiCallFailed(target, watch, "ruc", "MAIL");
    }
    return mail;
  });
}

int xcrypto_rut_fecha(xcrypto_context* context, const char* tax_number, size_t tax_number_len, int* year,
                      int* month, int* day) {
  for (int* part : {year, month, day})
    if (part != nullptr) *part = 0;
  return xc::capi::guarded([&] {
    int& y = result(year);
    int& m = result(month);
    int& d = result(day);
    const std::string_view tax = in(tax_number, tax_number_len);
    const Target target = xc::capi::target(context);
    Watch watch;
    const xc::Date date = target.process ? xc::xRutFecha(tax) : xc::xRutFecha(*target.utils, tax);
    if (!date) {
      if (taxNumberRefused(tax))
        throw Failure{XCRYPTO_ERROR_ARGUMENT, "a tax number begins with a digit: nothing was sent"};
      dgiCallFailed(target, watch, "ruc", "FECHA_INICIO that makes a calendar date");
    }
    y = static_cast<int>(date->year());
    m = static_cast<int>(static_cast<unsigned>(date->month()));
    d = static_cast<int>(static_cast<unsigned>(date->day()));
    return XCRYPTO_OK;
  });
}

int xcrypto_stat_cfe(xcrypto_context* context, int type, const char* serie, size_t serie_len, long long number,
                     char** out, size_t* out_len) {
  return queryText(context, "statcfe", out, out_len, [&](xc::xCryptoUtils* utils) {
    const std::string_view s = in(serie, serie_len);
    const double n = cfeNumber(number);
    return utils == nullptr ? xc::xStatCFE(type, s, n) : xc::xStatCFE(*utils, type, s, n);
  });
}

int xcrypto_envios_cfe(xcrypto_context* context, int type, const char* serie, size_t serie_len, long long number,
                       char** out, size_t* out_len) {
  return queryText(context, "envios", out, out_len, [&](xc::xCryptoUtils* utils) {
    const std::string_view s = in(serie, serie_len);
    const double n = cfeNumber(number);
    return utils == nullptr ? xc::xEnviosCFE(type, s, n) : xc::xEnviosCFE(*utils, type, s, n);
  });
}

int xcrypto_stat_rep(xcrypto_context* context, const char* date, size_t date_len, const char* sequence,
                     size_t sequence_len, char** out, size_t* out_len) {
  return queryText(context, "statrep", out, out_len, [&](xc::xCryptoUtils* utils) {
    const std::string_view d = in(date, date_len);
    const std::string_view s = in(sequence, sequence_len);
    return utils == nullptr ? xc::xStatRep(d, s) : xc::xStatRep(*utils, d, s);
  });
}

int xcrypto_resp_rep(xcrypto_context* context, const char* receiver, size_t receiver_len, char** out,
                     size_t* out_len) {
  return queryText(context, "resprep", out, out_len, [&](xc::xCryptoUtils* utils) {
    const std::string_view r = in(receiver, receiver_len);
    return utils == nullptr ? xc::xRespRep(r) : xc::xRespRep(*utils, r);
  });
}

int xcrypto_dia_cfe(xcrypto_context* context, const char* issuer, size_t issuer_len, int type, const char* from,
                    size_t from_len, const char* to, size_t to_len, char** out, size_t* out_len) {
  return queryText(context, "diacfe", out, out_len, [&](xc::xCryptoUtils* utils) {
    const std::string_view i = in(issuer, issuer_len);
    const std::string_view f = in(from, from_len);
    const std::string_view t = in(to, to_len);
    return utils == nullptr ? xc::xDiaCFE(i, type, f, t) : xc::xDiaCFE(*utils, i, type, f, t);
  });
}

int xcrypto_get_cot(const char* date, size_t date_len, const char* tax_number, size_t tax_number_len,
                    double* rate) {
  return xc::capi::guarded([&] {
    double& out = result(rate);
    const std::string_view d = in(date, date_len);
    const std::string_view tax = in(tax_number, tax_number_len);
    Watch watch;
    out = xc::xgetCot(d, tax);
    if (out == 0 || out == -1) answerFailed(watch, "BCU", "rate (TCC)");
    return XCRYPTO_OK;
  });
}

int xcrypto_envio_ucfe(const char* envelope, size_t envelope_len, double* result_) {
  return xc::capi::guarded([&] {
    double& out = result(result_);
    const std::string_view text = in(envelope, envelope_len);
    Watch watch;
    out = xc::xEnvioUCFE(text);
    if (out == -1) answerFailed(watch, "The inbox", "readable CodRta");
    return XCRYPTO_OK;
  });
}

// --- Fiscal documents ----------------------------------------------------------------------

int xcrypto_adenda(const char* path, size_t path_len, const char* observations, size_t observations_len,
                   const char* notes, size_t notes_len, int* written) {
  if (written != nullptr) *written = 0;
  return xc::capi::guarded([&] {
    const xc::AdendaOutcome outcome = xc::writeAdenda(std::string(nameText(path, path_len)),
                                                      in(observations, observations_len), in(notes, notes_len));
    switch (outcome.status) {
      case xc::AdendaStatus::kWritten: break;
      case xc::AdendaStatus::kNoSource: throw Failure{XCRYPTO_ERROR_NOT_FOUND, utf8(outcome.reason)};
      default: throw Failure{XCRYPTO_ERROR_FAILED, utf8(outcome.reason)};
    }
    if (written != nullptr) *written = 1;
    return XCRYPTO_OK;
  });
}

int xcrypto_adenda_path(const char* path, size_t path_len, char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] { return xc::xAdendaPath(nameText(path, path_len)); });
}

int xcrypto_get_digest(const char* document, size_t document_len, char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    const std::string_view text = in(document, document_len);
    std::string digest = xc::xGetDigest(text);
    if (digest.empty() && !xc::tokenSpan(text, "DigestValue", 1))
      throw Failure{XCRYPTO_ERROR_NOT_FOUND, "the document holds no DigestValue element"};
    return digest;
  });
}

int xcrypto_get_hash(const char* document, size_t document_len, int type, const char* series, size_t series_len,
                     long long number, char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    const std::string_view text = in(document, document_len);
    const std::string_view s = in(series, series_len);
    std::string digest = xc::xGetHash(text, type, s, number);
    if (digest.empty()) {
      const std::string cfe = xc::getenvtoken(text, xc::cfeSearchToken(type, s, number), "CFE", 1);
      if (cfe.empty()) throw Failure{XCRYPTO_ERROR_NOT_FOUND, "no CFE of that type, series and number"};
      if (!xc::tokenSpan(cfe, "DigestValue", 1))
        throw Failure{XCRYPTO_ERROR_NOT_FOUND, "the CFE holds no DigestValue element"};
    }
    return digest;
  });
}

int xcrypto_qr_bitmap(const char* text, size_t text_len, const char* destination, size_t destination_len,
                      int* result_) {
  return xc::capi::guarded([&] {
    int& out = result(result_);
    const std::string_view content = in(text, text_len);
    const std::string path(nameText(destination, destination_len));
    out = xc::xQRBitMap(content, path);
    if (out != 1) {
      if (xc::qrImageBytes(content, xc::kQrBitMapSize, static_cast<int>(xc::QrImageType::Bitmap)).empty())
        throw Failure{XCRYPTO_ERROR_ARGUMENT, "no QR symbol holds the text (empty, or too long)"};
      throw Failure{XCRYPTO_ERROR_FAILED, "the QR image could not be written to " + utf8(path)};
    }
    return XCRYPTO_OK;
  });
}

}  // extern "C"
