#!/usr/bin/env bash
# package_test.sh SOURCE BUILD: the Debian packages of SOURCE, and what a user
# of them gets.
# - Configures BUILD as a package build (the preset "package": prefix /usr,
#   no tests or benchmarks; the libraries in /usr/lib/<triplet>, the flags of
#   dpkg-buildflags with all hardening on), anew when any of these changed;
#   builds it, makes the packages with cpack into
#   BUILD/packages.
# - Checks with dpkg-deb what each package holds, its control files (shlibs,
#   symbols, the ldconfig trigger, no maintainer script) and its
#   dependencies; the hardening of every ELF file.
# - Runs lintian on each, and fails on any error or warning.
# - Unpacks the packages into BUILD/root and builds the installed tree's
#   consumers there (find_package, pkg-config shared and static, the Python
#   module), each signing a CFE that xmlsec1 verifies, and the outbox's (C
#   through pkg-config and CMake, Python's Outbox).
# - Builds a downstream package of a C program linked with -lxcrypto against
#   libxcrypto-dev, whose dependency on libxcrypto0 dpkg-shlibdeps derives
#   from libxcrypto0's symbols file.
set -euo pipefail
SOURCE=$(realpath "$1")
BUILD=$(realpath -m "$2")
JOBS=${XCRYPTO_PACKAGE_JOBS:-8}
TRIPLET=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
ARCH=$(dpkg-architecture -qDEB_HOST_ARCH)
PACKAGES=$BUILD/packages
LOGS=$BUILD/logs

fail() {
  echo "package_test: $*" >&2
  exit 1
}

# buildflags: the environment of a Debian package build, dpkg-buildflags with
# all hardening on (CPPFLAGS joined to the compilers' flags, as debhelper
# does for CMake).
buildflags() {
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS
}
# The folder keeps what it was configured with (the preset "package" of
# CMakePresets.json, the triplet, the flags). The compilers' flags come from
# the environment at the first configure only, so a folder configured
# otherwise (an earlier release build, other presets or flags) is made anew.
STAMP="$BUILD/.xcrypto-configure"
FLAGS=$(buildflags && printf '%s\n' "$CFLAGS" "$CXXFLAGS" "$LDFLAGS" | sha256sum | cut -d' ' -f1)
WANT="package $(sha256sum "$SOURCE/CMakePresets.json" | cut -d' ' -f1) $TRIPLET $FLAGS"
if [ -f "$BUILD/CMakeCache.txt" ] && { [ ! -f "$STAMP" ] || [ "$(cat "$STAMP")" != "$WANT" ]; }; then
  rm -rf "$BUILD"
fi
mkdir -p "$LOGS"
if [ ! -f "$BUILD/build.ninja" ]; then
  # From the source root, so that -ffile-prefix-map maps it to ".".
  (
    cd "$SOURCE"
    buildflags
    cmake --preset package -B "$BUILD" -DCMAKE_INSTALL_LIBDIR="lib/$TRIPLET" > "$LOGS/configure.log" 2>&1
  ) || { rm -f "$BUILD/build.ninja"; fail "configuring failed: $(tail -30 "$LOGS/configure.log")"; }
  echo "$WANT" >"$STAMP"
fi
cmake --build "$BUILD" --parallel "$JOBS" > "$LOGS/build.log" 2>&1 ||
  fail "building failed: $(grep -m5 -A10 -E 'FAILED|error' "$LOGS/build.log")"
VERSION=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$BUILD/CPackConfig.cmake")
MAJOR=${VERSION%%.*}
rm -rf "$PACKAGES"
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$PACKAGES" > "$LOGS/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$LOGS/cpack.log")"

# deb NAME [ARCH]: the package file of NAME.
deb() {
  local file=$PACKAGES/${1}_${VERSION}_${2:-$ARCH}.deb
  [ -f "$file" ] || fail "no package $1 $VERSION ${2:-$ARCH} (there are: $(cd "$PACKAGES" && ls ./*.deb))"
  echo "$file"
}

