"""Rendering a texture instance into an array of channels, on several
threads: each band of rows is sampled with a record of its own on the
shared, read-only parameter block, so the picture does not depend on the
thread count."""

import ctypes
import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _abi

PLANES = ("xy", "xz", "yz")
MAX_SAMPLES = 16
MAX_SIDE = 16384
MAX_PIXELS = 1 << 26


def sample_coordinates(indices, count, lo, hi):
    """Sample `index` of `count` across lo .. hi takes the centre of its equal
    share of the range, rounded down (as qvhost's pixels do)."""
    span = hi - lo + 1
    return (lo + (2 * np.asarray(indices, np.int64) + 1) * span // (2 * count)).astype(np.int16)


def _int(name, value, lo, hi):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not lo <= value <= hi:
        raise ValueError("%s takes a whole number from %d to %d, not %r" % (name, lo, hi, value))
    return int(value)


def check_view(size, window, plane, depth, samples, threads):
    if isinstance(size, (int, np.integer)) and not isinstance(size, bool):
        size = (size, size)
    try:
        if isinstance(size, (str, bytes)):
            raise TypeError
        width, height = size
    except (TypeError, ValueError):
        raise ValueError("size takes (width, height), not %r" % (size,)) from None
    width = _int("the width", width, 1, MAX_SIDE)
    height = _int("the height", height, 1, MAX_SIDE)
    if width * height > MAX_PIXELS:
        raise ValueError("%dx%d is too large: at most %d pixels" % (width, height, MAX_PIXELS))
    try:
        u0, v0, u1, v1 = (_int("the window", c, -32768, 32767) for c in window)
    except (TypeError, ValueError):
        raise ValueError("window takes (u0, v0, u1, v1) with u0 <= u1 and v0 <= v1, each from -32768 to 32767, "
                         "not %r" % (window,)) from None
    if u0 > u1 or v0 > v1:
        raise ValueError("window takes (u0, v0, u1, v1) with u0 <= u1 and v0 <= v1, not %r" % (window,))
    p = str(plane).lower()
    if p not in PLANES:
        raise ValueError('plane takes "xy", "xz" or "yz", not %r' % (plane,))
    depth = _int("depth", depth, -32768, 32767)
    samples = _int("samples", samples, 1, MAX_SAMPLES)
    threads = (os.cpu_count() or 1) if threads is None else _int("threads", threads, 1, 256)
    return width, height, (u0, v0, u1, v1), PLANES.index(p), depth, samples, threads


def render(texture, size, window, plane, depth, variant, samples, threads):
    width, height, (u0, v0, u1, v1), plane, depth, n, threads = check_view(size, window, plane, depth, samples,
                                                                           threads)
    # Column i's samples s: u of sample i * n + s of width * n. Row r's
    # samples t (top row 0): v of sample (height - 1 - r) * n + (n - 1 - t)
    # of height * n, so that v runs upwards.
    us = sample_coordinates(np.arange(width * n), width * n, u0, u1)
    rows = (height - 1 - np.arange(height))[:, None] * n + (n - 1 - np.arange(n))[None, :]
    vs = np.ascontiguousarray(sample_coordinates(rows.ravel(), height * n, v0, v1))
    out = np.empty((height, width, 3), np.int16)

    entry = texture._entry
    record = texture._record
    helper = texture.library.helper
    band = max(1, min(64, height // (threads * 8)))
    bands = [(r, min(height, r + band)) for r in range(0, height, band)]

    if helper is not None:
        entry_address = ctypes.cast(entry, ctypes.c_void_p).value
        us_at = us.ctypes.data
        item = out.itemsize

        def work(rows_of_band):
            r0, r1 = rows_of_band
            # The call lets go of the interpreter lock: the bands sample at once.
            if helper.render_rows(entry_address, record.params, record.host, variant, plane, depth, us_at, width,
                                  vs.ctypes.data + r0 * n * vs.itemsize, r1 - r0, n,
                                  out.ctypes.data + r0 * width * 3 * item) != 0:
                raise RuntimeError("the row sampler refused the picture's arguments")
    else:
        def work(rows_of_band):
            _sample_rows(entry, record, variant, plane, depth, us, width, vs, n, out, *rows_of_band)

    if threads == 1 or len(bands) == 1:
        for b in bands:
            work(b)
    else:
        with ThreadPoolExecutor(max_workers=min(threads, len(bands))) as pool:
            for _ in pool.map(work, bands):
                pass
    return out


def _sample_rows(entry, record, variant, plane, depth, us, width, vs, n, out, r0, r1):
    """Without the row sampler: one call from Python per sample."""
    rec = _abi.SampleRecord(params=record.params, host=record.host)
    ref = ctypes.byref(rec)
    axes = {0: ("x", "y", "z"), 1: ("x", "z", "y"), 2: ("y", "z", "x")}[plane]
    setattr(rec, axes[2], depth)
    u_axis, v_axis = axes[0], axes[1]
    us = us.tolist()
    count = n * n
    for r in range(r0, r1):
        row_vs = vs[r * n:(r + 1) * n].tolist()
        sums = np.zeros((width, 3), np.int64)
        for t in range(n):
            setattr(rec, v_axis, row_vs[t])
            for i in range(width):
                red = green = blue = 0
                for s in range(n):
                    setattr(rec, u_axis, us[i * n + s])
                    entry(variant, ref)
                    red += rec.red
                    green += rec.green
                    blue += rec.blue
                sums[i, 0] += red
                sums[i, 1] += green
                sums[i, 2] += blue
        out[r] = (sums + count // 2) // count


def to_8bit(channels):
    """Channels as qvhost's pictures hold them: clamped to 0 .. 16383, then
    scaled to 0 .. 255 and rounded; a uint8 array of the same shape."""
    c = np.clip(np.asarray(channels, np.int32), 0, _abi.CHANNEL_MAX)
    return ((c * 255 + _abi.CHANNEL_MAX // 2) // _abi.CHANNEL_MAX).astype(np.uint8)
