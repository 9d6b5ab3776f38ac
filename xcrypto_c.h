/* xcrypto_c: the call surface of the layer as plain C functions, for
 * applications in any language that can call C (C#, Java, Python, PHP,
 * Delphi, ...). It is the C++ call surface of xcrypto.h and xqr.h, one
 * function for each call; their headers say what each call does.
 *
 * ABI rule: within one major ABI version (XCRYPTO_C_ABI_MAJOR) functions and
 * status codes are only added, never changed or removed; a changed function
 * is a new major version. xcrypto_abi_version gives the version the library
 * was built with; a caller checks its major version before the first other
 * call, and a caller that needs what a minor version added checks that the
 * library's minor version is at least that one. An existing code keeps its
 * value; a caller takes any negative status it does not know for an error
 * (xcrypto_strerror names every code, and the unknown ones as unknown).
 *
 * Each declaration's comment names the version of this interface that
 * brought it ("Since 2.1."; 2.0 for the first ones of major version 2).
 *
 * Version 2.1 changed what some 2.0 functions give on failure: where a 2.0
 * function gave XCRYPTO_OK with a failure result (an empty text, a null
 * date, 0 or -1), it gives one of the error statuses of 2.1 instead, with
 * xcrypto_last_error saying why: the failure that a 2.0 caller read from
 * the result it now reads from the status, and any caller that takes a
 * negative status for an error keeps working. A number result (`*result`,
 * `*rate`, `*written`, ...) still receives the value it held in 2.0 with
 * those statuses. A freed context, or a pointer that is no context of the
 * library's, is XCRYPTO_ERROR_INVALID_OBJECT since 2.1 (handles, below).
 *
 * Version 2 changed from version 1: the process-wide context is
 * XCRYPTO_PROCESS_CONTEXT, and a null context is XCRYPTO_ERROR_ARGUMENT (in
 * version 1 null meant the process-wide context, and a failed xcrypto_open
 * gave XCRYPTO_OK with a null context, so a caller that did not look signed
 * with the process-wide key); a failed xcrypto_open gives
 * XCRYPTO_ERROR_CONTEXT; a NUL byte inside a path, a name or a password is
 * XCRYPTO_ERROR_ARGUMENT (version 1 cut the text there); xcrypto_stat_cfe,
 * xcrypto_envios_cfe and xcrypto_dia_cfe take their numbers as integers.
 *
 * Conventions.
 * - Every function but xcrypto_free, xcrypto_context_free (both void),
 *   xcrypto_last_error, xcrypto_strerror, xcrypto_version,
 *   xcrypto_abi_version, xcrypto_library_version_major, _minor, _patch and
 *   xcrypto_library_compatible gives a status: XCRYPTO_OK (0), or a negative
 *   XCRYPTO_ERROR_... code; xcrypto_last_error then gives the calling
 *   thread's message. Nothing crosses the boundary as an exception, and
 *   nothing aborts. Each function's comment names the statuses it gives
 *   besides the ones every function may give: XCRYPTO_ERROR_ARGUMENT for a
 *   null pointer where a text, a context or a result goes (and a NUL byte
 *   inside a path or name), XCRYPTO_ERROR_INVALID_OBJECT where it takes a
 *   handle, XCRYPTO_ERROR_MEMORY and XCRYPTO_ERROR_INTERNAL.
 * - XCRYPTO_OK means the call came to its result: a text result is then
 *   never empty unless the function's comment says what an empty one means.
 *   A failure shows as an error status, never as XCRYPTO_OK with an empty
 *   text.
 * - Texts go in as a pointer and a length (any bytes; a null pointer with
 *   length 0 is the empty text). Each function says whether a text is
 *   Latin-1 (the layer's own code page) or UTF-8. A path (of a file to read
 *   or write), a name (of a setting, an element, an action), a setting's
 *   value or a password that holds a NUL byte is XCRYPTO_ERROR_ARGUMENT: the
 *   system would read it only up to that byte, and so take another file,
 *   URL or key than the one meant.
 * - A text result comes back in `*out` (with its length in `*out_len`) in a
 *   buffer the library allocates, with a NUL byte after its last byte (a
 *   document may hold NUL bytes of its own: use the length). Release it with
 *   xcrypto_free. On an error status `*out` is null. `out_len` may be null.
 * - Where a function takes an `xcrypto_context*`, XCRYPTO_PROCESS_CONTEXT
 *   names the process-wide context (xcrypto_create); an owned context comes
 *   from xcrypto_open. A null context is XCRYPTO_ERROR_ARGUMENT, and
 *   XCRYPTO_PROCESS_CONTEXT while no process-wide context is open is
 *   XCRYPTO_ERROR_NO_CONTEXT.
 * - Handles. An `xcrypto_context*` or an `xcrypto_answer*` is a handle: a
 *   number that names a slot of one of the library's tables (the kind, the
 *   slot and the slot's generation in its bits; the slot holds a magic value
 *   while its object lives), not the object's address. The library never
 *   reads memory through a handle, so a handle freed already or any other
 *   pointer (foreign memory, garbage) is XCRYPTO_ERROR_INVALID_OBJECT, not a
 *   crash; a freed slot serves a new object under a new generation, so that
 *   a stale handle does not name it (until the slot has been freed 2^32
 *   times where pointers are 64 bits wide, 2^12 where they are 32).
 * - Threads: as the C++ layer (docs/conventions.md, "Threads"); the error
 *   message is per thread. */
#ifndef XCRYPTO_C_H
#define XCRYPTO_C_H

#include <stddef.h>

#include "xcrypto_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface, which xcrypto_abi_version gives of the
 * library linked in.
 * Since 2.0. */
#define XCRYPTO_C_ABI_MAJOR 2
#define XCRYPTO_C_ABI_MINOR 4

/* XCRYPTO_WARN_UNUSED_RESULT marks the functions whose status is the sign of
 * their failure: a compiler that knows the attribute warns about a call
 * whose status is dropped (GCC does also through a cast to void: examine it).
 * Empty for other compilers.
 * Since 2.1. */
#if defined(__GNUC__) || defined(__clang__)
#define XCRYPTO_WARN_UNUSED_RESULT __attribute__((warn_unused_result))
#else
#define XCRYPTO_WARN_UNUSED_RESULT
#endif

/* Status codes.
 * Since 2.0. */
#define XCRYPTO_OK 0
#define XCRYPTO_ERROR_ARGUMENT (-1)  /* a null pointer where a text, a context or a result goes, an
                                        unknown name, a NUL inside a path or name, a number out of range */
