// The C API's composer: an invoice in, its CFE out (compose/compose.h).
#include <string>
#include <string_view>

#include "capi/boundary.h"
#include "compose/compose.h"
#include "xcrypto_c.h"

int xcrypto_compose(const char* invoice, size_t invoice_len, char** out, size_t* out_len) {
  return xc::capi::textCall(out, out_len, [&] {
    const std::string_view text = xc::capi::in(invoice, invoice_len);
    const xc::compose::Composed composed = xc::compose::composeText(text);
    if (!composed.ok()) {
      std::string lines;
      for (const std::string& e : composed.errors) lines += (lines.empty() ? "" : "\n") + e;
      throw xc::capi::Failure{XCRYPTO_ERROR_FAILED, lines.empty() ? std::string("no CFE composed") : lines};
    }
    return composed.cfe;
  });
}
