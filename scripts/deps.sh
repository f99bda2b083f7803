#!/usr/bin/env bash
# Installs the Debian packages that the builds and tests need, when they are
# missing. Runs as root (or through sudo); does nothing when all are present.
set -euo pipefail

packages=(
    cmake ninja-build g++ g++-multilib   # native and 32-bit Linux builds
    g++-mingw-w64-i686 g++-mingw-w64-x86-64  # the 32- and 64-bit Windows DLLs
    clang lld                            # the fuzz target; the example host linked by lld
    pkgconf dpkg-dev                     # the example hosts: pkg-config, the .deb packages
    libgtest-dev googletest              # test framework (built from its sources)
    wine wine32 wine64                   # runs the Windows tests
    libstb-dev                           # PNG and JPEG decoding (the library, the tests), the contact sheet's letters, the benchmark's peers
    libclang-rt-14-dev                   # the fuzz target's libFuzzer runtime
    libbenchmark-dev                     # measurements of sample speed (qv001_bench, qv001_record)
    zlib1g-dev zlib1g:i386               # qvhost's PNG encoder, native and 32-bit Linux
    libz-mingw-w64-dev                   # the same zlib for the Windows builds of qvhost
    libcpp-httplib-dev pkg-config        # qvhost serve, the editor's server
    python3-venv python3-numpy python3-pytest python3-pil  # the Python package, its tests and the editor's
    blender                              # the add-on's headless test
    chromium chromium-driver python3-selenium   # the editor page's tests in a headless browser
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then sudo=(sudo); else
        echo "missing packages: ${missing[*]} (run as root to install them)" >&2
        exit 1
    fi
fi

echo "installing: ${missing[*]}" >&2
# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
