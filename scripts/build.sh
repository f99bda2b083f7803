#!/usr/bin/env bash
# Builds the library on all four presets: build/<preset>/bin holds
# libqv001.so (release, linux32, asan) and qv001.dll (win32).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

for preset in release linux32 win32 asan; do
    echo "== $preset" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target qv001
done
ls -l build/*/bin/libqv001.so build/win32/bin/qv001.dll
