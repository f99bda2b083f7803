#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus (fuzz/corpus/): small valid BMP and
TGA files of every depth and kind that the readers take, each behind the
byte that picks its format (0: BMP, 1: TGA)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def color(i):
    return ((40 + 3 * i) & 255, (90 + 5 * i) & 255, (7 * i) & 255)


def bmp(bits, width, height, colors=0, entries=0, header=40, gap=0):
    rows = abs(height)
    row_bytes = (width * bits + 31) // 32 * 4
    palette = b"".join(bytes((i, 255 - i, (3 * i) & 255, 0)) for i in range(entries))
    pixels = bytearray()
    for y in range(rows):
        row = bytearray()
        if bits == 24:
            for x in range(width):
                r, g, b = color(x + 7 * y)
                row += bytes((b, g, r))
        elif bits == 8:
            row += bytes((x + y) % max(entries, 1) for x in range(width))
        else:
            for x in range(0, width, 2):
                row.append(((x + y) % 16) << 4 | ((x + y + 1) % 16))
        pixels += row.ljust(row_bytes, b"\0")
    offset = 14 + header + len(palette) + gap
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, 0, len(pixels), 2835, 2835, colors, 0)
    info = info.ljust(header, b"\0")
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return head + info + palette + b"\x55" * gap + bytes(pixels)


def tga(image_type, depth, width, height, data, ident=b"", map_length=0, map_bits=0):
    header = struct.pack("<BBBHHBHHHHBB", len(ident), 0, image_type, 0, map_length, map_bits, 0, 0,
                         width, height, depth, 0)
    return header + ident + b"\x33" * ((map_bits + 7) // 8 * map_length) + data


def stored(i, depth):
    r, g, b = color(i)
    if depth == 16:
        return struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
    return bytes((b, g, r)) + (bytes((255 - i & 255,)) if depth == 32 else b"")


def tga_plain(depth, width, height, **kw):
    return tga(2, depth, width, height, b"".join(stored(i, depth) for i in range(width * height)), **kw)


def tga_rle(depth, width, height, **kw):
    # A repeat packet that crosses a row, raw packets, a one-pixel repeat.
    total = width * height
    data = bytearray()
    i = 0
    while i < total:
        left = total - i
        n = min(left, 1 + i % 5)
        if i % 2 == 0:
            data.append(0x80 | (n - 1))
            data += stored(i, depth)
        else:
            data.append(n - 1)
            data += b"".join(stored(i + k, depth) for k in range(n))
        i += n
    return tga(10, depth, width, height, bytes(data), **kw)


SEEDS = {
    "bmp4": bmp(4, 5, 3, entries=16),
    "bmp4-short-palette": bmp(4, 3, 2, colors=3, entries=3),
    "bmp8": bmp(8, 4, 3, colors=6, entries=6),
    "bmp8-topdown-v5": bmp(8, 4, -3, colors=6, entries=6, header=124),
    "bmp8-gap": bmp(8, 3, 2, colors=0, entries=256, gap=10),
    "bmp24": bmp(24, 3, 2),
    "bmp24-v4-topdown": bmp(24, 2, -2, header=108),
    "bmp24-wide": bmp(24, 11000, 1),
    "tga16": tga_plain(16, 3, 2),
    "tga24": tga_plain(24, 3, 2, ident=b"seed"),
    "tga32": tga_plain(32, 3, 2, map_length=2, map_bits=24),
    "tga32-wide": tga_plain(32, 8100, 1),
    "tga16-rle": tga_rle(16, 4, 3),
    "tga24-rle": tga_rle(24, 5, 3),
    "tga32-rle": tga_rle(32, 3, 4, ident=b"x"),
}

os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
for name, data in SEEDS.items():
    selector = b"\x01" if name.startswith("tga") else b"\x00"
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(selector + data)
