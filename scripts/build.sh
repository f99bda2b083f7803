#!/usr/bin/env bash
# Builds everything on all four presets (build/<preset>/bin holds the library,
# libqv001.so or qv001.dll, and qvhost next to it), then renders the gallery
# of every texture with the native build into build/gallery.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

for preset in release linux32 win32 asan; do
    echo "== $preset" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done

echo "== Blender add-on" >&2
# Made again now that a 64-bit Windows DLL, when one was built, can go in too.
cmake --build --preset release --target blender_addon

echo "== gallery" >&2
build/release/bin/qvhost gallery -o build/gallery
echo "Open build/gallery/index.html to see every texture (contact sheet: build/gallery/contact-sheet.png)." >&2