# check NAME ARCH DEPENDENCY FILE...: the package holds each FILE (a path
# under /usr) and its copyright and changelog, and its Depends names
# DEPENDENCY.
check() {
  local name=$1 arch=$2 dependency=$3
  shift 3
  local file files
  file=$(deb "$name" "$arch")
  files=$(dpkg-deb -c "$file" | awk '{print $6}')
  for f in "$@" "share/doc/$name/copyright" "share/doc/$name/changelog.gz"; do
    grep -qx "./usr/$f" <<< "$files" || fail "$name holds no /usr/$f"
  done
  if grep -E '^\./usr/local/|^\./usr/lib/lib|^\./usr/lib/(pkgconfig|cmake)/' <<< "$files"; then
    fail "$name holds files outside Debian's folders (above)"
  fi
  grep -qF "$dependency" <<< "$(dpkg-deb -f "$file" Depends)" || fail "$name does not depend on $dependency"
  [ "$(dpkg-deb -f "$file" Maintainer)" != "" ] || fail "$name has no Maintainer"
  [ "$(dpkg-deb -f "$file" Description | wc -l)" -ge 3 ] || fail "$name has no long description"
  echo "$name: $(wc -l <<< "$files") entries; Depends: $(dpkg-deb -f "$file" Depends)"
}

# check_library NAME SONAME FILE: NAME holds the shared library FILE (a
# path under /usr) with its shlibs, a symbols file of its SONAME and the
# ldconfig trigger; no maintainer script.
check_library() {
  local name=$1 soname=$2 library=$3 control=$BUILD/control/$1
  rm -rf "$control"
  mkdir -p "$BUILD/control"
  dpkg-deb -e "$(deb "$name")" "$control"
  grep -qx "${soname%.so.*} $MAJOR $name (>= $VERSION)" "$control/shlibs" ||
    fail "$name's shlibs: $(cat "$control/shlibs" 2>&1)"
  head -1 "$control/symbols" | grep -qx "$soname $name #MINVER#" || fail "$name's symbols: $(head -3 "$control/symbols")"
  grep -qx "\* Build-Depends-Package: ${name%$MAJOR}-dev" "$control/symbols" ||
    fail "$name's symbols name no development package"
  # A symbol of the version script's nodes (libxcrypto's, XCRYPTO_0 and
  # later) or of a library without one (Base).
  [ "$(grep -cE "@(Base|XCRYPTO_((OUTBOX|PRINT)_)?[0-9.]+) $VERSION$" "$control/symbols")" -eq "$(grep -c '^ ' "$control/symbols")" ] ||
    fail "$name's symbols are not all of $VERSION"
  if [ "$name" = "libxcrypto$MAJOR" ] || [ "$name" = "libxcrypto-outbox$MAJOR" ] || [ "$name" = "libxcrypto-print$MAJOR" ]; then
    ! grep -q '@Base ' "$control/symbols" || fail "$name has symbols outside its version nodes"
  fi
  if [ "$name" = "libxcrypto$MAJOR" ]; then
    grep -qE '^ xcrypto_validate@XCRYPTO_0\.2 ' "$control/symbols" ||
      fail "$name's symbols have no xcrypto_validate@XCRYPTO_0.2"
  fi
  if [ "$name" = "libxcrypto-outbox$MAJOR" ]; then
    # XCRYPTO_OUTBOX_0 and the nodes of later releases (XCRYPTO_OUTBOX_0.1, ...).
    local node='XCRYPTO_OUTBOX_0(\.[0-9]+)*'
    [ "$(grep -c '^ ' "$control/symbols")" -eq "$(grep -cE "^ (xcrypto_outbox_[a-z0-9_]+|$node)@$node " "$control/symbols")" ] ||
      fail "$name's symbols are not all xcrypto_outbox_*@XCRYPTO_OUTBOX_0...: $(cat "$control/symbols")"
    grep -qE '^ xcrypto_outbox_run_with@XCRYPTO_OUTBOX_0\.1 ' "$control/symbols" ||
      fail "$name's symbols have no xcrypto_outbox_run_with@XCRYPTO_OUTBOX_0.1: $(cat "$control/symbols")"
  fi
  grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "$name has no ldconfig trigger"
  for script in preinst postinst prerm postrm; do
    [ ! -e "$control/$script" ] || fail "$name has a $script"
  done
  dpkg-deb --fsys-tarfile "$(deb "$name")" | tar -xO "./usr/$library" > "$BUILD/control/$name.so"
  readelf -d --dyn-syms "$BUILD/control/$name.so" > "$BUILD/control/$name.elf"
  local exported
  exported=$(awk '$5 != "LOCAL" && $7 != "UND" && $4 != "SECTION" && $8 != "" {print $8}' "$BUILD/control/$name.elf" |
    grep -c . || true)
  echo "$name: $(grep -c '^ ' "$control/symbols") symbols in the symbols file, $exported defined dynamic symbols"
}

