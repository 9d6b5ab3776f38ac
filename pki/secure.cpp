#include "pki/secure.h"

#include <openssl/crypto.h>

#include <new>

namespace xc {

SecretReleaseHook secretReleaseHook = nullptr;

void secureWipe(void* data, std::size_t size) noexcept { OPENSSL_cleanse(data, size); }

void releaseSecret(void* data, std::size_t size) noexcept {
  secureWipe(data, size);
  if (secretReleaseHook != nullptr) secretReleaseHook(data, size);
  ::operator delete(data, size);  // as std::allocator releases what it allocated
}

}  // namespace xc
