// The declaration of the environment class (platform/environment.h) for the
// headers that name it without needing its definition: one place for the
// layout generation it lives in (xcrypto_export.h, XCRYPTO_GENERATION).
#pragma once

#include "../xcrypto_export.h"

namespace xc::platform {
inline namespace v1 XCRYPTO_GENERATION(v1) {
class Environment;
}  // inline namespace v1

}  // namespace xc::platform
