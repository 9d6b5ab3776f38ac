/* sign_cfe.c: the same program as sign_cfe.cpp, in C over the C API, for the
 * pkg-config links (shared and static) and the downstream Debian package.
 *   XCRYPTO_PASSWORD=... sign_cfe_c CERT.pem IN.xml OUT.xml QR.bmp
 *   sign_cfe_c --version */
#include <xcrypto/xcrypto_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what) {
  fprintf(stderr, "sign_cfe_c: %s: %s\n", what, xcrypto_last_error());
  return 1;
}

/* read_file gives the file's bytes (malloc'd) and their number, or NULL. */
static char* read_file(const char* path, size_t* length) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  char* data = NULL;
  size_t size = 0;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    char* grown = realloc(data, size + n);
    if (grown == NULL) {
      free(data);
      fclose(f);
      return NULL;
    }
    data = grown;
    memcpy(data + size, chunk, n);
    size += n;
  }
  fclose(f);
  *length = size;
  return data;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("%s %d\n", xcrypto_version(), xcrypto_abi_version());
    return xcrypto_abi_version() / 1000 == XCRYPTO_C_ABI_MAJOR ? 0 : 1;
  }
  const char* password = getenv("XCRYPTO_PASSWORD");
  if (argc != 5 || password == NULL) {
    fprintf(stderr, "usage: XCRYPTO_PASSWORD=... sign_cfe_c CERT.pem IN.xml OUT.xml QR.bmp\n");
    return 2;
  }
  size_t document_len = 0;
  char* document = read_file(argv[2], &document_len);
  if (document == NULL) return fail("cannot read the document");

  xcrypto_context* context = NULL;
  if (xcrypto_open(argv[1], strlen(argv[1]), password, strlen(password), XCRYPTO_EDITION_XCRYPTO, &context) !=
      XCRYPTO_OK)
    return fail("no crypto context");
  char* signed_ = NULL;
  size_t signed_len = 0;
  int status = xcrypto_sign(context, 1, document, document_len, "CFE", 3, 0, &signed_, &signed_len);
  xcrypto_context_free(context);
  free(document);
  if (status != XCRYPTO_OK || signed_len == 0) return fail("signing failed");
  FILE* out = fopen(argv[3], "wb");
  if (out == NULL || fwrite(signed_, 1, signed_len, out) != signed_len || fclose(out) != 0)
    return fail("cannot write the signed document");
  /* A call of a later version node (XCRYPTO_0.2): the verdict on the CFEs just signed. */
  char* verdict = NULL;
  status = xcrypto_verify(signed_, signed_len, NULL, 0, &verdict, NULL);
  xcrypto_free(signed_);
  if (status != XCRYPTO_OK || strncmp(verdict, "{\"ok\":", 6) != 0) return fail("no verdict on the signed CFEs");
  xcrypto_free(verdict);

  static const char qr[] = "https://www.efactura.dgi.gub.uy/consultaQR/cfe?219999990016,101,A,1";
  int written = 0;
  if (xcrypto_qr_bitmap(qr, sizeof qr - 1, argv[4], strlen(argv[4]), &written) != XCRYPTO_OK || written != 1)
    return fail("no QR image");
  printf("signed with xcrypto %s\n", xcrypto_version());
  return 0;
}
