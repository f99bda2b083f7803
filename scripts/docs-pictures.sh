#!/usr/bin/env bash
# Renews the README's pictures from the release build: the gallery pictures
# in docs/gallery/ (128x128 at the defaults, 4 x 4 samples a pixel, as the
# gallery makes them) and docs/editor.png, the editor's screenshot that the
# browser tests take (build/release/web/editor.png, left by
# `ctest --preset release`).
set -euo pipefail
cd "$(dirname "$0")/.."
qvhost=build/release/bin/qvhost
[ -x "$qvhost" ] || { echo "docs-pictures: build the release preset first" >&2; exit 1; }
rm -rf build/docs-gallery
"$qvhost" gallery -o build/docs-gallery --size 128x128 --quiet
for f in docs/gallery/*.png; do
    cp "build/docs-gallery/$(basename "$f")" "$f"
done
if [ -f build/release/web/editor.png ]; then
    cp build/release/web/editor.png docs/editor.png
else
    echo "docs-pictures: no build/release/web/editor.png: run ctest --preset release -R qvhost_web first" >&2
    exit 1
fi