check "libxcrypto$MAJOR" "$ARCH" "libssl3" "lib/$TRIPLET/libxcrypto.so.$MAJOR" "lib/$TRIPLET/libxcrypto.so.$VERSION"
check_library "libxcrypto$MAJOR" "libxcrypto.so.$MAJOR" "lib/$TRIPLET/libxcrypto.so.$VERSION"
check libxcrypto-dev "$ARCH" "libxcrypto$MAJOR (= $VERSION)" \
  include/xcrypto/xcrypto.h include/xcrypto/xqr.h include/xcrypto/xcrypto_version.h include/xcrypto/xcrypto_c.h \
  include/xcrypto/signing/context.h "lib/$TRIPLET/libxcrypto.a" "lib/$TRIPLET/libxcrypto.so" \
  "lib/$TRIPLET/cmake/xcrypto/xcryptoConfig.cmake" "lib/$TRIPLET/cmake/xcrypto/xcryptoConfigVersion.cmake" \
  "lib/$TRIPLET/pkgconfig/xcrypto.pc"
check xcrypto "$ARCH" "libssl3" bin/xcrypto bin/xcrypto-dgi share/man/man1/xcrypto.1.gz share/man/man1/xcrypto-dgi.1.gz
check python3-xcrypto all "libxcrypto$MAJOR (= $VERSION)" lib/python3/dist-packages/xcrypto/__init__.py \
  lib/python3/dist-packages/xcrypto/_paths.py lib/python3/dist-packages/xcrypto/py.typed
grep -q "python3" <<< "$(dpkg-deb -f "$(deb python3-xcrypto all)" Depends)" || fail "python3-xcrypto does not depend on python3"
check "libxcrypto-outbox$MAJOR" "$ARCH" "libxcrypto$MAJOR (= $VERSION)" "lib/$TRIPLET/libxcrypto-outbox.so.$MAJOR"
check_library "libxcrypto-outbox$MAJOR" "libxcrypto-outbox.so.$MAJOR" "lib/$TRIPLET/libxcrypto-outbox.so.$VERSION"
check libxcrypto-outbox-dev "$ARCH" "libxcrypto-outbox$MAJOR (= $VERSION)" include/xcrypto/xcrypto_outbox.h \
  "lib/$TRIPLET/libxcrypto-outbox.so" "lib/$TRIPLET/cmake/xcrypto/xcrypto-outbox-targets.cmake" \
  "lib/$TRIPLET/pkgconfig/xcrypto-outbox.pc"
grep -q "libxcrypto-dev (= $VERSION)" <<< "$(dpkg-deb -f "$(deb libxcrypto-outbox-dev)" Depends)" ||
  fail "libxcrypto-outbox-dev does not depend on libxcrypto-dev"
