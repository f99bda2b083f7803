#!/usr/bin/env bash
# Builds the native release preset (build/release/bin holds libqv001.so and
# qvhost next to it) and renders the gallery of every texture into
# build/gallery. The other presets are the test command's (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

cmake --preset release >/dev/null
cmake --build --preset release

echo "== gallery" >&2
build/release/bin/qvhost gallery -o build/gallery
echo "Open build/gallery/index.html to see every texture (contact sheet: build/gallery/contact-sheet.png)." >&2
