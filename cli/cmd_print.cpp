// The print command: the printed copy of each signed CFE as a PDF.
#include <filesystem>

#include "cli/cli.h"
#include "platform/files.h"
#ifdef XCRYPTO_HAVE_PRINT
#include "print/print.h"
#endif

namespace xc::cli {

// Draws each CFE of the input files as a PDF and writes it to the path of -o or into a directory,
// printing each path as it is written. All inputs are read and counted before the first is drawn,
// so an unreadable file or one without CFEs leaves no output behind. Built without the print
// library, it still checks the basic usage and then fails with a message.
int runPrint(Invocation& inv) {
  const auto format = inv.option("--format");
  const auto logo = inv.option("--logo");
  const auto outputDir = inv.option("--output-dir");
  const auto output = inv.option("-o");
  const auto resolution = inv.option("--resolution");
  const auto verifyUrl = inv.option("--verify-url");
  const auto& files = inv.positional();
  if (files.empty()) inv.setUsageError("print needs a FILE");
  if (outputDir && output) inv.setUsageError("print takes --output-dir or -o, not both");
#ifdef XCRYPTO_HAVE_PRINT
  print::PrintOptions options;
  if (format && !print::paperNamed(*format, &options.paper))
    inv.setUsageError("print --format is a4 or roll80, not " + shown(*format));
  if (inv.usageError()) return kUsage;
  if (logo) options.logoFile = *logo;
  if (resolution) options.resolution = *resolution;
  if (verifyUrl) options.verifyUrl = *verifyUrl;

  // Read every input first: -o takes exactly one CFE.
  std::vector<std::pair<std::string, std::string>> inputs;
  // Counts across all files, because -o names a single path: two files of one CFE each make 2 and
  // are refused.
  long total = 0;
  for (const std::string& file : files) {
    auto content = readInput(file);
    if (!content) return kFailure;
    const long count = print::cfeCount(*content);
    // A negative count means the XML could not be read, while 0 means it was read but holds no
    // CFE.
    if (count < 0) return fail("print: " + inputName(file) + " is not a readable XML document");
    if (count == 0) return fail("print: " + inputName(file) + " holds no CFE");
    total += count;
    inputs.emplace_back(file, std::move(*content));
  }
  if (output && total != 1)
    return fail("print: -o writes one CFE; the input holds " + std::to_string(total) + " (use --output-dir)");
  const std::string dir = outputDir ? *outputDir : ".";
  // The tool ends with the command: what the drawing keeps for the process
  // goes back when it returns, whatever it returns.
  struct Release {
    ~Release() { print::releaseDrawingCaches(); }
  } release;
  for (const auto& [file, content] : inputs) {
    const long count = print::cfeCount(content);
    // i counts from 0 for printPdf, and the message adds 1 for people. A failure stops the
    // command, but PDFs already written stay.
    for (long i = 0; i < count; ++i) {
      std::string why;
      print::PrintLayout layout;
      const std::string pdf = print::printPdf(content, static_cast<size_t>(i), options, &why, &layout);
      if (pdf.empty())
        return fail("print: CFE " + std::to_string(i + 1) + " of " + inputName(file) + ": " + why);
      // The default name comes from the layout that printPdf filled in, so it is known only after
      // drawing.
      const std::string path =
          output ? *output : (std::filesystem::path(dir) / ("CFE-" + layout.name + ".pdf")).string();
      if (!platform::writeFileAtomic(path, pdf, &why)) return fail("print: cannot write " + shown(path) + ": " + why);
      if (!writeOutput(path + "\n")) return kFailure;
    }
  }
  return kSuccess;
#else
  (void)format, (void)logo, (void)resolution, (void)verifyUrl;
  if (inv.usageError()) return kUsage;
  return fail("print: this xcrypto was built without the print library (libxcrypto-print: Cairo and Pango)");
#endif
}

}  // namespace xc::cli