#define XCRYPTO_ERROR_BRIDGE (-2)    /* the bridge's transport failure: refused, TLS, time-out, ... */
#define XCRYPTO_ERROR_MEMORY (-3)    /* out of memory */
#define XCRYPTO_ERROR_INTERNAL (-4)  /* any other failure inside the library */
#define XCRYPTO_ERROR_CONTEXT (-5)   /* xcrypto_open, xcrypto_create: no context could be opened */
/* Since 2.1: */
#define XCRYPTO_ERROR_INVALID_OBJECT (-6) /* a handle freed already, or a pointer that is no handle of
                                             the library's (of that kind) */
#define XCRYPTO_ERROR_FAILED (-7)    /* the call did not come to its result: a signing step, nothing
                                        sent, nothing written, ...; xcrypto_last_error says which */
#define XCRYPTO_ERROR_NO_CONTEXT (-8) /* XCRYPTO_PROCESS_CONTEXT while no process-wide context is open */
#define XCRYPTO_ERROR_EXPIRED (-9)   /* the context's certificate has expired: nothing was signed or sent */
#define XCRYPTO_ERROR_NOT_FOUND (-10) /* the document holds no such element, no file is at the path */
#define XCRYPTO_ERROR_ANSWER (-11)   /* the peer answered, but its answer holds no result (a SOAP
                                        fault, no answer element, no readable value) */

/* Editions.
 * Since 2.0. */
#define XCRYPTO_EDITION_PROCESS (-1) /* xcrypto_open: the process's edition */
#define XCRYPTO_EDITION_XCRYPTO 0
#define XCRYPTO_EDITION_XCRYPTO5 1

/* A crypto context owned by the caller (xcrypto_open, xcrypto_context_free).
 * Since 2.0. */
typedef struct xcrypto_context xcrypto_context;

/* XCRYPTO_PROCESS_CONTEXT names the process-wide context where a function
 * takes a context. It is neither null nor any handle xcrypto_open gives:
 * the value 1 as a pointer, for bindings that cannot use the macro.
 * Since 2.0. */
#define XCRYPTO_PROCESS_CONTEXT ((xcrypto_context*)(size_t)1)

/* --- The library -------------------------------------------------------------- */

/* xcrypto_abi_version gives XCRYPTO_C_ABI_MAJOR * 1000 + XCRYPTO_C_ABI_MINOR
 * of the library linked in.
 * Since 2.0. */
XCRYPTO_EXPORT int xcrypto_abi_version(void);

/* xcrypto_version gives the library's version, "MAJOR.MINOR.PATCH" (static
 * storage, NUL-terminated).
 * Since 2.0. */
XCRYPTO_EXPORT const char* xcrypto_version(void);

/* The version of the library this header belongs to (the release's, as
 * xcrypto_version gives it; the C++ header xcrypto_version.h defines the same
 * macros). A library of another major version is another ABI (the shared
 * library's file name, libxcrypto.so.MAJOR, changes with it); a minor version
 * only adds. XCRYPTO_VERSION_NUM is 0xMMmmpp, for comparisons in #if:
 * XCRYPTO_VERSION_NUM >= 0x000200 for 0.2.0 and later. Since 2.2. */
#define XCRYPTO_VERSION_MAJOR 0
#define XCRYPTO_VERSION_MINOR 1
#define XCRYPTO_VERSION_PATCH 0
#define XCRYPTO_VERSION_NUM ((XCRYPTO_VERSION_MAJOR << 16) | (XCRYPTO_VERSION_MINOR << 8) | XCRYPTO_VERSION_PATCH)

/* xcrypto_library_version_major, _minor and _patch give the version of the
 * library loaded at run time, which may be newer than the header's. Since
 * 2.2. Thread-safe. */
XCRYPTO_EXPORT int xcrypto_library_version_major(void);
XCRYPTO_EXPORT int xcrypto_library_version_minor(void);
XCRYPTO_EXPORT int xcrypto_library_version_patch(void);

/* xcrypto_library_compatible gives 1 when the library loaded at run time
 * serves a program built with the header of version `major`.`minor`: the
 * same major version, and a minor version not older than `minor` (the
 * library has everything that header declares); 0 otherwise. A program calls
 * XCRYPTO_LIBRARY_COMPATIBLE() once before the first other call (a binding
 * that loads the library by its path, where the loader has not checked the
 * file name's major version, more than anyone). Since 2.2. Thread-safe. */
XCRYPTO_EXPORT int xcrypto_library_compatible(int major, int minor);
#define XCRYPTO_LIBRARY_COMPATIBLE() xcrypto_library_compatible(XCRYPTO_VERSION_MAJOR, XCRYPTO_VERSION_MINOR)

/* xcrypto_strerror gives a short English text (ASCII, static storage,
 * NUL-terminated, never null) that names the status `status`: "ok" for
 * XCRYPTO_OK, a text of its own for each XCRYPTO_ERROR_... code, and
 * "unknown status" for any other number. Since 2.1. Thread-safe. */
XCRYPTO_EXPORT const char* xcrypto_strerror(int status);

/* xcrypto_last_error gives the message of the calling thread's last call
 * that gave an error status (for XCRYPTO_ERROR_BRIDGE the transport's
 * message and the URL; UTF-8 or ASCII), or "" after a call that gave
 * XCRYPTO_OK. It may be "" after an error too (no room for the message):
 * xcrypto_strerror names the status then. NUL-terminated; valid until the
 * thread's next call.
 * Since 2.0. */
XCRYPTO_EXPORT const char* xcrypto_last_error(void);

/* xcrypto_free releases a text the library gave. Null does nothing.
 * Since 2.0. */
XCRYPTO_EXPORT void xcrypto_free(void* text);

/* xcrypto_select_edition chooses the process's edition (XCRYPTO_EDITION_...):
 * XCRYPTO_ERROR_ARGUMENT for another number. xcrypto_edition gives it in
 * `*edition`.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_select_edition(int edition);
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_edition(int* edition);

/* xcrypto_decpki binds the toolkit (decpki); calling it again does nothing.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_decpki(void);

/* xcrypto_set_setting sets one text setting of the installation by its name
 * as platform/settings.h lists it ("dgiHost", "consultationUrl", "caBundle",
 * "signatureAlgorithm", ...; UTF-8 for URLs and paths); XCRYPTO_ERROR_ARGUMENT,
 * with the thread's message saying which, for a name that is no text setting
 * and for a value the setting does not take ("signatureAlgorithm" takes
 * "rsa-sha1", the default, or "rsa-sha256": the algorithm of CFE and SOAP
 * signatures).
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_set_setting(const char* name, size_t name_len,
                                                                  const char* value, size_t value_len);

/* --- Messages for the user ------------------------------------------------------- */

