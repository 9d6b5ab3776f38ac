// Commands of the crypto context: makecert, context.
#include <iostream>

#include "cli/cli.h"
#include "signing/context.h"

namespace xc::cli {

int runMakecert(Invocation& inv) {
  const auto& args = inv.positional();
  if (args.size() != 1) inv.setUsageError("makecert takes one NAME");
  if (inv.usageError()) return kUsage;
  int result = xmakecert(args[0], inv.password());
  std::cout << result << "\n";
  // -1 (no PKCS#12 file) and the extraction's failures are 0 or less; the
  // PEM writer gives 0 on success.
  return result == 0 ? kSuccess : kFailure;
}

int runContext(Invocation& inv) {
  if (!inv.positional().empty()) inv.setUsageError("context takes no arguments");
  if (inv.usageError()) return kUsage;
  if (!openContext(inv)) return inv.usageError() ? kUsage : kFailure;
  const auto& ctx = *_xCryptoPub;
  std::cout << "rut: " << ctx._rut << "\n"
            << "notafter: " << ctx._notafter << "\n"
            << "serial: " << ctx.issuerserial << "\n"
            << "issuer: " << ctx.issuername << "\n";  // UTF-8 already
  return kSuccess;
}

}  // namespace xc::cli
