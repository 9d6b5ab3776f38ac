// Peak memory of signing a document of about 50 MB of CFEs, as a multiple of
// the document's size (the document itself included).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_documents.h"
#include "pki/convert.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

long peakKilobytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 50.0;
  const auto& pki = xctest::TestPki::get();
  xc::decpki();
  if (xc::xCrypCreate(pki.company.pem, pki.company.password).empty()) return 1;

  const long before = peakKilobytes();
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE version=\"1.0\">\n";
  const size_t target = static_cast<size_t>(megabytes * 1024 * 1024);
  doc.reserve(target + 8192);
  int count = 0;
  while (doc.size() < target) doc += xcbench::cfe(++count) + "\n";
  doc += "</EnvioCFE>";
  doc.shrink_to_fit();
  const double size = static_cast<double>(doc.size());

  auto start = std::chrono::steady_clock::now();
  std::string out = xc::xCryptoSign(1, std::move(doc), "CFE", 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after = peakKilobytes();

  std::printf("signed %d CFEs, %.1f MB in, %.1f MB out, %.1f s (%.0f us per CFE)\n", count, size / 1048576.0,
              static_cast<double>(out.size()) / 1048576.0, seconds, seconds * 1e6 / count);
  std::printf("peak memory while signing / document size:  %.2f (bound 4.00)\n",
              static_cast<double>(after - before) * 1024.0 / size);
  return out.empty() ? 1 : 0;
}
