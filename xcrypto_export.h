/* xcrypto_export: the one mark of what the shared library exports.
 *
 * The library is built with hidden visibility: only what a public header
 * marks XCRYPTO_EXPORT (the call surface, the context, the class library and
 * the C API) is reachable from libxcrypto.so. The mark changes nothing for
 * the static library. C and C++. Macros only: nothing here is called, on
 * any thread. */
#ifndef XCRYPTO_EXPORT_H
#define XCRYPTO_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define XCRYPTO_EXPORT __attribute__((visibility("default")))
#else
#define XCRYPTO_EXPORT
#endif

/* XCRYPTO_LOCAL keeps a member of an exported class out of the shared
 * library's exports: the private helpers that no inline code of a public
 * header calls. */
#if defined(__GNUC__) || defined(__clang__)
#define XCRYPTO_LOCAL __attribute__((visibility("hidden")))
#else
#define XCRYPTO_LOCAL
#endif

/* XCRYPTO_GENERATION(vN) marks the inline namespace of one layout generation
 * of the value structs that cross the library's boundary (Settings,
 * EditionTraits, DgiAction, Credentials, the answers and reports of formats/,
 * ...): `inline namespace v1 XCRYPTO_GENERATION(v1) { ... }` inside the
 * struct's own namespace, which holds the struct and the free functions that
 * take or return it. Call sites name them as before (the namespace is
 * inline); the mangled names carry the generation, and, as the ABI tag of
 * libstdc++'s __cxx11 strings, a function elsewhere (a member of a class
 * that is not versioned) whose return type reaches the struct gets
 * "[abi:vN]" in its own name.
 *
 * The growth rule: such a struct changes its layout (a field added, removed
 * or retyped) only together with its namespace: v1 becomes v2, and with it
 * every symbol that takes or returns the struct. The library then either
 * keeps the previous generation's entry points (the old struct in the old
 * namespace, converting to the new) or the SONAME moves. The ABI check
 * (abi/abi.sh check; abidiff against the last release) tells which: symbols
 * gone from the baseline fail it until the old entry points are back or the
 * SONAME changed. abi/abi.sh generations checks that every such function is
 * in its struct's generation and no listed struct is outside one. */
#if defined(__GNUC__) || defined(__clang__)
#define XCRYPTO_GENERATION(tag) __attribute__((abi_tag(#tag)))
#else
#define XCRYPTO_GENERATION(tag)
#endif

#endif /* XCRYPTO_EXPORT_H */
