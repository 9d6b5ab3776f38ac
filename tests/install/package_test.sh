#!/usr/bin/env bash
# package_test.sh BUILD WORK: makes the Debian packages of BUILD with cpack
# into WORK and checks with dpkg-deb what each holds and depends on.
set -euo pipefail
BUILD=$1
WORK=$2
VERSION=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$BUILD/CPackConfig.cmake")
MAJOR=${VERSION%%.*}

fail() {
  echo "package_test: $*" >&2
  exit 1
}

rm -rf "$WORK"
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK" > "$WORK.log" 2>&1 ||
  fail "cpack failed: $(cat "$WORK.log")"

# check PACKAGE DEPENDENCY FILE...: the package holds each FILE (a path under
# /usr) and its Depends names DEPENDENCY.
check() {
  local name=$1 dependency=$2
  shift 2
  local deb
  deb=$(ls "$WORK/${name}_${VERSION}_"*.deb 2> /dev/null) || fail "no package $name $VERSION"
  local files
  files=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for f in "$@"; do
    grep -qx "./usr/$f" <<< "$files" || fail "$name holds no /usr/$f"
  done
  dpkg-deb -f "$deb" Depends | grep -q "$dependency" || fail "$name does not depend on $dependency"
  echo "$name: $(wc -l <<< "$files") entries; Depends: $(dpkg-deb -f "$deb" Depends)"
}

check "libxcrypto$MAJOR" "libssl3" \
  "lib/libxcrypto.so.$MAJOR" "lib/libxcrypto.so.$VERSION" share/doc/xcrypto/LICENSE
check libxcrypto-dev "libxcrypto$MAJOR (= $VERSION)" \
  include/xcrypto/xcrypto.h include/xcrypto/xqr.h include/xcrypto/xcrypto_version.h \
  include/xcrypto/signing/context.h lib/libxcrypto.a lib/libxcrypto.so \
  lib/cmake/xcrypto/xcryptoConfig.cmake lib/cmake/xcrypto/xcryptoConfigVersion.cmake \
  lib/pkgconfig/xcrypto.pc
check xcrypto "libssl3" bin/xcrypto bin/xcrypto-dgi share/man/man1/xcrypto.1
check python3-xcrypto "libxcrypto$MAJOR (= $VERSION)" lib/python3/dist-packages/xcrypto/__init__.py
dpkg-deb -f "$WORK"/python3-xcrypto_*.deb Depends | grep -q "python3" || fail "python3-xcrypto does not depend on python3"

# The shared library is in the runtime package only.
dpkg-deb -c "$WORK"/libxcrypto-dev_*.deb | awk '{print $6}' | grep -q "libxcrypto\.so\.$MAJOR" &&
  fail "libxcrypto-dev holds the runtime's libxcrypto.so.$MAJOR"
exit 0