/* A sink gets the message text (Latin-1, not NUL-terminated) and the user
 * pointer given with it, on the thread of the call that shows it.
 * Since 2.0. */
typedef void (*xcrypto_message_sink)(void* user, const char* text, size_t text_len);

/* xcrypto_set_message_box_sink and xcrypto_set_message_line_sink replace the
 * message-box and the message-line sink; a null sink restores the default
 * (one line on standard error).
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_set_message_box_sink(xcrypto_message_sink sink, void* user);
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_set_message_line_sink(xcrypto_message_sink sink, void* user);

/* --- The process-wide crypto context ---------------------------------------------- */

/* xcrypto_create opens the process-wide context (xCrypCreate) from the
 * certificate file and password (Latin-1). `*cert` receives the certificate
 * text (Base64, ASCII). XCRYPTO_ERROR_CONTEXT when no context could be
 * opened (none is open afterwards): the message box has shown why, and
 * xcrypto_last_error gives that message (in UTF-8).
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_create(const char* file, size_t file_len, const char* password,
                                                             size_t password_len, char** cert, size_t* cert_len);

/* xcrypto_close ends the process-wide context (xCrypClose); xcrypto_bye
 * releases the process-wide values (xBye).
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_close(void);
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_bye(void);

/* xcrypto_makecert writes NAME.cer and NAME.pem from the PKCS#12 file NAME
 * (Latin-1 name and password); `*result` is xmakecert's: 0 on success, -1
 * when the file is missing, else the failing step's result.
 * XCRYPTO_ERROR_NOT_FOUND for -1 and XCRYPTO_ERROR_FAILED for a failing step
 * (xcrypto_last_error names it: a wrong password or a damaged file, a file
 * that cannot be written, ...).
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_makecert(const char* name, size_t name_len,
                                                               const char* password, size_t password_len,
                                                               int* result);

/* --- Crypto contexts of the caller's ---------------------------------------------- */

/* xcrypto_open opens a context (xCrypOpen) from the certificate file and
 * password (Latin-1), by `edition` (XCRYPTO_EDITION_...). `*context`
 * receives it. When none can be opened (an unreadable certificate, one not
 * yet valid or expired, a missing key file, a wrong password, an unreadable
 * key) it gives XCRYPTO_ERROR_CONTEXT, `*context` is null, the message box
 * has shown why and xcrypto_last_error gives that message (in UTF-8).
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_open(const char* file, size_t file_len, const char* password,
                                                           size_t password_len, int edition,
                                                           xcrypto_context** context);

/* xcrypto_context_free releases a context from xcrypto_open; its handle is
 * XCRYPTO_ERROR_INVALID_OBJECT from then on. Null, XCRYPTO_PROCESS_CONTEXT,
 * a context freed already and any pointer that is no context do nothing. It
 * gives no status (it cannot fail). A call of another thread that uses the
 * context meanwhile ends with it; the context is released when the last
 * such call returns.
 * Since 2.0. */
XCRYPTO_EXPORT void xcrypto_context_free(xcrypto_context* context);

/* --- Environments ------------------------------------------------------------------ */

/* An environment (platform/environment.h): the settings, the message sinks,
 * the clock, the edition, the number format, the password rule and the
 * web-service bridges, as one value that never changes. The process has a
 * default one, which the process-wide setters (xcrypto_set_setting, the
 * sinks, xcrypto_select_edition, the bridges) replace whole; a context opened
 * with xcrypto_open_with_env keeps its own. Every function here is
 * thread-safe.
 * Since 2.2. */
typedef struct xcrypto_env xcrypto_env;

/* xcrypto_env_default gives in `*env` a handle of the default environment as
 * it is now; later changes of the default do not reach it.
 * Since 2.2. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_env_default(xcrypto_env** env);

/* xcrypto_env_with_setting gives in `*out` a new environment equal to `env`
 * but for one text setting (the names and values of xcrypto_set_setting);
 * `env` stays as it was. XCRYPTO_ERROR_ARGUMENT, `*out` null and the
 * thread's message saying which, for a name that is no text setting or a
 * value it does not take; XCRYPTO_ERROR_INVALID_OBJECT for an `env` that is
 * no live environment.
 * Since 2.2. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_env_with_setting(const xcrypto_env* env, const char* name,
                                                                       size_t name_len, const char* value,
                                                                       size_t value_len, xcrypto_env** out);

/* xcrypto_env_make_default makes `env` the process's default environment,
 * whole. XCRYPTO_ERROR_INVALID_OBJECT for an `env` that is no live one.
 * Since 2.2. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_env_make_default(const xcrypto_env* env);

/* xcrypto_env_free releases a handle of xcrypto_env_default or
 * xcrypto_env_with_setting; null, one freed already and any pointer that is
 * no environment do nothing. Contexts opened with it keep the environment.
 * Since 2.2. */
XCRYPTO_EXPORT void xcrypto_env_free(xcrypto_env* env);

/* xcrypto_open_with_env is xcrypto_open with a context that keeps `env`: it
 * applies its password rule, and signs and calls DGI with its settings and
 * bridges, whatever the default environment becomes; XCRYPTO_EDITION_PROCESS
 * means the environment's edition. XCRYPTO_ERROR_INVALID_OBJECT for an `env`
 * that is no live environment; otherwise as xcrypto_open.
 * Since 2.2. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_open_with_env(const xcrypto_env* env, const char* file,
                                                                    size_t file_len, const char* password,
                                                                    size_t password_len, int edition,
                                                                    xcrypto_context** context);

/* Fields of a context, for xcrypto_context_field.
 * Since 2.0. */
#define XCRYPTO_FIELD_RUC 0            /* "RUC" and the 12 characters after it (Latin-1) */
#define XCRYPTO_FIELD_NOT_AFTER 1      /* end of validity, an ISO timestamp */
#define XCRYPTO_FIELD_CERTIFICATE 2    /* Base64 of the DER certificate */
#define XCRYPTO_FIELD_ISSUER_NAME 3    /* issuer's distinguished name (UTF-8) */
#define XCRYPTO_FIELD_ISSUER_SERIAL 4  /* serial number in decimal digits */
#define XCRYPTO_FIELD_BASE 5           /* certificate path, lower-cased, without ".pem" (Latin-1) */

