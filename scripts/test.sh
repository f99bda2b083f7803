#!/usr/bin/env bash
# Builds and runs every test of every preset, checks that the native, 32-bit
# and both Windows builds of qvhost write the same pictures, and builds and
# runs the example hosts against the installed package, the Debian packages
# and the Windows import libraries; fails when any of it fails. The tsan
# preset runs the tests that use threads under ThreadSanitizer. The last
# preset, fuzz, runs the picture file readers' fuzz
# target for about a minute (QV_FUZZ_SECONDS) and fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
failed=()
for preset in release linux32 win32 win64 asan tsan fuzz; do
    echo "== $preset" >&2
    if cmake --preset "$preset" >/dev/null &&
        cmake --build --preset "$preset" &&
        ctest --preset "$preset" -j "$jobs"; then
        :
    else
        failed+=("$preset")
    fi
done

# The Blender add-on's zip again, now with the win64 build's DLL in it too.
cmake --build --preset release --target blender_addon >/dev/null || failed+=("blender_addon")

echo "== qvhost on release, linux32, win32 and win64" >&2
scripts/compare-builds.sh || failed+=("compare-builds")

echo "== the example hosts" >&2
scripts/examples.sh || failed+=("examples")

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "all presets passed, and the builds write the same pictures" >&2
