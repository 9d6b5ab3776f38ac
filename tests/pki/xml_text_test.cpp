// An XML text's bytes read in the encoding they are written in and converted
// once, or refused with the offset of the first byte that does not follow it.
#include "pki/xml_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using xc::pki::TextEncoding;

const std::string kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";          // 38 bytes
const std::string kLatin1Declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";  // 43 bytes
const std::string kNanduUtf8 = "\xC3\x91" "and\xC3\xBA";
const std::string kNanduLatin1 = "\xD1" "and\xFA";

TEST(XmlTextTest, ToLatin1ReadsEachEncodingOnce) {
  struct Case {
    std::string label;
    TextEncoding encoding;
    std::string bytes;
    std::optional<std::string> want;  // none: refused
    std::string why;
  } cases[] = {
      {"declared UTF-8", TextEncoding::kDeclared, kUtf8Declaration + "<A>" + kNanduUtf8 + "</A>",
       kUtf8Declaration + "<A>" + kNanduLatin1 + "</A>", ""},
      {"declared ISO-8859-1: as it is", TextEncoding::kDeclared, kLatin1Declaration + "<A>" + kNanduLatin1 + "</A>",
       kLatin1Declaration + "<A>" + kNanduLatin1 + "</A>", ""},
      {"no declaration, valid UTF-8", TextEncoding::kDeclared, "<A>" + kNanduUtf8 + "</A>", "<A>" + kNanduLatin1 + "</A>",
       ""},
      {"no declaration, not UTF-8: ISO-8859-1", TextEncoding::kDeclared, "<A>" + kNanduLatin1 + "</A>",
       "<A>" + kNanduLatin1 + "</A>", ""},
      {"a byte-order mark is dropped", TextEncoding::kDeclared, "\xEF\xBB\xBF<A>" + kNanduUtf8 + "</A>",
       "<A>" + kNanduLatin1 + "</A>", ""},
      {"UTF-8 bytes declared ISO-8859-1 are Latin-1 characters", TextEncoding::kDeclared,
       kLatin1Declaration + "<A>" + kNanduUtf8 + "</A>", kLatin1Declaration + "<A>" + kNanduUtf8 + "</A>", ""},
      {"Latin-1 bytes declared UTF-8", TextEncoding::kDeclared, kUtf8Declaration + "<A>" + kNanduLatin1 + "</A>",
       std::nullopt, "is not UTF-8 text (byte 41 is 0xD1) although it declares UTF-8"},
      {"the offset counts the byte-order mark", TextEncoding::kDeclared, "\xEF\xBB\xBF<A>\xFF</A>", std::nullopt,
       "is not UTF-8 text (byte 6 is 0xFF)"},
      {"a surrogate is no UTF-8", TextEncoding::kDeclared, kUtf8Declaration + "<A>\xED\xA0\x80</A>", std::nullopt,
       "is not UTF-8 text (byte 41 is 0xED) although it declares UTF-8"},
      {"a character outside Latin-1", TextEncoding::kDeclared, "<A>" + kNanduUtf8 + " \xE2\x82\xAC</A>", std::nullopt,
       "holds \"\xE2\x82\xAC\" at byte 11, a character outside Latin-1, which the signer cannot carry"},
      {"US-ASCII holds no byte above 127", TextEncoding::kDeclared,
       "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><A>\xE9</A>", std::nullopt,
       "holds the byte 0xE9 at 44, which is no US-ASCII character"},
      {"a declared name not read", TextEncoding::kDeclared, "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><A/>",
       std::nullopt, "declares the encoding \"KOI8-R\"; UTF-8 or ISO-8859-1 is read"},
      {"a name outside XML's grammar is a malformed declaration", TextEncoding::kDeclared,
       "<?xml version=\"1.0\" encoding=\"x\x01y\"?><A/>", std::nullopt,
       "begins with an XML declaration that is not well-formed"},
      {"a malformed declaration, even when UTF-8 is given", TextEncoding::kUtf8,
       "<?xml version=\"1.0\" encoding==\"UTF-8\"?><A/>", std::nullopt,
       "begins with an XML declaration that is not well-formed"},
      {"UTF-16 without a mark", TextEncoding::kDeclared, std::string("<\0?\0x\0", 6), std::nullopt,
       "is UTF-16 or UTF-32 text; UTF-8 or ISO-8859-1 is read"},
      {"UTF-8 given: its declaration then names UTF-8", TextEncoding::kUtf8,
       "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><A>" + kNanduUtf8 + "</A>",
       kUtf8Declaration + "<A>" + kNanduLatin1 + "</A>", ""},
      {"UTF-8 given, not UTF-8", TextEncoding::kUtf8, kLatin1Declaration + "<A>" + kNanduLatin1 + "</A>", std::nullopt,
       "is not UTF-8 text (byte 46 is 0xD1)"},
      {"Latin-1 given: the bytes as they are", TextEncoding::kLatin1, kUtf8Declaration + "<A>" + kNanduUtf8 + "</A>",
       kUtf8Declaration + "<A>" + kNanduUtf8 + "</A>", ""},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto got = xc::pki::xmlTextToLatin1(c.bytes, c.encoding, &why);
    EXPECT_EQ(got, c.want) << c.label;
    EXPECT_EQ(why, c.why) << c.label;
  }
}

