// One owner for every handle of a C library the layer uses: Owned<T> is a
// std::unique_ptr that frees T with T's own free function, named once in
// Deleter<T>. The specialisations live beside their library's binding:
// OpenSSL's in pki/owned.h, libxml2's and libxmlsec1's in xml/owned.h. A type
// with no specialisation cannot be owned (the code does not compile), which
// is how a STACK_OF(X509) is kept from having a default meaning: it has two
// owners with two names in pki/owned.h.
#pragma once

#include <memory>

namespace xc {

// Deleter<T> frees one T; specialised with XC_MAKE_DELETER for each type.
template <typename T>
struct Deleter;

// Owned<T> owns one T and frees it with Deleter<T>. Not thread-safe to share;
// each owner is its holder's.
template <typename T>
using Owned = std::unique_ptr<T, Deleter<T>>;

}  // namespace xc

// XC_MAKE_DELETER(type, freeFunction) makes Deleter<type> call freeFunction;
// written at namespace scope, outside any namespace.
#define XC_MAKE_DELETER(type, freeFunction)                        \
  template <>                                                      \
  struct xc::Deleter<type> {                                       \
    void operator()(type* p) const noexcept { freeFunction(p); }   \
  }
