// The two editions of the layer, xcrypto and xcrypto5: one implementation that
// reads one small table of their differences, kept in the library (editions()), and, for the element
// taken from the answer to "diacfe", the action table (signing/dgi_actions.h).
// The process's edition is part of its environment (platform/environment.h):
// the application chooses it once, at start-up (selectEdition); both are in
// every build. A crypto context opened as an object (xCrypOpen,
// signing/context.h) keeps an edition of its own, so one process can serve
// issuers of both.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "../xcrypto_export.h"

namespace xc {

enum class Edition { kXcrypto = 0, kXcrypto5 = 1 };

inline namespace v1 XCRYPTO_GENERATION(v1) {

struct XCRYPTO_EXPORT EditionTraits {
  Edition edition;
  std::string_view name;            // "xcrypto" or "xcrypto5"
  std::string_view bridgeProgId;    // web-service bridge of xcall, xHayWS and xgetCot
  bool replacesLetters;             // SignXML: letter table, then every byte above 127 removed
  bool testEncryption;              // SignTag2: certification-test encryption of Compl_Fiscal_Data
  bool mustUnderstand;              // SignSoap: s:mustUnderstand="1" on o:Security
  std::string_view diacfeSerie;     // content of dgi:Serie in the received-CFE query
  bool hasEnvioUCFE;                // xEnvioUCFE is part of the edition
};

// editions gives the table of the editions' traits, one row per Edition in
// its order (xcrypto, then xcrypto5); the rows live in the library and stay
// for the life of the process. Thread-safe.
XCRYPTO_EXPORT std::span<const EditionTraits> editions();

// edition gives the traits of the edition of the default environment.
// Thread-safe.
XCRYPTO_EXPORT const EditionTraits& edition();

// traitsOf gives the traits of `edition`.
XCRYPTO_EXPORT const EditionTraits& traitsOf(Edition edition);

}  // inline namespace v1

// selectEdition makes `edition` the edition of the process (of its default
// environment, which it replaces whole); xcrypto until then. Thread-safe.
XCRYPTO_EXPORT void selectEdition(Edition edition);

// editionByName gives the edition named "xcrypto" or "xcrypto5", or no value.
[[nodiscard]] XCRYPTO_EXPORT std::optional<Edition> editionByName(std::string_view name);

}  // namespace xc
