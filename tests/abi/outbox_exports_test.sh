#!/usr/bin/env bash
# outbox_exports_test.sh LIBRARY: the dynamic symbols that the outbox's
# shared library (libxcrypto-outbox.so) defines are its C API and nothing
# else. It fails, naming the symbols, on
#   - a symbol that is not xcrypto_outbox_* under the version node
#     XCRYPTO_OUTBOX_0 or a successor (the outbox's C++ code, the layer's
#     inline code, the standard library's instances stay inside),
#   - a GNU_UNIQUE symbol (the library could never be unloaded),
#   - a data object,
#   - a symbol of libxcrypto.so's C API (xcrypto_* outside xcrypto_outbox_*),
# and when the C API is missing, a function added later is not under the
# node that brought it (XCRYPTO_OUTBOX_0.1 inheriting XCRYPTO_OUTBOX_0:
# xcrypto_outbox_run_with, xcrypto_outbox_requeue; XCRYPTO_OUTBOX_0.2
# inheriting XCRYPTO_OUTBOX_0.1: xcrypto_outbox_cae_add,
# xcrypto_outbox_cae_list), or the library does not load libxcrypto.so.
set -uo pipefail
library=${1:?usage: outbox_exports_test.sh LIBRARY}
[ -f "$library" ] || { echo "no library at $library"; exit 1; }

failed=0
fail() {
  echo "FAIL: $1"
  sed 's/^/  /' <<<"$2"
  failed=1
}

demangled=$(nm -D --defined-only -C "$library" | cut -d' ' -f2-) || { echo "nm -C failed"; exit 1; }
count=$(wc -l <<<"$demangled")
echo "$count dynamic symbols defined"

interface='^T xcrypto_outbox_[a-z0-9_]+@@XCRYPTO_OUTBOX_0(\.[0-9]+)*$'
node='^A XCRYPTO_OUTBOX_0(\.[0-9]+)*$'
found=$(grep -vE "$interface|$node" <<<"$demangled")
[ -z "$found" ] || fail "symbols outside the outbox's C API or its version nodes" "$found"

found=$(grep -E '(std|__gnu_cxx|xc)::' <<<"$demangled")
[ -z "$found" ] || fail "C++ symbols" "$found"

found=$(readelf --dyn-syms -W "$library" | awk '$5 == "UNIQUE" && $7 != "UND"')
[ -z "$found" ] || fail "GNU_UNIQUE symbols" "$found"

found=$(grep -E '^[BDGSVR] ' <<<"$demangled")
[ -z "$found" ] || fail "data objects" "$found"

for name in xcrypto_outbox_open xcrypto_outbox_close xcrypto_outbox_add_file xcrypto_outbox_add_document \
  xcrypto_outbox_run xcrypto_outbox_status xcrypto_outbox_report xcrypto_outbox_last_error; do
  grep -qE "^T $name@@XCRYPTO_OUTBOX_0\$" <<<"$demangled" || fail "$name is not exported under XCRYPTO_OUTBOX_0" ""
done
# Each later function under the node of the release that brought it, which
# inherits from the one before.
for entry in xcrypto_outbox_run_with@@XCRYPTO_OUTBOX_0.1 xcrypto_outbox_requeue@@XCRYPTO_OUTBOX_0.1 \
  xcrypto_outbox_cae_add@@XCRYPTO_OUTBOX_0.2 xcrypto_outbox_cae_list@@XCRYPTO_OUTBOX_0.2; do
  grep -qxF "T $entry" <<<"$demangled" || fail "${entry%@@*} is not exported under ${entry#*@@}" ""
done
for node in XCRYPTO_OUTBOX_0 XCRYPTO_OUTBOX_0.1 XCRYPTO_OUTBOX_0.2; do
  grep -qxF "A $node" <<<"$demangled" || fail "no version node $node" ""
done
readelf -V -W "$library" | grep -A1 -E 'Name: XCRYPTO_OUTBOX_0\.1$' | grep -qE 'Parent 1: XCRYPTO_OUTBOX_0$' ||
  fail "XCRYPTO_OUTBOX_0.1 does not inherit from XCRYPTO_OUTBOX_0" "$(readelf -V -W "$library" | sed -n '/\.gnu\.version_d/,/^$/p')"
readelf -V -W "$library" | grep -A1 -E 'Name: XCRYPTO_OUTBOX_0\.2$' | grep -qE 'Parent 1: XCRYPTO_OUTBOX_0\.1$' ||
  fail "XCRYPTO_OUTBOX_0.2 does not inherit from XCRYPTO_OUTBOX_0.1" "$(readelf -V -W "$library" | sed -n '/\.gnu\.version_d/,/^$/p')"

# The layer comes from libxcrypto.so, once in the process: never a copy inside.
readelf -d "$library" | grep -qE 'NEEDED.*\[libxcrypto\.so\.[0-9]+\]' ||
  fail "the library does not load libxcrypto.so" "$(readelf -d "$library" | grep NEEDED)"

[ "$failed" -eq 0 ] && echo "the exports are the outbox's C API"
exit "$failed"
