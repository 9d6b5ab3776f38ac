/* The printed copy of a signed CFE as a PDF, from C: libxcrypto-print, over
 * libxcrypto.
 *   cc app.c $(pkg-config --cflags --libs xcrypto-print)
 * Since 2.4. */
#ifndef XCRYPTO_PRINT_H
#define XCRYPTO_PRINT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XCRYPTO_PRINT_ABI_MAJOR 0
#define XCRYPTO_PRINT_ABI_MINOR 1

#if defined(__GNUC__)
#define XCRYPTO_PRINT_API __attribute__((visibility("default")))
#else
#define XCRYPTO_PRINT_API
#endif

/* xcrypto_print_pdf draws the printed copy of the CFE numbered `index` (0 the
 * first) of `document` (`size` bytes: a signed CFE or an envelope of them, in
 * the encoding it declares) on `format`: "a4" (A4 pages) or "roll80" (an
 * 80 mm roll), NULL meaning "a4". `logo_png` names a PNG file drawn at the
 * top, or is NULL. On success it gives 0, `*pdf` the PDF's bytes (allocated
 * with malloc; the caller frees them with xcrypto_print_free) and `*pdf_size`
 * their number. On failure it gives -1, leaves `*pdf` NULL and `*pdf_size` 0,
 * and, when `error` is not NULL, `*error` a sentence in UTF-8 (free it with
 * xcrypto_print_free): the document cannot be read, holds no CFE of that
 * index or the CFE lacks what every copy shows, an unknown format, a logo
 * that is not a PNG. It gives -1 without touching anything when `document`,
 * `pdf` or `pdf_size` is NULL.
 * Thread-safe: calls share nothing. */
XCRYPTO_PRINT_API int xcrypto_print_pdf(const char* document, size_t size, size_t index, const char* format,
                                        const char* logo_png, char** pdf, size_t* pdf_size, char** error);

/* xcrypto_print_count gives how many CFEs `document` holds, or -1 when it
 * cannot be read (or is NULL). Thread-safe. */
XCRYPTO_PRINT_API long xcrypto_print_count(const char* document, size_t size);

/* xcrypto_print_free frees what xcrypto_print_pdf gave; NULL is ignored. */
XCRYPTO_PRINT_API void xcrypto_print_free(void* p);

#ifdef __cplusplus
}
#endif

#endif
