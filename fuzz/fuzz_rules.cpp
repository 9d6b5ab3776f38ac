// DGI's content rules on any text: a result for every input, never a fault,
// each finding with DGI's field and code; and the scan the rules read with
// reads every CFE or envelope that libxml2's reading reads.
//
// Input: the text.
#include <string>
#include <string_view>

#include "formats/xml_support.h"
#include "rules/rules.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xcfuzz::Input in(data, size);
  const std::string_view text = in.rest();
  using xcfuzz::check;
  xc::rules::Options options;
  options.now = 1767225600;  // 2026-01-01: a fixed clock, so that a replay gives the same result
  const xc::rules::Check c = xc::rules::checkRules(text, options);
  check(c.read || !c.why.empty(), "a text not read says why", text);
  for (const xc::rules::Finding& f : c.findings) {
    check(!f.field.empty() && f.code.size() == 3 && f.code[0] == 'E', "a finding names its field and code", text);
    check(f.text().find(": " + f.code) != std::string::npos, "a finding's text ends with its code", text);
  }
  // What libxml2 reads as a CFE or an envelope, the scan reads too (it
  // refuses only deeper nesting beyond libxml2's).
  std::vector<xc::formats::detail::ParseIssue> issues;
  size_t count = 0;
  xc::Owned<xmlDoc> doc = xc::formats::detail::readOutsideDocument(text, issues, count, 1);
  if (doc) {
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const bool cfes = xc::formats::detail::isElement(root, "CFE") || xc::formats::detail::isElement(root, "EnvioCFE");
    if (cfes && c.why.find("nested deeper") == std::string::npos && c.why.find("decimal") == std::string::npos)
      check(c.read, "what libxml2 reads, the rules read", c.why);
  }
  return 0;
}