/* xcrypto_context_field gives one field of the context, as the certificate
 * holds it (an empty one when the certificate has it empty).
 * XCRYPTO_ERROR_ARGUMENT for an unknown field, XCRYPTO_ERROR_NO_CONTEXT.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_context_field(const xcrypto_context* context, int field,
                                                                    char** out, size_t* out_len);

/* xcrypto_context_expired sets `*expired` to 1 when the context has expired,
 * else 0. It shows nothing. XCRYPTO_ERROR_NO_CONTEXT (`*expired` is then 1,
 * as in 2.0).
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_context_expired(const xcrypto_context* context, int* expired);

/* --- Signing --------------------------------------------------------------------- */

/* xcrypto_sign signs `document` (Latin-1, whatever its XML declaration
 * names: a UTF-8 document goes to xcrypto_sign_encoded; mode 2: the element
 * text as it is) with the context (xCryptoSign): every element named `tag`. `*out` receives
 * the signed document (UTF-8; mode 2: as given). XCRYPTO_ERROR_NO_CONTEXT;
 * XCRYPTO_ERROR_EXPIRED (the message box said so; the process-wide context
 * is then closed, an owned one stays open); XCRYPTO_ERROR_FAILED when it
 * cannot be signed (no complete element of that name, an element without
 * its end tag, a failed toolkit step, ...): xcrypto_last_error, as
 * xcrypto_last_signing_error, says why.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_sign(xcrypto_context* context, int mode, const char* document,
                                                           size_t document_len, const char* tag, size_t tag_len,
                                                           int includecert, char** out, size_t* out_len);

/* The encodings of a document for xcrypto_sign_encoded. Since 2.3. */
#define XCRYPTO_TEXT_LATIN1 0   /* ISO-8859-1, the bytes as they are: as xcrypto_sign takes them */
#define XCRYPTO_TEXT_UTF8 1     /* UTF-8 whatever its XML declaration names (a byte-order mark is dropped):
                                   a string of characters in UTF-8, as most languages hand them over */
#define XCRYPTO_TEXT_DECLARED 2 /* as its byte-order mark or XML declaration names (UTF-8, ISO-8859-1,
                                   windows-1252, US-ASCII); without either UTF-8, or ISO-8859-1 when it
                                   is not valid UTF-8: a file's bytes as read */

/* xcrypto_sign_encoded signs `document` as xcrypto_sign does, reading it in
 * `encoding` (XCRYPTO_TEXT_...) and converting it once to the layer's
 * Latin-1 before it is signed; mode 2 signs the element's bytes as they are,
 * whatever `encoding` says. `tag` is Latin-1, as xcrypto_sign takes it (the
 * element names of DGI's documents are ASCII). `*out` receives the signed
 * document in UTF-8 (mode 2: as given); with XCRYPTO_TEXT_UTF8 an XML
 * declaration that named another encoding names UTF-8 there. The statuses of
 * xcrypto_sign, and XCRYPTO_ERROR_ARGUMENT for another `encoding`;
 * XCRYPTO_ERROR_FAILED, with nothing signed, for a document whose bytes do
 * not follow its encoding (or that is UTF-16, or declares an encoding not
 * read) and for one holding a character outside Latin-1, which the layer's
 * text cannot carry: xcrypto_last_error, as xcrypto_last_signing_error, names
 * the offset of the first byte in question ("the document is not UTF-8 text
 * (byte 41 is 0xD1) although it declares UTF-8; nothing was signed"). Since
 * 2.3. Thread-safe as xcrypto_sign. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_sign_encoded(xcrypto_context* context, int mode,
                                                                   const char* document, size_t document_len,
                                                                   int encoding, const char* tag, size_t tag_len,
                                                                   int includecert, char** out, size_t* out_len);

/* xcrypto_sign_soap wraps `payload` in the action's operation element and
 * signs the SOAP body under WS-Security (SignSoap). The payload of "sobre",
 * "reporte" and "estado" is UTF-8, any other Latin-1; `*out` receives the
 * envelope (Latin-1). XCRYPTO_ERROR_ARGUMENT for an action name that selects
 * no action; XCRYPTO_ERROR_NO_CONTEXT; XCRYPTO_ERROR_FAILED when the body
 * cannot be signed (xcrypto_last_error, as xcrypto_last_signing_error, says
 * why).
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_sign_soap(xcrypto_context* context, const char* payload,
                                                                size_t payload_len, const char* action,
                                                                size_t action_len, char** out, size_t* out_len);

/* xcrypto_last_signing_error gives why the calling thread's last signing
 * call failed (English, ASCII), or an empty text after a success.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_last_signing_error(char** out, size_t* out_len);

/* xcrypto_triple encrypts the complementary fiscal data of a certification-
 * test document (xtriple; Latin-1 in and out). It gives the document
 * unchanged, with XCRYPTO_OK, when it holds no Compl_Fiscal_Data element
 * (an empty document is an empty text).
 * XCRYPTO_ERROR_FAILED when it holds one and nothing was encrypted (DGI's
 * test certificate, dgiprueba.pem in the working directory, is missing or
 * unreadable, or an encryption step failed).
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_triple(const char* document, size_t document_len, char** out,
                                                             size_t* out_len);

/* --- DGI's web services ------------------------------------------------------------ */

/* The calls to DGI (xcrypto_call and the queries) give, besides the common
 * statuses: XCRYPTO_ERROR_NO_CONTEXT; XCRYPTO_ERROR_EXPIRED (nothing was
 * sent; the message box said so; the process-wide context is then closed,
 * an owned one stays open); XCRYPTO_ERROR_FAILED when nothing was sent for
 * another reason (the body could not be signed, no bridge is registered for
 * the edition, the endpoint is not a valid URL: xcrypto_last_error says
 * which); XCRYPTO_ERROR_ANSWER when DGI answered without the result (a SOAP
 * fault, whose faultstring xcrypto_last_error gives; an answer without the
 * action's element; for the queries, without the value asked for);
 * XCRYPTO_ERROR_BRIDGE on a transport failure (the request may have
 * reached DGI). */

