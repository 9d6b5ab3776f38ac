/* The outbox's C API as a C program uses it, over the shared libraries
 * alone, against xcrypto-dgi (tests/capi/outbox_runner.cpp starts it and
 * names the material): signed CFEs added, the same again a no-op, another
 * RUC's refused with its reason; runs with a progress function that stops
 * them (until idle, and without end: while there is work and while idle),
 * then a run until idle that finishes the rest; the status with every CFE
 * accepted; the day's report received (AR); the issuer table; and the error
 * statuses: a bad store address, a null, foreign or closed handle, a wrong
 * password, a bad date or RUC, a bad run mode. */
#define _POSIX_C_SOURCE 200809L

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <xcrypto/xcrypto_outbox.h>

static int failures = 0;

#define CHECK(condition)                                                                \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
      ++failures;                                                                       \
    }                                                                                   \
  } while (0)

#define TEXT(s) (s), strlen(s)

/* The status of a call, with its message shown when it is not the one expected. */
#define EXPECT_STATUS(expected, call)                                                   \
  do {                                                                                  \
    int got_ = (call);                                                                  \
    if (got_ != (expected)) {                                                           \
      fprintf(stderr, "%s:%d: %s gave %d (%s: %s), not %d\n", __FILE__, __LINE__, #call, got_, \
              xcrypto_strerror(got_), xcrypto_outbox_last_error(), (expected));         \
      ++failures;                                                                       \
    }                                                                                   \
  } while (0)

static const char* variable(const char* name) {
  const char* value = getenv(name);
  if (value == NULL) {
    fprintf(stderr, "%s is not set: run this test through outbox_runner\n", name);
    exit(2);
  }
  return value;
}

static int holds(const char* text, const char* part) { return text != NULL && strstr(text, part) != NULL; }

/* What a run's progress function saw: its calls, whether two ever ran at
 * once, whether a text lacked a count or its NUL, and the last text. It asks
 * to stop at call `stop_at` (0: never). */
struct Seen {
  int stop_at;
  atomic_int calls;
  atomic_int inside;
  atomic_int overlapped;
  int malformed;
  char last[512];
};

static int onProgress(void* user, const char* json, size_t json_len) {
  static const char* const keys[] = {"{\"envelopes_built\":", ",\"posts\":", ",\"questions\":", ",\"cfes_final\":",
                                     ",\"put_off\":", ",\"queued\":", ",\"open\":"};
  struct Seen* seen = (struct Seen*)user;
  size_t k;
  int call;
  if (atomic_fetch_add(&seen->inside, 1) != 0) atomic_store(&seen->overlapped, 1);
  call = atomic_fetch_add(&seen->calls, 1) + 1;
  if (json == NULL || strlen(json) != json_len || json_len == 0 || json[json_len - 1] != '}') {
    seen->malformed = 1;
  } else {
    for (k = 0; k < sizeof keys / sizeof keys[0]; ++k)
      if (strstr(json, keys[k]) == NULL) seen->malformed = 1;
    snprintf(seen->last, sizeof seen->last, "%s", json);
  }
  atomic_fetch_sub(&seen->inside, 1);
  return seen->stop_at != 0 && call >= seen->stop_at;
}

/* A run with a progress function that stops at call `stop_at`; its result in `*out`. */
static int runSeen(xcrypto_outbox* outbox, int mode, int jobs, int stop_at, struct Seen* seen, char** out) {
  memset(seen, 0, sizeof *seen);
  seen->stop_at = stop_at;
  return xcrypto_outbox_run_with(outbox, mode, jobs, onProgress, seen, out, NULL);
}

