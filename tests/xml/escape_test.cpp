// The one escaping of text written into XML, mode by mode, and the one step
// of a walk of a tree.
#include "xml/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "xml/reader.h"
#include "xml/tree.h"

namespace {

using xc::xml::XmlEscape;

TEST(XmlEscapeTest, EachModeEscapesItsCharacters) {
  struct Case {
    XmlEscape how;
    std::string text, want;
  };
  const std::string all = "a&b<c>d\"e'f\tg\nh\ri";
  const Case cases[] = {
      {XmlEscape::kText, all, "a&amp;b&lt;c&gt;d\"e'f\tg\nh\ri"},
      {XmlEscape::kCanonicalText, all, "a&amp;b&lt;c&gt;d\"e'f\tg\nh&#xD;i"},
      {XmlEscape::kCarriageReturns, all, "a&b<c>d\"e'f\tg\nh&#xD;i"},
      {XmlEscape::kAttribute, all, "a&amp;b&lt;c&gt;d&quot;e'f&#x9;g&#xA;h&#xD;i"},
      // A reference already written is escaped again: the text is taken as text.
      {XmlEscape::kText, "&amp;", "&amp;amp;"},
      // Only ASCII bytes change: Latin-1 and UTF-8 pass as they are.
      {XmlEscape::kText, "\xD1" "and\xFA <\xC3\x91>", "\xD1" "and\xFA &lt;\xC3\x91&gt;"},
      {XmlEscape::kAttribute, "", ""},
      {XmlEscape::kCanonicalText, "plain", "plain"},
      {XmlEscape::kText, std::string("a\0<", 3), std::string("a\0&lt;", 6)},
      {XmlEscape::kCanonicalText, "\r\r<<", "&#xD;&#xD;&lt;&lt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(xc::xml::xmlEscaped(c.text, c.how), c.want);
    std::string out = "head:";
    xc::xml::appendXmlEscaped(out, c.text, c.how);
    EXPECT_EQ(out, "head:" + c.want);
  }
}

// Escaped text reads back as itself: libxml2 gives the text content, and an
// attribute's value, as they were before escaping.
TEST(XmlEscapeTest, EscapedTextReadsBackAsItself) {
  const std::string text = "R&D <S.A.> \"x\" \t\n\r end";
  const std::string doc = "<a v=\"" + xc::xml::xmlEscaped(text, XmlEscape::kAttribute) + "\">" +
                          xc::xml::xmlEscaped(text, XmlEscape::kCanonicalText) + "</a>";
  xc::xml::Reading reading = xc::xml::read(doc);
  ASSERT_TRUE(reading.doc);
  const xmlNode* root = xmlDocGetRootElement(reading.doc.get());
  xc::Owned<xmlChar> content(xmlNodeGetContent(root));
  xc::Owned<xmlChar> value(xmlGetProp(root, BAD_CAST "v"));
  EXPECT_EQ(reinterpret_cast<const char*>(content.get()), text);
  EXPECT_EQ(reinterpret_cast<const char*>(value.get()), text);
}

TEST(XmlTreeTest, NextInTreeWalksInDocumentOrderWithinTheSubtree) {
  xc::xml::Reading reading = xc::xml::read("<r><a><b/><c><d/></c></a><e/></r>");
  ASSERT_TRUE(reading.doc);
  const xmlNode* root = xmlDocGetRootElement(reading.doc.get());
  auto walk = [](const xmlNode* from, const xmlNode* top, const char* skip) {
    std::string names;
    for (const xmlNode* n = from; n != nullptr;) {
      const std::string name = reinterpret_cast<const char*>(n->name);
      names += name;
      n = xc::xml::nextInTree(n, top, name != skip);
    }
    return names;
  };
  EXPECT_EQ(walk(root, root, ""), "rabcde");
  EXPECT_EQ(walk(root, root, "c"), "rabce");  // c's children not entered
  EXPECT_EQ(walk(root, nullptr, ""), "rabcde");
  const xmlNode* a = root->children;
  EXPECT_EQ(walk(a, a, ""), "abcd");  // the walk stays inside a
}

}  // namespace
