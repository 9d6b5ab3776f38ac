// The application's number format, as the generator runtime held it (its
// decimal point and decimal places), and the reading of a number written
// with "." as the decimal point whatever the process locale.
#pragma once

#include <string_view>

#include "../xcrypto_export.h"

namespace xc::platform {

inline namespace v1 XCRYPTO_GENERATION(v1) {

struct XCRYPTO_EXPORT NumberFormat {
  char decimalPoint = '.';  // the runtime's default
  int decimals = 2;
};

// numberFormat gives the number format in force; setNumberFormat replaces
// it. xEnvioUCFE sets "." and four decimals, which stay in force after it.
// Both are thread-safe: the format is part of the default environment, replaced
// under its lock; a call that reads it meanwhile gets the format before or
// after the change.
XCRYPTO_EXPORT NumberFormat numberFormat();
XCRYPTO_EXPORT void setNumberFormat(NumberFormat format);

}  // inline namespace v1

// leadingNumber reads the number at the start of `text`: blanks, tabs and
// line breaks skipped, then the longest leading part that reads as a decimal
// number (an optional sign, digits, an optional "." and digits; no exponent).
// A text that does not begin with a number gives 0. Thread-safe.
XCRYPTO_EXPORT double leadingNumber(std::string_view text);

}  // namespace xc::platform