TEST(XmlTextTest, ToUtf8ConvertsASingleByteTextAndItsDeclaration) {
  std::string why;
  EXPECT_EQ(xc::pki::xmlTextToUtf8(kLatin1Declaration + "<A>" + kNanduLatin1 + "</A>", &why),
            kUtf8Declaration + "<A>" + kNanduUtf8 + "</A>");
  EXPECT_EQ(xc::pki::xmlTextToUtf8("\xEF\xBB\xBF" + kUtf8Declaration + "<A>" + kNanduUtf8 + "</A>", &why),
            kUtf8Declaration + "<A>" + kNanduUtf8 + "</A>");
  EXPECT_EQ(xc::pki::xmlTextToUtf8("\xEF\xBB\xBF" + kLatin1Declaration + "<A/>", &why), std::nullopt);
  EXPECT_EQ(why, "begins with a UTF-8 byte-order mark but declares \"ISO-8859-1\"");
  EXPECT_TRUE(xc::pki::declaresSingleByteEncoding(kLatin1Declaration));
  EXPECT_TRUE(xc::pki::declaresSingleByteEncoding("<?xml version=\"1.0\" encoding='cp1252'?>"));
  EXPECT_FALSE(xc::pki::declaresSingleByteEncoding(kUtf8Declaration));
  EXPECT_FALSE(xc::pki::declaresSingleByteEncoding("<A encoding=\"latin1\"/>"));
}

}  // namespace

// One reading of the XML declaration, by XML's grammar: what is well-formed
// gives its encoding's name (or none), what is malformed gives none and says
// so, and what only looks like a declaration is none.
TEST(XmlTextTest, DeclarationReadByXmlsGrammar) {
  enum Verdict { kNone, kWellFormed, kMalformed };
  struct Case {
    std::string text;
    Verdict verdict;
    std::string encoding;  // the name read, for a well-formed one
  };
  const Case cases[] = {
      {"<A/>", kNone, ""},
      {"<?xml-stylesheet href=\"a.xsl\"?><A/>", kNone, ""},
      {" <?xml version=\"1.0\"?><A/>", kNone, ""},
      {"<?xml version=\"1.0\"?><A/>", kWellFormed, ""},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><A/>", kWellFormed, "UTF-8"},
      {"<?xml version='1.0' encoding='iso-8859-1'?>", kWellFormed, "iso-8859-1"},
      {"<?xml version=\"1.0\" encoding\t=\t\"ISO-8859-1\"?>", kWellFormed, "ISO-8859-1"},
      {"<?xml\nversion = \"1.0\"\r\nencoding = 'windows-1252' standalone=\"yes\" ?>", kWellFormed, "windows-1252"},
      {"<?xml version=\"1.0\" standalone='no'?>", kWellFormed, ""},
      {"<?xml version=\"1.1\" encoding=\"x_y.z-1\"?>", kWellFormed, "x_y.z-1"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a encoding=\"latin1\"/>", kWellFormed, "UTF-8"},
      {"<?xml version=\"1.0\" encoding==\"ISO-8859-1\"?>", kMalformed, ""},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1'?>", kMalformed, ""},
      {"<?xml version=\"1.0\" encoding=ISO-8859-1?>", kMalformed, ""},
      {"<?xml version=\"1.0\" encoding=\"ISO 8859-1\"?>", kMalformed, ""},
      {"<?xml version=\"1.0\" encoding=\"8859-1\"?>", kMalformed, ""},
      {"<?xml version=\"1.0\" encoding=\"\"?>", kMalformed, ""},
      {"<?xml version=\"1.0\" Encoding=\"UTF-8\"?>", kMalformed, ""},
      {"<?xml version=\"1.0\"encoding=\"UTF-8\"?>", kMalformed, ""},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-8\"?>", kMalformed, ""},
      {"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?>", kMalformed, ""},
      {"<?xml version=\"1.0\" standalone=\"maybe\"?>", kMalformed, ""},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" x=\"1\"?>", kMalformed, ""},
      {"<?xml encoding=\"UTF-8\"?>", kMalformed, ""},
      {"<?xml version=\"2.0\"?>", kMalformed, ""},
      {"<?xml?>", kMalformed, ""},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"", kMalformed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const xc::pki::XmlDeclaration d = xc::pki::xmlDeclarationOf(c.text);
    EXPECT_EQ(d.wellFormed, c.verdict != kMalformed);
    EXPECT_EQ(d.end > 0, c.verdict == kWellFormed || (c.verdict == kMalformed && c.text.ends_with("?>")));
    EXPECT_EQ(c.text.substr(d.valueAt, d.valueSize), c.verdict == kWellFormed ? c.encoding : "");
    if (c.encoding.empty()) {
      EXPECT_EQ(d.valueAt, 0u);
    }
    if (d.end > 0) {
      EXPECT_EQ(c.text.substr(d.end - 2, 2), "?>");
    }
  }
}
