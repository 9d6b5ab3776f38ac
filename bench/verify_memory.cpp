// Peak memory of verifying a large document (about 100 MB of signed CFEs by
// default) with formats::verifyDocument, as `xcrypto verify` does, in a
// process of its own (this program again) that reads the file and verifies
// it: its peak
// resident size as a multiple of the document's size (the document itself
// included).
//
//   verify_memory [MEGABYTES]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench_documents.h"
#include "formats/verify_document.h"
#include "pki/convert.h"
#include "platform/files.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

int main(int argc, char** argv) {
  // The child: a fresh process that reads the file and verifies it.
  if (argc == 4 && std::string(argv[1]) == "--verify") {
    const std::string document = xc::readstringfromfile(argv[2]);
    xc::formats::DocumentVerifyOptions options;
    options.caFile = std::string();
    const auto check = xc::formats::verifyDocument(document, options);
    return check.ok && check.cfes.size() == static_cast<size_t>(std::atoi(argv[3])) ? 0 : 1;
  }
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 100.0;
  const auto& pki = xctest::TestPki::get();
  xc::decpki();
  if (xc::xCrypCreate(pki.company.pem, pki.company.password).empty()) return 1;
  const std::string file = std::filesystem::temp_directory_path() / ("verify_memory." + std::to_string(::getpid()));
  int count = 0;
  {
    const std::string tmst = "<eFact><TmstFirma>" + xc::isoTimestamp(std::time(nullptr)) + "</TmstFirma>";
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE version=\"1.0\">\n";
    // The CFEs grow by about three quarters when signed.
    const size_t target = static_cast<size_t>(megabytes * 1024 * 1024 * 0.57);
    while (doc.size() < target) {
      std::string cfe = xcbench::cfe(++count);
      cfe.replace(cfe.find("<eFact>"), 7, tmst);
      doc += cfe + "\n";
    }
    const std::string out = xc::xCryptoSign(1, doc + "</EnvioCFE>", "CFE", 0);
    if (out.empty() || !xc::writefilefromstring(file, out)) return 1;
  }
  const double size = static_cast<double>(std::filesystem::file_size(file));
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string number = std::to_string(count);
    char* args[] = {argv[0], const_cast<char*>("--verify"), const_cast<char*>(file.c_str()),
                    const_cast<char*>(number.c_str()), nullptr};
    ::execv(argv[0], args);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove(file);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "verify_memory: the CFEs did not verify\n");
    return 1;
  }
  std::printf("verified %d CFEs, %.1f MB, %.1f s (%.0f us per CFE)\n", count, size / 1048576.0, seconds,
              seconds * 1e6 / count);
  std::printf("peak memory while verifying / document size:  %.2f (the process's whole peak)\n",
              static_cast<double>(usage.ru_maxrss) * 1024.0 / size);
  return 0;
}
