#!/usr/bin/env bash
# The library as its users get it, one step a call:
#   install_test.sh STEP WORK SOURCE BUILD CXX CC LIBDIR PYTHON_DIR PYTHON WITH_QT
# LIBDIR and PYTHON_DIR are the library's and the Python module's folders
# under the prefix, PYTHON Debian's python3, WITH_QT ON when the Qt backend
# is built. The steps:
#   prefix        cmake --install of BUILD into WORK/prefix; checks what
#                 landed, the manual pages against the tools' help, that
#                 every installed header compiles alone, that the installed
#                 Python module finds the installed library by itself; makes a
#                 test PKI in WORK/pki with the installed tool
#   find_package  builds SOURCE/tests/install/consumer with find_package(xcrypto)
#                 (and the Qt backend's program with WITH_QT)
#   pkg_config    compiles the C++ and the C program with plain compiler
#                 commands and pkg-config, shared and static, with no other
#                 module's .pc file in sight for the shared links
#   subproject    builds SOURCE/tests/install/subproject, which adds SOURCE as a folder
#   outbox        the outbox's library, header, CMake target and
#                 xcrypto-outbox.pc: a C program over it through pkg-config
#                 opens a store and gives its status; the prefix's Python
#                 module opens an Outbox over the installed library by itself
#   print         the printed copy's library, header, CMake target and
#                 xcrypto-print.pc: a C program over it through pkg-config
#                 counts the CFEs of a document and is refused a bad format
#   python_wheel  builds a wheel of SOURCE/bindings/python offline with pip and
#                 Debian's setuptools, installs it into a virtual environment
#                 and signs there
# Every program built signs a CFE that xmlsec1 verifies against the test CA.
set -euo pipefail
STEP=$1
WORK=$2
SOURCE=$3
BUILD=$4
CXX=$5
CC=$6
PREFIX=$WORK/prefix
PKI=$WORK/pki
LIBDIR=$PREFIX/$7
PYTHON_DIR=$PREFIX/$8
PYTHON=$9
WITH_QT=${10}

fail() {
  echo "install_test $STEP: $*" >&2
  exit 1
}

# check_signing PROGRAM...: PROGRAM signs the test CFE; xmlsec1 verifies the
# signed CFE and the QR image is a bitmap.
check_signing() {
  local out=$WORK/$STEP.out
  mkdir -p "$out"
  (cd "$PKI" && XCRYPTO_PASSWORD=$(cat password) "$@" empresa.pem cfe.xml "$out/signed.xml" "$out/qr.bmp") ||
    fail "$* could not sign"
  perl -0777 -ne 'print $1 if /(<CFE .*<\/CFE>)/s' "$out/signed.xml" > "$out/cfe.xml"
  xmlsec1 --verify --trusted-pem "$PKI/ca.pem" "$out/cfe.xml" > "$out/xmlsec1.log" 2>&1 ||
    fail "xmlsec1 rejects the CFE that $* signed: $(cat "$out/xmlsec1.log")"
  [ "$(head -c 2 "$out/qr.bmp")" = BM ] || fail "$* wrote no bitmap"
  rm -rf "$out"
}

