#!/usr/bin/env bash
# Builds the example hosts of examples/ the ways a host author would and
# runs them; each prints the same lines on every platform:
#   - against `cmake --install` of the release build, with find_package(qv001)
#     and with pkg-config; and the source tree as a subproject;
#   - against the Debian packages made by CPack, unpacked into a scratch root
#     (their file lists checked);
#   - on Windows, 32 and 64 bits, linked with the import library (by the
#     mingw linker; on 32 bits by lld too) and loaded at run time by name and ordinal,
#     under wine.
# Needs the release, win32 and win64 builds (their tests make the wine prefixes).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/examples
rm -rf "$out"
mkdir -p "$out"
fail() { echo "examples: $*" >&2; exit 1; }
data=$root/tests/data/bmpsuite

# The lines every build must print: the example host on the BMP Suite picture g/rgb24.bmp.
run_host() { (cd "$data" && "$@" g rgb24.bmp); }
expect() {
    local what=$1 file=$2
    if [ ! -f "$out/expected.txt" ]; then
        cp "$file" "$out/expected.txt"
    elif ! diff -u "$out/expected.txt" "$file" >&2; then
        fail "$what printed other lines than the first build"
    fi
    grep -q '^Image grid: ' "$file" || fail "$what did not sample the picture"
    echo "examples: $what ok" >&2
}

# ---- the installed package ------------------------------------------------------
prefix=$out/prefix
cmake --install build/release --prefix "$prefix" >/dev/null
cmake -S examples -B "$out/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$out/cmake" >/dev/null
run_host "$out/cmake/qv001_example" >"$out/cmake.txt"
expect "find_package(qv001)" "$out/cmake.txt"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion qv001)" = "$(build/release/bin/qvhost --version | sed -n "s/^qvhost //p")" ] ||
    fail "pkg-config's version is not qvhost's"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/host.c $(pkg-config --cflags --libs qv001) -o "$out/pkgconfig-host"
LD_LIBRARY_PATH=$prefix/lib run_host "$out/pkgconfig-host" >"$out/pkgconfig.txt"
expect "pkg-config" "$out/pkgconfig.txt"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/runtime.c $(pkg-config --cflags qv001) -ldl -o "$out/runtime"
LD_LIBRARY_PATH=$prefix/lib "$out/runtime" >"$out/runtime-linux.txt"
unset PKG_CONFIG_PATH

# ---- the source tree as a subproject -------------------------------------------------
# The library alone (no tests, no qvhost), as add_subdirectory or FetchContent builds it.
mkdir -p "$out/subproject"
cat >"$out/subproject/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(subproject_host LANGUAGES C CXX)
add_subdirectory($root qv001)
add_executable(qv001_example $root/examples/host.c)
target_link_libraries(qv001_example PRIVATE qv001::qv001)
CMAKE
cmake -S "$out/subproject" -B "$out/subproject/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/subproject/build" >"$out/subproject/build.log"
[ ! -e "$out/subproject/build/qv001/googletest" ] && ! find "$out/subproject/build" -name 'qvhost*' | grep -q . ||
    fail "a subproject build builds the tests or qvhost"
run_host "$out/subproject/build/qv001_example" >"$out/subproject.txt"
expect "add_subdirectory" "$out/subproject.txt"

