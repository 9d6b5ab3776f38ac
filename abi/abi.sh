#!/usr/bin/env bash
# abi.sh: the shared library's ABI against the last release's (libabigail).
#
#   abi.sh check LIBRARY [BASELINE]  compares LIBRARY with BASELINE (default
#       abi/libxcrypto.abi.gz): fails when a symbol of the baseline is gone or a
#       function's or variable's type, or a type they reach (a public struct's
#       fields, a class's layout or virtual table), changed. Added symbols are
#       allowed: they come in a version node of their own (abi/xcrypto.map).
#   abi.sh dump LIBRARY OUTPUT        writes LIBRARY's ABI (abidw) to OUTPUT.
#   abi.sh generations LIBRARY        checks that the versioned value structs
#       (abi/versioned.txt) keep to their layout generation: each in its inline
#       namespace vN, every exported function that takes or returns one
#       carrying the generation in its name, every holder versioned too
#       (abi/generations.py says each rule).
#   abi.sh guard LIBRARY [BASELINE]   shows that check fails on a change: a
#       copy of BASELINE in which xc::platform::Settings is one field smaller
#       than the library's must not pass.
#   abi.sh baseline [BUILD_DIR]       at a release: builds the shared library
#       as RelWithDebInfo in BUILD_DIR (default build-abi) and writes its ABI
#       to abi/libxcrypto.abi.gz, to be committed with the release.
#
# The library needs its debug information (RelWithDebInfo or Debug): abidw
# reads the types from it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

# The representation without paths, so that the baseline does not depend on
# where it was built.
dump() {
  abidw --no-corpus-path --no-comp-dir-path --short-locs --no-elf-needed --drop-undefined-syms \
    --out-file "$2" "$1"
}

# plain BASELINE WORK gives the path of the baseline as XML: a compressed one
# (.gz, as it is kept in the tree) is unpacked into the folder WORK.
plain() {
  case "$1" in
    *.gz) zcat "$1" >"$2/baseline.abi" && echo "$2/baseline.abi" ;;
    *) echo "$1" ;;
  esac
}

needs_debug_info() {
  if ! readelf -S -W "$1" | grep -q '\.debug_info'; then
    echo "$1 has no debug information: build it as RelWithDebInfo or Debug" >&2
    exit 2
  fi
}

case "${1:-}" in
  check)
    library=${2:?usage: abi.sh check LIBRARY [BASELINE]}
    baseline=${3:-$here/libxcrypto.abi.gz}
    [ -f "$baseline" ] || { echo "no baseline at $baseline (abi.sh baseline makes one)" >&2; exit 2; }
    needs_debug_info "$library"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    rc=0
    abidiff --no-added-syms "$(plain "$baseline" "$work")" "$library" || rc=$?
    # abidiff's status is a bit set: 1 error, 2 usage, 4 a change, 8 an
    # incompatible change.
    if [ "$rc" -ne 0 ]; then
      echo "the ABI of $library differs from the baseline $baseline (abidiff status $rc)" >&2
      exit 1
    fi
    echo "the ABI of $library keeps the baseline's (symbols may have been added)"
    ;;
  guard)
    library=${2:?usage: abi.sh guard LIBRARY [BASELINE]}
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    baseline=$(plain "${3:-$here/libxcrypto.abi.gz}" "$work")
    pattern="<class-decl name='Settings' size-in-bits='"
    size=$(grep -o "$pattern[0-9]*'" "$baseline" | head -1 | grep -o '[0-9]*' | tail -1)
    [ -n "$size" ] || { echo "the baseline holds no Settings" >&2; exit 1; }
    sed "s/$pattern$size'/$pattern$((size - 64))'/" "$baseline" >"$work/changed.abi"
    if bash "$0" check "$library" "$work/changed.abi" >"$work/report" 2>&1; then
      echo "check passed a library whose Settings differs from the baseline's" >&2
      exit 1
    fi
    grep -q "type size changed from $((size - 64)) to $size" "$work/report" ||
      { echo "check failed, but not on the size of Settings:" >&2; cat "$work/report" >&2; exit 1; }
    echo "check fails on a changed public struct, as it should"
    ;;
  generations)
    library=${2:?usage: abi.sh generations LIBRARY}
    needs_debug_info "$library"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    dump "$library" "$work/library.abi"
    python3 "$here/generations.py" "$work/library.abi" "$here/versioned.txt"
    ;;
  dump)
    library=${2:?usage: abi.sh dump LIBRARY OUTPUT}
    needs_debug_info "$library"
    dump "$library" "${3:?usage: abi.sh dump LIBRARY OUTPUT}"
    ;;
  baseline)
    build=${2:-$root/build-abi}
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DXCRYPTO_BUILD_TESTS=OFF -DXCRYPTO_BUILD_BENCH=OFF -DXCRYPTO_BUILD_SIMULATOR=OFF
    cmake --build "$build" --parallel 8 --target xcrypto_shared
    needs_debug_info "$build/libxcrypto.so"
    dump "$build/libxcrypto.so" "$build/libxcrypto.abi"
    gzip -9n <"$build/libxcrypto.abi" >"$here/libxcrypto.abi.gz"
    echo "wrote $here/libxcrypto.abi.gz"
    ;;
  *)
    echo "usage: abi.sh check LIBRARY [BASELINE] | guard LIBRARY [BASELINE] | generations LIBRARY | dump LIBRARY OUTPUT | baseline [BUILD_DIR]" >&2
    exit 2
    ;;
esac
