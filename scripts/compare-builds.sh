#!/usr/bin/env bash
# The native, 32-bit Linux and the 32- and 64-bit Windows (under wine) builds
# of qvhost render the same pictures, byte for byte: the gallery (every
# texture and variant) and renders away from the defaults. Needs the release,
# linux32, win32 and win64 builds; fails when any of them is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=build/compare
builds=(release linux32 win32 win64)

for b in "${builds[@]}"; do
    exe=build/$b/bin/qvhost
    case $b in win*) exe=build/$b/bin/qvhost.exe ;; esac
    if [ ! -x "$exe" ]; then
        echo "compare-builds: $exe is missing: build the $b preset first" >&2
        exit 1
    fi
done

export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

# qvhost ARGS... in the build's own output folder.
qvhost() {
    local b=$1
    shift
    if [[ $b == win* ]]; then
        # Each Windows build runs in its own prefix, made by its tests.
        (cd "$out/$b" && WINEPREFIX=$root/build/$b/wineprefix wine "$root/build/$b/bin/qvhost.exe" "$@")
    else
        (cd "$out/$b" && "$root/build/$b/bin/qvhost" "$@")
    fi
}

rm -rf "$out"
for b in "${builds[@]}"; do
    mkdir -p "$out/$b"
    if ! qvhost "$b" gallery -o gallery --size 96x96 >/dev/null 2>"$out/$b.log"; then
        cat "$out/$b.log" >&2
        echo "compare-builds: the $b gallery failed" >&2
        exit 1
    fi
    qvhost "$b" render simple --variant 2 --size 64x48 --window=-20000,-20000,20000,20000 --plane yz \
        --depth 999 -o simple-2.png >/dev/null
    qvhost "$b" render ripple --set "Number Waves=4" --set Amplitude=0.7 --set Wavelength=1500 \
        --size 96x96 -o ripple.png >/dev/null
    qvhost "$b" render marble --set Noise=0.5 --window=-16384,-16384,16383,16383 --size 96x96 -o marble.png >/dev/null
    qvhost "$b" render wood --variant 1 --plane xz --depth 300 --size 96x96 -o wood.png >/dev/null
    qvhost "$b" render brick --variant 1 --size 97x61 -o brick.bmp >/dev/null
    qvhost "$b" render zigzag --size 97x61 -o zigzag.tga >/dev/null
    # Pictures that the library decodes: JPEG, PNG and a TGA stored top row first.
    mkdir -p "$out/$b/in" && cp tests/data/pictures/{progressive.jpg,interlaced.png,mapped-rle-topleft.tga} "$out/$b/in/"
    for p in progressive.jpg interlaced.png mapped-rle-topleft.tga; do
        qvhost "$b" render image --dir in/ --set "File:=$p" --size 64x64 -o "image-$p.bmp" >/dev/null
    done
done

# The same picture files, with the same bytes.
pictures() { (cd "$out/$1" && find . -name '*.png' -o -name '*.bmp' -o -name '*.tga' | sort); }
files=$(pictures release)
if [ -z "$files" ]; then
    echo "compare-builds: the release build wrote no pictures" >&2
    exit 1
fi
count=0
for b in linux32 win32 win64; do
    theirs=$(pictures "$b")
    if [ "$files" != "$theirs" ]; then
        echo "compare-builds: release and $b wrote different sets of pictures" >&2
        diff <(echo "$files") <(echo "$theirs") >&2 || true
        exit 1
    fi
    for f in $files; do
        if ! cmp -s "$out/release/$f" "$out/$b/$f"; then
            echo "compare-builds: $f differs between release and $b" >&2
            exit 1
        fi
        count=$((count + 1))
    done
done
echo "compare-builds: $((count / 3)) pictures identical on release, linux32, win32 and win64" >&2