# ---- the Debian packages ------------------------------------------------------------
(cd build/release && cpack -G DEB >/dev/null)
debs=(build/release/packages/*.deb)
[ ${#debs[@]} -eq 2 ] || fail "expected two packages, found ${debs[*]}"
for deb in "${debs[@]}"; do
    dpkg-deb -c "$deb" >"$out/$(basename "$deb").files"
done
lib_files=$(cat "$out"/libqv001_*.deb.files)
dev_files=$(cat "$out"/libqv001-dev_*.deb.files)
for f in /usr/lib/libqv001.so.0.2.0 /usr/lib/libqv001.so.0 /usr/bin/qvhost /usr/share/doc/qv001/LICENSE; do
    grep -q " \.$f" <<<"$lib_files" || fail "libqv001 lacks $f"
done
for f in /usr/include/qv001.h /usr/lib/libqv001.so /usr/lib/pkgconfig/qv001.pc /usr/lib/cmake/qv001/qv001Config.cmake \
    /usr/lib/cmake/qv001/qv001ConfigVersion.cmake /usr/lib/cmake/qv001/qv001Targets.cmake; do
    grep -q " \.$f" <<<"$dev_files" || fail "libqv001-dev lacks $f"
done
debroot=$out/debroot
for deb in "${debs[@]}"; do dpkg -x "$deb" "$debroot"; done
cmake -S examples -B "$out/deb-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$debroot/usr" >/dev/null
cmake --build "$out/deb-cmake" >/dev/null
LD_LIBRARY_PATH=$debroot/usr/lib run_host "$out/deb-cmake/qv001_example" >"$out/deb.txt"
expect "the .deb packages" "$out/deb.txt"
"$debroot/usr/bin/qvhost" --version | grep -q "^library $debroot/usr/lib/libqv001.so.0 0.2.0" ||
    fail "the packaged qvhost does not find the packaged library"

# ---- Windows: the import library, and loading at run time ---------------------------
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
for b in win32 win64; do
    case $b in win32) triplet=i686-w64-mingw32 ;; win64) triplet=x86_64-w64-mingw32 ;; esac
    wprefix=$out/$b-prefix
    cmake --install "build/$b" --prefix "$wprefix" >/dev/null
    [ -f "$wprefix/lib/libqv001.dll.a" ] && [ -f "$wprefix/lib/qv001.lib" ] && [ -f "$wprefix/bin/qv001.dll" ] ||
        fail "$b: cmake --install lacks the DLL or its import libraries"
    bin=$out/$b-bin
    mkdir -p "$bin"
    cp "$wprefix/bin/qv001.dll" "$bin/"
    $triplet-gcc-posix -std=c99 -Wall -Wextra -Werror -I"$wprefix/include" examples/host.c -L"$wprefix/lib" -lqv001 \
        -o "$bin/host.exe"
    # The host imports the decorated names by name from qv001.dll.
    imports=$($triplet-objdump -p "$bin/host.exe" | sed -n '/DLL Name: qv001.dll/,/^$/p')
    for f in @QVMarble\$qipv @QVImage\$qipv; do
        grep -qF "$f" <<<"$imports" || fail "$b: host.exe does not import $f from qv001.dll"
    done
    if [ $b = win32 ]; then
        # lld 14 links the 32-bit import library; its x64 linking of a
        # renamed import (either dlltool's) fails with an undefined symbol.
        libgcc=$(dirname "$($triplet-gcc-posix -print-libgcc-file-name)")
        clang --target=$triplet -fuse-ld=lld -L"$libgcc" -I"$wprefix/include" examples/host.c "$wprefix/lib/qv001.lib" \
            -o "$bin/host-lld.exe"
    fi
    $triplet-gcc-posix -std=c99 -Wall -Wextra -Werror -I"$wprefix/include" examples/runtime.c -o "$bin/runtime.exe"
    export WINEPREFIX=$root/build/$b/wineprefix
    run_host wine "$bin/host.exe" | tr -d '\r' >"$out/$b.txt"
    expect "$b, linked with libqv001.dll.a" "$out/$b.txt"
    if [ -f "$bin/host-lld.exe" ]; then
        run_host wine "$bin/host-lld.exe" | tr -d '\r' >"$out/$b-lld.txt"
        expect "$b, linked by lld with qv001.lib" "$out/$b-lld.txt"
    fi
    (cd "$bin" && wine runtime.exe) | tr -d '\r' >"$out/runtime-$b.txt"
    cmp -s "$out/runtime-linux.txt" "$out/runtime-$b.txt" || fail "$b: loading at run time printed other lines"
    echo "examples: $b, loaded at run time by name and ordinal ok" >&2
done
echo "examples: every build of the example hosts printed the same" >&2