# check_man PAGE TOOL: the compressed manual page PAGE describes every
# command (or option) that TOOL --help lists, at TOOL's version.
check_man() {
  local page=$1 tool=$2 name
  name=$(basename "$tool")
  local text
  text=$(zcat "$page") || fail "$page is not a gzip file"
  if [ "$name" = xcrypto ]; then
    for command in $("$tool" --help | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p'); do
      grep -Eq "^\.B[IR]? ${command//-/\\\\-}( |$)" <<< "$text" || fail "the manual page has no command $command"
    done
  else
    for option in $("$tool" --help | sed -n 's/^  \(--[a-z0-9-]*\).*/\1/p'); do
      grep -Eq "^\.B[IR]? ${option//-/\\\\-}( |$)" <<< "$text" || fail "the manual page of $name has no option $option"
    done
  fi
  grep -q "^\.TH [A-Z-]* 1 \"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\" \"$("$PREFIX/bin/xcrypto" --version)\"" <<< "$text" ||
    fail "the manual page of $name is not of $("$PREFIX/bin/xcrypto" --version) with a date"
}

# make_pki: a throwaway test CA and company certificate in PKI; the
# installed tool writes the certificate files from the PKCS#12 file; the
# test CFE.
make_pki() {
  rm -rf "$PKI"
  mkdir -p "$PKI"
  (
    cd "$PKI"
    echo "install-$$-$RANDOM" > password
    export XCRYPTO_PASSWORD=$(cat password)
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/C=UY/O=Autoridad de Prueba/CN=CA DE PRUEBA" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout empresa.key -out empresa.csr \
      -subj "/C=UY/O=Empresa de Prueba/serialNumber=RUC219999990016/CN=PRUEBA" 2>/dev/null
    openssl x509 -req -in empresa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -out empresa.crt 2>/dev/null
    openssl pkcs12 -export -in empresa.crt -inkey empresa.key -out empresa.pfx \
      -passout env:XCRYPTO_PASSWORD
    "$PREFIX/bin/xcrypto" makecert empresa > /dev/null || fail "the installed xcrypto makecert failed"
    printf '<?xml version="1.0" encoding="ISO-8859-1"?>\n<EnvioCFE><CFE version="1.0"><eFact><Encabezado><IdDoc><TipoCFE>111</TipoCFE>\n<Serie>A</Serie>\n<Nro>1</Nro>\n</IdDoc><Emisor><RUCEmisor>219999990016</RUCEmisor><RznSoc>Empresa \xd1and\xfa</RznSoc></Emisor></Encabezado></eFact></CFE></EnvioCFE>' > cfe.xml
  )
}

case "$STEP" in
  pki)
    make_pki
    ;;

  prefix)
    rm -rf "$PREFIX" "$PKI"
    mkdir -p "$PKI"
    cmake --install "$BUILD" --prefix "$PREFIX" > "$WORK/install.log" || fail "cmake --install failed"
    for f in bin/xcrypto bin/xcrypto-dgi share/man/man1/xcrypto.1.gz share/man/man1/xcrypto-dgi.1.gz \
      share/doc/xcrypto/LICENSE share/doc/xcrypto/CHANGELOG.md \
      include/xcrypto/xcrypto.h include/xcrypto/xqr.h include/xcrypto/xcrypto_version.h \
      include/xcrypto/pki/convert.h include/xcrypto/signing/context.h include/xcrypto/zorv/zorv.h; do
      [ -f "$PREFIX/$f" ] || fail "$f is not installed"
    done
    for f in libxcrypto.a libxcrypto.so libxcrypto.so.0 cmake/xcrypto/xcryptoConfig.cmake \
      cmake/xcrypto/xcryptoConfigVersion.cmake cmake/xcrypto/xcrypto-shared-targets.cmake \
      cmake/xcrypto/xcrypto-static-targets.cmake pkgconfig/xcrypto.pc; do
      [ -e "$LIBDIR/$f" ] || fail "$LIBDIR/$f is not installed"
    done
    grep -q 'SONAME.*\[libxcrypto\.so\.0\]' <<< "$(readelf -d "$LIBDIR/libxcrypto.so")" ||
      fail "libxcrypto.so has no SONAME libxcrypto.so.0"
    # A plain install holds none of the Debian packages' own files.
    [ "$(ls "$PREFIX/share/doc")" = xcrypto ] && [ ! -e "$PREFIX/share/lintian" ] ||
      fail "the Debian packages' own files are installed: $(ls "$PREFIX/share/doc" "$PREFIX/share")"
    # The Qt backend: its shared library over libxcrypto.so, its headers, its
    # targets file; not its internal latin1.h.
    if [ "$WITH_QT" = ON ]; then
      for f in libxcrypto-zorv-qt.so libxcrypto-zorv-qt.so.0 cmake/xcrypto/xcrypto-zorv-qt-targets.cmake; do
        [ -e "$LIBDIR/$f" ] || fail "the Qt backend's $f is not installed"
      done
      for f in qt_backend.h qt_images.h qt_timer.h qt_tree.h qt_window.h; do
        [ -f "$PREFIX/include/xcrypto/platform/widgets/qt/$f" ] || fail "the Qt backend's header $f is not installed"
      done
      [ ! -e "$PREFIX/include/xcrypto/platform/widgets/qt/latin1.h" ] || fail "the Qt backend's latin1.h is installed"
      grep -q 'NEEDED.*\[libxcrypto\.so\.0\]' <<< "$(readelf -d "$LIBDIR/libxcrypto-zorv-qt.so.0")" ||
        fail "libxcrypto-zorv-qt.so.0 does not load libxcrypto.so.0"
    fi
    # The Python module, where the prefix's Python finds it; it finds the
    # installed library by itself, where it was installed.
    for f in __init__.py _paths.py py.typed; do
      [ -f "$PYTHON_DIR/xcrypto/$f" ] || fail "the Python module's $f is not in $PYTHON_DIR"
    done
    loaded=$(cd / && env -u XCRYPTO_LIBRARY PYTHONPATH="$PYTHON_DIR" "$PYTHON" -B -c \
      'import xcrypto; print(xcrypto.__file__, xcrypto._lib._name, xcrypto.__version__)') ||
      fail "the installed Python module does not load the installed library"
    [ "$loaded" = "$PYTHON_DIR/xcrypto/__init__.py $LIBDIR/libxcrypto.so.0 $("$PREFIX/bin/xcrypto" --version | cut -d' ' -f2)" ] ||
      fail "the installed Python module loads another module or library: $loaded"
    # The manual pages describe every command and option of the installed tools, at their version.
    check_man "$PREFIX/share/man/man1/xcrypto.1.gz" "$PREFIX/bin/xcrypto"
    check_man "$PREFIX/share/man/man1/xcrypto-dgi.1.gz" "$PREFIX/bin/xcrypto-dgi"
    # The public headers include no OpenSSL header and no internal one; the
    # internal headers are not installed.
    if grep -rlE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<openssl/' "$PREFIX/include/xcrypto"; then
      fail "installed headers include OpenSSL's headers (above)"
    fi
    for f in pki/toolkit.h pki/size_query.h pki/text_codec.h pki/x509_dn.h pki/xml_text.h documents/signers.h documents/cfe_digest.h services/url.h \
      services/transport.h signing/soap_signature.h signing/cfe_composition.h formats/xml_support.h \
      formats/element_spans.h formats/tree_readers.h base xml; do
      [ ! -e "$PREFIX/include/xcrypto/$f" ] || fail "the internal header $f is installed"
    done
    for f in xcrypto_c.h xcrypto_export.h; do
      [ -f "$PREFIX/include/xcrypto/$f" ] || fail "$f is not installed"
    done
    # The C API's header compiles as C11 too.
    printf '#include <xcrypto/xcrypto_c.h>\n' |
      "$CC" -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$PREFIX/include" -x c - ||
      fail "xcrypto_c.h does not compile as C"
    # Each header compiles on its own with only the prefix's include folder
    # (the Qt backend's with Qt's too).
    QT_FLAGS=
    if [ "$WITH_QT" = ON ]; then QT_FLAGS="$(pkg-config --cflags Qt6Widgets) -fPIC"; fi
    (cd "$PREFIX/include" && find xcrypto -name '*.h' | sort) |
      xargs -P "$(nproc)" -I{} sh -c "case {} in */qt/*) flags='$QT_FLAGS';; *) flags=;; esac
        printf '#include <{}>\n' |
        '$CXX' -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I'$PREFIX/include' \$flags -x c++ - ||
        { echo 'install_test prefix: {} does not compile alone' >&2; exit 255; }"
    make_pki
    ;;

  find_package)
    cmake -S "$SOURCE/tests/install/consumer" -B "$WORK/find_package" -G Ninja \
      -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_PREFIX_PATH="$PREFIX" -DWITH_QT="$WITH_QT" > "$WORK/find_package.log" ||
      fail "configuring failed: $(cat "$WORK/find_package.log")"
    cmake --build "$WORK/find_package" >> "$WORK/find_package.log" ||
      fail "building failed: $(cat "$WORK/find_package.log")"
    check_signing "$WORK/find_package/sign_cfe"
    check_signing "$WORK/find_package/sign_cfe_static"
    rm -f "$WORK/find_package/outbox.db"
    grep -q '"issuers":\[\]' <<< "$("$WORK/find_package/outbox_status" "sqlite:$WORK/find_package/outbox.db")" ||
      fail "outbox_status (xcrypto::outbox) gave no status"
    if [ "$WITH_QT" = ON ]; then
      QT_QPA_PLATFORM=offscreen "$WORK/find_package/qt_backend" || fail "the Qt backend's program failed"
      grep -q "libxcrypto-zorv-qt.so.0 => $LIBDIR/" <<< "$(ldd "$WORK/find_package/qt_backend")" ||
        fail "qt_backend does not load the installed libxcrypto-zorv-qt.so.0"
    fi
    ;;

  pkg_config)
    # Only the installed xcrypto.pc is in sight: a shared link needs no other
    # module's, and neither does a static one.
    export PKG_CONFIG_LIBDIR=$LIBDIR/pkgconfig
    unset PKG_CONFIG_PATH
    [ "$(pkg-config --modversion xcrypto)" = "$(sed -n 's/#define XCRYPTO_VERSION_STRING "\(.*\)"/\1/p' \
      "$PREFIX/include/xcrypto/xcrypto_version.h")" ] || fail "pkg-config gives another version"
    [ "$(realpath "$(pkg-config --variable=libdir xcrypto)")" = "$(realpath "$LIBDIR")" ] ||
      fail "pkg-config gives another libdir: $(pkg-config --variable=libdir xcrypto)"
    out=$WORK/pkg_config
    mkdir -p "$out"
    CONSUMER=$SOURCE/tests/install/consumer
    # Shared: the flags pkg-config gives (and the run-time path of the
    # prefix). Static: libxcrypto.a chosen with -Bstatic, the rest as
    # pkg-config --static gives it; a C program gets the C++ runtime from it.
    # shellcheck disable=SC2046
    {
      "$CXX" -std=c++20 "$CONSUMER/sign_cfe.cpp" -o "$out/sign_cfe" $(pkg-config --cflags --libs xcrypto) \
        -Wl,-rpath,"$LIBDIR" || fail "the shared C++ link failed"
    } &
    {
      "$CC" -std=c11 -Wall -Wextra -Werror "$CONSUMER/sign_cfe.c" -o "$out/sign_cfe_c" \
        $(pkg-config --cflags --libs xcrypto) -Wl,-rpath,"$LIBDIR" || fail "the shared C link failed"
    } &
    {
      "$CXX" -std=c++20 $(pkg-config --cflags xcrypto) "$CONSUMER/sign_cfe.cpp" -o "$out/sign_cfe_static" \
        -Wl,-Bstatic $(pkg-config --static --libs xcrypto) || fail "the static C++ link failed"
    } &
    {
      "$CC" -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags xcrypto) "$CONSUMER/sign_cfe.c" \
        -o "$out/sign_cfe_c_static" -Wl,-Bstatic $(pkg-config --static --libs xcrypto) ||
        fail "the static C link failed"
    } &
    for job in 1 2 3 4; do wait "%$job" || fail "a link failed (above)"; done
    for program in sign_cfe sign_cfe_c; do
      grep -q "libxcrypto.so.0 => $LIBDIR/libxcrypto.so.0" <<< "$(ldd "$out/$program")" ||
        fail "$program does not load the installed libxcrypto.so.0"
      if grep -q libxcrypto <<< "$(ldd "$out/${program}_static")"; then fail "${program}_static loads libxcrypto"; fi
      check_signing "$out/$program"
      check_signing "$out/${program}_static"
    done
    ;;

  outbox)
    for f in libxcrypto-outbox.so libxcrypto-outbox.so.0 cmake/xcrypto/xcrypto-outbox-targets.cmake \
      pkgconfig/xcrypto-outbox.pc; do
      [ -e "$LIBDIR/$f" ] || fail "$LIBDIR/$f is not installed"
    done
    [ -f "$PREFIX/include/xcrypto/xcrypto_outbox.h" ] || fail "xcrypto_outbox.h is not installed"
    grep -q 'NEEDED.*\[libxcrypto\.so\.0\]' <<< "$(readelf -d "$LIBDIR/libxcrypto-outbox.so.0")" ||
      fail "libxcrypto-outbox.so.0 does not load libxcrypto.so.0"
    printf '#include <xcrypto/xcrypto_outbox.h>\n' |
      "$CC" -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$PREFIX/include" -x c - ||
      fail "xcrypto_outbox.h does not compile as C"
    export PKG_CONFIG_LIBDIR=$LIBDIR/pkgconfig
    unset PKG_CONFIG_PATH
    out=$WORK/outbox
    rm -rf "$out"
    mkdir -p "$out"
    # shellcheck disable=SC2046
    "$CC" -std=c11 -Wall -Wextra -Werror "$SOURCE/tests/install/consumer/outbox_status.c" -o "$out/outbox_status" \
      $(pkg-config --cflags --libs xcrypto-outbox) -Wl,-rpath,"$LIBDIR" || fail "the C link with xcrypto-outbox failed"
    grep -q "libxcrypto-outbox.so.0 => $LIBDIR/libxcrypto-outbox.so.0" <<< "$(ldd "$out/outbox_status")" ||
      fail "outbox_status does not load the installed libxcrypto-outbox.so.0"
    status=$("$out/outbox_status" "sqlite:$out/c.db") || fail "outbox_status failed"
    grep -q '"issuers":\[\]' <<< "$status" || fail "outbox_status gave no status: $status"
    loaded=$(cd / && env -u XCRYPTO_LIBRARY -u XCRYPTO_OUTBOX_LIBRARY PYTHONPATH="$PYTHON_DIR" "$PYTHON" -B -c '
import sys, xcrypto
with xcrypto.Outbox("sqlite:" + sys.argv[1]) as box:
    assert box.status()["issuers"] == [], box.status()
print(xcrypto._outbox._name)' "$out/python.db") || fail "the installed Python module does not open an Outbox"
    [ "$loaded" = "$LIBDIR/libxcrypto-outbox.so.0" ] || fail "the installed Python module loads the outbox from $loaded"
    ;;

  print)
    for f in libxcrypto-print.so libxcrypto-print.so.0 cmake/xcrypto/xcrypto-print-targets.cmake \
      pkgconfig/xcrypto-print.pc; do
      [ -e "$LIBDIR/$f" ] || fail "$LIBDIR/$f is not installed"
    done
    [ -f "$PREFIX/include/xcrypto/xcrypto_print.h" ] || fail "xcrypto_print.h is not installed"
    grep -q 'NEEDED.*\[libxcrypto\.so\.0\]' <<< "$(readelf -d "$LIBDIR/libxcrypto-print.so.0")" ||
      fail "libxcrypto-print.so.0 does not load libxcrypto.so.0"
    if grep -q 'cairo' <<< "$(readelf -d "$LIBDIR/libxcrypto.so.0")"; then fail "libxcrypto.so.0 loads Cairo"; fi
    export PKG_CONFIG_LIBDIR=$LIBDIR/pkgconfig
    unset PKG_CONFIG_PATH
    out=$WORK/print
    rm -rf "$out"
    mkdir -p "$out"
    cat > "$out/count.c" <<'C'
