// DGI's content rules of a CFE: the checks DGI makes on a CFE's content when
// it receives one (the fields DGI's CFE format marks as validated, its totals'
// formulas, the receptor's identification, the currency and its exchange rate,
// the issue date, the references of a note, the CAE it is numbered under), each
// told as the code DGI answers (E05, E03, E07, E09, E10, E11, E12). The
// schema is not checked here (formats/validation.h does that).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../formats/cae.h"
#include "../xcrypto_export.h"

namespace xc::rules {
// The folder's structs may grow: a struct that grows moves the folder to v2.
inline namespace v1 XCRYPTO_GENERATION(v1) {

enum class Severity {
  kError,      // DGI rejects the CFE for it
  kWarning,    // a rule DGI does not mark as one it rejects for (the line amount B-C24)
  kUnchecked,  // a rule that needs DGI's data that was not given (the CAE, the referenced CFE, DGI's clock)
};

// One finding: a rule a CFE breaks, or one that could not be checked.
struct XCRYPTO_EXPORT Finding {
  std::string cfe;       // the CFE as "type series number": "111 A 7" ("?" for what could not be read)
  std::string field;     // DGI's field code: "A-C124"
  std::string name;      // the field's element name: "MntTotal"
  std::string found;     // the value found ("absent" when it is not there)
  std::string expected;  // what DGI's rule asks for
  std::string code;      // DGI's answer code: "E05"
  Severity severity = Severity::kError;
  // text gives the finding in one line: "111 A 7: A-C124 MntTotal 1700.00,
  // DGI's formula gives 1618.00: E05". Thread-safe.
  std::string text() const;
};

// What a check may use beyond the CFE itself. Rules that need what is not
// given are reported once per CFE with Severity::kUnchecked.
struct XCRYPTO_EXPORT Options {
  // DGI's clock, for the issue date's window (FchEmis at most 60 days after
  // DGI's date). No value: not checked.
  std::optional<std::time_t> now;
  // The CAEs the issuer holds (formats/cae.h), for E03, E07, E09, E11.
  // Not given: not checked.
  std::optional<std::vector<formats::Cae>> caes;
  // The CFEs a note may reference, each as "type series number" ("111 A 7"),
  // for E12. Not given: not checked.
  std::optional<std::vector<std::string>> known;
  // The tolerance of a formula in pesos ("0.00"); no value: the rulesTolerance
  // setting. A written amount passes when it lies within half a cent plus
  // the tolerance of DGI's exact value.
  std::optional<std::string> tolerance;
  // The e-Ticket threshold in UI and the UI's value in pesos; no value: the
  // uiThreshold and uiValue settings.
  std::optional<std::string> uiThreshold;
  std::optional<std::string> uiValue;
};

// The result of a check: whether the text could be read as CFEs, and the
// findings, in document order.
struct XCRYPTO_EXPORT Check {
  bool read = false;  // false: the text is not a CFE nor an envelope of CFEs (why says so)
  std::string why;
  std::size_t cfes = 0;  // the CFEs checked
  std::vector<Finding> findings;
  // errors counts the findings of Severity::kError. Thread-safe.
  std::size_t errors() const;
};

// checkRules checks DGI's content rules on a CFE (root element CFE) or on
// each CFE of an envelope (root element EnvioCFE), read as outside input (no
// network, no DTD, no entities; any text gives a result). It gives the
// findings; read is false, with why, when the text holds no CFE to check, and
// an option (tolerance, threshold) that is not a decimal makes read false too.
// Never throws. Thread-safe.
XCRYPTO_EXPORT Check checkRules(std::string_view text, const Options& options = {});

// One rule of the table, as docs and tests list them.
struct RuleInfo {
  std::string_view field;  // DGI's field code: "A-C124"
  int page;                // the page of DGI's CFE format that states it
  std::string_view name;   // the element: "MntTotal"
  std::string_view what;   // what is checked, in a few words
  std::string_view code;   // DGI's answer code
  bool warning;            // true: reported as a warning
};

// ruleTable gives every rule checked, in the table's order. Thread-safe.
XCRYPTO_EXPORT std::vector<RuleInfo> ruleTable();

}  // inline namespace v1
}  // namespace xc::rules
