/* The C API as a C program uses it: an owned and the process-wide context,
 * signing checked by xmlsec1, a SOAP envelope, the message sink with its user
 * pointer, the QR image and the failure results and error statuses. */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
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
  CHECK(xcrypto_select_edition(7) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(strlen(xcrypto_last_error()) > 0);
  CHECK(xcrypto_select_edition(XCRYPTO_EDITION_XCRYPTO) == XCRYPTO_OK);
  CHECK(strcmp(xcrypto_last_error(), "") == 0);
  int edition = -5;
  CHECK(xcrypto_edition(&edition) == XCRYPTO_OK && edition == XCRYPTO_EDITION_XCRYPTO);
  CHECK(xcrypto_decpki() == XCRYPTO_OK);
  CHECK(xcrypto_set_setting(TEXT("noSuchSetting"), TEXT("x")) == XCRYPTO_ERROR_ARGUMENT);
}

static void testOwnedContext(struct Messages* messages) {
  const char* pem = xctest_company_pem();
  const char* password = xctest_company_password();

  /* A wrong password: no context, and the message box said why. */
  xcrypto_context* context = (xcrypto_context*)1;
  int before = messages->count;
  CHECK(xcrypto_open(TEXT(pem), TEXT("wrong"), XCRYPTO_EDITION_XCRYPTO, &context) == XCRYPTO_OK);
  CHECK(context == NULL);
  CHECK(messages->count > before);
  CHECK(xcrypto_open(TEXT(pem), TEXT(password), 3, &context) == XCRYPTO_ERROR_ARGUMENT && context == NULL);

  CHECK(xcrypto_open(TEXT(pem), TEXT(password), XCRYPTO_EDITION_XCRYPTO, &context) == XCRYPTO_OK);
  CHECK(context != NULL);
  if (context == NULL) return;

  char* text = NULL;
  size_t length = 0;
  CHECK(xcrypto_context_field(context, XCRYPTO_FIELD_RUC, &text, &length) == XCRYPTO_OK);
  CHECK(length == 15 && strcmp(text, "RUC214563210018") == 0);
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

  /* A document without the element: the empty text, and why. */
  CHECK(xcrypto_sign(context, 1, TEXT("<EnvioCFE/>"), TEXT("CFE"), 0, &text, &length) == XCRYPTO_OK);
  CHECK(length == 0 && text != NULL && text[0] == '\0');
  xcrypto_free(text);
  CHECK(xcrypto_last_signing_error(&text, &length) == XCRYPTO_OK && length > 0);
  xcrypto_free(text);

  /* A null text with a length is the caller's error; no result is given. */
  text = (char*)1;
  CHECK(xcrypto_sign(context, 1, NULL, 5, TEXT("CFE"), 0, &text, &length) == XCRYPTO_ERROR_ARGUMENT);
  CHECK(text == NULL && strlen(xcrypto_last_error()) > 0);
  CHECK(xcrypto_sign(context, 1, TEXT(document), TEXT("CFE"), 0, NULL, NULL) == XCRYPTO_ERROR_ARGUMENT);
  free(document);

  /* The SOAP envelope of a status request; an unknown action gives none. */
  static const char estado[] = "<DGICFE:Id xmlns:DGICFE=\"http://cfe.dgi.gub.uy\">1234</DGICFE:Id>";
  CHECK(xcrypto_sign_soap(context, TEXT(estado), TEXT("estado"), &text, &length) == XCRYPTO_OK);
  CHECK(contains(text, length, "<o:Security") && contains(text, length, "1234&lt;/DGICFE:Id&gt;"));
  xcrypto_free(text);
  CHECK(xcrypto_sign_soap(context, TEXT(estado), TEXT("nada"), &text, &length) == XCRYPTO_OK && length == 0);
  xcrypto_free(text);

  /* A query to a port where nothing listens: the bridge's transport
   * failure, with its message. */
  char url[64];
  snprintf(url, sizeof url, "http://127.0.0.1:%d/ws_consultas", freePort());
  CHECK(xcrypto_set_setting(TEXT("consultationUrl"), TEXT(url)) == XCRYPTO_OK);
  text = (char*)1;
  CHECK(xcrypto_rut_mail(context, TEXT("214563210018"), &text, &length) == XCRYPTO_ERROR_BRIDGE);
  CHECK(text == NULL && contains(xcrypto_last_error(), strlen(xcrypto_last_error()), "127.0.0.1"));
  int year = -1, month = -1, day = -1;
  CHECK(xcrypto_rut_fecha(context, TEXT("x"), &year, &month, &day) == XCRYPTO_OK);
  CHECK(year == 0 && month == 0 && day == 0);

  xcrypto_context_free(context);
}

