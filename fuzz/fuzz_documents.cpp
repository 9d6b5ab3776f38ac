// xAdenda's path rule, xGetDigest and xGetHash against plain references,
// and writeAdenda over the fuzzed document as a stored CFE.
//
// Input: a control byte (bit 0: also write the envelope; the rest: the CFE
// type searched), the path, a line feed, the series, a line feed, the number,
// a line feed, then the document.
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>

#include "documents/adenda.h"
#include "documents/qr.h"
#include "pki/elements.h"
#include "platform/files.h"
#include "support.h"

namespace {

using xcfuzz::check;

std::string naiveAdendaPath(std::string_view path) {
  std::string p(path.substr(0, path.find('.')));
  p += "AD.xml";
  std::string folded;
  for (char c : p) folded += c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = folded.find("\\aceptads");
  if (at == std::string::npos) return p;
  const size_t last = folded.rfind('\\');
  return p.substr(0, at) + p.substr(last);
}

std::string naiveHash(std::string_view document, const std::string& token) {
  for (int k = 1;; ++k) {
    const std::string cfe = xc::gettoken(document, "CFE", k);
    if (cfe.empty()) return {};
    if (cfe.find(token) != std::string::npos) return xc::getvalue(xc::gettoken(cfe, "DigestValue", 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xcfuzz::fixture();
  xcfuzz::Input in(data, size);
  const unsigned char control = in.byte();
  const std::string path(in.line(80));
  const std::string series(in.line(8));
  const std::string numberText(in.line(12));
  const std::string_view document = in.rest();

  check(xc::xAdendaPath(path) == naiveAdendaPath(path), "xAdendaPath", path);
  check(xc::xGetDigest(document) == xc::getvalue(xc::gettoken(document, "DigestValue", 1)), "xGetDigest", document);
  long long number = 0;
  for (char c : numberText)
    if (c >= '0' && c <= '9' && number < 100000000000LL) number = number * 10 + (c - '0');
  const int type = control >> 1;
  check(xc::xGetHash(document, type, series, number) == naiveHash(document, xc::cfeSearchToken(type, series, number)),
        "xGetHash", document);

  if (control & 1) {
    const std::string source = xcfuzz::fixture().dir + "/ACEPTADS/E101A1.xml";
    std::filesystem::create_directories(xcfuzz::fixture().dir + "/ACEPTADS");
    check(xc::writefilefromstring(source, document) == 1, "the stored CFE is written");
    const xc::AdendaOutcome outcome = xc::writeAdenda(source, "Entrega <b>", series);
    check(outcome.status == xc::AdendaStatus::kWritten && outcome.path == xc::xAdendaPath(source) &&
              xc::platform::fileExists(outcome.path),
          "writeAdenda writes the envelope", document);
    std::filesystem::remove(outcome.path);
  }
  return 0;
}