/* xcrypto_call signs `body` for `action` and posts it to DGI (xcall); body
 * as xcrypto_sign_soap takes it. `*out` receives the answer element (UTF-8
 * for the reception actions, else Latin-1). XCRYPTO_ERROR_ARGUMENT for an
 * action name that selects no action.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_call(xcrypto_context* context, const char* action,
                                                           size_t action_len, const char* body, size_t body_len,
                                                           char** out, size_t* out_len);

/* xcrypto_hay_ws sets `*result` to 1 when the edition's bridge can be
 * created, else 0 (xHayWS): the answer to a question, not a failure.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_hay_ws(int* result);

/* The queries (services/queries.h), with the context. Texts in and out are
 * Latin-1. A CFE's number goes as the integer given: one beyond +-2^53
 * (which the query cannot carry exactly) is XCRYPTO_ERROR_ARGUMENT.
 * xcrypto_rut_mail and xcrypto_rut_fecha give XCRYPTO_ERROR_ARGUMENT for a
 * tax number that does not begin with a digit once trimmed (nothing is
 * sent), and XCRYPTO_ERROR_ANSWER for an answer without MAIL (or, for the
 * date, without a FECHA_INICIO that makes a calendar date). An answer of
 * xcrypto_rut_mail made only of blanks and line breaks is given as it is.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_rut_mail(xcrypto_context* context, const char* tax_number,
                                                               size_t tax_number_len, char** out, size_t* out_len);
/* xcrypto_rut_fecha gives the start date in `*year`, `*month`, `*day` (all
 * 0 with an error status).
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_rut_fecha(xcrypto_context* context, const char* tax_number,
                                                                size_t tax_number_len, int* year, int* month,
                                                                int* day);
/* xcrypto_stat_cfe, xcrypto_envios_cfe, xcrypto_stat_rep, xcrypto_resp_rep
 * and xcrypto_dia_cfe: the other queries.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_stat_cfe(xcrypto_context* context, int type, const char* serie,
                                                               size_t serie_len, long long number, char** out,
                                                               size_t* out_len);
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_envios_cfe(xcrypto_context* context, int type,
                                                                 const char* serie, size_t serie_len,
                                                                 long long number, char** out, size_t* out_len);
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_stat_rep(xcrypto_context* context, const char* date,
                                                               size_t date_len, const char* sequence,
                                                               size_t sequence_len, char** out, size_t* out_len);
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_resp_rep(xcrypto_context* context, const char* receiver,
                                                               size_t receiver_len, char** out, size_t* out_len);
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_dia_cfe(xcrypto_context* context, const char* issuer,
                                                              size_t issuer_len, int type, const char* from,
                                                              size_t from_len, const char* to, size_t to_len,
                                                              char** out, size_t* out_len);

/* xcrypto_get_cot sets `*rate` to BCU's exchange rate on `date` (xgetCot;
 * Latin-1 texts). XCRYPTO_ERROR_ANSWER when the answer holds no rate
 * (`*rate` 0), XCRYPTO_ERROR_FAILED when nothing was sent (`*rate` -1: no
 * bridge, the endpoint is not a valid URL), XCRYPTO_ERROR_BRIDGE on a
 * transport failure.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_get_cot(const char* date, size_t date_len,
                                                              const char* tax_number, size_t tax_number_len,
                                                              double* rate);

/* xcrypto_envio_ucfe posts `envelope` (Latin-1) to the provider's inbox
 * (xEnvioUCFE) and sets `*result` to its response code (whatever code the
 * provider gave is XCRYPTO_OK). XCRYPTO_ERROR_ANSWER when the answer holds
 * no readable code, XCRYPTO_ERROR_FAILED when nothing was sent (no bridge,
 * an endpoint or SOAP action not set or not valid, the xcrypto edition,
 * which has no inbox call): `*result` is -1 with both. XCRYPTO_ERROR_BRIDGE
 * on a transport failure.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_envio_ucfe(const char* envelope, size_t envelope_len,
                                                                 double* result);

/* --- Bridges of the caller's (since 2.1) --------------------------------------------
 *
 * A bridge posts a SOAP envelope and gives back the answer: the libcurl
 * bridge by default, or one the caller writes in C (to answer the calls in
 * a test, or to route them through its own transport). The layer makes one
 * for every call by the edition's ProgID and sets the endpoint before it
 * posts (services/bridge.h). */

/* The ProgIDs of the editions' bridges. xcrypto_envio_ucfe uses the
 * xcrypto edition's in both editions.
 * Since 2.1. */
#define XCRYPTO_BRIDGE_PROGID_XCRYPTO "wirra.dgiws"
#define XCRYPTO_BRIDGE_PROGID_XCRYPTO5 "pelko.dgiws5"

/* The answer of one post, for the bridge to fill in: a handle that is valid
 * only until its post returns (XCRYPTO_ERROR_INVALID_OBJECT afterwards).
 * Since 2.1. */
typedef struct xcrypto_answer xcrypto_answer;

/* A bridge's post: send `envelope` (the bytes to send, UTF-8, as the
 * libcurl bridge sends them) to `url` (UTF-8) as a SOAP 1.1 request with
 * the SOAP action (ASCII; the header's value without its quotes), and put
 * the answer in `answer` with xcrypto_answer_set. `tax_number` is the
 * context's (Latin-1; may be empty), for a transport that wants it. It gives
 * XCRYPTO_OK when an answer came (of any HTTP status: DGI answers a SOAP
 * fault with 500), else any other status: a transport failure, which the
 * call gives as XCRYPTO_ERROR_BRIDGE with the message of
 * xcrypto_answer_fail. Texts are not NUL-terminated. Called on the thread of
 * the call that posts, possibly on several threads at once.
 * Since 2.1. */
typedef int (*xcrypto_bridge_post)(void* user, const char* url, size_t url_len, const char* soap_action,
                                   size_t soap_action_len, const char* tax_number, size_t tax_number_len,
                                   const char* envelope, size_t envelope_len, xcrypto_answer* answer);

/* The version of xcrypto_bridge that this header declares.
 * Since 2.1. */
#define XCRYPTO_BRIDGE_VERSION 1

/* A bridge: `version` is XCRYPTO_BRIDGE_VERSION (a later version may add
 * fields at the end), `post` its post, `user` handed to each post.
 * Since 2.1. */
typedef struct xcrypto_bridge {
  int version;
  xcrypto_bridge_post post;
  void* user;
} xcrypto_bridge;