static void testProcessContext(void) {
  char* text = NULL;
  size_t length = 0;
  CHECK(xcrypto_create(TEXT(xctest_company_pem()), TEXT(xctest_company_password()), &text, &length) == XCRYPTO_OK);
  CHECK(length > 100);
  xcrypto_free(text);
  CHECK(xcrypto_context_field(NULL, XCRYPTO_FIELD_RUC, &text, &length) == XCRYPTO_OK && length == 15);
  xcrypto_free(text);
  const char* cfe = xctest_sample_cfe(3);
  CHECK(xcrypto_sign(NULL, 1, TEXT(cfe), TEXT("CFE"), 0, &text, &length) == XCRYPTO_OK);
  CHECK(xctest_verified_cfes(text, length) == 1);
  xcrypto_free(text);

  CHECK(xcrypto_close() == XCRYPTO_OK);
  CHECK(xcrypto_sign(NULL, 1, TEXT(cfe), TEXT("CFE"), 0, &text, &length) == XCRYPTO_OK && length == 0);
  xcrypto_free(text);
  CHECK(xcrypto_sign_soap(NULL, TEXT("<x/>"), TEXT("ruc"), &text, &length) == XCRYPTO_OK && length == 0);
  xcrypto_free(text);
  int expired = 0;
  CHECK(xcrypto_context_expired(NULL, &expired) == XCRYPTO_OK && expired == 1);
  CHECK(xcrypto_bye() == XCRYPTO_OK);
}

static void testDocuments(void) {
  int written = -1;
  CHECK(xcrypto_qr_bitmap(TEXT("https://www.efactura.dgi.gub.uy/consultaQR/cfe?214563210018,101,A,1"),
                          TEXT("qr.bmp"), &written) == XCRYPTO_OK);
  CHECK(written == 1);
  FILE* image = fopen("qr.bmp", "rb");
  char magic[2] = {0, 0};
  CHECK(image != NULL && fread(magic, 1, 2, image) == 2 && magic[0] == 'B' && magic[1] == 'M');
  if (image != NULL) fclose(image);
  remove("qr.bmp");
  CHECK(xcrypto_qr_bitmap(NULL, 0, TEXT("qr.bmp"), &written) == XCRYPTO_OK && written == 0);

  char* text = NULL;
  size_t length = 0;
  CHECK(xcrypto_adenda_path(TEXT("/cfe/E101A1.xml"), &text, &length) == XCRYPTO_OK);
  CHECK(strcmp(text, "/cfe/E101A1AD.xml") == 0);
  xcrypto_free(text);
  CHECK(xcrypto_adenda(TEXT("missing.xml"), NULL, 0, NULL, 0, &written) == XCRYPTO_OK && written == 0);
  /* Bytes after a NUL byte count: the text is its length. */
  static const char withNul[] = "<DigestValue>a\0b</DigestValue>";
  CHECK(xcrypto_get_digest(withNul, sizeof withNul - 1, &text, &length) == XCRYPTO_OK);
  CHECK(length == 3 && memcmp(text, "a\0b", 3) == 0);
  xcrypto_free(text);
}

int main(void) {
  struct Messages messages = {0, ""};
  CHECK(xcrypto_set_message_box_sink(onMessage, &messages) == XCRYPTO_OK);
  CHECK(xcrypto_set_message_line_sink(onMessage, &messages) == XCRYPTO_OK);
  testLibrary();
  testOwnedContext(&messages);
  testProcessContext();
  testDocuments();
  CHECK(xcrypto_set_message_box_sink(NULL, NULL) == XCRYPTO_OK);
  CHECK(xcrypto_set_message_line_sink(NULL, NULL) == XCRYPTO_OK);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  puts("capi_test: every check passed");
  return 0;
}
