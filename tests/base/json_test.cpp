// The one reading of UTF-8 sequences and the one JSON string writer.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/utf8.h"

namespace {

TEST(Utf8, SequencesAreWellFormedOrRefusedAtTheirFirstByte) {
  struct Case {
    std::string text;
    std::size_t firstInvalid;
  } cases[] = {
      {"", std::string::npos},
      {"plain", std::string::npos},
      {"\xC3\x91" "and\xC3\xBA", std::string::npos},      // Ñandú
      {"\xF0\x9F\x98\x80", std::string::npos},            // U+1F600
      {"ab\xD1" "and", 2},                                 // a Latin-1 byte
      {"\xC0\xAF", 0},                                     // overlong
      {"\xE0\x80\xAF", 0},                                 // overlong, three bytes
      {"x\xED\xA0\x80", 1},                                // a surrogate
      {"\xF4\x90\x80\x80", 0},                             // beyond U+10FFFF
      {"ok\xE2\x82", 2},                                   // cut short
      {"\x80", 0},                                         // a stray continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(xc::base::firstInvalidUtf8(c.text), c.firstInvalid) << c.text;
}

TEST(Json, StringsAreEscapedAndAlwaysUtf8) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab\x01", "\"line\\u000anext\\u0009tab\\u0001\""},
      {"\xC3\x91" "and\xC3\xBA", "\"\xC3\x91" "and\xC3\xBA\""},
      {"\xD1" "and\xFA", "\"\xEF\xBF\xBD" "and\xEF\xBF\xBD\""},  // Latin-1 bytes: U+FFFD each
  };
  for (const Case& c : cases) EXPECT_EQ(xc::base::jsonString(c.text), c.json) << c.text;
}

}  // namespace
