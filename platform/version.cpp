#include "xcrypto_version.h"

namespace xc {

const char* version() { return XCRYPTO_VERSION_STRING; }

}  // namespace xc
