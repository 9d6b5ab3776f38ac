// The one reading of XML: what it refuses and why, and that every part of
// the layer that parses a text refuses a document type declaration alike.
#include <gmock/gmock.h>

#include <filesystem>
#include <optional>
#include <string>

#include "documents/verify.h"
#include "formats/answers.h"
#include "formats/cae.h"
#include "formats/report.h"
#include "formats/validation.h"
#include "pki/elements.h"
#include "support/dgi_material.h"
#include "xml/canonical.h"
#include "xml/reader.h"

namespace {

using ::testing::HasSubstr;
using xc::xml::Bounds;
using xc::xml::Refusal;

std::string nested(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "<a>";
  for (int i = 0; i < depth; ++i) out += "</a>";
  return out;
}

const std::string kBillionLaughs =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE CFE [\n<!ENTITY a \"aaaaaaaaaa\">\n<!ENTITY b \"&a;&a;&a;&a;&a;&a;\">\n]>\n"
    "<CFE>&b;</CFE>";
const std::string kExternalEntity =
    "<?xml version=\"1.0\"?><!DOCTYPE CFE [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><CFE>&e;</CFE>";
const std::string kExternalSubset = "<!DOCTYPE CFE SYSTEM \"http://dgi.invalid/cfe.dtd\"><CFE/>";
const std::string kBareDoctype = "<!DOCTYPE CFE><CFE/>";

TEST(XmlRead, WhatItRefusesAndWhy) {
  const struct Case {
    const char* name;
    std::string text;
    Refusal refusal;
    std::string issue;  // in the last error's message; empty: none looked for
  } cases[] = {
      {"a document", "<CFE><Nro>1</Nro></CFE>", Refusal::kNone, ""},
      {"entities declared", kBillionLaughs, Refusal::kDocumentType, ""},
      {"an external entity", kExternalEntity, Refusal::kDocumentType, ""},
      {"an external subset", kExternalSubset, Refusal::kDocumentType, ""},
      {"a bare DOCTYPE", kBareDoctype, Refusal::kDocumentType, ""},
      {"an undeclared entity", "<CFE><x>&e;</x></CFE>", Refusal::kNotWellFormed, "Entity 'e' not defined"},
      {"an element left open", "<CFE><Nro>1</CFE>", Refusal::kNotWellFormed, "Premature end of data"},
      {"empty", "", Refusal::kNotWellFormed, ""},
      {"not XML", "factura", Refusal::kNotWellFormed, "Start tag expected"},
      {"deeper than libxml2's bound", nested(300), Refusal::kNotWellFormed, "beyond the reader's bounds"},
      {"zero bytes", std::string("<CFE>\0</CFE>", 12), Refusal::kNotWellFormed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const xc::xml::Reading r = xc::xml::read(c.text);
    EXPECT_EQ(r.refusal, c.refusal);
    EXPECT_EQ(r.doc != nullptr, c.refusal == Refusal::kNone);
    if (!c.issue.empty()) {
      EXPECT_THAT(r.last.message, HasSubstr(c.issue));
    }
    EXPECT_EQ(r.last.message.find('\n'), std::string::npos);
    EXPECT_EQ(r.last.message.find("XML_PARSE_"), std::string::npos);
  }
  EXPECT_EQ(xc::xml::read(kBillionLaughs).stoppedAt, 2);
}

// A prefix without a declaration is reported; whether that refuses the
// document is its reader's rule.
TEST(XmlRead, UndeclaredPrefixIsReportedNotRefused) {
  const xc::xml::Reading r = xc::xml::read("<CFE><p:Extra/></CFE>");
  EXPECT_EQ(r.refusal, Refusal::kNone);
  EXPECT_FALSE(r.namespacesWellFormed);
  ASSERT_EQ(r.issues.size(), 1u);
  EXPECT_EQ(r.issues[0].line, 1);
  EXPECT_THAT(r.issues[0].message, HasSubstr("Namespace prefix p on Extra is not defined"));
}

TEST(XmlRead, IssuesKeptUpToTheirBoundAndAllCounted) {
  const std::string text = "<CFE>\n<p:a/>\n<q:b/>\n<r:c/>\n</CFE>";
  for (size_t max : {size_t{1}, size_t{2}, size_t{10}}) {
    SCOPED_TRACE(max);
    const xc::xml::Reading r = xc::xml::read(text, {nullptr, Bounds::kLibxml, max});
    EXPECT_EQ(r.issueCount, 3u);
    ASSERT_EQ(r.issues.size(), std::min<size_t>(max, 3));
    for (size_t i = 0; i < r.issues.size(); ++i) EXPECT_EQ(r.issues[i].line, static_cast<long>(i) + 2);
  }
}

// libxml2's bounds (its depth of 256 levels among them) hold for every
// outside text; a caller that bounds its text itself may lift them, but not
// the depth, which the reader's own bound keeps at 256 levels there.
TEST(XmlRead, LibxmlBoundsUnlessLifted) {
  EXPECT_EQ(xc::xml::read(nested(250)).refusal, Refusal::kNone);
  EXPECT_EQ(xc::xml::read(nested(300)).refusal, Refusal::kNotWellFormed);
  EXPECT_EQ(xc::xml::read(nested(250), {nullptr, Bounds::kLargeText}).refusal, Refusal::kNone);
  const xc::xml::Reading deep = xc::xml::read(nested(300), {nullptr, Bounds::kLargeText});
  EXPECT_EQ(deep.refusal, Refusal::kBeyondBounds);
  EXPECT_EQ(deep.last.message, "the element at byte 768 is nested deeper than 256 levels");
}

TEST(XmlRead, TheDeclaredEncodingOrTheGivenOne) {
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xD1</a>";
  EXPECT_EQ(xc::xml::read(latin1).refusal, Refusal::kNone);
  EXPECT_EQ(xc::xml::read(latin1, {"UTF-8"}).refusal, Refusal::kNotWellFormed);
}

// expectEveryReaderRefuses: the canonical form, the verifier and the readers
// of DGI's answers, CAEs and reports each refuse `text` in `phrase`'s words.
void expectEveryReaderRefuses(const std::string& text, const std::string& phrase) {
  std::string why;
  EXPECT_EQ(xc::canonicalXml(text, &why), std::nullopt);
  EXPECT_EQ(why, phrase);
  EXPECT_TRUE(xc::verifyCfes(text, {}, &why).empty());
  EXPECT_EQ(why, phrase);
  EXPECT_THAT(xc::formats::readDgiAnswer(text).error, HasSubstr(phrase));
  EXPECT_EQ(xc::formats::readCae(text, &why), std::nullopt);
  EXPECT_THAT(why, HasSubstr(phrase));
  EXPECT_EQ(xc::formats::readReport(text, &why), std::nullopt);
  EXPECT_THAT(why, HasSubstr(phrase));
}

// Every part that parses an outside text reads it so: a document type
// declaration is refused, in the same words, before anything else is read.
TEST(XmlRead, EveryReaderRefusesADocumentType) {
  const std::string phrase(xc::xml::refusalText(Refusal::kDocumentType));
  EXPECT_EQ(phrase, "a document type declaration (DOCTYPE) is not accepted");
  for (const std::string& text : {kBillionLaughs, kExternalEntity, kExternalSubset, kBareDoctype}) {
    SCOPED_TRACE(text);
    expectEveryReaderRefuses(text, phrase);
  }
}

// --- The reader's bounds ----------------------------------------------------------

// `count` attributes named a0, a1, ... on one element.
std::string attributes(size_t count, const std::string& prefix = "a") {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += " " + prefix + std::to_string(i) + "=\"1\"";
  return out;
}

// `count` attributes without values: b0 b1 ...
std::string valueless(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += " b" + std::to_string(i);
  return out;
}

// `levels` elements, each declaring `each` namespaces, around `inside`.
std::string declaringLevels(size_t levels, size_t each, const std::string& inside) {
  std::string out;
  for (size_t l = 0; l < levels; ++l) {
    out += "<e";
    for (size_t i = 0; i < each; ++i) out += " xmlns:p" + std::to_string(l) + "_" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    out += ">";
  }
  out += inside;
  for (size_t l = 0; l < levels; ++l) out += "</e>";
  return out;
}

// What libxml2 would take quadratic time over is refused before it reads
// it, with the bound and the byte of the element; up to the bound is read.
TEST(XmlBounds, WhatIsBeyondThemAndWhere) {
  const std::string longName(300, 'n');
  const struct Case {
    const char* name;
    std::string text;
    Refusal refusal;
    std::string message;  // the whole message; empty: none looked for
    long line = 1;
  } cases[] = {
      {"100,000 attributes", "<CFE>\n<a" + attributes(100000) + "/></CFE>", Refusal::kBeyondBounds,
       "the element at byte 6 has more than 64 attributes", 2},
      {"65 attributes", "<a" + attributes(65) + "/>", Refusal::kBeyondBounds,
       "the element at byte 0 has more than 64 attributes"},
      {"64 attributes", "<a" + attributes(64) + "/>", Refusal::kNone, ""},
      {"64 with namespaces", "<a xmlns=\"urn:a\" xmlns:b=\"urn:b\"" + attributes(62) + "/>", Refusal::kNone, ""},
      {"65 with namespaces", "<a xmlns=\"urn:a\" xmlns:b=\"urn:b\"" + attributes(63) + "/>", Refusal::kBeyondBounds,
       "the element at byte 0 has more than 64 attributes"},
      {"100,000 attributes without values", "<a" + valueless(100000) + "/>", Refusal::kBeyondBounds,
       "the element at byte 0 has more than 64 attributes"},
      {"a long element name", "<r><" + longName + "/></r>", Refusal::kBeyondBounds,
       "the element at byte 3 has a name longer than 256 bytes"},
      {"a long attribute name", "<r><a " + longName + "=\"1\"/></r>", Refusal::kBeyondBounds,
       "the element at byte 3 has an attribute name longer than 256 bytes"},
      {"a name of 256 bytes", "<" + std::string(256, 'n') + " " + std::string(256, 'm') + "=\"1\"/>", Refusal::kNone, ""},
      {"namespaces in scope", declaringLevels(3, 60, "<x/>"), Refusal::kBeyondBounds,
       "the element at byte " + std::to_string(declaringLevels(2, 60, "").size() - 8) +
           " has more than 128 namespace declarations in scope"},
      {"namespaces of siblings", "<r>" + declaringLevels(1, 60, "") + declaringLevels(1, 60, "") +
       declaringLevels(1, 60, "") + "</r>", Refusal::kNone, ""},
      {"in a comment", "<r><!-- <a" + attributes(100) + "/> --></r>", Refusal::kNone, ""},
      {"in CDATA", "<r><![CDATA[<a" + attributes(100) + "/>]]></r>", Refusal::kNone, ""},
      {"in a processing instruction", "<r><?pi <a" + attributes(100) + "/> ?></r>", Refusal::kNone, ""},
      {"in a value", "<r v='<a" + attributes(100) + "/>'/>", Refusal::kBeyondBounds,
       "the element at byte 6 has more than 64 attributes"},
      {"quoted in a value", "<r v='" + attributes(100) + "'/>", Refusal::kNone, ""},
      {"after an error", "<r><a <<b" + attributes(100) + "/></r>", Refusal::kBeyondBounds,
       "the element at byte 7 has more than 64 attributes"},
      {"in a document type declaration", "<!DOCTYPE r [<!ENTITY e \"<a" + attributes(100) + ">\">]><r/>",
       Refusal::kBeyondBounds, "the element at byte 25 has more than 64 attributes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const xc::xml::Reading r = xc::xml::read(c.text);
    EXPECT_EQ(r.refusal, c.refusal) << r.last.message;
    EXPECT_EQ(r.doc != nullptr, c.refusal == Refusal::kNone);
    if (c.message.empty()) continue;
    EXPECT_EQ(r.last.message, c.message);
    EXPECT_EQ(r.last.line, c.line);
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0].message, c.message);
    EXPECT_EQ(r.issueCount, 1u);
    const std::optional<xc::xml::Excess> excess = xc::xml::outOfBounds(c.text);
    ASSERT_TRUE(excess.has_value());
    EXPECT_EQ(excess->issue.message, c.message);
  }
}

// The bounds are checked on the bytes, which holds for the encodings that
// keep ASCII's bytes; a text in another is refused, not read unchecked.
TEST(XmlBounds, EncodingsTheBytesAreCheckedIn) {
  const std::string utf7 = "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r>+ADw-a" + attributes(100) + "/+AD4-</r>";
  const struct Case {
    const char* name;
    std::string text;
    const char* encoding;
    Refusal refusal;
  } cases[] = {
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xC3\xB1</r>", nullptr, Refusal::kNone},
      {"Latin-1", "<?xml version='1.0' encoding='iso-8859-1'?><r>\xF1</r>", nullptr, Refusal::kNone},
      {"Windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x80</r>", nullptr, Refusal::kNone},
      {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r/>", nullptr, Refusal::kNone},
      {"KOI8-R", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><r/>", nullptr, Refusal::kNone},
      {"UTF-8 given", "<r/>", "UTF-8", Refusal::kNone},
      {"UTF-16 declared, UTF-8 bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", nullptr,
       Refusal::kNotWellFormed},
      {"UTF-7 declared", utf7, nullptr, Refusal::kEncoding},
      {"UTF-16LE declared", "<?xml version=\"1.0\" encoding=\"UTF-16LE\"?><r/>", nullptr, Refusal::kEncoding},
      {"EBCDIC declared", "<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?><r/>", nullptr, Refusal::kEncoding},
      {"declared past a broken declaration", "<?xml version=\"1.0\" x=\"y\" encoding=\"UTF-7\"><r/>", nullptr,
       Refusal::kEncoding},
      {"UTF-16 with its mark", std::string("\xFF\xFE<\0r\0/\0>\0", 10), nullptr, Refusal::kEncoding},
      {"UTF-16 without", std::string("<\0?\0x\0m\0l\0", 10), nullptr, Refusal::kEncoding},
      {"UTF-16 given", "<r/>", "UTF-16", Refusal::kEncoding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const xc::xml::Reading r = xc::xml::read(c.text, {c.encoding});
    EXPECT_EQ(r.refusal, c.refusal) << r.last.message;
    if (c.refusal == Refusal::kEncoding) {
      EXPECT_THAT(r.last.message, HasSubstr("UTF-8, US-ASCII, ISO-8859-n"));
    }
  }
}

// DGI's own documents, and the schema files the validator reads, are well
// within the bounds.
TEST(XmlBounds, DgiDocumentsAndSchemasAreWithin) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  size_t files = 0;
  for (const std::string& folder : {xctest::dgiSchemas(), xctest::dgiFolder() + "/samples"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".xml") && !name.ends_with(".xsd")) continue;
      SCOPED_TRACE(name);
      const std::string text = xc::readstringfromfile(entry.path().string());
      ASSERT_FALSE(text.empty());
      const std::optional<xc::xml::Excess> excess = xc::xml::outOfBounds(text);
      EXPECT_FALSE(excess.has_value()) << (excess ? excess->issue.message : "");
      if (name.ends_with(".xml")) {
        EXPECT_EQ(xc::xml::read(text).refusal, Refusal::kNone);
      }
      ++files;
    }
  }
  EXPECT_GT(files, 20u);
  std::string why;
  EXPECT_TRUE(xc::formats::loadSchemas(xctest::dgiSchemas(), &why)) << why;
}

// Every part that parses an outside text refuses one beyond the bounds, in
// the bound's words; the canonical form, which lifts libxml2's bounds,
// keeps the depth's (it goes down the tree level by level).
TEST(XmlBounds, EveryReaderRefusesInTheBoundsWords) {
  const std::string phrase = "the element at byte 5 has more than 64 attributes";
  const std::string text = "<CFE><a" + attributes(100000) + "/></CFE>";
  expectEveryReaderRefuses(text, phrase);
  std::string why;
  const xc::formats::Validation v = xc::formats::validate(text, xctest::dgiSchemas());
  EXPECT_EQ(v.verdict, xc::formats::ValidationVerdict::kInvalid);
  ASSERT_EQ(v.errors.size(), 1u);
  EXPECT_EQ(v.errors[0].message, phrase);

  std::string deep;
  for (int i = 0; i < 1000000; ++i) deep += "<a>";
  for (int i = 0; i < 1000000; ++i) deep += "</a>";
  EXPECT_EQ(xc::canonicalXml(deep, &why), std::nullopt);
  EXPECT_EQ(why, "the element at byte 768 is nested deeper than 256 levels");
}

// Readings on one thread share its parser and no dictionary: each document
// owns its names (so that threads reading side by side never wait on
// libxml2's dictionary lock), it outlives the next reading, and a refused
// reading leaves the next one as it would be alone.
TEST(XmlRead, ReadingsOnAThreadShareNoDictionary) {
  xc::xml::Reading first = xc::xml::read("<a><b x=\"1\">t</b></a>", {});
  ASSERT_EQ(first.refusal, xc::xml::Refusal::kNone);
  EXPECT_EQ(first.doc->dict, nullptr);
  EXPECT_EQ(xc::xml::read("<a><b></a>", {}).refusal, xc::xml::Refusal::kNotWellFormed);
  xc::xml::Reading second = xc::xml::read("<c>\xC3\x91</c>", {});
  ASSERT_EQ(second.refusal, xc::xml::Refusal::kNone) << second.last.message;
  EXPECT_EQ(second.doc->dict, nullptr);
  EXPECT_TRUE(second.last.message.empty()) << second.last.message;
  EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(first.doc.get())->children->name), "b");
  EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(second.doc.get())->name), "c");
}

}  // namespace