/* The error statuses that need no store of the caller's. */
static void handlesAndAddresses(void) {
  xcrypto_outbox* outbox = (xcrypto_outbox*)&failures;
  char* out = (char*)&failures;
  int local = 0;

  CHECK(xcrypto_outbox_abi_version() / 1000 == XCRYPTO_OUTBOX_ABI_MAJOR);
  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_open(TEXT("mysql://localhost/outbox"), &outbox));
  CHECK(outbox == NULL);
  CHECK(holds(xcrypto_outbox_last_error(), "neither sqlite:PATH nor a postgresql:// URL"));
  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_open(TEXT("sqlite:"), &outbox));
  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_open("sqlite:a\0b", 10, &outbox));
  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_open(TEXT("sqlite:x.db"), NULL));
  /* A store that cannot be opened: a folder where its file goes. */
  EXPECT_STATUS(XCRYPTO_ERROR_FAILED, xcrypto_outbox_open(TEXT("sqlite:/proc/no-such-folder/outbox.db"), &outbox));
  CHECK(strlen(xcrypto_outbox_last_error()) > 0);

  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_status(NULL, NULL, 0, &out, NULL));
  CHECK(out == NULL);
  EXPECT_STATUS(XCRYPTO_ERROR_INVALID_OBJECT,
                xcrypto_outbox_status((xcrypto_outbox*)&local, NULL, 0, &out, NULL));
  EXPECT_STATUS(XCRYPTO_ERROR_INVALID_OBJECT, xcrypto_outbox_run((xcrypto_outbox*)(size_t)0x0B, 0, 1, &out, NULL));
  CHECK(strcmp(xcrypto_strerror(XCRYPTO_ERROR_INVALID_OBJECT), "unknown status") != 0);
  xcrypto_outbox_close(NULL);
  xcrypto_outbox_close((xcrypto_outbox*)&local);  /* nothing happens */
}

