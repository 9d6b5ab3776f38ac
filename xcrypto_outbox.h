/* xcrypto_outbox: the durable outbox as plain C functions, the same calls as
 * the tool's `xcrypto outbox` commands: a store of signed CFEs (SQLite on
 * one machine, PostgreSQL shared by workers on several) that sends them to
 * DGI, waits, asks their state and retries, loses nothing through a crash,
 * and sends the daily report.
 *
 * A library of its own, libxcrypto-outbox.so.0 (pkg-config xcrypto-outbox,
 * CMake xcrypto::outbox), over libxcrypto.so: libxcrypto itself never
 * brings libsqlite3 or libpq. The outbox signs and calls DGI as the layer
 * does, with the process's default environment (settings, bridges, clock:
 * xcrypto_c.h's setters reach it), and reads its own settings from the
 * environment variables XCRYPTO_OUTBOX_... (docs/outbox.md).
 *
 * Conventions: those of xcrypto_c.h. Every function but
 * xcrypto_outbox_abi_version, xcrypto_outbox_close and
 * xcrypto_outbox_last_error gives a status,
 * XCRYPTO_OK or a negative XCRYPTO_ERROR_... code of xcrypto_c.h
 * (xcrypto_strerror names them); xcrypto_outbox_last_error gives the calling
 * thread's message of its last outbox call. Besides the statuses each
 * function names, any may give XCRYPTO_ERROR_ARGUMENT (a null pointer where
 * a text, a handle or a result goes; a NUL byte inside a path, a URL or a
 * name), XCRYPTO_ERROR_INVALID_OBJECT (a handle closed already, or a pointer
 * that is no outbox handle: handles are checked as xcrypto_c.h's contexts
 * are, never read through), XCRYPTO_ERROR_MEMORY and XCRYPTO_ERROR_INTERNAL.
 * Texts go in as a pointer and a length; a text result comes back in `*out`
 * (length in `*out_len`, which may be null), NUL-terminated, in a buffer
 * released with xcrypto_free; `*out` is null on an error status. The results
 * are JSON objects (UTF-8); the fields of each are named below.
 *
 * The store never holds a password or a key. The one-issuer case gives the
 * certificate and its password to xcrypto_outbox_use_certificate, which
 * opens the crypto context in memory; otherwise the store's issuer table
 * (xcrypto_outbox_set_issuer) names each issuer's certificate and where its
 * password is read from when a call needs it.
 *
 * Threads: every function is thread-safe. The calls on one handle take
 * turns (one store connection serves the handle); xcrypto_outbox_run and
 * xcrypto_outbox_run_with open a connection of their own for each job. Handles may be used on any thread. */
#ifndef XCRYPTO_OUTBOX_H
#define XCRYPTO_OUTBOX_H

#include <stddef.h>

#include "xcrypto_c.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The C interface's version: within one major version functions are only
 * added. xcrypto_outbox_abi_version gives XCRYPTO_OUTBOX_ABI_MAJOR * 1000 +
 * XCRYPTO_OUTBOX_ABI_MINOR of the library loaded. Each declaration's comment
 * names the version of this interface that brought it ("Since 1.1.").
 * Since 1.0. */
#define XCRYPTO_OUTBOX_ABI_MAJOR 1
#define XCRYPTO_OUTBOX_ABI_MINOR 2
XCRYPTO_EXPORT int xcrypto_outbox_abi_version(void);

/* An open outbox: a handle naming a store connection and the issuers it
 * works.
 * Since 1.0. */
typedef struct xcrypto_outbox xcrypto_outbox;

/* xcrypto_outbox_last_error gives the message of the calling thread's last
 * outbox call that gave an error status (UTF-8 or ASCII), or "" after one
 * that gave XCRYPTO_OK; "" too when there was no room for it
 * (xcrypto_strerror names the status). NUL-terminated, valid until the
 * thread's next outbox call. Thread-safe.
 * Since 1.0. */
