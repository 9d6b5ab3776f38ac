#include "pki/secure.h"

#include <openssl/crypto.h>

#include <memory>

namespace xc {

SecretReleaseHook secretReleaseHook = nullptr;

void secureWipe(void* data, std::size_t size) noexcept { OPENSSL_cleanse(data, size); }

void releaseSecret(void* data, std::size_t size) noexcept {
  secureWipe(data, size);
  if (secretReleaseHook != nullptr) secretReleaseHook(data, size);
  // The storage came from std::allocator (WipingAllocator::allocate).
  std::allocator<char>{}.deallocate(static_cast<char*>(data), size);
}

}  // namespace xc
