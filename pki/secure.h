// Text that holds a secret (a password, a private key) and wipes its storage
// (secureWipe) when the storage is released or replaced.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "../xcrypto_export.h"

namespace xc {

// secureWipe overwrites `size` bytes at `data` with zeros in a way the
// compiler does not leave out (OPENSSL_cleanse). Thread-safe.
XCRYPTO_EXPORT void secureWipe(void* data, std::size_t size) noexcept;

// secretReleaseHook, when set (by a test), is called with each heap buffer
// of a WipingAllocator right after it is wiped and before it is released, so
// that the test can see that nothing of the secret is left. Null by default.
// The tests' own (they link the static library): the shared library does not
// export it. Set it only while no other thread calls the layer.
using SecretReleaseHook = void (*)(const void* data, std::size_t size) noexcept;
extern SecretReleaseHook secretReleaseHook;

// releaseSecret wipes the heap buffer, calls secretReleaseHook and frees it
// (a WipingAllocator's storage). Thread-safe.
XCRYPTO_EXPORT void releaseSecret(void* data, std::size_t size) noexcept;

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { releaseSecret(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

// SecretText is a byte string whose heap storage is wiped on release. Short
// texts live inside the object (small-string storage); the destructor wipes
// that too.
// Safe on distinct objects, one thread at a time on one object, as std::string.
class XCRYPTO_EXPORT SecretText : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
  using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

 public:
  SecretText() = default;
  SecretText(std::string_view text) : Base(text.data(), text.size()) {}  // NOLINT: implicit on purpose
  SecretText(const char* text) : Base(text) {}                           // NOLINT
  SecretText(std::size_t count, char fill) : Base(count, fill) {}
  SecretText(const SecretText&) = default;
  SecretText(SecretText&&) noexcept = default;
  SecretText& operator=(const SecretText&) = default;
  SecretText& operator=(SecretText&& other) noexcept {
    wipe();
    Base::operator=(std::move(other));
    return *this;
  }
  ~SecretText() { wipe(); }

  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }  // NOLINT

  // wipe overwrites the content and leaves the text empty.
  void wipe() {
    // The whole capacity: a moved-from text may keep bytes past its size.
    secureWipe(data(), capacity());
    clear();
  }
};

}  // namespace xc