XCRYPTO_EXPORT const char* xcrypto_outbox_last_error(void);

/* xcrypto_outbox_open opens the store `url` names (UTF-8): "sqlite:PATH"
 * (one file, made when missing) or "postgresql://..." (libpq's URL); an
 * empty one means $XCRYPTO_STORE, else sqlite:xcrypto-outbox.db in the
 * working directory. The store's schema is made or brought to the current
 * version. `*outbox` receives the handle. XCRYPTO_ERROR_ARGUMENT for an
 * address that is neither; XCRYPTO_ERROR_FAILED when the store cannot be
 * opened (xcrypto_outbox_last_error says why).
 * Since 1.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_open(const char* url, size_t url_len,
                                                                  xcrypto_outbox** outbox);

/* xcrypto_outbox_close closes the store connection and releases the handle
 * and the crypto contexts it opened; the handle is XCRYPTO_ERROR_INVALID_OBJECT
 * from then on. Null, a handle closed already and any other pointer do
 * nothing. A call of another thread that uses the handle meanwhile goes
 * on to its end; the connection is closed when the last such call returns.
 * Since 1.0. */
XCRYPTO_EXPORT void xcrypto_outbox_close(xcrypto_outbox* outbox);

/* xcrypto_outbox_use_certificate makes the outbox work one issuer, the
 * certificate's (as the tool's --cert): xcrypto_outbox_add checks CFEs with
 * it and takes only its RUC's, xcrypto_outbox_run and xcrypto_outbox_report
 * work only that issuer. The certificate file (PEM, its PKCS#12 key file
 * beside it) and password are Latin-1; the password is not kept, nor
 * written to the store. Calling it again replaces the issuer.
 * XCRYPTO_ERROR_CONTEXT when no context can be opened (a wrong password, an
 * expired certificate, ...: the message box has shown why, and
 * xcrypto_outbox_last_error gives it), XCRYPTO_ERROR_FAILED when the
 * certificate names no RUC.
 * Since 1.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_use_certificate(xcrypto_outbox* outbox,
                                                                             const char* cert, size_t cert_len,
                                                                             const char* password,
                                                                             size_t password_len);

/* xcrypto_outbox_set_issuer records an issuer in the store's table (as
 * `xcrypto outbox issuer RUC`): its RUC (12 digits), its certificate file
 * and where its password is read from, exactly one of a variable's name
 * (`password_env`) and a file's path whose first line is the password
 * (`password_file`); the other is empty. Paths are made absolute. When the
 * password can be read here the certificate is opened with it and must be
 * of that RUC. `*out` receives {"ruc", "certificate", "opened" (false when
 * the password could not be read here), "note"}. XCRYPTO_ERROR_ARGUMENT for
 * a RUC that is not 12 digits, or not exactly one password source;
 * XCRYPTO_ERROR_NOT_FOUND when the certificate cannot be read;
 * XCRYPTO_ERROR_CONTEXT when it cannot be opened with the password, and
 * XCRYPTO_ERROR_FAILED when it is another RUC's or the store cannot record
 * it: nothing is recorded then.
 * Since 1.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_set_issuer(
    xcrypto_outbox* outbox, const char* ruc, size_t ruc_len, const char* cert, size_t cert_len,
    const char* password_env, size_t password_env_len, const char* password_file, size_t password_file_len,
    char** out, size_t* out_len);

/* xcrypto_outbox_add_file and xcrypto_outbox_add_document hand signed CFEs
 * to the outbox (as `xcrypto outbox add`): a document of one CFE or of many
 * (an envelope, a batch), read from the file at `path` (UTF-8) or given as
 * its bytes with a `name` for the verdicts (may be empty). Each CFE is
 * checked (its signature with its issuer's certificate, RUCEmisor the
 * issuer's RUC, DGI's schema when the schemaDir setting names a folder) and
 * kept, queued, all in one transaction; a CFE whose type, series and
 * number the store holds already is refused, unless its bytes are the same
 * (nothing is done). `*out` receives {"added", "identical", "refused"
 * (counts), "cfes": [{"source", "cfe" ("TYPE SERIE NRO", "" when it could
 * not be read), "verdict" ("added", "identical" or "refused"), "reason"
 * ("" but for "refused")}]}: refusals are verdicts, with XCRYPTO_OK.
 * xcrypto_outbox_add_file gives XCRYPTO_ERROR_NOT_FOUND when no file is at
 * the path or it cannot be read; both give XCRYPTO_ERROR_FAILED when the
 * store failed (nothing of the call was kept).
 * Since 1.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_add_file(xcrypto_outbox* outbox, const char* path,
                                                                      size_t path_len, char** out, size_t* out_len);
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_add_document(xcrypto_outbox* outbox, const char* name,
                                                                          size_t name_len, const char* document,
                                                                          size_t document_len, char** out,
                                                                          size_t* out_len);

/* The modes of xcrypto_outbox_run and xcrypto_outbox_run_with.
 * Since 1.0; XCRYPTO_OUTBOX_RUN_FOREVER since 1.1. */
