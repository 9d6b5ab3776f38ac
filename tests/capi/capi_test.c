/* The C API as a C program uses it: an owned and the process-wide context,
 * signing checked by xmlsec1, a SOAP envelope, the message sink with its user
 * pointer, the QR image, a web-service bridge written in C, and the error
 * statuses: a failed open, a null context, a NUL byte inside a path or name,
 * a freed or foreign handle, and each failure result of the layer told by a
 * status of its own with its message; DGI's formats (validation, verdicts,
 * the envelope, the daily report, DGI's answers) against DGI's schemas. */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "test_pki_shim.h"
#include "xcrypto_c.h"

static int failures = 0;

#define CHECK(condition)                                                   \
  do {                                                                     \
    if (!(condition)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

#define TEXT(s) (s), strlen(s)

static int contains(const char* text, size_t length, const char* part) {
  size_t n = strlen(part);
  for (size_t i = 0; i + n <= length; ++i) {
    if (memcmp(text + i, part, n) == 0) return 1;
  }
  return 0;
}

/* The message sink counts the messages and keeps the last one. */
struct Messages {
  int count;
  char last[256];
};

static void onMessage(void* user, const char* text, size_t length) {
  struct Messages* messages = user;
  size_t n = length < sizeof messages->last - 1 ? length : sizeof messages->last - 1;
  memcpy(messages->last, text, n);
  messages->last[n] = '\0';
  ++messages->count;
}

/* freePort gives a loopback port that nothing listens on. */
static int freePort(void) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  socklen_t size = sizeof address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0 ||
      getsockname(fd, (struct sockaddr*)&address, &size) != 0) {
    return 9;  /* the discard port: nothing listens there on a test machine */
  }
  close(fd);
  return ntohs(address.sin_port);
}

