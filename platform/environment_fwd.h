// The declaration of the environment class (platform/environment.h) for the
// headers that name it without needing its definition: one place for the
// layout generation it lives in (xcrypto_export.h, XCRYPTO_GENERATION).
//
// A declaration only: platform/environment.h says how an environment may be
// used from threads.
#pragma once

#include "../xcrypto_export.h"

namespace xc::platform {
inline namespace v1 XCRYPTO_GENERATION(v1) {
class Environment;
}  // inline namespace v1

}  // namespace xc::platform