/* xcrypto_register_bridge makes `bridge` (copied; `user` must stay valid
 * until the bridge is unregistered or replaced and its posts have returned)
 * the bridge of the ProgID (ASCII, compared without regard to letter case),
 * or of both editions' ProgIDs when `prog_id` is null with length 0; it
 * replaces the bridge registered there. XCRYPTO_ERROR_ARGUMENT for a null
 * bridge or post, an unknown version, an empty ProgID.
 * Since 2.1. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_register_bridge(const char* prog_id, size_t prog_id_len,
                                                                      const xcrypto_bridge* bridge);

/* xcrypto_unregister_bridge removes the bridge of the ProgID (of both
 * editions' when `prog_id` is null with length 0): a call of that edition
 * then finds no bridge (XCRYPTO_ERROR_FAILED). `*was_registered` (may be
 * null) is 1 when one was registered. xcrypto_reset_bridges registers the
 * libcurl bridge under both ProgIDs again. Posts in flight on other threads
 * end as they began.
 * Since 2.1. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_unregister_bridge(const char* prog_id, size_t prog_id_len,
                                                                        int* was_registered);
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_reset_bridges(void);

/* xcrypto_answer_set gives the answer of a post: its HTTP status (0 when
 * the transport does not tell), its Content-Type header (may be empty) and
 * its body, the bytes as received; the body is decoded to the layer's
 * Latin-1 as the libcurl bridge decodes it (the charset of the
 * Content-Type, else of the XML declaration, else UTF-8). Setting it again
 * replaces it; an answer never set is an empty body.
 * XCRYPTO_ERROR_INVALID_OBJECT once the post has returned. Thread-safe.
 * Since 2.1. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_answer_set(xcrypto_answer* answer, long http_status,
                                                                 const char* content_type, size_t content_type_len,
                                                                 const char* body, size_t body_len);

/* xcrypto_answer_fail gives the message (UTF-8) of the transport failure a
 * post is about to give, and whether the request may have reached the peer
 * (`request_sent` 1) or is known not to have left (0).
 * XCRYPTO_ERROR_INVALID_OBJECT once the post has returned. Thread-safe.
 * Since 2.1. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_answer_fail(xcrypto_answer* answer, int request_sent,
                                                                  const char* message, size_t message_len);

/* --- Fiscal documents --------------------------------------------------------------- */

/* xcrypto_adenda writes the inter-company envelope of the signed CFE stored
 * at `path` (xAdenda; Latin-1 path, observations and notes) to the path
 * xcrypto_adenda_path gives; `*written` (may be null) is 1 when it did.
 * XCRYPTO_ERROR_NOT_FOUND when no file is at `path`, XCRYPTO_ERROR_FAILED
 * when it cannot be read whole or the envelope cannot be written (an
 * earlier envelope is left as it was); xcrypto_last_error says why. A path
 * holding a NUL byte is XCRYPTO_ERROR_ARGUMENT: nothing is read or
 * written.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_adenda(const char* path, size_t path_len,
                                                             const char* observations, size_t observations_len,
                                                             const char* notes, size_t notes_len, int* written);
/* xcrypto_adenda_path gives the path of the envelope xcrypto_adenda writes
 * for `path` (xAdendaPath).
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_adenda_path(const char* path, size_t path_len, char** out,
                                                                  size_t* out_len);

/* xcrypto_get_digest gives the content of the first DigestValue of
 * `document` (xGetDigest); empty for an empty element.
 * XCRYPTO_ERROR_NOT_FOUND when the document holds none.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_get_digest(const char* document, size_t document_len,
                                                                 char** out, size_t* out_len);

/* xcrypto_get_hash gives the DigestValue of the CFE of that type, series and
 * number in `document` (xGetHash; Latin-1); empty for an empty element.
 * XCRYPTO_ERROR_NOT_FOUND when no CFE holds them (see cfeSearchToken in
 * documents/qr.h), or the CFE holds no DigestValue.
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_get_hash(const char* document, size_t document_len, int type,
                                                               const char* series, size_t series_len,
                                                               long long number, char** out, size_t* out_len);

/* xcrypto_qr_bitmap writes the QR image (BMP) of `text` (its bytes; Latin-1)
 * to `destination` (xQRBitMap); `*result` is 1 when it wrote it, else 0.
 * XCRYPTO_ERROR_ARGUMENT when no QR symbol holds the text (an empty text,
 * or one too long), XCRYPTO_ERROR_FAILED when the image could not be
 * written to `destination` (a file that stood there is left as it was).
 * Since 2.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_qr_bitmap(const char* text, size_t text_len,
                                                                const char* destination, size_t destination_len,
                                                                int* result);

/* --- DGI's formats (since 2.3) ---------------------------------------------------------
 *
 * What the tool's validate, verify, envelope and report commands do, and its
 * reading of DGI's answers. A structured result is a JSON object (UTF-8: a
 * byte of a value that is not UTF-8 is given as U+FFFD) whose fields each
 * function names; a document that fails a check is such a result, with
 * XCRYPTO_OK and the verdict in it, not an error status. A path (of a schema
 * folder, a CA file, a certificate) is handed to the system as given (UTF-8
 * on most systems). Every function here is thread-safe. */

/* xcrypto_validate checks `document` (its bytes, in the encoding its XML
 * declaration names) against the schema of DGI's package that its root
 * element chooses (formats/validation.h: CFEDGI.xsd for a CFE, EnvioCFE.xsd
 * for an envelope, ...), from the folder `schema_dir`, or when that is empty
 * from the schemaDir setting (XCRYPTO_SCHEMA_DIR), as `xcrypto validate`
 * does. `*out` receives {"valid" (true or false), "schema" (the schema file
 * chosen, "" when none), "errors": [{"line" (from 1; 0 when unknown),
 * "path" (the element's, "/EnvioCFE/CFE[2]/eTck/TmstFirma"; "" when the
 * document cannot be read), "message"}] (the first 100, in order),
 * "error_count" (every error found)}: a document that is not valid, not XML
 * or none of DGI's gives "valid": false and its errors.
 * XCRYPTO_ERROR_ARGUMENT when no folder is given or set (nothing was
 * validated); XCRYPTO_ERROR_FAILED when the folder's schema cannot be loaded
 * (missing, or it does not parse: xcrypto_last_error says which).
 * Since 2.3. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_validate(const char* document, size_t document_len,
                                                               const char* schema_dir, size_t schema_dir_len,
                                                               char** out, size_t* out_len);

/* xcrypto_verify judges the enveloped signature of every CFE of `document`
 * (a signed CFE, an envelope, any document of CFEs; its bytes, in the
 * encoding its XML declaration names, UTF-8 when it names none), in document
 * order, as `xcrypto verify` does (documents/verify.h, verifyCfes): the
 * signature, with the certificate its KeyInfo carries; that the signer is the
 * issuer (the certificate's RUC is RUCEmisor); TmstFirma against the clock
 * and the certificate's validity then; with `ca_file` (a PEM file of CAs,
 * CRLs too; empty: no chain is checked), the certificate's chain to one of
 * those CAs and its revocation. Without a CA file a CFE that passes is
 * intact and signed by the holder of the certificate it names, of its
 * issuer's RUC, not that the certificate is trusted. `*out` receives {"ok"
 * (every CFE passed), "cfes": [{"tipo", "serie", "nro", "ruc_emisor",
 * "fch_emis", "tmst_firma" (each the CFE's element as written, "" when
 * missing), "signer_ruc", "signer_subject" (the signer's certificate's RUC
 * and subject, "" when none was found), "ok", "fault" ("none" when ok, else
 * "form", "signature", "certificate", "issuer" or "time"), "reason" ("" when
 * ok, else why, English)}]}: a CFE that fails is a verdict, with XCRYPTO_OK.
 * XCRYPTO_ERROR_NOT_FOUND when no file is at `ca_file`, and when the
 * document holds no CFE or cannot be read as XML (xcrypto_last_error says
 * why).
 * Since 2.3. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_verify(const char* document, size_t document_len,
                                                             const char* ca_file, size_t ca_file_len, char** out,
                                                             size_t* out_len);

/* The most CFEs one envelope holds (DGI's rule).
 * Since 2.3. */
