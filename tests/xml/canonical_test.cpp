// isCanonicalXml: the texts it proves canonical are the ones canonicalXml
// gives back byte for byte, and everything else is left to canonicalXml.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "xml/canonical.h"

namespace {

// Written in canonical order: the default namespace first, then the prefixes xsd and xsi in order,
// then the plain attribute. Neither prefix is used in the tests' texts, yet the declarations must
// stay, as the canonical form here keeps unused ones.
const std::string kCfeStart =
    "<CFE xmlns=\"http://cfe.dgi.gub.uy\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" version=\"1.0\">";

// Texts in canonical form that the check proves so.
const std::vector<std::string>& provedCanonical() {
  // Attributes sort by namespace URI, not by prefix: in the fifth text z has no namespace and
  // comes first, then q:y (urn:a), then p:x (urn:b). In the sixth, p:c declares urn:p again
  // rightly, because its parent had bound p to urn:q.
  static const std::vector<std::string> texts = {
      "<a></a>",
      kCfeStart + "<eTck><Nro>1</Nro>\n<X>a\tb\nc &amp; &lt; &gt; &#xD; 'q' \"d\"</X></eTck></CFE>",
      "<a>Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85</a>",
      "<a b=\"1 &amp; &lt; &quot; &#x9;&#xA;&#xD; > '\"></a>",
      "<a xmlns=\"urn:d\" xmlns:p=\"urn:b\" xmlns:q=\"urn:a\" z=\"1\" q:y=\"2\" p:x=\"3\"><p:b q:c=\"4\"></p:b></a>",
      "<a xmlns:p=\"urn:p\"><p:b xmlns:p=\"urn:q\"><p:c xmlns:p=\"urn:p\"></p:c></p:b></a>",
      "<a xmlns=\"urn:x\"><b xmlns=\"urn:y\"></b><c></c></a>",
      "<a>\n  <b></b>\n</a>",
      "<a.b-c_d e.f=\"\"></a.b-c_d>",
  };
  return texts;
}

TEST(IsCanonicalXml, ProvesTheCanonicalFormsItKnowsAndEachIsItsOwnCanonicalForm) {
  for (const std::string& text : provedCanonical()) {
    EXPECT_TRUE(xc::isCanonicalXml(text)) << text;
    // The fallback equals none of the texts, so a failed canonicalization shows up as a mismatch.
    EXPECT_EQ(xc::canonicalXml(text).value_or("(none)"), text);
  }
}

// A false answer means "not proved", not "not canonical": the 200 nested elements are in canonical
// form and must still be refused.
TEST(IsCanonicalXml, LeavesEveryOtherFormToTheParser) {
  const struct {
    // A std::string with an explicit length can hold the zero byte: 3 + 1 + 4 = 8 bytes, where a
    // plain literal would be cut after the first tag.
    std::string text;
    const char* what;
  } cases[] = {
      {"", "no text"},
      {"<a/>", "an empty-element tag"},
      {"<a b='1'></a>", "a value in single quotes"},
      {"<a  b=\"1\"></a>", "two blanks"},
      {"<a b=\"1\" ></a>", "a blank before >"},
      {"<a\nb=\"1\"></a>", "a line break in a tag"},
      {"<a c=\"1\" b=\"2\"></a>", "attributes out of order"},
      {"<a xmlns:p=\"urn:a\" xmlns:q=\"urn:b\" q:x=\"1\" p:y=\"2\"></a>", "attributes out of namespace order"},
      {"<a b=\"1\" b=\"2\"></a>", "an attribute twice"},
      {"<a b=\"1\" xmlns=\"urn:x\"></a>", "a declaration after an attribute"},
      {"<a xmlns:q=\"urn:q\" xmlns:p=\"urn:p\"></a>", "declarations out of order"},
      {"<a xmlns:p=\"urn:p\" xmlns=\"urn:x\"></a>", "the default declaration after a prefixed one"},
      {"<a xmlns=\"urn:x\"><b xmlns=\"urn:x\"></b></a>", "a repeated declaration"},
      {"<a xmlns=\"\"></a>", "an empty default namespace"},
      {"<a xmlns:p=\"relative\"></a>", "a relative namespace URI"},
      {"<a xmlns:p=\"urn:a%20b\"></a>", "a percent sign in a namespace URI"},
      {"<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"></a>", "the xml prefix declared"},
      {"<a xml:lang=\"es\"></a>", "an attribute of the xml namespace"},
      {"<p:a></p:a>", "an undeclared prefix"},
      {"<a p:b=\"1\"></a>", "an undeclared attribute prefix"},
      {"<a:b:c></a:b:c>", "two colons"},
      {"<1a></1a>", "a name starting with a digit"},
      {"<a>x<!-- c --></a>", "a comment"},
      {"<a><?pi x?></a>", "a processing instruction"},
      {"<a><![CDATA[x]]></a>", "a CDATA section"},
      {"<!DOCTYPE a><a></a>", "a document type"},
      {"<?xml version=\"1.0\"?><a></a>", "a declaration"},
      {"<a>x &quot; y</a>", "&quot; in text"},
      {"<a>&#233;</a>", "a character reference"},
      {"<a>&apos;</a>", "&apos;"},
      {"<a>&#xd;</a>", "a reference in lower case"},
      {"<a b=\"&gt;\"></a>", "&gt; in a value"},
      {"<a>&amp</a>", "a reference without its semicolon"},
      {"<a>a > b</a>", "> in text"},
      {"<a>\r</a>", "a carriage return"},
      {"<a b=\"\t\"></a>", "a tab in a value"},
      {"<a b=\"<\"></a>", "< in a value"},
      {" <a></a>", "a blank before the element"},
      {"<a></a>\n", "a line break after it"},
      {"<a></a><b></b>", "two elements"},
      {"<a><b></a></b>", "end tags crossed"},
      {"<a>", "an element left open"},
      {"<a></a >", "a blank in an end tag"},
      {"</a>", "an end tag first"},
      {"<a>\xC3</a>", "a cut UTF-8 sequence"},
      {"<a>\xC0\xAF</a>", "an overlong UTF-8 form"},
      {"<a>\xE0\x80\xAF</a>", "an overlong three-byte form"},
      {"<a>\xED\xA0\x80</a>", "a surrogate"},
      {"<a>\xEF\xBF\xBE</a>", "U+FFFE"},
      {"<a>\xF4\x90\x80\x80</a>", "beyond U+10FFFF"},
      {"<a>\xE9</a>", "Latin-1"},
      {"<a>\x01</a>", "a control character"},
      {"<a>\x7F</a>", "DEL"},
      {std::string("<a>\0</a>", 8), "a zero byte"},
      {std::string(200, '<').replace(0, 200, [] {
         // Builds 200 start tags and 200 end tags, 1400 bytes, which replace the whole placeholder
         // string.
         std::string s;
         for (int i = 0; i < 200; ++i) s += "<a>";
         for (int i = 0; i < 200; ++i) s += "</a>";
         return s;
       }()),
       "200 levels"},
  };
  // EXPECT goes on after a failure, so one run names each case that is wrongly proved.
  for (const auto& c : cases) EXPECT_FALSE(xc::isCanonicalXml(c.text)) << c.what;
}

// Random edits of canonical texts, with the bytes that matter to XML: every
// text the check proves canonical is its own canonical form.
TEST(IsCanonicalXml, EveryEditedTextItProvesIsItsOwnCanonicalForm) {
  // The bytes C3 and A9 are separate pieces, so an edit can break a two-byte UTF-8 character or
  // put one together.
  const std::string pieces[] = {"<", ">", "/", "\"", "'", " ", "&", ";", "=", ":", "x", "a", "b", "p", "\n", "\r",
                                "\t", "\xC3", "\xA9", "xmlns", "xmlns:p=\"urn:p\"", " b=\"1\"", " a=\"2\"", "&amp;",
                                "&lt;", "&gt;", "&quot;", "&#xD;", "&#x9;", "#", "!", "?", "p:", "</a>", "<a>",
                                "<b></b>", "xml:", "urn:", "-", "."};
  // The fixed seed, with plain remainders instead of library distributions, whose results vary
  // between implementations, makes the edits repeatable.
  std::mt19937 random(20270105);
  // Nine seeds with 3000 rounds each make 27000 texts, so the last check asks for more than 540
  // proved ones.
  size_t proved = 0, tried = 0;
  for (const std::string& seed : provedCanonical()) {
    for (int round = 0; round < 3000; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(random() % 3);
      for (int e = 0; e < edits; ++e) {
        // The position may equal the size, which all three edits accept: insert and replace then
        // append the piece, and erase removes nothing. An empty text, left by earlier erasing,
        // gives 0.
        const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        const std::string& piece = pieces[random() % std::size(pieces)];
        switch (random() % 3) {
          case 0:
            text.insert(at, piece);
            break;
          case 1:
            // Takes out one to four bytes, fewer near the end, where the count is cut to what is
            // left.
            text.erase(at, 1 + random() % 4);
            break;
          default:
            text.replace(at, 1, piece);
            break;
        }
      }
      ++tried;
      // A refusal is no error here: the test looks for texts wrongly proved, and those not proved
      // are skipped.
      if (!xc::isCanonicalXml(text)) continue;
      ++proved;
      // ASSERT stops at the first wrong proof, as later ones would mostly repeat the same cause.
      ASSERT_EQ(xc::canonicalXml(text).value_or("(none)"), text) << "proved canonical, but is not";
    }
  }
  // Not a vacuous check: many edits keep a canonical text.
  EXPECT_GT(proved, tried / 50) << proved << " of " << tried;
}

}  // namespace