if grep -qE 'libsqlite3|libpq' <<< "$(dpkg-deb -f "$(deb "libxcrypto$MAJOR")" Depends)"; then
  fail "libxcrypto$MAJOR depends on libsqlite3 or libpq: $(dpkg-deb -f "$(deb "libxcrypto$MAJOR")" Depends)"
fi
grep -q "libsqlite3" <<< "$(dpkg-deb -f "$(deb "libxcrypto-outbox$MAJOR")" Depends)" ||
  fail "libxcrypto-outbox$MAJOR does not depend on libsqlite3"
# libcurl and libpq are loaded when first needed, unseen by dpkg-shlibdeps:
# the packages that load them name them.
for need in "libxcrypto$MAJOR $ARCH libcurl4" "libxcrypto-outbox$MAJOR $ARCH libpq5" "xcrypto $ARCH libcurl4" \
  "xcrypto $ARCH libpq5"; do
  read -r package arch dependency <<< "$need"
  grep -q "$dependency" <<< "$(dpkg-deb -f "$(deb "$package" "$arch")" Depends)" ||
    fail "$package does not depend on $dependency: $(dpkg-deb -f "$(deb "$package" "$arch")" Depends)"
done
# The printed copy, when it was built: its C API alone, Cairo its own need.
if [ -f "$PACKAGES/libxcrypto-print${MAJOR}_${VERSION}_$ARCH.deb" ]; then
  check "libxcrypto-print$MAJOR" "$ARCH" "libxcrypto$MAJOR (= $VERSION)" "lib/$TRIPLET/libxcrypto-print.so.$MAJOR"
  check_library "libxcrypto-print$MAJOR" "libxcrypto-print.so.$MAJOR" "lib/$TRIPLET/libxcrypto-print.so.$VERSION"
  [ "$(grep -c '^ ' "$BUILD/control/libxcrypto-print$MAJOR/symbols")" -eq \
    "$(grep -cE '^ (xcrypto_print_[a-z0-9_]+|XCRYPTO_PRINT_0)@XCRYPTO_PRINT_0 ' "$BUILD/control/libxcrypto-print$MAJOR/symbols")" ] ||
    fail "libxcrypto-print$MAJOR's symbols are not all xcrypto_print_*: $(cat "$BUILD/control/libxcrypto-print$MAJOR/symbols")"
  check libxcrypto-print-dev "$ARCH" "libxcrypto-print$MAJOR (= $VERSION)" include/xcrypto/xcrypto_print.h \
    "lib/$TRIPLET/libxcrypto-print.so" "lib/$TRIPLET/cmake/xcrypto/xcrypto-print-targets.cmake" \
    "lib/$TRIPLET/pkgconfig/xcrypto-print.pc"
  for dependency in libcairo2 libpango fonts-dejavu-core; do
    grep -q "$dependency" <<< "$(dpkg-deb -f "$(deb "libxcrypto-print$MAJOR")" Depends)" ||
      fail "libxcrypto-print$MAJOR does not depend on $dependency"
  done
fi
if grep -qE 'cairo|pango' <<< "$(dpkg-deb -f "$(deb "libxcrypto$MAJOR")" Depends)"; then
  fail "libxcrypto$MAJOR depends on Cairo or Pango: $(dpkg-deb -f "$(deb "libxcrypto$MAJOR")" Depends)"
fi
WITH_QT=OFF
if [ -f "$PACKAGES/libxcrypto-zorv-qt${MAJOR}_${VERSION}_$ARCH.deb" ]; then
  WITH_QT=ON
  check "libxcrypto-zorv-qt$MAJOR" "$ARCH" "libxcrypto$MAJOR (= $VERSION)" "lib/$TRIPLET/libxcrypto-zorv-qt.so.$MAJOR"
  check_library "libxcrypto-zorv-qt$MAJOR" "libxcrypto-zorv-qt.so.$MAJOR" "lib/$TRIPLET/libxcrypto-zorv-qt.so.$VERSION"
  check libxcrypto-zorv-qt-dev "$ARCH" "libxcrypto-zorv-qt$MAJOR (= $VERSION)" \
    include/xcrypto/platform/widgets/qt/qt_backend.h "lib/$TRIPLET/libxcrypto-zorv-qt.so" \
    "lib/$TRIPLET/cmake/xcrypto/xcrypto-zorv-qt-targets.cmake"
  grep -q "libxcrypto-dev (= $VERSION)" <<< "$(dpkg-deb -f "$(deb libxcrypto-zorv-qt-dev)" Depends)" ||
    fail "libxcrypto-zorv-qt-dev does not depend on libxcrypto-dev"