#define XCRYPTO_MAX_CFES_PER_ENVELOPE 250

/* xcrypto_envelope makes the envelope DGI receives (EnvioCFE,
 * formats/envelope.h) of the signed CFEs of `count` documents, as `xcrypto
 * envelope` does: document k is documents[k], document_lens[k] bytes (a
 * signed CFE or any document of them, an envelope too; every one in the
 * same encoding, the one their XML declarations name). Each CFE is checked
 * as DGI will check it, and refused when it fails: its signature verifies
 * with the context's certificate, its RUCEmisor is the context's RUC, no CFE
 * is given twice, and, when `schema_dir` (or, when that is empty, the
 * schemaDir setting) names a folder, it is valid against CFEDGI.xsd. The
 * CFEs are written byte for byte as signed, after a Caratula of the
 * context's RUC and certificate, to DGI's RUT (the dgiRut setting).
 * The envelope's number (Idemisor) is `idemisor` (0 to 9999999999) or, for
 * a negative `idemisor`, the next one of the counter file _dgiidemisor.txt
 * in the working directory (taken under a lock: processes and threads never
 * get one number twice; an explicit one raises the counter to it);
 * `*number` (may be null) receives it, 0 on an error status. `*out`
 * receives the envelope, in the documents' encoding.
 * XCRYPTO_ERROR_ARGUMENT for an `idemisor` beyond 9999999999, a `count` of
 * 0, a null `documents` or `document_lens`, more than
 * XCRYPTO_MAX_CFES_PER_ENVELOPE CFEs (give them in several calls);
 * XCRYPTO_ERROR_NO_CONTEXT; XCRYPTO_ERROR_FAILED when a CFE or a document is
 * refused (xcrypto_last_error gives each refusal, one a line) or the counter
 * file cannot be read or written. Nothing is numbered when a CFE or a
 * document is refused.
 * Since 2.3. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_envelope(xcrypto_context* context,
                                                               const char* const* documents,
                                                               const size_t* document_lens, size_t count,
                                                               long long idemisor, const char* schema_dir,
                                                               size_t schema_dir_len, unsigned long long* number,
                                                               char** out, size_t* out_len);

/* xcrypto_report makes the daily report (Reporte, formats/report.h) of the
 * context's issuer for `date` ("YYYY-MM-DD", ASCII), as `xcrypto report`
 * does, from the signed CFEs of `count` documents (as xcrypto_envelope takes
 * them, and checked as it checks them; a `count` of 0 makes the report of a
 * day without CFEs): the CFEs signed on that day (by their TmstFirma),
 * summed and counted per type, the report signed with the context and, when
 * `schema_dir` (or, when that is empty, the schemaDir setting) names a
 * folder, validated against ReporteDiarioCFE.xsd. `sequence` is its SecEnvio
 * (0 to 99; 1 for the day's first report). `ui_value` is the value of one UI
 * in pesos on that day (ASCII, a decimal of up to four decimals, "6.1234";
 * empty when no CFE needs it: an e-Ticket does, to be counted against the
 * threshold), `ui_threshold` that threshold in UI (0: 5000). `*out`
 * receives the signed report (UTF-8); `*left_out` (may be null) the count of
 * CFEs of other days left out, 0 on an error status.
 * XCRYPTO_ERROR_ARGUMENT for a date not of the form YYYY-MM-DD, a `sequence`
 * beyond 0 to 99, a UI value that is not a positive decimal of up to four
 * decimals, a null `documents` or `document_lens` with a `count`;
 * XCRYPTO_ERROR_NO_CONTEXT; XCRYPTO_ERROR_EXPIRED; XCRYPTO_ERROR_FAILED when
 * a CFE or a document is refused, or the report cannot be made (a date out
 * of DGI's range, an e-Ticket of the day and no UI value, ...), signed or
 * is not valid: xcrypto_last_error gives each reason, one a line.
 * Since 2.3. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_report(xcrypto_context* context, const char* const* documents,
                                                             const size_t* document_lens, size_t count,
                                                             const char* date, size_t date_len, int sequence,
                                                             const char* ui_value, size_t ui_value_len,
                                                             unsigned int ui_threshold, const char* schema_dir,
                                                             size_t schema_dir_len, size_t* left_out, char** out,
                                                             size_t* out_len);

/* xcrypto_read_answer reads the first of DGI's answers in `text` (UTF-8: an
 * ACKSobre, ACKCFE, ACKRepDiario or a service's exceptions, Respuestas; the
 * answer itself, the xmlData element xcrypto_call gives, or a whole SOAP
 * response) and checks an acknowledgement's signature with DGI's
 * certificate (formats/answers.h, readDgiAnswer): `dgi_certificate` (a PEM
 * or DER file) or, when that is empty, the dgiCertificate setting
 * (XCRYPTO_DGI_CERT); nothing is checked when neither names one. `*out`
 * receives {"kind" ("ack_sobre", "ack_cfe", "ack_rep_diario" or
 * "service_exception"), "accepted" (an acknowledgement that accepts, AS,
 * every CFE AE or AR, and is trusted), "summary" (one line for a person, as
 * the tool shows it; an untrusted answer's begins "NOT DGI'S ANSWER"),
 * "signature" (of an acknowledgement only): {"state" ("held", "failed",
 * "not_checked" or "unsigned"), "reason" (why "failed"), "configured" (a
 * DGI certificate was given or set), "trusted" (held, or not checked for
 * want of a certificate)}, and the answer's values as it writes them
 * (trimmed), each reason {"code", "gloss", "detail", "known" (DGI's table
 * for that place holds the code)}:
 * - ack_sobre: "ruc_receptor", "ruc_emisor", "id_respuesta", "nom_arch",
 *   "fec_h_recibido", "id_emisor", "id_receptor", "cantidad_cfe", "tmst",
 *   "estado", "reasons", "token", "fechahora";
 * - ack_cfe: "ruc_receptor", "ruc_emisor", "id_respuesta", "nom_arch",
 *   "fec_h_recibido", "id_emisor", "id_receptor", "cant_en_sobre",
 *   "cant_responden", "cant_cfe_aceptados", "cant_cfe_rechazados",
 *   "cant_cfc_aceptados", "cant_cfc_observados", "cant_otros_rechazados",
 *   "tmst", "cfes": [{"ordinal", "tipo", "serie", "nro", "fecha",
 *   "tmst_cfe", "estado", "reasons"}];
 * - ack_rep_diario: "ruc_receptor", "ruc_emisor", "nom_arch",
 *   "fec_h_recibido", "id_emisor", "id_receptor", "tmst", "estado",
 *   "reasons";
 * - service_exception: "exceptions" (reasons).
 * An answer whose signature fails is a result ("trusted": false), with
 * XCRYPTO_OK: shown as what it is, never to be taken as DGI's word.
 * XCRYPTO_ERROR_NOT_FOUND when the text is not XML or holds none of DGI's
 * answers (xcrypto_last_error says which).
 * Since 2.3. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_read_answer(const char* text, size_t text_len,
                                                                  const char* dgi_certificate,
                                                                  size_t dgi_certificate_len, char** out,
                                                                  size_t* out_len);

/* --- E-mail between companies (mail/mail.h) ------------------------------------------
 *
 * An envelope, an answer or an annulment notice sent to another company over
 * SMTP, and the XML files of received messages taken out of a Maildir. The
 * SMTP server, the sender, the login and the TLS asked are the settings
 * smtpUrl, mailFrom, smtpUser, smtpPasswordFile and smtpTls
 * (XCRYPTO_SMTP_URL, ...); the password is read from its file, never given
 * here. Thread-safe. */

