#!/usr/bin/env bash
# screenshot.sh BUILD OUT.png: runs the tree-view example on a virtual X
# display (Xvfb, with openbox drawing the title bars), waits until it has
# paused half-way through its signing, and takes the picture of the screen.
set -euo pipefail
build=$1
out=$2

n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
display=":$n"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 640x460x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done

DISPLAY=$display openbox >"$work/wm.log" 2>&1 &
pids+=($!)
sleep 1

DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/examples/treeview" --stop-after 5 >"$work/app.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/app.log" && break; sleep 0.1; done
grep -q ready "$work/app.log" || { cat "$work/app.log" >&2; echo "the example did not get ready" >&2; exit 1; }

import -display "$display" -window root "$work/shot.png"
convert "$work/shot.png" -strip -colors 96 "PNG8:$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