#include <string.h>
#include <xcrypto/xcrypto_print.h>
int main(void) {
  const char* doc = "<EnvioCFE><CFE/><CFE/></EnvioCFE>";
  char* pdf = 0;
  size_t size = 0;
  char* error = 0;
  if (xcrypto_print_count(doc, strlen(doc)) != 2) return 1;
  if (xcrypto_print_pdf(doc, strlen(doc), 0, "a5", 0, &pdf, &size, &error) != -1 || error == 0) return 2;
  xcrypto_print_free(error);
  return 0;
}
C
    # shellcheck disable=SC2046
    "$CC" -std=c11 -Wall -Wextra -Werror "$out/count.c" -o "$out/count" \
      $(pkg-config --cflags --libs xcrypto-print) -Wl,-rpath,"$LIBDIR" || fail "the C link with xcrypto-print failed"
    # libxcrypto.so.0 is the print library's need, not the program's: its folder is not in the program's run path.
    LD_LIBRARY_PATH=$LIBDIR "$out/count" || fail "the C program over xcrypto-print failed ($?)"
    ;;

  subproject)
    cmake -S "$SOURCE/tests/install/subproject" -B "$WORK/subproject" -G Ninja \
      -DCMAKE_CXX_COMPILER="$CXX" -DXCRYPTO_SOURCE_DIR="$SOURCE" > "$WORK/subproject.log" ||
      fail "configuring failed: $(cat "$WORK/subproject.log")"
    cmake --build "$WORK/subproject" --target sign_cfe >> "$WORK/subproject.log" ||
      fail "building failed: $(tail -50 "$WORK/subproject.log")"
    check_signing "$WORK/subproject/sign_cfe"
    ;;

  python_wheel)
    # The wheel, offline, with the setuptools and pip Debian ships: from a
    # copy of the sources, since setuptools builds in the tree.
    out=$WORK/python_wheel
    rm -rf "$out"
    mkdir -p "$out"
    cp -r "$SOURCE/bindings/python" "$out/source"
    rm -rf "$out/source/build" "$out/source"/*.egg-info
    "$PYTHON" -m pip wheel --no-index --no-build-isolation --no-deps --wheel-dir "$out/dist" "$out/source" \
      > "$out/wheel.log" 2>&1 || fail "pip wheel failed: $(cat "$out/wheel.log")"
    version=$("$PREFIX/bin/xcrypto" --version | cut -d' ' -f2)
    wheel=$out/dist/xcrypto-$version-py3-none-any.whl
    [ -f "$wheel" ] || fail "no wheel xcrypto-$version-py3-none-any.whl: $(ls "$out/dist")"
    grep -q 'xcrypto/py.typed' <<< "$("$PYTHON" -m zipfile -l "$wheel")" || fail "the wheel holds no py.typed"
    "$PYTHON" -m venv "$out/venv" > "$out/venv.log" 2>&1 || fail "python3 -m venv failed: $(cat "$out/venv.log")"
    "$out/venv/bin/pip" install --no-index "$wheel" > "$out/install.log" 2>&1 ||
      fail "pip install of the wheel failed: $(cat "$out/install.log")"
    # The wheel holds no library: it loads the one XCRYPTO_LIBRARY names, and
    # without it says where it looked.
    (cd "$PKI" && XCRYPTO_PASSWORD=$(cat password) XCRYPTO_LIBRARY=$LIBDIR/libxcrypto.so.0 "$out/venv/bin/python" -B -c '
import os, re, sys, xcrypto
assert xcrypto.__file__.startswith(sys.prefix), xcrypto.__file__
with xcrypto.Context("empresa.pem", os.environ["XCRYPTO_PASSWORD"]) as ctx:
    signed = ctx.sign(open("cfe.xml", "rb").read())
open(sys.argv[1], "wb").write(re.search(rb"<CFE .*</CFE>", signed, re.S).group(0))
'  "$out/cfe.xml" > "$out/sign.log" 2>&1) ||
      fail "the wheel's module could not sign: $(cat "$out/sign.log")"
    xmlsec1 --verify --trusted-pem "$PKI/ca.pem" "$out/cfe.xml" > "$out/xmlsec1.log" 2>&1 ||
      fail "xmlsec1 rejects the CFE that the wheel's module signed: $(cat "$out/xmlsec1.log")"
    if ! grep -q 'libxcrypto\.so\.0 ' <<< "$(/sbin/ldconfig -p)"; then
      if message=$(cd / && XCRYPTO_LIBRARY=$out/missing.so "$out/venv/bin/python" -B -c 'import xcrypto' 2>&1); then
        fail "the wheel's module loaded a library from nowhere"
      fi
      grep -q 'XCRYPTO_LIBRARY' <<< "$message" && grep -q "$out/missing.so" <<< "$message" ||
        fail "the failed import does not say where it looked: $message"
    fi
    ;;

  *)
    fail "no such step"
    ;;
esac
