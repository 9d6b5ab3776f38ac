// Questions to DGI's consultation service: the issuer registry, the state and
// the envelopes of a CFE, the envelopes of and the answer to a daily report,
// and the CFEs received from an issuer in a period. Each builds its request
// fragment and calls xcall (services/dgi_call.h) under its action name, so
// every failure of xcall (no crypto context, expired certificate, no bridge,
// an answer without the element) ends in an empty answer; a transport
// failure of the bridge reaches the caller.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "../xcrypto_export.h"

namespace xc {

class xCryptoUtils;

// A date of the call surface; no value is the empty date.
using Date = std::optional<std::chrono::year_month_day>;

// --- Request fragments -------------------------------------------------------------
// Elements with the prefix "dgi:", no blanks between them, values not escaped.
// The fragment builders are the queries' own: the shared library does not
// export them (the static one has them, for the layer's tools and tests).

// numberText gives a number as the digits of its nearest whole number ("101",
// "-3"); a value that is not finite gives "0". Thread-safe.
XCRYPTO_EXPORT std::string numberText(double value);

// rucFragment: the issuer-registry question for a tax number (trimmed).
// Thread-safe.
std::string rucFragment(std::string_view taxNumber);
// cfeFragment: one CFE by type, series (trimmed) and number. Thread-safe.
std::string cfeFragment(double type, std::string_view serie, double number);
// reportFragment: one daily report by date and sequence (both trimmed).
// Thread-safe.
std::string reportFragment(std::string_view date, std::string_view sequence);
// reportAnswerFragment: the answer to a report, by receiver identifier (untrimmed).
// Thread-safe.
std::string reportAnswerFragment(std::string_view receiver);
// receivedFragment: the CFEs of a type received from an issuer (untrimmed)
// between two dates (trimmed), with the process's edition's series.
// Thread-safe.
std::string receivedFragment(std::string_view issuer, double type, std::string_view from, std::string_view to);

// --- The queries ------------------------------------------------------------------------

// xRutMail gives the e-mail address of an electronic issuer (the first "MAIL"
// of DGI's answer). A tax number that does not begin with a digit once
// trimmed gives an empty text at once, sending nothing. An answer empty or
// made only of blanks, tabs and line breaks is given unchanged; one without
// "MAIL" gives an empty text. Thread-safe as xcall is.
[[nodiscard]] XCRYPTO_EXPORT std::string xRutMail(std::string_view taxNumber);

// xRutFecha gives the start date of an electronic issuer, read from the
// first characters of "FECHA_INICIO" (year 1-4, month 6-7, day 9-10). It
// gives the empty date for a tax number that does not begin with a digit
// (nothing sent), an empty answer, a "FECHA_INICIO" that does not begin with
// a digit, or characters that make no valid calendar date (a month of 13,
// a 30 February). Thread-safe as xcall is.
[[nodiscard]] XCRYPTO_EXPORT Date xRutFecha(std::string_view taxNumber);

// xStatCFE gives DGI's answer on the state of one CFE ("Ackconsultaestadocfe"),
// or an empty text. Thread-safe as xcall is.
[[nodiscard]] XCRYPTO_EXPORT std::string xStatCFE(double type, std::string_view serie, double number);

// xEnviosCFE gives the envelopes that carried one CFE ("Ackconsultaenvioscfe"),
// or an empty text. Thread-safe as xcall is.
[[nodiscard]] XCRYPTO_EXPORT std::string xEnviosCFE(double type, std::string_view serie, double number);

// xStatRep gives the envelopes of a daily report ("Ackconsultaenviosreporte"),
// or an empty text. The date is formatted by the caller as DGI's schema asks.
// Thread-safe as xcall is.
[[nodiscard]] XCRYPTO_EXPORT std::string xStatRep(std::string_view date, std::string_view sequence);

// xRespRep gives DGI's answer to a daily report ("Ackrepdiario"), or an empty text.
// Thread-safe as xcall is.
[[nodiscard]] XCRYPTO_EXPORT std::string xRespRep(std::string_view receiver);

// xDiaCFE gives the CFEs of a type received from an issuer between two dates
// (the edition's "diacfe" answer element), or an empty text.
// Thread-safe as xcall is.
[[nodiscard]] XCRYPTO_EXPORT std::string xDiaCFE(std::string_view issuer, double type, std::string_view from, std::string_view to);

// --- The queries through a context of the caller's ----------------------------------------
// Each asks as its form above, through xcall with `context` (services/dgi_call.h):
// the same results, by the context's edition (the series and the answer
// element of xDiaCFE). An expired context gives the empty answer after the
// expiry message, and stays open.
// Each is thread-safe as xcall with a context is.

[[nodiscard]] XCRYPTO_EXPORT std::string xRutMail(xCryptoUtils& context, std::string_view taxNumber);
[[nodiscard]] XCRYPTO_EXPORT Date xRutFecha(xCryptoUtils& context, std::string_view taxNumber);
[[nodiscard]] XCRYPTO_EXPORT std::string xStatCFE(xCryptoUtils& context, double type, std::string_view serie, double number);
[[nodiscard]] XCRYPTO_EXPORT std::string xEnviosCFE(xCryptoUtils& context, double type, std::string_view serie, double number);
[[nodiscard]] XCRYPTO_EXPORT std::string xStatRep(xCryptoUtils& context, std::string_view date, std::string_view sequence);
[[nodiscard]] XCRYPTO_EXPORT std::string xRespRep(xCryptoUtils& context, std::string_view receiver);
[[nodiscard]] XCRYPTO_EXPORT std::string xDiaCFE(xCryptoUtils& context, std::string_view issuer, double type, std::string_view from,
                    std::string_view to);

}  // namespace xc
