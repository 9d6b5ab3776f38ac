/* outbox_status.c: a C program over the outbox's C API, for the install
 * tests: it opens the store STORE (made when missing), prints its status
 * (JSON) and checks that a bad address is refused, and that a run without
 * end needs a progress function (the call of the library's later node).
 *   outbox_status sqlite:PATH */
#include <xcrypto/xcrypto_outbox.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  xcrypto_outbox* outbox = NULL;
  char* out = NULL;
  if (argc != 2) {
    fprintf(stderr, "usage: outbox_status STORE\n");
    return 2;
  }
  if (xcrypto_outbox_open("mysql://x", 9, &outbox) != XCRYPTO_ERROR_ARGUMENT || outbox != NULL) {
    fprintf(stderr, "outbox_status: a bad address was not refused\n");
    return 1;
  }
  if (xcrypto_outbox_open(argv[1], strlen(argv[1]), &outbox) != XCRYPTO_OK) {
    fprintf(stderr, "outbox_status: %s\n", xcrypto_outbox_last_error());
    return 1;
  }
  if (xcrypto_outbox_status(outbox, NULL, 0, &out, NULL) != XCRYPTO_OK) {
    fprintf(stderr, "outbox_status: %s\n", xcrypto_outbox_last_error());
    xcrypto_outbox_close(outbox);
    return 1;
  }
  printf("%s\n", out);
  xcrypto_free(out);
  out = NULL;
  if (xcrypto_outbox_run_with(outbox, XCRYPTO_OUTBOX_RUN_FOREVER, 1, NULL, NULL, &out, NULL) != XCRYPTO_ERROR_ARGUMENT ||
      out != NULL) {
    fprintf(stderr, "outbox_status: a run without end and without a progress function was not refused\n");
    xcrypto_outbox_close(outbox);
    return 1;
  }
  xcrypto_outbox_close(outbox);
  return 0;
}
