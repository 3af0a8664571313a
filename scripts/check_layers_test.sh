#!/usr/bin/env bash
# Checks the layer checker on a small fixture tree (it must refuse an upward include and accept a downward
# one), then checks the project's own src/ against scripts/layers.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/low" "$fixture/src/mid" "$fixture/src/high"
printf 'low\nmid\nhigh\n' > "$fixture/layers.txt"
printf '#pragma once\n' > "$fixture/src/low/base.h"
printf '#include "low/base.h"\n' > "$fixture/src/mid/user.cpp"
printf '#include "mid/user.h"\n#include "low/base.h"\n' > "$fixture/src/high/top.cpp"

if ! ./scripts/check_layers.py "$fixture/src" "$fixture/layers.txt"; then
  echo "layer check refused a tree whose includes all go down"; exit 1
fi
printf '#include "high/top.h"\n' > "$fixture/src/low/upward.cpp"
if out=$(./scripts/check_layers.py "$fixture/src" "$fixture/layers.txt"); then
  echo "layer check accepted an upward include"; exit 1
fi
grep -q "low/upward.cpp:1: 'low' includes 'high/'" <<< "$out" || { echo "unexpected report: $out"; exit 1; }
rm "$fixture/src/low/upward.cpp"
mkdir -p "$fixture/src/stray"
printf '#pragma once\n' > "$fixture/src/stray/x.h"
if ./scripts/check_layers.py "$fixture/src" "$fixture/layers.txt" >/dev/null; then
  echo "layer check accepted a folder that has no layer"; exit 1
fi
rm -r "$fixture/src/stray"

# A room's own order: src/high/ has inner folders base < top.
mkdir -p "$fixture/src/high/base" "$fixture/src/high/top"
printf 'low\nmid\nhigh\n[high]\nbase\ntop\n' > "$fixture/layers.txt"
printf '#pragma once\n#include "low/base.h"\n' > "$fixture/src/high/base/core.h"
printf '#include "high/base/core.h"\n' > "$fixture/src/high/top/user.cpp"
if ! ./scripts/check_layers.py "$fixture/src" "$fixture/layers.txt"; then
  echo "layer check refused a room whose includes all go down"; exit 1
fi
printf '#include "high/top/user.h"\n' > "$fixture/src/high/base/upward.cpp"
if out=$(./scripts/check_layers.py "$fixture/src" "$fixture/layers.txt"); then
  echo "layer check accepted an upward include inside a room"; exit 1
fi
grep -q "high/base/upward.cpp:1: 'high/base' includes 'high/top/'" <<< "$out" || { echo "unexpected report: $out"; exit 1; }
rm "$fixture/src/high/base/upward.cpp"
mkdir -p "$fixture/src/high/stray"
if ./scripts/check_layers.py "$fixture/src" "$fixture/layers.txt" >/dev/null; then
  echo "layer check accepted a room's folder that has no layer"; exit 1
fi
echo "layer checker: fixture cases pass"

# Each room ordered in scripts/layers.txt refuses an include from its lowest folder up to its highest one and
# accepts the one going down (a planted pair of files in a scratch tree, checked against the real order).
rooms=$(sed -n 's/^\[\([A-Za-z0-9_]*\)\]$/\1/p' scripts/layers.txt)
for room in $rooms; do
  folders=$(awk -v room="[$room]" '$0 == room { on = 1; next } /^\[/ { on = 0 } on { sub(/#.*/, ""); if (NF) print $1 }' \
    scripts/layers.txt)
  low=$(head -n 1 <<< "$folders")
  high=$(tail -n 1 <<< "$folders")
  planted="$fixture/planted-$room"
  mkdir -p "$planted/src/$room/$low" "$planted/src/$room/$high"
  printf '#pragma once\n' > "$planted/src/$room/$low/base.h"
  printf '#include "%s/%s/base.h"\n' "$room" "$low" > "$planted/src/$room/$high/user.cpp"
  if ! ./scripts/check_layers.py "$planted/src" scripts/layers.txt >/dev/null; then
    echo "[$room]: layer check refused an include going down from $high/ to $low/"; exit 1
  fi
  printf '#include "%s/%s/user.h"\n' "$room" "$high" > "$planted/src/$room/$low/upward.cpp"
  if out=$(./scripts/check_layers.py "$planted/src" scripts/layers.txt); then
    echo "[$room]: layer check accepted an upward include from $low/ to $high/"; exit 1
  fi
  grep -q "$room/$low/upward.cpp:1: '$room/$low' includes '$room/$high/'" <<< "$out" ||
    { echo "[$room]: unexpected report: $out"; exit 1; }
done
echo "layer checker: each room's order refuses an upward include ($(echo $rooms))"

./scripts/check_layers.py
echo "layers of src/: every include goes down"
