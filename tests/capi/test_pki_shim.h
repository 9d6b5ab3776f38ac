/* What the C test of the C API takes from the C++ test support: the
 * generated test PKI and the independent checker xmlsec1. */
#ifndef XCTEST_PKI_SHIM_H
#define XCTEST_PKI_SHIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* xctest_shift_clock makes the layer's clock run `seconds` ahead of the
 * system's (0: the system's own again). */
void xctest_shift_clock(long long seconds);

/* The valid company certificate's PEM file and its password (NUL-terminated). */
const char* xctest_company_pem(void);
const char* xctest_company_password(void);

/* A CFE of the given number in Latin-1, NUL-terminated, valid until the next call. */
const char* xctest_sample_cfe(int number);

/* xctest_verified_cfes gives how many CFE elements the document holds when
 * xmlsec1 verifies every one against the test CA, else -1. */
int xctest_verified_cfes(const char* document, size_t length);

/* The test CA's certificate file (PEM), and DGI's test certificate (PEM). */
const char* xctest_ca_pem(void);
const char* xctest_dgi_pem(void);

/* xctest_e_ticket gives an unsigned e-Ticket (Latin-1, NUL-terminated, valid
 * until the next call) of the company's RUC, of the number given, signed an
 * hour ago by its TmstFirma: signed, it is valid against DGI's schemas.
 * `day` receives the day of its TmstFirma, "YYYY-MM-DD". */
const char* xctest_e_ticket(int number, char day[11]);

/* xctest_dgi_schemas gives the folder of DGI's schema package, or null when
 * it is missing. */
const char* xctest_dgi_schemas(void);

/* xctest_ack_sobre gives an ACKSobre of DGI's schema that accepts an
 * envelope (AS, a token), signed with DGI's test key (UTF-8, NUL-terminated,
 * valid for the process). */
const char* xctest_ack_sobre(void);

#ifdef __cplusplus
}
#endif

#endif
