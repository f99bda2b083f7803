#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus (fuzz/corpus/): small valid BMP and
TGA files of every depth, compression and header that the readers take,
and the PNG and JPEG test pictures (tests/data/pictures), each behind the
byte that picks its format (0: BMP, 1: TGA, 2: PNG, 3: JPEG)."""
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


def bmp_bits(bits, width, height, compression=0, masks=None, header=40):
    """16 or 32 bits a pixel, plain or with bit-field masks (after a 40-byte
    header, or in a longer one)."""
    row_bytes = (width * bits + 31) // 32 * 4
    pixels = bytearray()
    for y in range(abs(height)):
        row = bytearray()
        for x in range(width):
            v = (x * 2654435761 + y * 40503) & 0xFFFFFFFF
            row += struct.pack("<H" if bits == 16 else "<I", v & (0xFFFF if bits == 16 else 0xFFFFFFFF))
        pixels += row.ljust(row_bytes, b"\0")
    after = b""
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression, len(pixels), 2835, 2835, 0, 0)
    if masks and header >= 56:
        info += struct.pack("<4I", *masks)
    elif masks:
        after = struct.pack("<%dI" % (4 if compression == 6 else 3), *masks[: 4 if compression == 6 else 3])
    info = info.ljust(header, b"\0")
    offset = 14 + header + len(after)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + after + bytes(pixels)


def bmp_pal(bits, width, height):
    """1 or 2 bits a pixel with a full palette."""
    row_bytes = (width * bits + 31) // 32 * 4
    entries = 1 << bits
    palette = b"".join(bytes((60 * i & 255, 255 - 60 * i & 255, 90, 0)) for i in range(entries))
    pixels = b"".join(bytes(((x * 37 + y * 11) & 255) for x in range(row_bytes)) for y in range(height))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835, 0, 0)
    offset = 14 + 40 + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def bmp_os2(width, height):
    """The 12-byte header with 3-byte palette entries, 8 bits a pixel."""
    palette = b"".join(bytes((i, 3 * i & 255, 255 - i)) for i in range(256))
    row_bytes = (width + 3) // 4 * 4
    pixels = b"".join(bytes(((x + 5 * y) & 255) for x in range(row_bytes)) for y in range(height))
    info = struct.pack("<IHHHH", 12, width, height, 1, 8)
    offset = 14 + 12 + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def bmp_rle(bits, width, height, stream):
    entries = 1 << bits
    palette = b"".join(bytes((i * 16 & 255, 255 - i, 7 * i & 255, 0)) for i in range(entries))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 1 if bits == 8 else 2, len(stream), 2835, 2835,
                       0, 0)
    offset = 14 + 40 + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(stream), 0, 0, offset) + info + palette + bytes(stream)


# Runs, an absolute run, an end of line, a delta, and the end of the picture.
RLE8 = [3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 2, 1, 0, 0, 0, 0, 2, 2, 0, 4, 1, 2, 3, 4, 0, 0, 5, 9, 0, 1]
RLE4 = [4, 0x12, 0, 3, 0x34, 0x50, 0, 0, 2, 0x77, 0, 2, 1, 1, 3, 0x9A, 0, 0, 6, 0xBC, 0, 1]


def tga(image_type, depth, width, height, data, ident=b"", map_length=0, map_bits=0, descriptor=0, map_type=0,
        map_data=None):
    header = struct.pack("<BBBHHBHHHHBB", len(ident), map_type, image_type, 0, map_length, map_bits, 0, 0,
                         width, height, depth, descriptor)
    if map_data is None:
        map_data = b"\x33" * ((map_bits + 7) // 8 * map_length)
    return header + ident + map_data + data


def tga_mapped(image_type, map_bits, width, height, descriptor=0):
    entries = 6
    map_data = b"".join(stored(i, map_bits if map_bits != 15 else 16) for i in range(entries))
    indexes = bytes((i * 5) % (entries + 2) for i in range(width * height))
    if image_type == 9:
        indexes = bytes([0x80 | 2, indexes[0], 4]) + indexes[3:8] + bytes([0x80 | 127, 1])
        indexes += bytes([0x80 | 127, 2]) * ((width * height) // 128 + 1)
    return tga(image_type, 8, width, height, indexes, map_length=entries, map_bits=map_bits, map_type=1,
               map_data=map_data, descriptor=descriptor)


def tga_grey(image_type, width, height, descriptor=0):
    data = bytes((i * 29) & 255 for i in range(width * height))
    if image_type == 11:
        data = bytes([0x83, 200, 0x02, 1, 2, 3]) + bytes([0x80 | 127, 9]) * ((width * height) // 128 + 1)
    return tga(image_type, 8, width, height, data, descriptor=descriptor)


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
    "bmp1": bmp_pal(1, 13, 3),
    "bmp2": bmp_pal(2, 7, 2),
    "bmp16": bmp_bits(16, 5, 3),
    "bmp16-565": bmp_bits(16, 4, 2, 3, [0xF800, 0x07E0, 0x001F, 0]),
    "bmp16-4444-v5": bmp_bits(16, 3, 2, 3, [0x0F00, 0x00F0, 0x000F, 0xF000], header=124),
    "bmp32": bmp_bits(32, 3, 2),
    "bmp32-alpha-v5": bmp_bits(32, 3, -2, 3, [0xFF0000, 0xFF00, 0xFF, 0xFF000000], header=124),
    "bmp32-abf": bmp_bits(32, 2, 2, 6, [0xFF, 0xFF00, 0xFF0000, 0xFF000000]),
    "bmp32-1010102": bmp_bits(32, 2, 3, 3, [0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000], header=108),
    "bmp8-os2": bmp_os2(5, 3),
    "bmp8-rle": bmp_rle(8, 6, 4, RLE8),
    "bmp4-rle": bmp_rle(4, 7, 4, RLE4),
    "tga8-mapped16": tga_mapped(1, 16, 4, 3),
    "tga8-mapped15-topleft": tga_mapped(1, 15, 3, 2, descriptor=32),
    "tga8-mapped24-rle": tga_mapped(9, 24, 5, 3),
    "tga8-mapped32-rle": tga_mapped(9, 32, 4, 4, descriptor=32),
    "tga8-grey": tga_grey(3, 4, 3),
    "tga8-grey-rle-topleft": tga_grey(11, 5, 2, descriptor=32),
}

PICTURES = os.path.join(HERE, "..", "tests", "data", "pictures")
for name in ("grey8.png", "palette-trns.png", "greyalpha.png", "rgba16.png", "interlaced.png", "grey1.png",
             "baseline420.jpg", "baseline444.jpg", "progressive.jpg", "grey.jpg"):
    with open(os.path.join(PICTURES, name), "rb") as f:
        SEEDS[name.replace(".", "-")] = f.read()

SELECTORS = {"bmp": 0, "tga": 1, "png": 2, "jpg": 3}

os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
for name, data in SEEDS.items():
    kind = name[:3] if name[:3] in ("bmp", "tga") else name[-3:]
    selector = bytes((SELECTORS[kind],))
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(selector + data)
