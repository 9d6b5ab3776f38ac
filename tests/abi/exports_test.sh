#!/usr/bin/env bash
# exports_test.sh LIBRARY: the dynamic symbols that the shared library
# defines are the layer's interface and nothing else. It fails, naming the
# symbols, on
#   - an instance of the standard library (std::, __gnu_cxx::),
#   - a GNU_UNIQUE symbol (the library could never be unloaded),
#   - a writable data object (only the classes' type information and virtual
#     tables are data the library exports, and the loader makes them read-only),
#   - a symbol outside the version nodes XCRYPTO_0 and its successors,
#   - a name of the deny list: helpers of the layer and of its tests,
# and when a function added later is not under the node that brought it
# (XCRYPTO_0.1 inheriting XCRYPTO_0: the verdict on any of DGI's documents;
# XCRYPTO_0.2 inheriting XCRYPTO_0.1: DGI's formats from C).
set -uo pipefail
library=${1:?usage: exports_test.sh LIBRARY}
[ -f "$library" ] || { echo "no library at $library"; exit 1; }

failed=0
fail() {
  echo "FAIL: $1"
  sed 's/^/  /' <<<"$2"
  failed=1
}

# The defined dynamic symbols, "TYPE NAME@@VERSION", mangled and demangled.
mangled=$(nm -D --defined-only "$library" | awk '{ print $2, $3 }') || { echo "nm failed"; exit 1; }
demangled=$(nm -D --defined-only -C "$library" | cut -d' ' -f2-) || { echo "nm -C failed"; exit 1; }
count=$(wc -l <<<"$mangled")
echo "$count dynamic symbols defined"
[ "$count" -gt 0 ] || fail "no dynamic symbol defined" ""

# The C API (xcrypto_*), the layer's namespace, its classes' type
# information, virtual tables and construction tables; and the version node.
interface='^[A-Za-z] (xcrypto_[a-z0-9_]+|xc::.*|(typeinfo|typeinfo name|vtable|VTT) for xc::[A-Za-z0-9_:]+)@@XCRYPTO_0(\.[0-9]+)*$'
node='^A XCRYPTO_0(\.[0-9]+)*$'
found=$(grep -vE "$interface|$node" <<<"$demangled")
[ -z "$found" ] || fail "symbols outside the interface or its version nodes" "$found"

found=$(grep -E '(^[A-Za-z] |for |[ (<,])(std|__gnu_cxx)::[A-Za-z_]+[^(]*(\(|@@)' <<<"$demangled" |
  grep -vE '^[A-Za-z] ([A-Za-z_:]+ )?xc::[^(<]*(<[^(]*>)?\(')
[ -z "$found" ] || fail "instances of the standard library" "$found"

found=$(readelf --dyn-syms -W "$library" | awk '$5 == "UNIQUE" && $7 != "UND"')
[ -z "$found" ] || fail "GNU_UNIQUE symbols" "$found"

# B, D, G, S: data in a writable section. V: a weak object, allowed only for
# type information and virtual tables.
found=$(grep -E '^[BDGS] ' <<<"$demangled"; grep -E '^V ' <<<"$demangled" | grep -vE '^V (typeinfo|typeinfo name|vtable|VTT) for ')
[ -z "$found" ] || fail "writable data objects" "$found"

# Helpers that stay inside: the signing code's private steps and error
# recording, the bridges' post notice, the queries' fragment builders, the
# process-wide context's variable, the tests' helpers, the headless tree
# view's private steps and node class.
deny=(
  'xc::xCryptoUtils::signatureValue' 'xc::xCryptoUtils::appendSignedElement'
  'xc::xCryptoUtils::signXml' 'xc::xCryptoUtils::signSoap'
  'xc::setSigningError' 'xc::toolkitStepFailed' 'xc::notifyPost'
  'xc::rucFragment' 'xc::cfeFragment' 'xc::reportFragment' 'xc::reportAnswerFragment' 'xc::receivedFragment'
  'xc::_xCryptoPub' 'xc::secretReleaseHook'
  'xc::platform::TempDir' 'xc::platform::WindowMessageRecorder'
  'xc::platform::HeadlessTreeView::checkImage' 'xc::platform::HeadlessTreeView::own'
  'xc::platform::HeadlessTreeView::renumber' 'xc::platform::HeadlessTreeView::Node'
)
# The names compared without the layout generations of the value structs
# (xcrypto_export.h): xc::v1::notifyPost is xc::notifyPost.
plain=$(sed -E 's/::v[0-9]+::/::/g; s/\[abi:v[0-9]+\]//g' <<<"$demangled")
for name in "${deny[@]}"; do
  found=$(grep -F -e " $name(" -e " $name::" -e " $name@" -e "for $name@" -e " $name[" <<<"$plain")
  [ -z "$found" ] || fail "an internal helper is exported: $name" "$found"
done

# The private state of the headless widgets (and of any class kept behind a
# pointer to its State) stays inside: neither its functions nor its type
# information are exported.
found=$(grep -E '(for | )xc::[A-Za-z0-9_:]*::State(::|@|\[)' <<<"$demangled")
[ -z "$found" ] || fail "a class's private state is exported" "$found"

# The C API is there at all (the bindings load it by name).
grep -qE '^T xcrypto_version@@XCRYPTO_0' <<<"$demangled" || fail "xcrypto_version is not exported" ""

# Each later function under the node of the release that brought it, which
# inherits from the one before: the verdict on any of DGI's documents under
# XCRYPTO_0.1, DGI's formats and the signing of a
# document in its own encoding (C API 2.3) under XCRYPTO_0.2.
grep -qE "^T xc::formats::v1::verifyDocument\(.*@@XCRYPTO_0\.1$" <<<"$demangled" ||
  fail "xc::formats::verifyDocument is not exported under XCRYPTO_0.1" ""
readelf -V -W "$library" | grep -A1 -E 'Name: XCRYPTO_0\.1$' | grep -qE 'Parent 1: XCRYPTO_0$' ||
  fail "XCRYPTO_0.1 does not inherit from XCRYPTO_0" "$(readelf -V -W "$library" | sed -n '/\.gnu\.version_d/,/^$/p')"
for name in xcrypto_validate xcrypto_verify xcrypto_envelope xcrypto_report xcrypto_read_answer xcrypto_sign_encoded; do
  grep -qxF "T $name@@XCRYPTO_0.2" <<<"$demangled" || fail "$name is not exported under XCRYPTO_0.2" ""
done
readelf -V -W "$library" | grep -A1 -E 'Name: XCRYPTO_0\.2$' | grep -qE 'Parent 1: XCRYPTO_0\.1$' ||
  fail "XCRYPTO_0.2 does not inherit from XCRYPTO_0.1" "$(readelf -V -W "$library" | sed -n '/\.gnu\.version_d/,/^$/p')"

[ "$failed" -eq 0 ] && echo "the exports are the interface"
exit "$failed"