int main(void) {
  const char* store = variable("XCTEST_STORE");
  const char* cert = variable("XCTEST_CERT");
  const char* password = variable("XCTEST_PASSWORD");
  const char* today = variable("XCTEST_TODAY");
  xcrypto_outbox* outbox = NULL;
  char* out = NULL;
  size_t length = 0;

  handlesAndAddresses();

  EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_open(TEXT(store), &outbox));
  CHECK(outbox != NULL);
  CHECK(strcmp(xcrypto_outbox_last_error(), "") == 0);

  EXPECT_STATUS(XCRYPTO_ERROR_CONTEXT, xcrypto_outbox_use_certificate(outbox, TEXT(cert), TEXT("not the password")));
  EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_use_certificate(outbox, TEXT(cert), TEXT(password)));

  /* Added, then the same bytes again: nothing done. */
  EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_add_file(outbox, TEXT("lote.xml"), &out, &length));
  CHECK(holds(out, "\"added\":6,\"identical\":0,\"refused\":0"));
  CHECK(out != NULL && length == strlen(out));
  xcrypto_free(out);
  EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_add_file(outbox, TEXT("lote.xml"), &out, NULL));
  CHECK(holds(out, "\"added\":0,\"identical\":6,\"refused\":0"));
  CHECK(holds(out, "\"cfe\":\"101 A 3\",\"verdict\":\"identical\""));
  xcrypto_free(out);
  EXPECT_STATUS(XCRYPTO_ERROR_NOT_FOUND, xcrypto_outbox_add_file(outbox, TEXT("no-such.xml"), &out, NULL));
  CHECK(out == NULL);

  /* Another RUC's CFE, as bytes: refused, with its reason. */
  {
    FILE* f = fopen("otro.xml", "rb");
    static char document[1 << 16];
    size_t n = f != NULL ? fread(document, 1, sizeof document, f) : 0;
    if (f != NULL) fclose(f);
    CHECK(n > 0);
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_add_document(outbox, TEXT("otro"), document, n, &out, NULL));
    CHECK(holds(out, "\"added\":0,\"identical\":0,\"refused\":1"));
    CHECK(holds(out, "\"verdict\":\"refused\",\"reason\":\"otro (101 A 7): its RUCEmisor 217777770013 is not"));
    if (!holds(out, "217777770013")) fprintf(stderr, "add: %s\n", out ? out : "(null)");
    xcrypto_free(out);
  }

  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_run(outbox, 7, 1, &out, NULL));
  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_run(outbox, XCRYPTO_OUTBOX_RUN_ONCE, 0, &out, NULL));
  /* A run without end is stopped by its progress function alone. */
  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_run(outbox, XCRYPTO_OUTBOX_RUN_FOREVER, 1, &out, NULL));
  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT,
                xcrypto_outbox_run_with(outbox, XCRYPTO_OUTBOX_RUN_FOREVER, 1, NULL, NULL, &out, NULL));
  CHECK(out == NULL);
  {
    struct Seen seen;
    EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, runSeen(outbox, 7, 1, 0, &seen, &out));
    EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, runSeen(outbox, XCRYPTO_OUTBOX_RUN_UNTIL_IDLE, 65, 0, &seen, &out));
    CHECK(atomic_load(&seen.calls) == 0);

    /* Stopped at its first step, the envelope built: nothing posted after it. */
    EXPECT_STATUS(XCRYPTO_OK, runSeen(outbox, XCRYPTO_OUTBOX_RUN_UNTIL_IDLE, 1, 1, &seen, &out));
    CHECK(atomic_load(&seen.calls) == 1);
    CHECK(holds(out, "\"envelopes_built\":1,\"posts\":0,\"questions\":0,\"cfes_final\":0"));
    CHECK(holds(out, "\"stopped\":true"));
    CHECK(holds(seen.last, "{\"envelopes_built\":1,\"posts\":0,"));
    if (!holds(out, "\"stopped\":true")) fprintf(stderr, "run_with: %s\n", out ? out : "(null)");
    xcrypto_free(out);

    /* Without end, stopped at its first step: the post, and nothing after it. */
    EXPECT_STATUS(XCRYPTO_OK, runSeen(outbox, XCRYPTO_OUTBOX_RUN_FOREVER, 1, 1, &seen, &out));
    CHECK(atomic_load(&seen.calls) == 1);
    CHECK(holds(out, "\"envelopes_built\":0,\"posts\":1,\"questions\":0,\"cfes_final\":0"));
    CHECK(holds(out, "\"stopped\":true"));
    if (!holds(out, "\"posts\":1")) fprintf(stderr, "run_with forever: %s\n", out ? out : "(null)");
    xcrypto_free(out);

    /* Until idle, never stopped: every CFE asked and answered, the calls one at a time. */
    EXPECT_STATUS(XCRYPTO_OK, runSeen(outbox, XCRYPTO_OUTBOX_RUN_UNTIL_IDLE, 2, 0, &seen, &out));
    CHECK(holds(out, "\"cfes_final\":6"));
    CHECK(holds(out, "\"problems\":[],\"stopped\":false}"));
    CHECK(atomic_load(&seen.calls) >= 2);
    CHECK(atomic_load(&seen.overlapped) == 0);
    CHECK(seen.malformed == 0);
    CHECK(holds(seen.last, "\"cfes_final\":6,\"put_off\":"));
    CHECK(holds(seen.last, "\"queued\":0,\"open\":0}"));
    if (!holds(out, "\"cfes_final\":6")) fprintf(stderr, "run_with: %s\n", out ? out : "(null)");
    xcrypto_free(out);
  }

  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_status(outbox, TEXT("12345"), &out, NULL));
  EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_status(outbox, TEXT("214563210012"), &out, NULL));
  CHECK(holds(out, "\"ruc\":\"214563210012\",\"problem\":\"\",\"cfes\":{\"accepted\":6}"));
  CHECK(holds(out, "\"cfes_needing_user\":0"));
  if (!holds(out, "{\"accepted\":6}")) fprintf(stderr, "status: %s\n", out ? out : "(null)");
  xcrypto_free(out);

  /* Nothing is held by a rejected envelope: nothing to queue again. */
  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_requeue(outbox, TEXT("12345"), &out, NULL));
  EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_requeue(outbox, NULL, 0, &out, NULL));
  CHECK(out != NULL && strcmp(out, "{\"requeued\":0}") == 0);
  xcrypto_free(out);

  /* The day's report: built from the store's CFEs, sent, received. */
  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_report(outbox, TEXT("22/12/2026"), NULL, 0, NULL, 0, &out, NULL));
  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT,
                xcrypto_outbox_report(outbox, TEXT(today), TEXT("217777770013"), NULL, 0, &out, NULL));
  EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT,
                xcrypto_outbox_report(outbox, TEXT(today), NULL, 0, TEXT("-1"), &out, NULL));
  EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_report(outbox, TEXT(today), NULL, 0, TEXT("6.2345"), &out, NULL));
  CHECK(holds(out, "\"ruc\":\"214563210012\""));
  CHECK(holds(out, "\"secuencia\":1,\"state\":\"received\",\"cfes\":6"));
  CHECK(holds(out, "\"ok\":true"));
  if (!holds(out, "\"ok\":true")) fprintf(stderr, "report: %s\n", out ? out : "(null)");
  xcrypto_free(out);

  /* The issuer table: a password file; a wrong RUC for the certificate; bad arguments. */
  {
    const char* file = variable("XCTEST_PASSWORD_FILE");
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_set_issuer(outbox, TEXT("214563210012"), TEXT(cert), NULL, 0,
                                                        TEXT(file), &out, NULL));
    CHECK(holds(out, "\"ruc\":\"214563210012\""));
    CHECK(holds(out, "\"opened\":true"));
    xcrypto_free(out);
    EXPECT_STATUS(XCRYPTO_ERROR_FAILED, xcrypto_outbox_set_issuer(outbox, TEXT("217777770013"), TEXT(cert), NULL,
                                                                  0, TEXT(file), &out, NULL));
    CHECK(holds(xcrypto_outbox_last_error(), "nothing recorded"));
    EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_set_issuer(outbox, TEXT("214563210012"), TEXT(cert),
                                                                    TEXT("XCTEST_PASSWORD"), TEXT(file), &out, NULL));
    EXPECT_STATUS(XCRYPTO_ERROR_NOT_FOUND, xcrypto_outbox_set_issuer(outbox, TEXT("214563210012"),
                                                                     TEXT("no-such.pem"), TEXT("XCTEST_PASSWORD"),
                                                                     NULL, 0, &out, NULL));
  }

  /* A second handle on the same store works the issuer table: nothing left to do. */
  {
    xcrypto_outbox* second = NULL;
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_open(TEXT(store), &second));
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_run(second, XCRYPTO_OUTBOX_RUN_ONCE, 1, &out, NULL));
    CHECK(holds(out, "\"posts\":0"));
    CHECK(holds(out, "\"stopped\":false"));
    xcrypto_free(out);
    /* Without end and idle: it looks again each poll, and stops when told. */
    {
      struct Seen seen;
      EXPECT_STATUS(XCRYPTO_OK, runSeen(second, XCRYPTO_OUTBOX_RUN_FOREVER, 2, 3, &seen, &out));
      CHECK(atomic_load(&seen.calls) == 3);
      CHECK(holds(out, "\"posts\":0"));
      CHECK(holds(out, "\"stopped\":true"));
      CHECK(holds(seen.last, "\"queued\":0,\"open\":0}"));
      xcrypto_free(out);
    }
    xcrypto_outbox_close(second);
    EXPECT_STATUS(XCRYPTO_ERROR_INVALID_OBJECT, xcrypto_outbox_status(second, NULL, 0, &out, NULL));
  }

  /* DGI's CAEs: kept once, its signer DGI's; listed; an expired one refused. */
  {
    const char* dgi = variable("XCTEST_DGI_CERT");
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_set_setting(TEXT("dgiCertificate"), TEXT(dgi)));
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_cae_add(outbox, TEXT("cae.xml"), &out, NULL));
    CHECK(holds(out, "\"added\":1,\"kept\":0,\"refused\":0"));
    CHECK(holds(out, "\"cae\":\"NA 90120000101 TCFE 101 Serie A 1-100 of 214563210012\",\"verdict\":\"added\""));
    CHECK(holds(out, "\"signer_checked\":true"));
    xcrypto_free(out);
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_cae_add(outbox, TEXT("cae.xml"), &out, NULL));
    CHECK(holds(out, "\"added\":0,\"kept\":1,\"refused\":0"));
    xcrypto_free(out);
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_cae_add(outbox, TEXT("lote.xml"), &out, NULL));
    CHECK(holds(out, "\"refused\":1"));
    xcrypto_free(out);
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_cae_list(outbox, TEXT("214563210012"), &out, NULL));
    CHECK(holds(out, "\"na\": \"90120000101\", \"desde\": 1, \"hasta\": 100"));
    CHECK(holds(out, "\"left\": 100"));
    xcrypto_free(out);
    EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_cae_list(outbox, TEXT("12345"), &out, NULL));
    EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_cae_add(outbox, TEXT(""), &out, NULL));
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_set_setting(TEXT("dgiCertificate"), TEXT("")));
  }

  /* An invoice issued in one step: numbered from the CAE (past the CFEs kept
   * with its numbers already), signed and kept; one refused has its number
   * annulled. */
  {
    char today[16], invoice[1024], refused[1024];
    const time_t now = time(NULL);
    struct tm local;
    localtime_r(&now, &local);
    strftime(today, sizeof today, "%Y-%m-%d", &local);
    static const char* const kTicket =
        "{\"Encabezado\": {\"IdDoc\": {\"TipoCFE\": 101, \"FchEmis\": \"%s\", \"MntBruto\": 1, \"FmaPago\": 1},"
        " \"Emisor\": {\"RUCEmisor\": \"214563210012\", \"RznSoc\": \"Empresa S.A.\", \"CdgDGISucur\": 1,"
        " \"DomFiscal\": \"Avenida Libertador 1234\", \"Ciudad\": \"Montevideo\", \"Departamento\": \"Montevideo\"},"
        " \"Totales\": {\"TpoMoneda\": \"UYU\"}},"
        " \"Detalle\": {\"Item\": [{\"IndFact\": 3, \"NomItem\": \"Caf\u00e9\", \"Cantidad\": 2, \"UniMed\": \"paq\","
        " \"PrecioUnitario\": 150}, {\"IndFact\": %d, \"NomItem\": \"Az\u00facar\", \"Cantidad\": 1,"
        " \"UniMed\": \"kg\", \"PrecioUnitario\": 55}]}}";
    snprintf(invoice, sizeof invoice, kTicket, today, 2);
    snprintf(refused, sizeof refused, kTicket, today, 13);
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_issue(outbox, TEXT(invoice), &out, NULL));
    CHECK(holds(out, "{\"issued\":true,\"tipo\":101,\"serie\":\"A\",\"nro\":7,\"security_code\":\""));
    CHECK(holds(out, "\"qr_url\":\"https://www.efactura.dgi.gub.uy/consultaQR/cfe?214563210012,101,A,7,355.00,"));
    CHECK(holds(out, "<Nro>7</Nro>"));
    CHECK(holds(out, "\"errors\":[]}"));
    if (!holds(out, "\"issued\":true")) fprintf(stderr, "issue: %s\n", out ? out : "(null)");
    xcrypto_free(out);
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_issue(outbox, TEXT(refused), &out, NULL));
    CHECK(holds(out, "{\"issued\":false,\"tipo\":101,\"serie\":\"A\",\"nro\":8,"));
    CHECK(holds(out, "\"errors\":[\"B-C4 IndFact"));
    xcrypto_free(out);
    EXPECT_STATUS(XCRYPTO_OK, xcrypto_outbox_cae_list(outbox, TEXT("214563210012"), &out, NULL));
    CHECK(holds(out, "\"used\": 7, \"taken\": 0, \"annulled\": 1"));
    if (!holds(out, "\"annulled\": 1")) fprintf(stderr, "cae list: %s\n", out ? out : "(null)");
    xcrypto_free(out);
    EXPECT_STATUS(XCRYPTO_ERROR_ARGUMENT, xcrypto_outbox_issue(outbox, TEXT("{not json"), &out, NULL));
    CHECK(out == NULL);
  }

  xcrypto_outbox_close(outbox);
  EXPECT_STATUS(XCRYPTO_ERROR_INVALID_OBJECT, xcrypto_outbox_status(outbox, NULL, 0, &out, NULL));
  CHECK(out == NULL);
  EXPECT_STATUS(XCRYPTO_ERROR_INVALID_OBJECT, xcrypto_outbox_requeue(outbox, NULL, 0, &out, NULL));
  CHECK(holds(xcrypto_outbox_last_error(), "closed already"));
  xcrypto_outbox_close(outbox);  /* again: nothing happens */

  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("the outbox's C API works\n");
  return 0;
}
