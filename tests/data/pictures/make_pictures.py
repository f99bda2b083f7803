#!/usr/bin/python3
"""Writes the small picture fixtures of the picture file tests with Pillow
(python3-pil) and, next to each, the pixels Pillow reads from it: NAME.rgba,
red, green, blue and alpha bytes, top row first. Run from anywhere; the files
go next to this script. Deterministic: the same files every run."""
import os
import struct
import zlib

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 37, 23  # odd sizes: padding and half blocks show


def colours():
    """An RGBA picture with smooth gradients, sharp edges and a few
    transparent pixels."""
    y, x = np.mgrid[0:H, 0:W]
    r = (x * 255 // (W - 1)).astype(np.uint8)
    g = (y * 255 // (H - 1)).astype(np.uint8)
    b = (((x // 4 + y // 4) % 2) * 200 + 30).astype(np.uint8)
    a = np.where((x + y) % 7 == 0, 0, np.where(x > W // 2, 128, 255)).astype(np.uint8)
    return np.dstack([r, g, b, a])


def save(name, image, **options):
    path = os.path.join(HERE, name)
    image.save(path, **options)
    with Image.open(path) as back:
        rgba = expected(back)
    with open(os.path.join(HERE, name + ".rgba"), "wb") as f:
        f.write(rgba.tobytes())


def expected(image):
    """The pixels as Pillow shows them, as RGBA bytes. 16-bit grey keeps its
    high byte (Pillow's own conversion of I;16 to 8 bits clips instead)."""
    if image.mode in ("I;16", "I;16B", "I"):
        v = (np.asarray(image).astype(np.uint32) >> 8).astype(np.uint8)
        return np.dstack([v, v, v, np.full_like(v, 255)])
    return np.asarray(image.convert("RGBA"))


def main():
    rgba = colours()
    im = Image.fromarray(rgba, "RGBA")
    rgb = im.convert("RGB")
    grey = im.convert("L")
    pal = rgb.quantize(colors=40, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)

    # PNG: every colour type, 16 bits, interlaced.
    save("rgb8.png", rgb)
    save("rgba8.png", im)
    save("grey8.png", grey)
    save("greyalpha.png", im.convert("LA"))
    save("palette.png", pal)
    paltrns = pal.copy()
    paltrns.info["transparency"] = 3
    save("palette-trns.png", paltrns, transparency=3)
    save("grey1.png", grey.point(lambda v: 255 if v > 100 else 0).convert("1"))
    # Pillow writes neither Adam7 nor 16-bit colour: these are written here
    # and read back by Pillow for the expected pixels.
    wide = rgba.astype(np.uint16) * 256 + (np.arange(W, dtype=np.uint16)[None, :, None] * 37 % 256)
    write_png("rgb16.png", wide[:, :, :3], 2, 16)
    write_png("rgba16.png", wide, 6, 16)
    write_png("grey16.png", wide[:, :, 1:2], 0, 16)
    write_png("interlaced.png", rgba, 6, 8, interlace=True)
    write_png("interlaced-grey16.png", wide[:, :, 0:1], 0, 16, interlace=True)

    # JPEG: 4:2:0 and 4:4:4 baseline, progressive, grey.
    save("baseline420.jpg", rgb, quality=90, subsampling=2)
    save("baseline444.jpg", rgb, quality=90, subsampling=0)
    save("progressive.jpg", rgb, quality=85, progressive=True)
    save("grey.jpg", grey, quality=90)

    # TGA as Pillow writes it: true colour, colour-mapped and grey, plain and
    # run-length, top row first and bottom row first.
    save("rgb-topleft.tga", rgb, orientation=1)
    save("rgba-rle-topleft.tga", im, rle=True, orientation=1)
    save("mapped.tga", pal)
    save("mapped-rle-topleft.tga", pal, rle=True, orientation=1)
    save("grey.tga", grey)
    save("grey-rle.tga", grey, rle=True)


def write_png(name, samples, colour_type, depth, interlace=False):
    """A PNG of H x W x channels samples (filter type 0 on every row; Adam7
    passes when interlaced), then its .rgba as Pillow reads it."""
    dtype = ">u2" if depth == 16 else "u1"

    def rows(a):
        return b"".join(b"\0" + a[y].astype(dtype).tobytes() for y in range(a.shape[0]))

    if interlace:
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
        raw = b"".join(rows(samples[y0::dy, x0::dx]) for x0, y0, dx, dy in passes
                       if samples[y0::dy, x0::dx].size > 0)
    else:
        raw = rows(samples)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", W, H, depth, colour_type, 0, 0, 1 if interlace else 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    path = os.path.join(HERE, name)
    with open(path, "wb") as f:
        f.write(png)
    with Image.open(path) as back:
        rgba = expected(back)
    with open(path + ".rgba", "wb") as f:
        f.write(rgba.tobytes())


if __name__ == "__main__":
    main()