/* xcrypto_mail_send sends one file (`content`, any bytes) attached as
 * application/xml under `name` (printable ASCII, no quote, backslash or
 * slash), in a message of subject `subject` (UTF-8; empty: `name`), to each
 * of the `to_count` addresses `to` (local@domain). `*smtp_code` (may be
 * null) receives the server's last reply code (250 when sent, 550 for a
 * refused recipient, ...; 0 when it gave none).
 * XCRYPTO_ERROR_ARGUMENT for no address or a null list with a count;
 * XCRYPTO_ERROR_FAILED when the message was not sent: an address not of its
 * form, a CR or LF in the subject, no server or sender set, a connection,
 * TLS or login failure, or the server's refusal (xcrypto_last_error gives
 * why, with the server's code and reply).
 * Since 2.4. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_mail_send(const char* const* to, const size_t* to_lens,
                                                                size_t to_count, const char* subject,
                                                                size_t subject_len, const char* name, size_t name_len,
                                                                const char* content, size_t content_len,
                                                                long* smtp_code);

/* xcrypto_mail_read reads the messages of the Maildir `maildir` not read yet
 * (new/, and cur/ without the S flag), oldest first, and marks none read:
 * `*out` receives a JSON array, one object a message: {"path" (its file, for
 * xcrypto_mail_mark_read), "from", "to", "subject", "date", "message_id",
 * "error" (empty when it was read whole; else why: what it held before is
 * given), "attachments": [{"name", "content_type", "content_base64"}]} (its
 * XML files, at any depth, decoded; their bytes in Base64).
 * XCRYPTO_ERROR_FAILED when new/ or cur/ cannot be read.
 * Since 2.4. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_mail_read(const char* maildir, size_t maildir_len, char** out,
                                                                size_t* out_len);

/* xcrypto_mail_mark_read marks the message at `path` (a "path" of
 * xcrypto_mail_read) read: moved to cur/ with the S flag, so that no later
 * xcrypto_mail_read gives it. Of two callers that mark one message, one
 * succeeds. XCRYPTO_ERROR_FAILED when it is gone or cannot be moved.
 * Since 2.4. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_mail_mark_read(const char* path, size_t path_len);
/* xcrypto_check_rules checks DGI's content rules (rules/rules.h,
 * docs/rules.md) on `document`, a CFE or an envelope of CFEs (its bytes),
 * as `xcrypto validate` does after the schema: the fields DGI validates, the
 * totals' formulas, the receptor, the currency and TpoCambio, a note's
 * reference, FchEmis at most 60 days after DGI's date. `now` is DGI's clock
 * (seconds since 1970); 0: this machine's clock; negative: the FchEmis
 * window is not checked. The CAE and the referenced CFEs are reported
 * unchecked. `*out` receives {"ok" (no error found), "cfes" (the CFEs
 * checked), "errors" (the findings that are errors), "findings": [{"cfe"
 * ("111 A 7"), "field" (DGI's code, "A-C124"), "name" (the element),
 * "found", "expected", "code" ("E05"), "severity" ("error", "warning" or
 * "unchecked"), "text" (the finding in one line)}]}: a CFE that breaks a
 * rule is a result, with XCRYPTO_OK. XCRYPTO_ERROR_NOT_FOUND when the
 * document is not XML or is neither a CFE nor an envelope of CFEs, and
 * XCRYPTO_ERROR_ARGUMENT when the rulesTolerance, uiThreshold or uiValue
 * setting is not a decimal (xcrypto_last_error says why).
 * Since 2.4. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_check_rules(const char* document, size_t document_len,
                                                                  long long now, char** out, size_t* out_len);
/* xcrypto_compose composes the CFE of an invoice (compose/compose.h), as
 * `xcrypto compose` does: `invoice` is JSON with DGI's element names as keys
 * (UTF-8), or a CFE's XML in DGI's form whose computed elements are left
 * out (in the encoding its declaration names). The lines are numbered, each
 * MontoItem and every total computed (those given are checked), DGI's rules
 * of the CFE type applied, with the invoice's own TipoCFE, Serie, Nro and
 * CAEData and TmstFirma the clock's time; amounts are exact, rounded half
 * away from zero to two decimals on each line. `*out` receives the unsigned
 * CFE (<CFE version="1.0">, DGI's schema order, Latin-1, canonical), as
 * xcrypto_sign takes it.
 * XCRYPTO_ERROR_FAILED when the invoice cannot be read or is refused:
 * xcrypto_last_error gives each error, one a line, each naming DGI's field
 * code and name ("A-C60 TipoDocRecep: required for an e-Factura (111)").
 * Thread-safe.
 * Since 2.4. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_compose(const char* invoice, size_t invoice_len, char** out,
                                                              size_t* out_len);

#ifdef __cplusplus
}
#endif

#endif /* XCRYPTO_C_H */
