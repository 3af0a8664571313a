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

# Each room of the project's own order refuses an include from its lowest folder into its highest one.
rooms=$(sed -n 's/^\[\([A-Za-z0-9_]*\)\]$/\1/p' scripts/layers.txt)
for room in $rooms; do
  folders=$(awk -v room="[$room]" '$0 == room {on = 1; next} /^\[/ {on = 0} on && !/^#/ && NF {print $1}' scripts/layers.txt)
  lowest=$(head -n 1 <<< "$folders")
  highest=$(tail -n 1 <<< "$folders")
  planted=$(mktemp -d)
  mkdir -p "$planted/src/$room/$lowest"
  printf '#include "%s/%s/x.h"\n' "$room" "$highest" > "$planted/src/$room/$lowest/upward.cpp"
  if out=$(./scripts/check_layers.py "$planted/src" scripts/layers.txt); then
    rm -rf "$planted"; echo "[$room]: an include from $lowest/ into $highest/ was accepted"; exit 1
  fi
  rm -rf "$planted"
  grep -q "$room/$lowest/upward.cpp:1: '$room/$lowest' includes '$room/$highest/'" <<< "$out" ||
    { echo "[$room]: unexpected report: $out"; exit 1; }
  echo "[$room]: an upward include from $lowest/ into $highest/ is refused"
done

./scripts/check_layers.py
echo "layers of src/: every include goes down"
