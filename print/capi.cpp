// The C API of the printed copy (xcrypto_print.h).
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "print/print.h"
#include "xcrypto_print.h"

namespace {

// The copy comes from malloc because xcrypto_print_free hands it to free. The extra byte ends it
// with NUL, so that an error reads as a C string; a PDF may hold NUL bytes of its own and needs
// the size given beside it.
char* copied(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace

extern "C" int xcrypto_print_pdf(const char* document, size_t size, size_t index, const char* format,
                                 const char* logo_png, char** pdf, size_t* pdf_size, char** error) {
  if (error != nullptr) *error = nullptr;
  if (document == nullptr || pdf == nullptr || pdf_size == nullptr) return -1;
  *pdf = nullptr;
  *pdf_size = 0;
  // Building strings can throw, and an exception must not cross into a C caller: here it becomes
  // -1 with a null error.
  try {
    xc::print::PrintOptions options;
    std::string why;
    if (format != nullptr && !xc::print::paperNamed(format, &options.paper)) {
      why = std::string("no paper format \"") + format + "\": a4 or roll80";
    } else {
      if (logo_png != nullptr) options.logoFile = logo_png;
      const std::string out = xc::print::printPdf(std::string_view(document, size), index, options, &why);
      if (!out.empty()) {
        *pdf = copied(out);
        if (*pdf == nullptr) return -1;
        *pdf_size = out.size();
        return 0;
      }
    }
    if (error != nullptr) *error = copied(why);
  } catch (const std::exception&) {
    if (error != nullptr) *error = nullptr;
  }
  return -1;
}

// -1 stands for a null document as well as for one that cfeCount cannot read; 0 is a readable
// document without CFEs.
extern "C" long xcrypto_print_count(const char* document, size_t size) {
  if (document == nullptr) return -1;
  return xc::print::cfeCount(std::string_view(document, size));
}

extern "C" void xcrypto_print_free(void* p) { std::free(p); }