#define XCRYPTO_OUTBOX_RUN_ONCE 0       /* every step due now, once */
#define XCRYPTO_OUTBOX_RUN_UNTIL_IDLE 1 /* until nothing is left but what needs the user */
#define XCRYPTO_OUTBOX_RUN_FOREVER 2    /* until the progress function stops it, waiting for new CFEs
                                           (xcrypto_outbox_run_with only) */

/* xcrypto_outbox_run works the store (as `xcrypto outbox run --once` or
 * `--until-idle`): builds envelopes of the queued CFEs, posts them, waits
 * until the time DGI gave, asks their state and records each CFE's answer,
 * retrying transport failures and DGI's "not processed yet" with back-off
 * (the XCRYPTO_OUTBOX_... settings); a post of unknown outcome is never
 * sent again blindly. `jobs` (1 to 64) envelopes are worked at once, each
 * with a store connection of its own. It returns when the mode says so.
 * `*out` receives {"envelopes_built", "posts", "questions", "cfes_final",
 * "put_off", "queued", "open" (what was left at the last look), "problems"
 * (["RUC: why"] of each issuer that could not be worked: its certificate
 * cannot be opened, has expired, ...; the others were worked), "stopped"
 * (false: only xcrypto_outbox_run_with's runs are stopped early)}.
 * XCRYPTO_ERROR_ARGUMENT for another mode (XCRYPTO_OUTBOX_RUN_FOREVER too)
 * or a number of jobs out of range, or a setting XCRYPTO_OUTBOX_... that is
 * not a positive number; XCRYPTO_ERROR_FAILED when the store failed.
 * Since 1.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_run(xcrypto_outbox* outbox, int mode, int jobs,
                                                                 char** out, size_t* out_len);

/* xcrypto_outbox_run_with works the store as xcrypto_outbox_run does, and
 * tells `progress` what the run has done: after each step (an envelope
 * built, a post, a question to DGI, a result recorded, a step put off) and
 * after each look at what is left, it is called with `user` and the run's
 * counts so far as a JSON object of xcrypto_outbox_run's counts
 * ({"envelopes_built", "posts", "questions", "cfes_final", "put_off",
 * "queued", "open"}), UTF-8, NUL-terminated, valid only during the call.
 * `progress` may be null (then this is xcrypto_outbox_run, but for the
 * mode XCRYPTO_OUTBOX_RUN_FOREVER, which needs it).
 *
 * A non-zero return asks the run to stop: it ends the step in hand (a
 * change of state is recorded whole, or not at all, and the next run goes
 * on from there) and returns XCRYPTO_OK with the result, "stopped": true;
 * `progress` is not called again. In XCRYPTO_OUTBOX_RUN_FOREVER the run
 * works the store, and waits for new CFEs, until `progress` stops it: while
 * it waits it looks for work, and calls `progress`, every
 * XCRYPTO_OUTBOX_POLL seconds, so a stop is honoured within about that
 * time. `*out` receives what xcrypto_outbox_run gives, "stopped" true when
 * `progress` asked to stop.
 *
 * Threads: `progress` is called on any of the run's threads (`jobs` of
 * them, the calling thread among them), never two calls at once. The run holds the handle: a call of
 * `progress` must not use the same handle (it would wait for the run's
 * end); other handles it may use. A C++ function that throws stops the run
 * as a stop does, and the call gives XCRYPTO_ERROR_INTERNAL with the
 * exception's text (XCRYPTO_ERROR_MEMORY for std::bad_alloc,
 * XCRYPTO_ERROR_BRIDGE for a bridge's BridgeError): nothing is thrown
 * across this interface.
 *
 * XCRYPTO_ERROR_ARGUMENT for another mode, XCRYPTO_OUTBOX_RUN_FOREVER with
 * a null `progress`, or what xcrypto_outbox_run refuses;
 * XCRYPTO_ERROR_FAILED when the store failed.
 * Since 1.1. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_run_with(
    xcrypto_outbox* outbox, int mode, int jobs, int (*progress)(void* user, const char* json, size_t json_len),
    void* user, char** out, size_t* out_len);

/* xcrypto_outbox_status gives in `*out` what the outbox has and waits for
 * (as `xcrypto outbox status --json`), of the issuer `ruc` (12 digits) or
 * of every one (an empty `ruc`): {"at", "issuers": [{"ruc", "problem",
 * "cfes": {STATE: count}, "envelopes": {STATE: count}}],
 * "cfes_needing_user" (a count), "cfes": [the CFEs DGI rejected or held,
 * with DGI's reasons and "annul"], "open_envelopes" (a count), "envelopes":
 * [each open one with its "concern" (stuck, unknown delivery) and "next"
 * action], "open_reports" (a count), "reports": [the open and latest daily
 * reports]}. A CFE's state is one of "queued", "enveloped", "accepted",
 * "observed", "rejected", "duplicate" and "held".
 * XCRYPTO_ERROR_ARGUMENT for a RUC that is not 12 digits;
 * XCRYPTO_ERROR_FAILED when the store failed or a setting XCRYPTO_OUTBOX_...
 * is not a positive number.
 * Since 1.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_status(xcrypto_outbox* outbox, const char* ruc,
                                                                    size_t ruc_len, char** out, size_t* out_len);

/* xcrypto_outbox_requeue puts the CFEs held by envelopes DGI rejected (BS)
 * of the issuer `ruc` (12 digits), or of every issuer (an empty `ruc`),
 * back in the queue (as `xcrypto outbox requeue`), once the cause is
 * mended: the next run sends them in new envelopes with the same numbers,
 * which DGI never received. CFEs DGI rejected one by one (BE) stay: their
 * numbers are annulled. `*out` receives {"requeued": count}.
 * XCRYPTO_ERROR_ARGUMENT for a RUC that is not 12 digits;
 * XCRYPTO_ERROR_FAILED when the store failed (nothing changed).
 * Since 1.1. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_requeue(xcrypto_outbox* outbox, const char* ruc,
                                                                     size_t ruc_len, char** out, size_t* out_len);

/* xcrypto_outbox_report makes the daily report of `date` ("YYYY-MM-DD") from
 * the store's CFEs (as `xcrypto outbox report --date`) for the issuer `ruc`
 * (12 digits) or, with an empty `ruc`, the certificate's of
 * xcrypto_outbox_use_certificate, else every issuer of the store's table:
 * `ui_value` is the value of one UI in pesos on that day (a decimal text of
 * up to four decimals, "6.2345"; empty when no CFE of the day needs it:
 * then an e-Ticket's report cannot be built, as the tool's --ui-value). It
 * builds it (a day without CFEs gets its report), signs it, sends it and
 * records DGI's answer, waiting for it. `*out` receives {"reports":
 * [{"ruc", "fecha", "secuencia" (0: none was built), "state" ("received",
 * "rejected", or a step left: "built", "posting", "unknown"; "" when none
 * could be built), "cfes", "id_receptor" (DGI's, once received), "reasons":
 * [{"code", "gloss", "detail"}], "detail" (what happened, one line), "ok"
 * (true once received)}]}: a report DGI rejected is a result, with
 * XCRYPTO_OK.
 * XCRYPTO_ERROR_ARGUMENT for a date that is not YYYY-MM-DD, a RUC that is
 * not 12 digits or another RUC than the certificate's, a UI value that is
 * not a positive decimal of up to four decimals;
 * XCRYPTO_ERROR_NOT_FOUND when there is no issuer to report;
 * XCRYPTO_ERROR_FAILED when the store failed or a setting XCRYPTO_OUTBOX_...
 * is not a positive number.
 * Since 1.0. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_report(xcrypto_outbox* outbox, const char* date,
                                                                    size_t date_len, const char* ruc, size_t ruc_len,
                                                                    const char* ui_value, size_t ui_value_len,
                                                                    char** out, size_t* out_len);

/* xcrypto_outbox_cae_add keeps in the store the CAE (DGI's numbering
 * authorisation) of the file at `path` (as `xcrypto cae add`): its signature
 * is verified and, with the dgiCertificate setting (XCRYPTO_DGI_CERT), its
 * signer must be DGI's certificate. A CAE of an issuer the store does not
 * work (when it knows issuers), one expired, one whose range overlaps one
 * kept of the same type and series, or whose NA is kept with another range
 * is refused; one kept already is left as it is. `*out` receives {"added",
 * "kept", "refused" (counts), "caes": [{"source", "cae" ("NA N TCFE T Serie
 * S DNRO-HNRO of RUC", "" when it could not be read), "verdict" ("added",
 * "kept" or "refused"), "reason" ("" but for "refused"), "signer_checked"
 * (its signer compared with DGI's certificate)}]}: a refusal is a verdict,
 * with XCRYPTO_OK. XCRYPTO_ERROR_FAILED when the store failed.
 * Since 1.2. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_cae_add(xcrypto_outbox* outbox, const char* path,
                                                              size_t path_len, char** out, size_t* out_len);

/* xcrypto_outbox_cae_list gives in `*out` the CAEs the store keeps (as `xcrypto cae
 * list --json`) of the issuer `ruc` (12 digits) or of every one (an empty
 * `ruc`): {"today", "caes": [{"ruc", "tipo", "serie", "na", "desde",
 * "hasta", "fa", "fvd", "next", "used", "taken", "annulled", "left",
 * "days_left", "expired", "warnings": [lines]}]}, warned of as the settings
 * caeWarnUsedPercent and caeWarnDays say. The numbers an expired CAE left
 * are recorded annulled first. XCRYPTO_ERROR_ARGUMENT for a RUC that is not
 * 12 digits; XCRYPTO_ERROR_FAILED when the store failed.
 * Since 1.2. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_cae_list(xcrypto_outbox* outbox, const char* ruc, size_t ruc_len,
                                                               char** out, size_t* out_len);
/* xcrypto_outbox_receive receives an envelope another company sent (as
 * `xcrypto receive`): the document `document` (an EnvioCFE_entreEmpresas,
 * its bytes; `name` the file it came in, for the answers' NomArch, may be
 * empty) is judged for the certificate of xcrypto_outbox_use_certificate
 * (addressed to its RUC, DGI's schema with the schemaDir setting, each
 * CFE's signature, signer and TmstFirma, the chain with the caFile
 * setting), kept in the store with its CFEs, and answered with both signed
 * answers. `rejections` holds commercial rejections, one a line,
 * "TYPE:SERIE:NRO=CODE" (CODE E20 to E26), or is empty. `*out` receives
 * {"id" (our number for the envelope), "ruc_emisor", "idemisor",
 * "received", "duplicate", "resumed" (kept before and never answered: the
 * answers kept then), "schema_checked", "reasons": [{"code", "gloss",
 * "detail"}], "cfes": [{"ordinal", "tipo", "serie", "nro", "accepted",
 * "reasons"}], "ack_sobre_name", "ack_sobre", "ack_cfe_name", "ack_cfe"}:
 * the answers' texts (UTF-8 XML) under the file names DGI's format gives
 * them ("ack_cfe" empty for a rejected envelope). The answers count as
 * delivered once given: the same envelope again is answered as a duplicate
 * (S20). A rejected envelope is a result, with XCRYPTO_OK.
 * XCRYPTO_ERROR_ARGUMENT for a rejection that is not of that form;
 * XCRYPTO_ERROR_CONTEXT when no certificate was given;
 * XCRYPTO_ERROR_FAILED when the store failed or the answers could not be
 * signed (nothing kept).
 * Since 1.2. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_receive(xcrypto_outbox* outbox, const char* name,
                                                                     size_t name_len, const char* document,
                                                                     size_t document_len, const char* rejections,
                                                                     size_t rejections_len, char** out,
                                                                     size_t* out_len);

/* xcrypto_outbox_received lists the CFEs received and kept (as `xcrypto
 * received --json`), the newest first, of the sender `from` (12 digits, or
 * empty: any) and the day of issue `date` ("YYYY-MM-DD", or empty: any).
 * `*out` receives {"cfes": [{"rucEmisor", "tipo", "serie", "nro", "fecha",
 * "moneda", "total", "state" ("accepted", "rejected", "refused",
 * "annulled"), "answer" ("AE", "BE E21"), "envelope", "receivedAt",
 * "annulledAt"}]}.
 * XCRYPTO_ERROR_ARGUMENT for a RUC that is not 12 digits or a date not
 * YYYY-MM-DD; XCRYPTO_ERROR_FAILED when the store failed.
 * Since 1.2. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_received(xcrypto_outbox* outbox, const char* from,
                                                                      size_t from_len, const char* date,
                                                                      size_t date_len, char** out, size_t* out_len);

/* xcrypto_outbox_issue issues one invoice (as `xcrypto issue`): `invoice`
 * is its JSON (UTF-8), DGI's element names as keys (docs/composing.md).
 * One without Nro takes the next number of the store's CAEs of its
 * RUCEmisor, TipoCFE and Serie (without Serie, of the first CAE in force of
 * the type), with their CAEData; it is composed, signed with its issuer's
 * context (xcrypto_outbox_use_certificate's, else the store's issuer
 * table), checked as xcrypto_outbox_add checks a CFE and kept, queued, in
 * one transaction that marks its number used. Numbers left taken by
 * processes of this machine that are gone are annulled first. `*out`
 * receives {"issued" (false when refused), "tipo", "serie", "nro",
 * "security_code" (the first 6 characters of its digest), "qr_url" (the
 * printed copy's consultation address), "already" (the outbox held this
 * CFE, the same bytes), "cfe" (the signed CFE, UTF-8 XML; "" when
 * refused), "errors": [lines]}: a refusal is a result, with XCRYPTO_OK,
 * and a number taken for a refused invoice is recorded annulled with its
 * first error. XCRYPTO_ERROR_ARGUMENT when `invoice` is no such JSON.
 * Since 1.2. */
XCRYPTO_EXPORT XCRYPTO_WARN_UNUSED_RESULT int xcrypto_outbox_issue(xcrypto_outbox* outbox, const char* invoice,
                                                                   size_t invoice_len, char** out, size_t* out_len);

#ifdef __cplusplus
}
#endif

#endif /* XCRYPTO_OUTBOX_H */
