// The element-text helpers against a naive reference: every start tag and
// end tag looked for from scratch, with no cached search.
//
// Input: a control byte (the occurrence k), the element name, a line feed,
// the fragment of getenvtoken, a line feed, then the text.
#include <optional>
#include <string>
#include <string_view>

#include "support.h"
#include "pki/elements.h"

namespace {

bool isStartTag(std::string_view text, std::string_view name, size_t p) {
  if (text[p] != '<' || p + 1 + name.size() >= text.size()) return false;
  char after = text[p + 1 + name.size()];
  return text.substr(p + 1, name.size()) == name && (after == '>' || after == ' ');
}

// The k-th element of `name` (k from 1) and, when `fragment` is given, only
// those that hold it.
std::optional<xc::ElementSpan> naiveElement(std::string_view text, std::string_view name, int k,
                                            const std::string_view* fragment = nullptr) {
  if (name.empty() || k < 1) return std::nullopt;
  const std::string endTag = "</" + std::string(name) + ">";
  int count = 0;
  for (size_t p = 0; p < text.size(); ++p) {
    if (!isStartTag(text, name, p)) continue;
    size_t close = text.find('>', p + 1 + name.size());
    if (close == std::string_view::npos) return std::nullopt;
    size_t end = text.find(endTag, close + 1);
    if (end == std::string_view::npos) return std::nullopt;
    xc::ElementSpan span{p, end + endTag.size()};
    if (fragment && text.substr(span.begin, span.size()).find(*fragment) == std::string_view::npos) continue;
    if (++count == k) return span;
  }
  return std::nullopt;
}

std::string naiveValue(std::string_view element) {
  size_t open = element.find('>');
  if (open == std::string_view::npos) return {};
  size_t close = std::string_view::npos;
  for (size_t p = 0; p + 1 < element.size(); ++p)
    if (element[p] == '<' && element[p + 1] == '/') close = p;
  if (close == std::string_view::npos || close <= open) return {};
  return std::string(element.substr(open + 1, close - open - 1));
}

std::string textOf(std::string_view text, const std::optional<xc::ElementSpan>& span) {
  return span ? std::string(text.substr(span->begin, span->size())) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xcfuzz::Input in(data, size);
  const int k = 1 + in.byte() % 4;
  const std::string_view name = in.line(24);
  const std::string_view fragment = in.line(24);
  const std::string_view text = in.rest();
  using xcfuzz::check;

  // findStartTag: the first start tag, from the beginning and from the middle.
  for (size_t from : {size_t{0}, text.size() / 2}) {
    size_t want = std::string_view::npos;
    if (!name.empty())
      for (size_t p = from; p < text.size(); ++p)
        if (isStartTag(text, name, p)) {
          want = p;
          break;
        }
    check(xc::findStartTag(text, name, from) == want, "findStartTag", text);
  }

  // gettoken and tokenSpan: occurrence k, and every occurrence the scanner gives.
  const std::optional<xc::ElementSpan> want = naiveElement(text, name, k);
  const std::optional<xc::ElementSpan> got = xc::tokenSpan(text, name, k);
  check(want.has_value() == got.has_value() && (!want || (want->begin == got->begin && want->end == got->end)),
        "tokenSpan", text);
  check(xc::gettoken(text, name, k) == textOf(text, want), "gettoken", text);
  xc::ElementScanner scanner(text, name);
  for (int i = 1; i <= 8; ++i) {
    std::optional<xc::ElementSpan> next = scanner.next();
    std::optional<xc::ElementSpan> naive = naiveElement(text, name, i);
    check(textOf(text, next) == textOf(text, naive), "ElementScanner", text);
    if (!next) break;
  }

  // getvalue: of the element found and of the whole text.
  const std::string element = textOf(text, want);
  check(xc::getvalue(element) == naiveValue(element), "getvalue of an element", element);
  check(xc::getvalue(text) == naiveValue(text), "getvalue of the text", text);
  check(xc::getvalueView(text) == naiveValue(text), "getvalueView", text);

  // getenvtoken: the k-th element that holds the fragment.
  check(xc::getenvtoken(text, fragment, name, k) == textOf(text, naiveElement(text, name, k, &fragment)),
        "getenvtoken", text);
  return 0;
}