fi
# The shared library is in the runtime package only.
if grep -q "libxcrypto\.so\.$MAJOR" <<< "$(dpkg-deb -c "$(deb libxcrypto-dev)" | awk '{print $6}')"; then
  fail "libxcrypto-dev holds the runtime's libxcrypto.so.$MAJOR"
fi

# Unpacked: every ELF file is hardened (full RELRO, stack protector) and the
# documentation is compressed as Debian wants it (gzip -9n: no name, no time).
ROOT=$BUILD/root
rm -rf "$ROOT"
for file in "$PACKAGES"/*.deb; do dpkg-deb -x "$file" "$ROOT"; done
while IFS= read -r elf; do
  headers=$(readelf -lW "$elf")
  dynamic=$(readelf -dW "$elf")
  grep -q GNU_RELRO <<< "$headers" || fail "${elf#"$ROOT"} has no RELRO"
  grep -qE 'BIND_NOW|FLAGS.*NOW' <<< "$dynamic" || fail "${elf#"$ROOT"} is not linked with -z now"
done < <(find "$ROOT" -type f \( -perm -u+x -o -name '*.so.*' \) -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
# The stack protector and fortified calls where there are functions that
# get them (the small Qt backend may have none).
for elf in "$ROOT/usr/lib/$TRIPLET/libxcrypto.so.$VERSION" "$ROOT/usr/bin/xcrypto" "$ROOT/usr/bin/xcrypto-dgi"; do
  symbols=$(readelf -sW --dyn-syms "$elf")
  grep -q __stack_chk_fail <<< "$symbols" || fail "${elf#"$ROOT"} has no stack protector"
  grep -qE '__[a-z]+_chk@' <<< "$symbols" || fail "${elf#"$ROOT"} has no fortified call"
done
while IFS= read -r gz; do
  header=$(od -An -tx1 -N8 "$gz" | tr -d ' \n')
  [ "${header:6:2}" = 00 ] && [ "${header:8:8}" = 00000000 ] || fail "${gz#"$ROOT"} holds a name or a time"
done < <(find "$ROOT/usr/share" -name '*.gz')

# lintian: no error and no warning (the informational tags are printed).
lintian --info --display-info --fail-on error,warning "$PACKAGES"/*.deb > "$LOGS/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$LOGS/lintian.log")"
echo "lintian: $(grep -c '^E:' "$LOGS/lintian.log" || true) errors, $(grep -c '^W:' "$LOGS/lintian.log" || true) warnings," \
  "$(grep -c '^I:' "$LOGS/lintian.log" || true) informational tags; no error and no warning"
grep '^I:' "$LOGS/lintian.log" | awk '{print $3}' | sort | uniq -c | sed 's/^/  I: /' || true

# The consumers of the unpacked packages: the same programs as for a plain
# install (tests/install/install_test.sh), with the packages' /usr as prefix.
CONSUMERS=$BUILD/consumers
rm -rf "$CONSUMERS"
mkdir -p "$CONSUMERS"
ln -s "$ROOT/usr" "$CONSUMERS/prefix"
for step in pki find_package pkg_config outbox; do
  bash "$SOURCE/tests/install/install_test.sh" "$step" "$CONSUMERS" "$SOURCE" "$BUILD" c++ cc "lib/$TRIPLET" \
    lib/python3/dist-packages /usr/bin/python3 "$WITH_QT" > "$CONSUMERS/$step.log" 2>&1 ||
    fail "the packages' $step consumer: $(tail -20 "$CONSUMERS/$step.log")"
done
loaded=$(cd / && env -u XCRYPTO_LIBRARY PYTHONPATH="$ROOT/usr/lib/python3/dist-packages" /usr/bin/python3 -B -c \
  'import xcrypto; print(xcrypto._lib._name)') || fail "python3-xcrypto does not load libxcrypto$MAJOR's library"
[ "$loaded" = "$ROOT/usr/lib/$TRIPLET/libxcrypto.so.$MAJOR" ] || fail "python3-xcrypto loads $loaded"
echo "consumers of the packages: find_package, pkg-config (C++ and C, shared and static), Python: signed and verified;" \
  "the outbox's C API through pkg-config and CMake, and from Python"

# A downstream package: a C program over libxcrypto-dev, whose dependency
# dpkg-shlibdeps derives from libxcrypto0's symbols file (libxcrypto0 is
# unpacked as a package being built beside it: no root, nothing installed).
DOWN=$BUILD/downstream
rm -rf "$DOWN"
mkdir -p "$DOWN/debian/xcrypto-downstream/DEBIAN" "$DOWN/debian/xcrypto-downstream/usr/bin"
dpkg-deb -R "$(deb "libxcrypto$MAJOR")" "$DOWN/debian/libxcrypto$MAJOR"
printf 'Source: xcrypto-downstream\n\nPackage: xcrypto-downstream\nArchitecture: any\n' > "$DOWN/debian/control"
PROGRAM=$DOWN/debian/xcrypto-downstream/usr/bin/xcrypto-downstream
# shellcheck disable=SC2046
cc -std=c11 -O2 "$SOURCE/tests/install/consumer/sign_cfe.c" -o "$PROGRAM" \
  $(PKG_CONFIG_LIBDIR="$ROOT/usr/lib/$TRIPLET/pkgconfig" pkg-config --cflags --libs xcrypto) ||
  fail "the downstream program does not build against libxcrypto-dev"
[ "$(LD_LIBRARY_PATH=$ROOT/usr/lib/$TRIPLET "$PROGRAM" --version | cut -d' ' -f1)" = "$VERSION" ] ||
  fail "the downstream program does not run with libxcrypto$MAJOR's library"
substvars=$(cd "$DOWN" && dpkg-shlibdeps -O "debian/xcrypto-downstream/usr/bin/xcrypto-downstream" 2> shlibdeps.log) ||
  fail "dpkg-shlibdeps failed: $(cat "$DOWN/shlibdeps.log")"
depends=$(sed -n 's/^shlibs:Depends=//p' <<< "$substvars")
grep -qE "(^|, )libxcrypto$MAJOR \(>= [0-9.]+\)(,|$)" <<< "$depends" ||
  fail "dpkg-shlibdeps does not derive the dependency on libxcrypto$MAJOR: $substvars $(cat "$DOWN/shlibdeps.log")"
cat > "$DOWN/debian/xcrypto-downstream/DEBIAN/control" <<EOF
Package: xcrypto-downstream
Version: 1.0
Architecture: $ARCH
Maintainer: xcrypto maintainers <maintainers@xcrypto.example>
Depends: $depends
Description: test program over libxcrypto
 A C program linked with -lxcrypto, to check the derived dependency.
EOF
dpkg-deb --root-owner-group --build "$DOWN/debian/xcrypto-downstream" "$DOWN/xcrypto-downstream.deb" > /dev/null
grep -q "libxcrypto$MAJOR (>= " <<< "$(dpkg-deb -f "$DOWN/xcrypto-downstream.deb" Depends)" ||
  fail "the downstream package does not depend on libxcrypto$MAJOR"
echo "downstream package: Depends: $(dpkg-deb -f "$DOWN/xcrypto-downstream.deb" Depends)"
exit 0
