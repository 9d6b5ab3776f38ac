#include "platform/number_format.h"

#include <charconv>

#include "platform/environment.h"

namespace xc::platform {
namespace {


bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

inline namespace v1 {
NumberFormat numberFormat() { return defaultEnvironment()->numberFormat(); }

void setNumberFormat(NumberFormat format) {
  changeDefault([&](const Environment& current) { return current.withNumberFormat(format); });
}
}  // inline namespace v1

double leadingNumber(std::string_view text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  const size_t start = i;
  size_t digits = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.') {
    size_t point = i++;
    size_t fraction = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) ++fraction;
    if (fraction == 0) i = point;  // "5." reads as 5
    digits += fraction;
  }
  if (digits == 0) return 0;
  double value = 0;
  std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::fixed);
  return negative ? -value : value;
}

}  // namespace xc::platform