static char* documentOf(int first, int second) {
  static const char head[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE>";
  static const char tail[] = "</EnvioCFE>\n";
  char* one = strdup(xctest_sample_cfe(first));
  const char* two = xctest_sample_cfe(second);
  size_t size = sizeof head + strlen(one) + strlen(two) + sizeof tail;
  char* document = malloc(size);
  snprintf(document, size, "%s%s%s%s", head, one, two, tail);
  free(one);
  return document;
}

static void testLibrary(void) {
  CHECK(xcrypto_abi_version() == XCRYPTO_C_ABI_MAJOR * 1000 + XCRYPTO_C_ABI_MINOR);
  CHECK(strlen(xcrypto_version()) >= 5);
  /* The header's version macros are the project's, and the library's. */
  char header[32];
  snprintf(header, sizeof header, "%d.%d.%d", XCRYPTO_VERSION_MAJOR, XCRYPTO_VERSION_MINOR, XCRYPTO_VERSION_PATCH);
  CHECK(strcmp(header, XCRYPTO_PROJECT_VERSION) == 0);
  CHECK(strcmp(header, xcrypto_version()) == 0);
  CHECK(XCRYPTO_VERSION_NUM == ((XCRYPTO_VERSION_MAJOR << 16) | (XCRYPTO_VERSION_MINOR << 8) | XCRYPTO_VERSION_PATCH));
#if XCRYPTO_VERSION_NUM < 0x000100
#error "the version number of the header is below 0.1.0"
#endif
  CHECK(xcrypto_library_version_major() == XCRYPTO_VERSION_MAJOR);
  CHECK(xcrypto_library_version_minor() == XCRYPTO_VERSION_MINOR);
  CHECK(xcrypto_library_version_patch() == XCRYPTO_VERSION_PATCH);
  CHECK(XCRYPTO_LIBRARY_COMPATIBLE() == 1);
  /* Compatible: the same major version, a minor one not newer than the library's. */
  static const struct {
    int major, minor, compatible;
  } kCompatible[] = {
      {XCRYPTO_VERSION_MAJOR, 0, 1},
      {XCRYPTO_VERSION_MAJOR, XCRYPTO_VERSION_MINOR, 1},
      {XCRYPTO_VERSION_MAJOR, XCRYPTO_VERSION_MINOR + 1, 0},
      {XCRYPTO_VERSION_MAJOR + 1, 0, 0},
      {XCRYPTO_VERSION_MAJOR - 1, XCRYPTO_VERSION_MINOR, 0},
  };
  for (size_t i = 0; i < sizeof kCompatible / sizeof kCompatible[0]; ++i)
    CHECK(xcrypto_library_compatible(kCompatible[i].major, kCompatible[i].minor) == kCompatible[i].compatible);
  CHECK(xcrypto_select_edition(7) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(strlen(xcrypto_last_error()) > 0);
  CHECK(xcrypto_select_edition(XCRYPTO_EDITION_XCRYPTO) == XCRYPTO_OK);
  CHECK(strcmp(xcrypto_last_error(), "") == 0);
  int edition = -5;
  CHECK(xcrypto_edition(&edition) == XCRYPTO_OK && edition == XCRYPTO_EDITION_XCRYPTO);
  CHECK(xcrypto_decpki() == XCRYPTO_OK);
  CHECK(xcrypto_set_setting(TEXT("noSuchSetting"), TEXT("x")) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(strcmp(xcrypto_last_error(), "no text setting of that name") == 0);
  CHECK(xcrypto_set_setting(TEXT("signatureAlgorithm"), TEXT("rsa-md5")) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(strcmp(xcrypto_last_error(), "signatureAlgorithm takes rsa-sha1 or rsa-sha256") == 0);
  CHECK(xcrypto_set_setting(TEXT("signatureAlgorithm"), TEXT("rsa-sha1")) == XCRYPTO_OK);
}

static void testOwnedContext(struct Messages* messages) {
  const char* pem = xctest_company_pem();
  const char* password = xctest_company_password();

  /* A wrong password: an error, no context, and the message box said why,
   * which is the thread's message too (in UTF-8). */
  xcrypto_context* context = XCRYPTO_PROCESS_CONTEXT;
  int before = messages->count;
  CHECK(xcrypto_open(TEXT(pem), TEXT("wrong"), XCRYPTO_EDITION_XCRYPTO, &context) == XCRYPTO_ERROR_CONTEXT);
  CHECK(context == NULL);
  CHECK(messages->count > before && strcmp(messages->last, "No es v\xE1lida la contrase\xF1" "a") == 0);
  CHECK(strcmp(xcrypto_last_error(), "No es v\xC3\xA1lida la contrase\xC3\xB1" "a") == 0);
  context = XCRYPTO_PROCESS_CONTEXT;
  CHECK(xcrypto_open(TEXT("missing.pem"), TEXT(password), XCRYPTO_EDITION_XCRYPTO, &context) ==
        XCRYPTO_ERROR_CONTEXT);
  CHECK(context == NULL && contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "missing.pem"));
  CHECK(xcrypto_open(TEXT(pem), TEXT(password), 3, &context) == XCRYPTO_ERROR_ARGUMENT && context == NULL);

  CHECK(xcrypto_open(TEXT(pem), TEXT(password), XCRYPTO_EDITION_XCRYPTO, &context) == XCRYPTO_OK);
  CHECK(context != NULL);
  if (context == NULL) return;

  char* text = NULL;
  size_t length = 0;
  CHECK(xcrypto_context_field(context, XCRYPTO_FIELD_RUC, &text, &length) == XCRYPTO_OK);
  CHECK(length == 15 && strcmp(text, "RUC214563210012") == 0);
  xcrypto_free(text);
  CHECK(xcrypto_context_field(context, XCRYPTO_FIELD_NOT_AFTER, &text, &length) == XCRYPTO_OK);
  CHECK(length == 20 && text[19] == 'Z');
  xcrypto_free(text);
  CHECK(xcrypto_context_field(context, 99, &text, &length) == XCRYPTO_ERROR_ARGUMENT && text == NULL);
  int expired = -1;
  CHECK(xcrypto_context_expired(context, &expired) == XCRYPTO_OK && expired == 0);

  /* Two CFEs signed; xmlsec1 verifies each. */
  char* document = documentOf(1, 2);
  CHECK(xcrypto_sign(context, 1, TEXT(document), TEXT("CFE"), 0, &text, &length) == XCRYPTO_OK);
  CHECK(length > strlen(document) && strlen(text) == length);
  CHECK(xctest_verified_cfes(text, length) == 2);
  char* digest = NULL;
  CHECK(xcrypto_get_digest(text, length, &digest, NULL) == XCRYPTO_OK && strlen(digest) == 28);
  xcrypto_free(digest);
  xcrypto_free(text);

  /* The same with RSA-SHA256: xmlsec1 verifies each, and the digest has 44 characters. */
  CHECK(xcrypto_set_setting(TEXT("signatureAlgorithm"), TEXT("rsa-sha256")) == XCRYPTO_OK);
  CHECK(xcrypto_sign(context, 1, TEXT(document), TEXT("CFE"), 0, &text, &length) == XCRYPTO_OK);
  CHECK(xctest_verified_cfes(text, length) == 2 && contains(text, length, "xmldsig-more#rsa-sha256"));
  CHECK(xcrypto_get_digest(text, length, &digest, NULL) == XCRYPTO_OK && strlen(digest) == 44);
  xcrypto_free(digest);
  xcrypto_free(text);
  CHECK(xcrypto_set_setting(TEXT("signatureAlgorithm"), TEXT("rsa-sha1")) == XCRYPTO_OK);

  /* A context opened with an environment of RSA-SHA256 signs by it while the
   * default stays RSA-SHA1, and after the default becomes another one. */
  {
    xcrypto_env* base = NULL;
    xcrypto_env* sha256 = NULL;
    xcrypto_context* own = NULL;
    CHECK(xcrypto_env_default(&base) == XCRYPTO_OK && base != NULL);
    CHECK(xcrypto_env_with_setting(base, TEXT("signatureAlgorithm"), TEXT("rsa-md5"), &sha256) ==
              XCRYPTO_ERROR_ARGUMENT &&
          sha256 == NULL);
    CHECK(xcrypto_env_with_setting(NULL, TEXT("signatureAlgorithm"), TEXT("rsa-sha256"), &sha256) ==
          XCRYPTO_ERROR_ARGUMENT);
    CHECK(xcrypto_env_with_setting(base, TEXT("signatureAlgorithm"), TEXT("rsa-sha256"), &sha256) == XCRYPTO_OK);
    CHECK(xcrypto_open_with_env(sha256, TEXT(pem), TEXT(password), XCRYPTO_EDITION_PROCESS, &own) == XCRYPTO_OK);
    CHECK(xcrypto_sign(own, 1, TEXT(document), TEXT("CFE"), 0, &text, &length) == XCRYPTO_OK);
    CHECK(xctest_verified_cfes(text, length) == 2 && contains(text, length, "xmldsig-more#rsa-sha256"));
    xcrypto_free(text);
    CHECK(xcrypto_sign(context, 1, TEXT(document), TEXT("CFE"), 0, &text, &length) == XCRYPTO_OK);
    CHECK(!contains(text, length, "xmldsig-more#rsa-sha256"));
    xcrypto_free(text);
    CHECK(xcrypto_env_make_default(sha256) == XCRYPTO_OK);
    CHECK(xcrypto_sign(context, 1, TEXT(document), TEXT("CFE"), 0, &text, &length) == XCRYPTO_OK);
    CHECK(contains(text, length, "xmldsig-more#rsa-sha256"));
    xcrypto_free(text);
    CHECK(xcrypto_env_make_default(base) == XCRYPTO_OK);
    xcrypto_env_free(sha256);
    CHECK(xcrypto_sign(own, 1, TEXT(document), TEXT("CFE"), 0, &text, &length) == XCRYPTO_OK);
    CHECK(contains(text, length, "xmldsig-more#rsa-sha256"));  /* the context keeps its environment */
    xcrypto_free(text);
    CHECK(xcrypto_env_make_default(sha256) == XCRYPTO_ERROR_INVALID_OBJECT);
    xcrypto_env_free(sha256); /* freed already: nothing */
    xcrypto_env_free(base);
    xcrypto_context_free(own);
  }

  /* A document without the element: a failure of its own, and why, in the
   * thread's message as in the signing error. */
  text = (char*)1;
  CHECK(xcrypto_sign(context, 1, TEXT("<EnvioCFE/>"), TEXT("CFE"), 0, &text, &length) == XCRYPTO_ERROR_FAILED);
  CHECK(text == NULL && strcmp(xcrypto_last_error(), "no complete element CFE in the document") == 0);
  CHECK(xcrypto_last_signing_error(&text, &length) == XCRYPTO_OK && length > 0);
  CHECK(strcmp(text, "no complete element CFE in the document") == 0);
  xcrypto_free(text);

  /* A null text with a length is the caller's error; no result is given. */
  text = (char*)1;
  CHECK(xcrypto_sign(context, 1, NULL, 5, TEXT("CFE"), 0, &text, &length) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(text == NULL && strlen(xcrypto_last_error()) > 0);
  CHECK(xcrypto_sign(context, 1, TEXT(document), TEXT("CFE"), 0, NULL, NULL) == XCRYPTO_ERROR_ARGUMENT);
  free(document);

  /* A document in UTF-8 is read as UTF-8, converted once: it signs to the
   * bytes its Latin-1 twin signs to, and "Ñandú" stays "Ñandú". */
  {
    static const char latin1[] = "<EnvioCFE><CFE><RznSoc>\xD1" "and\xFA</RznSoc></CFE></EnvioCFE>";
    static const char utf8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<EnvioCFE><CFE><RznSoc>\xC3\x91" "and\xC3\xBA</RznSoc></CFE></EnvioCFE>";
    char* want = NULL;
    size_t wantLength = 0;
    CHECK(xcrypto_sign(context, 1, TEXT(latin1), TEXT("CFE"), 0, &want, &wantLength) == XCRYPTO_OK);
    CHECK(want != NULL && contains(want, wantLength, "<RznSoc>\xC3\x91" "and\xC3\xBA</RznSoc>"));
    static const int encodings[] = {XCRYPTO_TEXT_UTF8, XCRYPTO_TEXT_DECLARED};
    for (size_t i = 0; i < sizeof encodings / sizeof encodings[0]; ++i) {
      text = NULL;
      CHECK(xcrypto_sign_encoded(context, 1, TEXT(utf8), encodings[i], TEXT("CFE"), 0, &text, &length) == XCRYPTO_OK);
      CHECK(text != NULL && contains(text, length, "<RznSoc>\xC3\x91" "and\xC3\xBA</RznSoc>") &&
            !contains(text, length, "\xC3\x83"));
      CHECK(text != NULL && xctest_verified_cfes(text, length) == 1);
      /* What follows the declaration is what the Latin-1 twin signs to. */
      const char* body = text != NULL ? strstr(text, "<EnvioCFE>") : NULL;
      CHECK(body != NULL && strlen(body) == wantLength && memcmp(body, want, wantLength) == 0);
      xcrypto_free(text);
    }
    /* XCRYPTO_TEXT_LATIN1 is xcrypto_sign. */
    CHECK(xcrypto_sign_encoded(context, 1, TEXT(latin1), XCRYPTO_TEXT_LATIN1, TEXT("CFE"), 0, &text, &length) ==
          XCRYPTO_OK);
    CHECK(length == wantLength && memcmp(text, want, length) == 0);
    xcrypto_free(text);
    xcrypto_free(want);

    /* Bytes that do not follow the encoding, a character outside Latin-1, an
     * encoding of no number: nothing signed, and the offset named. */
    static const char declaredUtf8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CFE>\xD1</CFE>";
    text = (char*)1;
    CHECK(xcrypto_sign_encoded(context, 1, TEXT(declaredUtf8), XCRYPTO_TEXT_DECLARED, TEXT("CFE"), 0, &text,
                               &length) == XCRYPTO_ERROR_FAILED);
    CHECK(text == NULL && strcmp(xcrypto_last_error(), "the document is not UTF-8 text (byte 43 is 0xD1) although it "
                                                       "declares UTF-8; nothing was signed") == 0);
    CHECK(xcrypto_last_signing_error(&text, &length) == XCRYPTO_OK && text != NULL &&
          strcmp(text, "the document is not UTF-8 text (byte 43 is 0xD1) although it declares UTF-8; nothing was "
                       "signed") == 0);
    xcrypto_free(text);
    CHECK(xcrypto_sign_encoded(context, 1, TEXT("<CFE>\xE2\x82\xAC</CFE>"), XCRYPTO_TEXT_UTF8, TEXT("CFE"), 0, &text,
                               &length) == XCRYPTO_ERROR_FAILED);
    CHECK(strcmp(xcrypto_last_error(), "the document holds \"\xE2\x82\xAC\" at byte 5, a character outside Latin-1, "
                                       "which the signer cannot carry; nothing was signed") == 0);
    CHECK(xcrypto_sign_encoded(context, 1, TEXT(utf8), 3, TEXT("CFE"), 0, &text, &length) == XCRYPTO_ERROR_ARGUMENT);
    CHECK(xcrypto_sign_encoded(context, 1, TEXT(utf8), -1, TEXT("CFE"), 0, &text, &length) == XCRYPTO_ERROR_ARGUMENT);
    /* Mode 2 signs the bytes as they are, whatever the encoding says. */
    CHECK(xcrypto_sign_encoded(context, 2, TEXT("<CFE>\xE2\x82\xAC</CFE>"), XCRYPTO_TEXT_UTF8, TEXT("CFE"), 0, &text,
                               &length) == XCRYPTO_OK);
    CHECK(contains(text, length, "\xE2\x82\xAC"));
    xcrypto_free(text);
  }

  /* The SOAP envelope of a status request; an unknown action gives none. */
  static const char estado[] = "<DGICFE:Id xmlns:DGICFE=\"http://cfe.dgi.gub.uy\">1234</DGICFE:Id>";
  CHECK(xcrypto_sign_soap(context, TEXT(estado), TEXT("estado"), &text, &length) == XCRYPTO_OK);
  CHECK(contains(text, length, "<o:Security") && contains(text, length, "1234&lt;/DGICFE:Id&gt;"));
  xcrypto_free(text);
  CHECK(xcrypto_sign_soap(context, TEXT(estado), TEXT("nada"), &text, &length) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(text == NULL && strcmp(xcrypto_last_error(), "no DGI action of that name") == 0);

  /* A query to a port where nothing listens: the bridge's transport
   * failure, with its message. */
  char url[64];
  snprintf(url, sizeof url, "http://127.0.0.1:%d/ws_consultas", freePort());
  CHECK(xcrypto_set_setting(TEXT("consultationUrl"), TEXT(url)) == XCRYPTO_OK);
  text = (char*)1;
  CHECK(xcrypto_rut_mail(context, TEXT("214563210012"), &text, &length) == XCRYPTO_ERROR_BRIDGE);
  CHECK(text == NULL && contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "127.0.0.1"));
  /* A tax number that does not begin with a digit: refused, nothing sent. */
  int year = -1, month = -1, day = -1;
  CHECK(xcrypto_rut_fecha(context, TEXT("x"), &year, &month, &day) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(year == 0 && month == 0 && day == 0);

  xcrypto_context_free(context);
}

static void testProcessContext(void) {
  char* text = NULL;
  size_t length = 0;
  CHECK(xcrypto_create(TEXT(xctest_company_pem()), TEXT(xctest_company_password()), &text, &length) == XCRYPTO_OK);
  CHECK(length > 100);
  xcrypto_free(text);
  CHECK(xcrypto_context_field(XCRYPTO_PROCESS_CONTEXT, XCRYPTO_FIELD_RUC, &text, &length) == XCRYPTO_OK &&
        length == 15);
  xcrypto_free(text);
  const char* cfe = xctest_sample_cfe(3);
  CHECK(xcrypto_sign(XCRYPTO_PROCESS_CONTEXT, 1, TEXT(cfe), TEXT("CFE"), 0, &text, &length) == XCRYPTO_OK);
  CHECK(xctest_verified_cfes(text, length) == 1);
  xcrypto_free(text);

  /* Another company's open fails while the process-wide context is open:
   * what the failed open left is no context, and nothing signs with it. */
  xcrypto_context* other = XCRYPTO_PROCESS_CONTEXT;
  CHECK(xcrypto_open(TEXT(xctest_company_pem()), TEXT("not its password"), XCRYPTO_EDITION_PROCESS, &other) ==
        XCRYPTO_ERROR_CONTEXT);
  CHECK(other == NULL);
  text = (char*)1;
  CHECK(xcrypto_sign(other, 1, TEXT(cfe), TEXT("CFE"), 0, &text, &length) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(text == NULL && strlen(xcrypto_last_error()) > 0);
  /* Freeing null or the process-wide context does nothing: it still signs. */
  xcrypto_context_free(NULL);
  xcrypto_context_free(XCRYPTO_PROCESS_CONTEXT);
  CHECK(xcrypto_sign(XCRYPTO_PROCESS_CONTEXT, 1, TEXT(cfe), TEXT("CFE"), 0, &text, &length) == XCRYPTO_OK);
  CHECK(xctest_verified_cfes(text, length) == 1);
  xcrypto_free(text);

  /* Closed: every call that needs it says that none is open. */
  CHECK(xcrypto_close() == XCRYPTO_OK);
  text = (char*)1;
  CHECK(xcrypto_sign(XCRYPTO_PROCESS_CONTEXT, 1, TEXT(cfe), TEXT("CFE"), 0, &text, &length) ==
        XCRYPTO_ERROR_NO_CONTEXT);
  CHECK(text == NULL && strcmp(xcrypto_last_error(), "no crypto context is open") == 0);
  CHECK(xcrypto_sign_soap(XCRYPTO_PROCESS_CONTEXT, TEXT("<x/>"), TEXT("ruc"), &text, &length) ==
        XCRYPTO_ERROR_NO_CONTEXT);
  CHECK(xcrypto_call(XCRYPTO_PROCESS_CONTEXT, TEXT("ruc"), TEXT("<x/>"), &text, &length) == XCRYPTO_ERROR_NO_CONTEXT);
  CHECK(xcrypto_context_field(XCRYPTO_PROCESS_CONTEXT, XCRYPTO_FIELD_RUC, &text, &length) ==
        XCRYPTO_ERROR_NO_CONTEXT);
  CHECK(text == NULL);
  int expired = 0;
  CHECK(xcrypto_context_expired(XCRYPTO_PROCESS_CONTEXT, &expired) == XCRYPTO_ERROR_NO_CONTEXT && expired == 1);
  /* A wrong password: no context, and the message box's words. */
  text = (char*)1;
  CHECK(xcrypto_create(TEXT(xctest_company_pem()), TEXT("wrong"), &text, &length) == XCRYPTO_ERROR_CONTEXT);
  CHECK(text == NULL && strcmp(xcrypto_last_error(), "No es v\xC3\xA1lida la contrase\xC3\xB1" "a") == 0);
  CHECK(xcrypto_bye() == XCRYPTO_OK);
}

/* Each function that takes a context, called with a null one; `*out`
 * receives the text result of those that give one. */
static int nullField(char** out) { return xcrypto_context_field(NULL, XCRYPTO_FIELD_RUC, out, NULL); }
static int nullExpired(char** out) {
  int expired = 0;
  *out = NULL;
  return xcrypto_context_expired(NULL, &expired);
}
static int nullSign(char** out) { return xcrypto_sign(NULL, 1, TEXT("<CFE/>"), TEXT("CFE"), 0, out, NULL); }
static int nullSoap(char** out) { return xcrypto_sign_soap(NULL, TEXT("<x/>"), TEXT("ruc"), out, NULL); }
static int nullCall(char** out) { return xcrypto_call(NULL, TEXT("ruc"), TEXT("<x/>"), out, NULL); }
static int nullRutMail(char** out) { return xcrypto_rut_mail(NULL, TEXT("214563210012"), out, NULL); }
static int nullRutFecha(char** out) {
  int year = 0, month = 0, day = 0;
  *out = NULL;
  return xcrypto_rut_fecha(NULL, TEXT("214563210012"), &year, &month, &day);
}
static int nullStatCfe(char** out) { return xcrypto_stat_cfe(NULL, 101, TEXT("A"), 1, out, NULL); }
static int nullEnviosCfe(char** out) { return xcrypto_envios_cfe(NULL, 101, TEXT("A"), 1, out, NULL); }
static int nullStatRep(char** out) { return xcrypto_stat_rep(NULL, TEXT("2026-12-01"), TEXT("1"), out, NULL); }
static int nullRespRep(char** out) { return xcrypto_resp_rep(NULL, TEXT("R1"), out, NULL); }
static int nullDiaCfe(char** out) {
  return xcrypto_dia_cfe(NULL, TEXT("214563210012"), 111, TEXT("2026-12-01"), TEXT("2026-12-02"), out, NULL);
}

/* A path or a name with a NUL byte inside: the system would read "E1". */
static const char kNul[] = "E1\0x.xml";
#define NUL_TEXT kNul, sizeof kNul - 1

static int nulSettingName(char** out) {
  *out = NULL;
  return xcrypto_set_setting(NUL_TEXT, TEXT("x"));
}
static int nulSettingValue(char** out) {
  *out = NULL;
  return xcrypto_set_setting(TEXT("caBundle"), NUL_TEXT);
}
static int nulCreateFile(char** out) {
  return xcrypto_create(NUL_TEXT, TEXT(xctest_company_password()), out, NULL);
}
static int nulCreatePassword(char** out) {
  return xcrypto_create(TEXT(xctest_company_pem()), NUL_TEXT, out, NULL);
}
static int nulMakecert(char** out) {
  int result = 0;
  *out = NULL;
  return xcrypto_makecert(NUL_TEXT, TEXT("x"), &result);
}
/* openResult gives the outcome of an open as the table reads it: `*out` null
 * when no context came back, else not (the context released). */
static int openResult(int status, xcrypto_context* context, char** out) {
  *out = context == NULL ? NULL : (char*)1;
  xcrypto_context_free(context);
  return status;
}
static int nulOpenFile(char** out) {
  xcrypto_context* context = XCRYPTO_PROCESS_CONTEXT;
  int status = xcrypto_open(NUL_TEXT, TEXT(xctest_company_password()), XCRYPTO_EDITION_PROCESS, &context);
  return openResult(status, context, out);
}
static int nulOpenPassword(char** out) {
  xcrypto_context* context = XCRYPTO_PROCESS_CONTEXT;
  int status = xcrypto_open(TEXT(xctest_company_pem()), NUL_TEXT, XCRYPTO_EDITION_PROCESS, &context);
  return openResult(status, context, out);
}
static int nulSignTag(char** out) {
  return xcrypto_sign(XCRYPTO_PROCESS_CONTEXT, 1, TEXT("<CFE/>"), NUL_TEXT, 0, out, NULL);
}
static int nulSoapAction(char** out) {
  return xcrypto_sign_soap(XCRYPTO_PROCESS_CONTEXT, TEXT("<x/>"), NUL_TEXT, out, NULL);
}
static int nulCallAction(char** out) {
  return xcrypto_call(XCRYPTO_PROCESS_CONTEXT, NUL_TEXT, TEXT("<x/>"), out, NULL);
}
static int nulAdendaPath(char** out) { return xcrypto_adenda_path(NUL_TEXT, out, NULL); }
static int nulQrDestination(char** out) {
  int written = 0;
  *out = NULL;
  return xcrypto_qr_bitmap(TEXT("https://www.efactura.dgi.gub.uy"), NUL_TEXT, &written);
}
/* A CFE number the query cannot carry exactly: refused before anything is sent. */
static int hugeStatCfe(char** out) {
  return xcrypto_stat_cfe(XCRYPTO_PROCESS_CONTEXT, 101, TEXT("A"), (1LL << 53) + 1, out, NULL);
}
static int hugeEnviosCfe(char** out) {
  return xcrypto_envios_cfe(XCRYPTO_PROCESS_CONTEXT, 101, TEXT("A"), -(1LL << 53) - 1, out, NULL);
}

static void testRefusals(void) {
  static const struct {
    const char* what;
    int (*call)(char** out);
  } cases[] = {
      {"context_field(NULL)", nullField},       {"context_expired(NULL)", nullExpired},
      {"sign(NULL)", nullSign},                 {"sign_soap(NULL)", nullSoap},
      {"call(NULL)", nullCall},                 {"rut_mail(NULL)", nullRutMail},
      {"rut_fecha(NULL)", nullRutFecha},        {"stat_cfe(NULL)", nullStatCfe},
      {"envios_cfe(NULL)", nullEnviosCfe},      {"stat_rep(NULL)", nullStatRep},
      {"resp_rep(NULL)", nullRespRep},          {"dia_cfe(NULL)", nullDiaCfe},
      {"set_setting name", nulSettingName},     {"set_setting value", nulSettingValue},
      {"create file", nulCreateFile},           {"create password", nulCreatePassword},
      {"makecert name", nulMakecert},           {"open file", nulOpenFile},
      {"open password", nulOpenPassword},       {"sign tag", nulSignTag},
      {"sign_soap action", nulSoapAction},      {"call action", nulCallAction},
      {"adenda_path path", nulAdendaPath},      {"qr_bitmap destination", nulQrDestination},
      {"stat_cfe 2^53 + 1", hugeStatCfe},       {"envios_cfe -2^53 - 1", hugeEnviosCfe},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char* out = (char*)1;
    int status = cases[i].call(&out);
    if (status != XCRYPTO_ERROR_ARGUMENT || out != NULL || strlen(xcrypto_last_error()) == 0) {
      fprintf(stderr, "%s: status %d, result %p, message \"%s\"\n", cases[i].what, status, (void*)out,
              xcrypto_last_error());
      ++failures;
    }
    xcrypto_free(out == (char*)1 ? NULL : out);
  }
  FILE* image = fopen("E1", "rb");
  CHECK(image == NULL);  /* no QR image under the name cut at the NUL */
  if (image != NULL) fclose(image);
}

/* The addendum of "E1\0x.xml" would read the stored CFE E1 and write its
 * envelope over it: refused, E1 stays as it was. */
static void testAdendaPathWithNul(void) {
  static const char stored[] = "<CFE version=\"1.0\"><Nro>1</Nro></CFE>";
  FILE* file = fopen("E1", "wb");
  CHECK(file != NULL && fwrite(stored, 1, sizeof stored - 1, file) == sizeof stored - 1);
  if (file != NULL) fclose(file);
  int written = -1;
  CHECK(xcrypto_adenda(NUL_TEXT, TEXT("obs"), TEXT("notas"), &written) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(written == 0);
  char back[64] = {0};
  file = fopen("E1", "rb");
  size_t n = file != NULL ? fread(back, 1, sizeof back - 1, file) : 0;
  if (file != NULL) fclose(file);
  CHECK(n == sizeof stored - 1 && memcmp(back, stored, n) == 0);
  /* The same path without the NUL byte's tail is taken: E1AD.xml. */
  CHECK(xcrypto_adenda(TEXT("E1"), NULL, 0, NULL, 0, &written) == XCRYPTO_OK && written == 1);
  file = fopen("E1AD.xml", "rb");
  CHECK(file != NULL);
  if (file != NULL) fclose(file);
  remove("E1AD.xml");
  remove("E1");
}

static void testDocuments(void) {
  int written = -1;
  CHECK(xcrypto_qr_bitmap(TEXT("https://www.efactura.dgi.gub.uy/consultaQR/cfe?214563210012,101,A,1"),
                          TEXT("qr.bmp"), &written) == XCRYPTO_OK);
  CHECK(written == 1);
  FILE* image = fopen("qr.bmp", "rb");
  char magic[2] = {0, 0};
  CHECK(image != NULL && fread(magic, 1, 2, image) == 2 && magic[0] == 'B' && magic[1] == 'M');
  if (image != NULL) fclose(image);
  remove("qr.bmp");
  CHECK(xcrypto_qr_bitmap(NULL, 0, TEXT("qr.bmp"), &written) == XCRYPTO_ERROR_ARGUMENT && written == 0);
  CHECK(xcrypto_qr_bitmap(TEXT("https://www.efactura.dgi.gub.uy"), TEXT("no-such-folder/qr.bmp"), &written) ==
        XCRYPTO_ERROR_FAILED);
  CHECK(written == 0 && contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "no-such-folder/qr.bmp"));

  char* text = NULL;
  size_t length = 0;
  CHECK(xcrypto_adenda_path(TEXT("/cfe/E101A1.xml"), &text, &length) == XCRYPTO_OK);
  CHECK(strcmp(text, "/cfe/E101A1AD.xml") == 0);
  xcrypto_free(text);
  CHECK(xcrypto_adenda(TEXT("missing.xml"), NULL, 0, NULL, 0, &written) == XCRYPTO_ERROR_NOT_FOUND);
  CHECK(written == 0 && strlen(xcrypto_last_error()) > 0);
  /* Bytes after a NUL byte count: the text is its length. */
  static const char withNul[] = "<DigestValue>a\0b</DigestValue>";
  CHECK(xcrypto_get_digest(withNul, sizeof withNul - 1, &text, &length) == XCRYPTO_OK);
  CHECK(length == 3 && memcmp(text, "a\0b", 3) == 0);
  xcrypto_free(text);
  /* An empty element is an empty digest; no element is not found. */
  CHECK(xcrypto_get_digest(TEXT("<DigestValue></DigestValue>"), &text, &length) == XCRYPTO_OK && length == 0);
  xcrypto_free(text);
  text = (char*)1;
  CHECK(xcrypto_get_digest(TEXT("<CFE/>"), &text, &length) == XCRYPTO_ERROR_NOT_FOUND && text == NULL);
  const char* cfe = xctest_sample_cfe(4);
  CHECK(xcrypto_get_hash(TEXT(cfe), 101, TEXT("A"), 99999, &text, &length) == XCRYPTO_ERROR_NOT_FOUND);
  CHECK(strcmp(xcrypto_last_error(), "no CFE of that type, series and number") == 0);

  /* No Compl_Fiscal_Data: the document as it was. One, with no DGI test
   * certificate in the working directory: nothing encrypted, said so. */
  CHECK(xcrypto_triple(TEXT("<CFE>1</CFE>"), &text, &length) == XCRYPTO_OK && strcmp(text, "<CFE>1</CFE>") == 0);
  xcrypto_free(text);
  text = (char*)1;
  CHECK(xcrypto_triple(TEXT("<CFE><Compl_Fiscal_Data>x</Compl_Fiscal_Data></CFE>"), &text, &length) ==
        XCRYPTO_ERROR_FAILED);
  CHECK(text == NULL && contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "dgiprueba.pem"));

  /* makecert of a missing file: not found, and the result as before. */
  int result = 0;
  CHECK(xcrypto_makecert(TEXT("missing"), TEXT("x"), &result) == XCRYPTO_ERROR_NOT_FOUND && result == -1);
}


/* Every status has a text of its own, and any other number one that says
 * it is unknown; never null. */
static void testStatusTexts(void) {
  static const int statuses[] = {
      XCRYPTO_OK,           XCRYPTO_ERROR_ARGUMENT,       XCRYPTO_ERROR_BRIDGE, XCRYPTO_ERROR_MEMORY,
      XCRYPTO_ERROR_INTERNAL, XCRYPTO_ERROR_CONTEXT,      XCRYPTO_ERROR_INVALID_OBJECT, XCRYPTO_ERROR_FAILED,
      XCRYPTO_ERROR_NO_CONTEXT, XCRYPTO_ERROR_EXPIRED,    XCRYPTO_ERROR_NOT_FOUND, XCRYPTO_ERROR_ANSWER,
  };
  const size_t count = sizeof statuses / sizeof statuses[0];
  const char* unknown = xcrypto_strerror(-12345);
  CHECK(unknown != NULL && strcmp(unknown, "unknown status") == 0);
  CHECK(strcmp(xcrypto_strerror(1), unknown) == 0 && strcmp(xcrypto_strerror(-12), unknown) == 0);
  CHECK(strcmp(xcrypto_strerror(XCRYPTO_OK), "ok") == 0);
  for (size_t i = 0; i < count; ++i) {
    const char* text = xcrypto_strerror(statuses[i]);
    if (text == NULL || strlen(text) == 0 || strcmp(text, unknown) == 0) {
      fprintf(stderr, "status %d: no text of its own\n", statuses[i]);
      ++failures;
      continue;
    }
    for (size_t j = 0; j < i; ++j) {
      if (strcmp(text, xcrypto_strerror(statuses[j])) == 0) {
        fprintf(stderr, "statuses %d and %d share \"%s\"\n", statuses[i], statuses[j], text);
        ++failures;
      }
    }
  }
}

/* Each function that takes a context, with `context`: its status. */
static int statusOfEach(xcrypto_context* context, int index) {
  char* text = NULL;
  size_t length = 0;
  int number = 0;
  int status;
  switch (index) {
    case 0: status = xcrypto_context_field(context, XCRYPTO_FIELD_RUC, &text, &length); break;
    case 1: status = xcrypto_context_expired(context, &number); break;
    case 2: status = xcrypto_sign(context, 1, TEXT("<CFE>1</CFE>"), TEXT("CFE"), 0, &text, &length); break;
    case 3: status = xcrypto_sign_soap(context, TEXT("<x/>"), TEXT("ruc"), &text, &length); break;
    case 4: status = xcrypto_call(context, TEXT("ruc"), TEXT("<x/>"), &text, &length); break;
    case 5: status = xcrypto_rut_mail(context, TEXT("214563210012"), &text, &length); break;
    case 6: status = xcrypto_rut_fecha(context, TEXT("214563210012"), &number, &number, &number); break;
    case 7: status = xcrypto_stat_cfe(context, 101, TEXT("A"), 1, &text, &length); break;
    case 8: status = xcrypto_envios_cfe(context, 101, TEXT("A"), 1, &text, &length); break;
    case 9: status = xcrypto_stat_rep(context, TEXT("2026-12-01"), TEXT("1"), &text, &length); break;
    case 10: status = xcrypto_resp_rep(context, TEXT("R1"), &text, &length); break;
    default:
      status = xcrypto_dia_cfe(context, TEXT("214563210012"), 111, TEXT("2026-12-01"), TEXT("2026-12-02"), &text,
                               &length);
      break;
  }
  if (status != XCRYPTO_OK && text != NULL) status = 1000;  /* a result beside an error: wrong */
  xcrypto_free(text);
  return status;
}
#define CONTEXT_FUNCTIONS 12

/* Handles: a freed context, a pointer to the caller's own memory and a
 * number that was never a handle are each XCRYPTO_ERROR_INVALID_OBJECT for
 * every function that takes a context; freeing them does nothing; a freed
 * handle stays invalid after its slot serves a new context. Nothing here
 * reads freed memory: a handle names a slot of the library's table. */
static void testHandles(void) {
  const char* pem = xctest_company_pem();
  const char* password = xctest_company_password();
  xcrypto_context* first = NULL;
  CHECK(xcrypto_open(TEXT(pem), TEXT(password), XCRYPTO_EDITION_XCRYPTO, &first) == XCRYPTO_OK && first != NULL);
  xcrypto_context_free(first);

  struct {
    long long words[8];
  } foreign = {{0}};
  long long* heap = calloc(64, sizeof *heap);
  xcrypto_context* const invalid[] = {first, (xcrypto_context*)&foreign, (xcrypto_context*)heap,
                                      (xcrypto_context*)(size_t)2, (xcrypto_context*)(size_t)0xC7};
  const char* names[] = {"freed", "foreign (stack)", "foreign (heap)", "the number 2", "a tag without a slot"};
  for (size_t i = 0; i < sizeof invalid / sizeof invalid[0]; ++i) {
    for (int f = 0; f < CONTEXT_FUNCTIONS; ++f) {
      int status = statusOfEach(invalid[i], f);
      if (status != XCRYPTO_ERROR_INVALID_OBJECT || strlen(xcrypto_last_error()) == 0) {
        fprintf(stderr, "%s handle, function %d: status %d \"%s\"\n", names[i], f, status, xcrypto_last_error());
        ++failures;
      }
    }
    xcrypto_context_free(invalid[i]);  /* does nothing */
  }
  free(heap);

  /* The freed slot serves the next context; the old handle does not name it. */
  xcrypto_context* second = NULL;
  CHECK(xcrypto_open(TEXT(pem), TEXT(password), XCRYPTO_EDITION_XCRYPTO, &second) == XCRYPTO_OK);
  CHECK(second != NULL && second != first && second != XCRYPTO_PROCESS_CONTEXT);
  CHECK(statusOfEach(first, 0) == XCRYPTO_ERROR_INVALID_OBJECT);
  CHECK(statusOfEach(second, 0) == XCRYPTO_OK);
  xcrypto_context_free(first);  /* a second free of the old handle leaves the new context alone */
  CHECK(statusOfEach(second, 0) == XCRYPTO_OK);
  xcrypto_context_free(second);
  CHECK(statusOfEach(second, 0) == XCRYPTO_ERROR_INVALID_OBJECT);
}

/* A certificate that expires while open: nothing is signed or sent. The
 * owned context stays open (and says it has expired); the process-wide one
 * is closed. */
static void testExpired(struct Messages* messages) {
  const char* pem = xctest_company_pem();
  const char* password = xctest_company_password();
  xcrypto_context* context = NULL;
  CHECK(xcrypto_open(TEXT(pem), TEXT(password), XCRYPTO_EDITION_XCRYPTO, &context) == XCRYPTO_OK);
  char* text = NULL;
  size_t length = 0;
  CHECK(xcrypto_create(TEXT(pem), TEXT(password), &text, &length) == XCRYPTO_OK);
  xcrypto_free(text);
  xctest_shift_clock(20LL * 365 * 86400);
  const char* cfe = xctest_sample_cfe(5);
  int before = messages->count;
  text = (char*)1;
  CHECK(xcrypto_sign(context, 1, TEXT(cfe), TEXT("CFE"), 0, &text, &length) == XCRYPTO_ERROR_EXPIRED);
  CHECK(text == NULL && messages->count > before && contains(messages->last, strlen(messages->last), "caduc"));
  CHECK(contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "caduc\xC3\xB3"));
  CHECK(xcrypto_call(context, TEXT("ruc"), TEXT("<x/>"), &text, &length) == XCRYPTO_ERROR_EXPIRED);
  int expired = 0;
  CHECK(xcrypto_context_expired(context, &expired) == XCRYPTO_OK && expired == 1);
  CHECK(xcrypto_sign(XCRYPTO_PROCESS_CONTEXT, 1, TEXT(cfe), TEXT("CFE"), 0, &text, &length) ==
        XCRYPTO_ERROR_EXPIRED);
  CHECK(contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "closed"));
  CHECK(xcrypto_context_expired(XCRYPTO_PROCESS_CONTEXT, &expired) == XCRYPTO_ERROR_NO_CONTEXT);
  xctest_shift_clock(0);
  xcrypto_context_free(context);
}

/* --- A bridge written in C ----------------------------------------------------------- */

/* What the bridge saw and what it answers. */
struct Peer {
  int posts;
  char url[256];
  char soap_action[256];
  char* envelope;          /* the last envelope (malloc'd) */
  size_t envelope_len;
  int status;              /* what its post gives */
  const char* message;     /* given to xcrypto_answer_fail, when not null */
  const char* body;        /* the answer */
  xcrypto_answer* answer;  /* the last post's answer handle */
};

static void copyText(char* to, size_t size, const char* from, size_t length) {
  size_t n = length < size - 1 ? length : size - 1;
  memcpy(to, from, n);
  to[n] = '\0';
}

static int peerPost(void* user, const char* url, size_t url_len, const char* soap_action, size_t soap_action_len,
                    const char* tax_number, size_t tax_number_len, const char* envelope, size_t envelope_len,
                    xcrypto_answer* answer) {
  struct Peer* peer = user;
  (void)tax_number;
  (void)tax_number_len;
  ++peer->posts;
  copyText(peer->url, sizeof peer->url, url, url_len);
  copyText(peer->soap_action, sizeof peer->soap_action, soap_action, soap_action_len);
  free(peer->envelope);
  peer->envelope = malloc(envelope_len + 1);
  if (peer->envelope != NULL) memcpy(peer->envelope, envelope, envelope_len);
  peer->envelope_len = envelope_len;
  peer->answer = answer;
  if (peer->message != NULL && xcrypto_answer_fail(answer, 0, TEXT(peer->message)) != XCRYPTO_OK) return -100;
  if (peer->body != NULL &&
      xcrypto_answer_set(answer, 200, TEXT("text/xml; charset=utf-8"), TEXT(peer->body)) != XCRYPTO_OK)
    return -100;
  return peer->status;
}

static const char kAck[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<WS_eFactura.EFACRECEPCIONSOBREResponse xmlns=\"http://dgi.gub.uy\"><Dataout><xmlData>"
    "&lt;ACKSobre version=\"1.0\">&lt;Detalle>&lt;Estado>AS&lt;/Estado>&lt;/Detalle>"
    "&lt;/ACKSobre></xmlData></Dataout></WS_eFactura.EFACRECEPCIONSOBREResponse>"
    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

static const char kFault[] =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>Firma inv\xC3\xA1lida</faultstring>"
    "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";

static const char kRegistry[] =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<Rucemisoresmail><MAIL>factura@empresa.com.uy</MAIL></Rucemisoresmail></SOAP-ENV:Body></SOAP-ENV:Envelope>";

static const char kNoMail[] =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<Rucemisoresmail><NOMBRE>x</NOMBRE></Rucemisoresmail></SOAP-ENV:Body></SOAP-ENV:Envelope>";

static void testBridge(void) {
  const char* pem = xctest_company_pem();
  const char* password = xctest_company_password();
  xcrypto_context* context = NULL;
  CHECK(xcrypto_open(TEXT(pem), TEXT(password), XCRYPTO_EDITION_XCRYPTO, &context) == XCRYPTO_OK);
  struct Peer peer;
  memset(&peer, 0, sizeof peer);
  peer.body = kAck;
  xcrypto_bridge bridge = {XCRYPTO_BRIDGE_VERSION, peerPost, &peer};
  CHECK(xcrypto_register_bridge(NULL, 0, &bridge) == XCRYPTO_OK);

  /* The envelope of signed CFEs goes through the C bridge to DGI's reception
   * endpoint; its acknowledgement comes back as the answer element. */
  const char* cfe = xctest_sample_cfe(6);
  char* signed_ = NULL;
  size_t signed_len = 0;
  CHECK(xcrypto_sign(context, 1, TEXT(cfe), TEXT("CFE"), 0, &signed_, &signed_len) == XCRYPTO_OK);
  char* text = NULL;
  size_t length = 0;
  CHECK(xcrypto_call(context, TEXT("sobre"), signed_, signed_len, &text, &length) == XCRYPTO_OK);
  CHECK(text != NULL && strcmp(text, "<xmlData><ACKSobre version=\"1.0\"><Detalle><Estado>AS</Estado></Detalle>"
                                     "</ACKSobre></xmlData>") == 0);
  xcrypto_free(text);
  CHECK(peer.posts == 1 && contains(peer.url, strlen(peer.url), "ws_efactura"));
  CHECK(contains(peer.soap_action, strlen(peer.soap_action), "EFACRECEPCIONSOBRE"));
  CHECK(peer.envelope != NULL && contains(peer.envelope, peer.envelope_len, "<o:Security"));
  CHECK(contains(peer.envelope, peer.envelope_len, "<dgi:xmlData>&lt;CFE"));
  xcrypto_free(signed_);

  /* The answer handle names nothing once its post has returned. */
  CHECK(xcrypto_answer_set(peer.answer, 200, NULL, 0, TEXT("late")) == XCRYPTO_ERROR_INVALID_OBJECT);
  CHECK(xcrypto_answer_fail(peer.answer, 1, TEXT("late")) == XCRYPTO_ERROR_INVALID_OBJECT);
  struct {
    int word;
  } foreign = {0};
  CHECK(xcrypto_answer_set((xcrypto_answer*)&foreign, 200, NULL, 0, NULL, 0) == XCRYPTO_ERROR_INVALID_OBJECT);
  CHECK(xcrypto_answer_set((xcrypto_answer*)context, 200, NULL, 0, NULL, 0) == XCRYPTO_ERROR_INVALID_OBJECT);

  /* The queries through it: a value, and an answer without the one asked for. */
  peer.body = kRegistry;
  CHECK(xcrypto_rut_mail(context, TEXT("214563210012"), &text, &length) == XCRYPTO_OK);
  CHECK(text != NULL && strcmp(text, "factura@empresa.com.uy") == 0);
  xcrypto_free(text);
  peer.body = kNoMail;
  text = (char*)1;
  CHECK(xcrypto_rut_mail(context, TEXT("214563210012"), &text, &length) == XCRYPTO_ERROR_ANSWER);
  CHECK(text == NULL && contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "MAIL"));
  int year = 0, month = 0, day = 0;
  CHECK(xcrypto_rut_fecha(context, TEXT("214563210012"), &year, &month, &day) == XCRYPTO_ERROR_ANSWER);
  CHECK(year == 0 && month == 0 && day == 0);

  /* A SOAP fault: the answer holds no result; the message is its faultstring. */
  peer.body = kFault;
  CHECK(xcrypto_call(context, TEXT("statcfe"), TEXT("<x></x>"), &text, &length) == XCRYPTO_ERROR_ANSWER);
  CHECK(contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "Firma inv\xC3\xA1lida"));

  /* A transport failure of the C bridge, with its message or without one. */
  peer.body = NULL;
  peer.status = XCRYPTO_ERROR_BRIDGE;
  peer.message = "no route to DGI";
  CHECK(xcrypto_call(context, TEXT("sobre"), TEXT("<x/>"), &text, &length) == XCRYPTO_ERROR_BRIDGE);
  CHECK(contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "no route to DGI"));
  peer.message = NULL;
  peer.status = -77;
  CHECK(xcrypto_stat_rep(context, TEXT("2026-12-01"), TEXT("1"), &text, &length) == XCRYPTO_ERROR_BRIDGE);
  CHECK(contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "-77"));

  /* Unregistered: nothing is sent, and the message line's words say why. */
  int was = 0;
  CHECK(xcrypto_unregister_bridge(TEXT(XCRYPTO_BRIDGE_PROGID_XCRYPTO), &was) == XCRYPTO_OK && was == 1);
  CHECK(xcrypto_unregister_bridge(TEXT(XCRYPTO_BRIDGE_PROGID_XCRYPTO), &was) == XCRYPTO_OK && was == 0);
  int posts = peer.posts;
  CHECK(xcrypto_call(context, TEXT("ruc"), TEXT("<x></x>"), &text, &length) == XCRYPTO_ERROR_FAILED);
  CHECK(peer.posts == posts && contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "WebServices"));
  int present = -1;
  CHECK(xcrypto_hay_ws(&present) == XCRYPTO_OK && present == 0);

  /* Refused registrations. */
  xcrypto_bridge wrong = bridge;
  wrong.version = 99;
  CHECK(xcrypto_register_bridge(NULL, 0, &wrong) == XCRYPTO_ERROR_ARGUMENT);
  wrong = bridge;
  wrong.post = NULL;
  CHECK(xcrypto_register_bridge(NULL, 0, &wrong) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(xcrypto_register_bridge(NULL, 0, NULL) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(xcrypto_register_bridge("", 0, &bridge) == XCRYPTO_ERROR_ARGUMENT);

  CHECK(xcrypto_reset_bridges() == XCRYPTO_OK);
  CHECK(xcrypto_hay_ws(&present) == XCRYPTO_OK && present == 1);
  free(peer.envelope);
  xcrypto_context_free(context);
}

/* signedTicket gives the e-Ticket of that number signed with the context
 * (malloc'd, UTF-8), its length in `*length` and its signing day in `day`. */
static char* signedTicket(xcrypto_context* context, int number, size_t* length, char day[11]) {
  const char* ticket = xctest_e_ticket(number, day);
  char* out = NULL;
  *length = 0;
  CHECK(xcrypto_sign(context, 1, TEXT(ticket), TEXT("CFE"), 0, &out, length) == XCRYPTO_OK && out != NULL);
  return out;
}

/* replaced gives a malloc'd copy of `text` with the first `from` made `to` (as long). */
static char* replaced(const char* text, size_t length, const char* from, const char* to) {
  char* copy = malloc(length + 1);
  memcpy(copy, text, length + 1);
  for (size_t i = 0; i + strlen(from) <= length; ++i) {
    if (memcmp(copy + i, from, strlen(from)) == 0) {
      memcpy(copy + i, to, strlen(to));
      break;
    }
  }
  return copy;
}

/* DGI's formats: validation, the verdicts on CFEs, the envelope, the daily
 * report and DGI's answers, each a result for a document that fails and an
 * error status for a call that cannot come to one. */
static void testFormats(void) {
  const char* schemas = xctest_dgi_schemas();
  if (schemas == NULL) {
    puts("capi_test: DGI's schema package is missing beside the checkout (../shared/dgi): the formats are not tested");
    return;
  }
  xcrypto_context* context = NULL;
  CHECK(xcrypto_open(TEXT(xctest_company_pem()), TEXT(xctest_company_password()), XCRYPTO_EDITION_XCRYPTO,
                     &context) == XCRYPTO_OK);
  char day[11];
  size_t one_len = 0, two_len = 0;
  char* one = signedTicket(context, 1, &one_len, day);
  char* two = signedTicket(context, 2, &two_len, day);
  char* out = (char*)1;
  size_t out_len = 0;

  /* Validation: a verdict for any document, an error for no schema. */
  CHECK(xcrypto_validate(one, one_len, TEXT(schemas), &out, &out_len) == XCRYPTO_OK);
  CHECK(out != NULL && contains(out, out_len, "\"valid\":true") && contains(out, out_len, "\"schema\":\"CFEDGI.xsd\"") &&
        contains(out, out_len, "\"error_count\":0"));
  xcrypto_free(out);
  CHECK(xcrypto_validate(TEXT("<CFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><eTck/></CFE>"), TEXT(schemas),
                         &out, &out_len) == XCRYPTO_OK);
  CHECK(out != NULL && contains(out, out_len, "\"valid\":false") && contains(out, out_len, "\"path\":\"/CFE/eTck\"") &&
        contains(out, out_len, "\"error_count\":2"));
  xcrypto_free(out);
  out = (char*)1;
  CHECK(xcrypto_validate(one, one_len, TEXT("no-such-folder"), &out, &out_len) == XCRYPTO_ERROR_FAILED && out == NULL);
  CHECK(strlen(xcrypto_last_error()) > 0);
  CHECK(xcrypto_validate(one, one_len, NUL_TEXT, &out, &out_len) == XCRYPTO_ERROR_ARGUMENT && out == NULL);

  /* DGI's content rules: a right CFE, one whose MntTotal is not its parts' sum, a text of no CFE. */
  CHECK(xcrypto_check_rules(one, one_len, 0, &out, &out_len) == XCRYPTO_OK);
  CHECK(out != NULL && contains(out, out_len, "\"ok\":true") && contains(out, out_len, "\"cfes\":1") &&
        contains(out, out_len, "\"errors\":0"));
  xcrypto_free(out);
  CHECK(xcrypto_check_rules(TEXT("<CFE version=\"1.0\"><eTck><Encabezado><IdDoc><TipoCFE>101</TipoCFE><Serie>A</Serie>"
                                 "<Nro>7</Nro><FchEmis>2012-05-11</FchEmis></IdDoc><Emisor><RUCEmisor>219999830019"
                                 "</RUCEmisor></Emisor><Totales><TpoMoneda>UYU</TpoMoneda><MntNoGrv>10.00</MntNoGrv>"
                                 "<MntTotal>12.00</MntTotal><CantLinDet>1</CantLinDet><MntPagar>12.00</MntPagar>"
                                 "</Totales></Encabezado><Detalle><Item><NroLinDet>1</NroLinDet><IndFact>1</IndFact>"
                                 "<NomItem>x</NomItem><Cantidad>1</Cantidad><PrecioUnitario>10.00</PrecioUnitario>"
                                 "<MontoItem>10.00</MontoItem></Item></Detalle></eTck></CFE>"),
                            -1, &out, &out_len) == XCRYPTO_OK);
  CHECK(out != NULL && contains(out, out_len, "\"ok\":false") && contains(out, out_len, "\"errors\":1") &&
        contains(out, out_len, "\"field\":\"A-C124\"") && contains(out, out_len, "\"code\":\"E05\"") &&
        contains(out, out_len, "\"text\":\"101 A 7: A-C124 MntTotal 12.00, DGI's formula gives 10.00: E05\""));
  xcrypto_free(out);
  out = (char*)1;
  CHECK(xcrypto_check_rules(TEXT("<Otro/>"), 0, &out, &out_len) == XCRYPTO_ERROR_NOT_FOUND && out == NULL);
  CHECK(strlen(xcrypto_last_error()) > 0);

  /* Verdicts: a CFE that holds, one altered after signing, no CFE at all. */
  CHECK(xcrypto_verify(one, one_len, TEXT(xctest_ca_pem()), &out, &out_len) == XCRYPTO_OK);
  CHECK(out != NULL && contains(out, out_len, "{\"ok\":true,\"cfes\":[{\"tipo\":\"101\",\"serie\":\"A\",\"nro\":\"1\"") &&
        contains(out, out_len, "\"signer_ruc\":\"214563210012\"") && contains(out, out_len, "\"fault\":\"none\""));
  xcrypto_free(out);
  char* altered = replaced(one, one_len, "<Nro>1</Nro>", "<Nro>9</Nro>");
  CHECK(xcrypto_verify(altered, one_len, NULL, 0, &out, &out_len) == XCRYPTO_OK);
  CHECK(out != NULL && contains(out, out_len, "\"ok\":false") && contains(out, out_len, "\"fault\":\"signature\""));
  xcrypto_free(out);
  free(altered);
  out = (char*)1;
  CHECK(xcrypto_verify(TEXT("<EnvioCFE/>"), NULL, 0, &out, &out_len) == XCRYPTO_ERROR_NOT_FOUND && out == NULL);
  CHECK(xcrypto_verify(one, one_len, TEXT("no-such-ca.pem"), &out, &out_len) == XCRYPTO_ERROR_NOT_FOUND);
  CHECK(contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "no-such-ca.pem"));

  /* The envelope: its number given, then the counter's next; refusals. */
  remove("_dgiidemisor.txt");
  const char* documents[] = {one, two};
  const size_t lengths[] = {one_len, two_len};
  unsigned long long number = 0;
  CHECK(xcrypto_envelope(context, documents, lengths, 2, 41, TEXT(schemas), &number, &out, &out_len) == XCRYPTO_OK);
  CHECK(number == 41 && out != NULL && contains(out, out_len, "<Idemisor>41</Idemisor>") &&
        contains(out, out_len, "<CantCFE>2</CantCFE>"));
  char* verdict = NULL;
  size_t verdict_len = 0;
  CHECK(xcrypto_validate(out, out_len, TEXT(schemas), &verdict, &verdict_len) == XCRYPTO_OK);
  CHECK(verdict != NULL && contains(verdict, verdict_len, "\"valid\":true") &&
        contains(verdict, verdict_len, "\"schema\":\"EnvioCFE.xsd\""));
  xcrypto_free(verdict);
  CHECK(xcrypto_verify(out, out_len, TEXT(xctest_ca_pem()), &verdict, &verdict_len) == XCRYPTO_OK);
  CHECK(verdict != NULL && contains(verdict, verdict_len, "{\"ok\":true") &&
        contains(verdict, verdict_len, "\"nro\":\"2\""));
  xcrypto_free(verdict);
  xcrypto_free(out);
  CHECK(xcrypto_envelope(context, documents, lengths, 1, -1, NULL, 0, &number, &out, &out_len) == XCRYPTO_OK);
  CHECK(number == 42 && out != NULL && contains(out, out_len, "<Idemisor>42</Idemisor>"));
  xcrypto_free(out);
  const char* twice[] = {one, one};
  const size_t twice_lengths[] = {one_len, one_len};
  out = (char*)1;
  number = 7;
  CHECK(xcrypto_envelope(context, twice, twice_lengths, 2, -1, NULL, 0, &number, &out, &out_len) ==
        XCRYPTO_ERROR_FAILED);
  CHECK(out == NULL && number == 0 && strlen(xcrypto_last_error()) > 0);
  CHECK(xcrypto_envelope(context, documents, lengths, 0, -1, NULL, 0, &number, &out, &out_len) ==
        XCRYPTO_ERROR_ARGUMENT);
  CHECK(xcrypto_envelope(context, documents, lengths, 2, 10000000000LL, NULL, 0, &number, &out, &out_len) ==
        XCRYPTO_ERROR_ARGUMENT);
  CHECK(xcrypto_envelope(NULL, documents, lengths, 2, -1, NULL, 0, &number, &out, &out_len) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(xcrypto_envelope(XCRYPTO_PROCESS_CONTEXT, documents, lengths, 2, -1, NULL, 0, &number, &out, &out_len) ==
        XCRYPTO_ERROR_NO_CONTEXT);
  CHECK(out == NULL);
  /* Nothing was numbered by the calls that failed. */
  CHECK(xcrypto_envelope(context, documents, lengths, 1, -1, NULL, 0, &number, &out, &out_len) == XCRYPTO_OK);
  CHECK(number == 43);
  xcrypto_free(out);

  /* The daily report of the CFEs' day, valid against DGI's schema. */
  size_t left_out = 9;
  CHECK(xcrypto_report(context, documents, lengths, 2, TEXT(day), 1, TEXT("6.1234"), 0, TEXT(schemas), &left_out,
                       &out, &out_len) == XCRYPTO_OK);
  CHECK(out != NULL && left_out == 0 && contains(out, out_len, day) && contains(out, out_len, "<Rsmn_Tck>") &&
        contains(out, out_len, "<CantDocsEmi>2</CantDocsEmi>"));
  CHECK(xcrypto_validate(out, out_len, TEXT(schemas), &verdict, &verdict_len) == XCRYPTO_OK);
  CHECK(verdict != NULL && contains(verdict, verdict_len, "\"valid\":true") &&
        contains(verdict, verdict_len, "\"schema\":\"ReporteDiarioCFE.xsd\""));
  xcrypto_free(verdict);
  xcrypto_free(out);
  out = (char*)1;
  CHECK(xcrypto_report(context, documents, lengths, 2, TEXT(day), 1, NULL, 0, 0, NULL, 0, &left_out, &out,
                       &out_len) == XCRYPTO_ERROR_FAILED);
  CHECK(out == NULL && strlen(xcrypto_last_error()) > 0);
  CHECK(xcrypto_report(context, documents, lengths, 2, TEXT("22/12/2026"), 1, NULL, 0, 0, NULL, 0, &left_out, &out,
                       &out_len) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(xcrypto_report(context, documents, lengths, 2, TEXT(day), 100, NULL, 0, 0, NULL, 0, &left_out, &out,
                       &out_len) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(xcrypto_report(context, documents, lengths, 2, TEXT(day), 1, TEXT("-1"), 0, NULL, 0, &left_out, &out,
                       &out_len) == XCRYPTO_ERROR_ARGUMENT);

  /* DGI's answer: its signature held with DGI's certificate, failed with another. */
  const char* ack = xctest_ack_sobre();
  CHECK(xcrypto_read_answer(TEXT(ack), TEXT(xctest_dgi_pem()), &out, &out_len) == XCRYPTO_OK);
  CHECK(out != NULL && contains(out, out_len, "{\"kind\":\"ack_sobre\",\"accepted\":true") &&
        contains(out, out_len, "\"state\":\"held\"") && contains(out, out_len, "\"estado\":\"AS\"") &&
        contains(out, out_len, "\"token\":\"c2VjcmV0by1kZS1wcnVlYmE=\"") &&
        contains(out, out_len, "\"id_receptor\":\"1234\""));
  xcrypto_free(out);
  CHECK(xcrypto_read_answer(TEXT(ack), TEXT(xctest_company_pem()), &out, &out_len) == XCRYPTO_OK);
  CHECK(out != NULL && contains(out, out_len, "\"accepted\":false") && contains(out, out_len, "\"state\":\"failed\"") &&
        contains(out, out_len, "\"trusted\":false") && contains(out, out_len, "NOT DGI'S ANSWER"));
  xcrypto_free(out);
  out = (char*)1;
  CHECK(xcrypto_read_answer(TEXT("<xmlData/>"), NULL, 0, &out, &out_len) == XCRYPTO_ERROR_NOT_FOUND && out == NULL);

  xcrypto_free(one);
  xcrypto_free(two);
  xcrypto_context_free(context);
}

/* E-mail between companies: a Maildir's message read as JSON and marked
 * read once; what cannot leave refused before any connection. */
static void testMail(void) {
  char root[] = "/tmp/xcapi-mail-XXXXXX";
  char path[256], cur[256], seen[320];
  CHECK(mkdtemp(root) != NULL);
  snprintf(path, sizeof path, "%s/new", root);
  CHECK(mkdir(path, 0700) == 0);
  snprintf(cur, sizeof cur, "%s/cur", root);
  CHECK(mkdir(cur, 0700) == 0);
  snprintf(path, sizeof path, "%s/new/1.1_1.host", root);
  FILE* f = fopen(path, "wb");
  CHECK(f != NULL);
  if (f != NULL) {
    fputs("From: a@b.uy\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n"
          "Content-Type: application/xml\r\nContent-Disposition: attachment; filename=Sob_1.xml\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\nPGEvPg==\r\n--x--\r\n", f);
    fclose(f);
  }
  char* out = NULL;
  size_t out_len = 0;
  CHECK(xcrypto_mail_read(TEXT(root), &out, &out_len) == XCRYPTO_OK);
  CHECK(out != NULL && contains(out, out_len, "\"name\":\"Sob_1.xml\"") &&
        contains(out, out_len, "\"content_base64\":\"PGEvPg==\"") && contains(out, out_len, "\"error\":\"\""));
  xcrypto_free(out);
  CHECK(xcrypto_mail_mark_read(TEXT(path)) == XCRYPTO_OK);
  CHECK(xcrypto_mail_mark_read(TEXT(path)) == XCRYPTO_ERROR_FAILED);
  CHECK(xcrypto_mail_read(TEXT(root), &out, &out_len) == XCRYPTO_OK && out != NULL && strcmp(out, "[]") == 0);
  xcrypto_free(out);
  snprintf(seen, sizeof seen, "%s/1.1_1.host:2,S", cur);
  CHECK(remove(seen) == 0);
  CHECK(rmdir(cur) == 0);
  snprintf(path, sizeof path, "%s/new", root);
  CHECK(rmdir(path) == 0);
  CHECK(rmdir(root) == 0);
  out = (char*)1;
  CHECK(xcrypto_mail_read(TEXT(root), &out, &out_len) == XCRYPTO_ERROR_FAILED && out == NULL);

  const char* to[] = {"a@b.uy\r\nRCPT TO:<c@d.uy>"};
  const size_t to_lens[] = {strlen(to[0])};
  long code = -1;
  CHECK(xcrypto_mail_send(to, to_lens, 0, NULL, 0, TEXT("Sob_1.xml"), TEXT("<a/>"), &code) == XCRYPTO_ERROR_ARGUMENT &&
        code == 0);
  CHECK(xcrypto_mail_send(to, to_lens, 1, NULL, 0, TEXT("Sob_1.xml"), TEXT("<a/>"), &code) == XCRYPTO_ERROR_FAILED &&
        code == 0);
}

/* xcrypto_compose: an invoice in JSON to its CFE; one refused names its
 * errors. The issue date is today's, in Montevideo. */
static void testCompose(void) {
  char day[16];
  char invoice[1024];
  char* out = NULL;
  size_t out_len = 0;
  time_t now = time(NULL) - 3 * 3600;
  struct tm fields;
  CHECK(gmtime_r(&now, &fields) != NULL && strftime(day, sizeof day, "%Y-%m-%d", &fields) == 10);
  snprintf(invoice, sizeof invoice,
           "{\"Encabezado\":{\"IdDoc\":{\"TipoCFE\":101,\"Serie\":\"A\",\"Nro\":1,\"FchEmis\":\"%s\",\"FmaPago\":1},"
           "\"Emisor\":{\"RUCEmisor\":\"214563210012\",\"RznSoc\":\"Empresa\",\"CdgDGISucur\":1,\"DomFiscal\":\"Calle 1\","
           "\"Ciudad\":\"Montevideo\",\"Departamento\":\"Montevideo\"},\"Totales\":{\"TpoMoneda\":\"UYU\"}},"
           "\"Detalle\":{\"Item\":{\"IndFact\":3,\"NomItem\":\"Pan\",\"Cantidad\":2,\"UniMed\":\"N/A\",\"PrecioUnitario\":50}},"
           "\"CAEData\":{\"CAE_ID\":\"90120000194\",\"DNro\":1,\"HNro\":99,\"FecVenc\":\"2099-12-31\"}}",
           day);
  CHECK(xcrypto_compose(TEXT(invoice), &out, &out_len) == XCRYPTO_OK);
  CHECK(out != NULL && strncmp(out, "<CFE version=\"1.0\"><eTck><TmstFirma>", 36) == 0);
  CHECK(out != NULL && strstr(out, "<MntTotal>122.00</MntTotal>") != NULL && strlen(out) == out_len);
  xcrypto_free(out);
  out = (char*)1;
  CHECK(xcrypto_compose(TEXT("{\"Encabezado\":{\"IdDoc\":{\"TipoCFE\":999}}}"), &out, &out_len) == XCRYPTO_ERROR_FAILED &&
        out == NULL);
  CHECK(strcmp(xcrypto_last_error(), "A-C2 TipoCFE: \"999\" is not a CFE type of DGI's schema") == 0);
  CHECK(xcrypto_compose(TEXT("{"), NULL, NULL) == XCRYPTO_ERROR_ARGUMENT);
}

int main(void) {
  struct Messages messages = {0, ""};
  CHECK(xcrypto_set_message_box_sink(onMessage, &messages) == XCRYPTO_OK);
  CHECK(xcrypto_set_message_line_sink(onMessage, &messages) == XCRYPTO_OK);
  testLibrary();
  testOwnedContext(&messages);
  testProcessContext();
  testRefusals();
  testAdendaPathWithNul();
  testDocuments();
  testStatusTexts();
  testHandles();
  testExpired(&messages);
  testBridge();
  testFormats();
  testMail();
  testCompose();
  CHECK(xcrypto_set_message_box_sink(NULL, NULL) == XCRYPTO_OK);
  CHECK(xcrypto_set_message_line_sink(NULL, NULL) == XCRYPTO_OK);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  puts("capi_test: every check passed");
  return 0;
}
