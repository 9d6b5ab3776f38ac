// DGI's numbering authorisation (CAE): the document DGI gives an issuer for a
// range of numbers of one CFE type and series, valid between two dates, and
// signed by DGI with its certificate in KeyInfo. Each CFE names the CAE it is
// numbered under (CAEData/CAE_ID, the CAE's number).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../xcrypto_export.h"

namespace xc::formats {
inline namespace v1 XCRYPTO_GENERATION(v1) {

struct XCRYPTO_EXPORT Cae {
  std::string rucEmisor;       // DA/RucE: the issuer it authorises
  std::string tipo;            // DA/TCFE: the CFE type ("101")
  std::string serie;           // DA/Serie
  std::uint64_t desde = 0;     // DA/DNro: the first number authorised
  std::uint64_t hasta = 0;     // DA/HNro: the last one
  std::string numero;          // DA/NA: the CAE's number
  std::string autorizado;      // DA/FA: the date of authorisation, YYYY-MM-DD
  std::string vence;           // DA/FVD: the last date it may be used, YYYY-MM-DD
  std::string especial;        // DA/CAEEspecial, or empty
  std::string tmstFirma;       // TmstFrma: when DGI signed it
  std::string signerSubject;   // the subject (RFC 4514) of the certificate that signed it
  std::string signerCertificate;  // that certificate, DER
};

// readCae reads a CAE document (root element CAE, by local name) and checks
// its enveloped signature with the certificate of its KeyInfo: one Reference
// to the whole document, the enveloped-signature and canonicalization
// transforms, RSA with SHA digests (as DGI's answers are checked). What the
// certificate is, is not judged here: a caller that trusts only some signers
// compares signerCertificate. It gives the CAE, or no value with `why` (one
// line) when the text is not XML, is no CAE, misses a field of DA or holds one
// that is not of its form (RucE 12 digits, TCFE and NA digits, Serie one or
// two characters, DNro and HNro positive with DNro <= HNro, FA and FVD dates
// with FA <= FVD), or when its signature is missing or does not verify.
// The text is read as outside input (no network, no DTD, no entities).
// Never throws. Thread-safe.
XCRYPTO_EXPORT std::optional<Cae> readCae(std::string_view text, std::string* why = nullptr);

}  // inline namespace v1
}  // namespace xc::formats
