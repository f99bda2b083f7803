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


def whole_number(name, value, lo, hi):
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
    width = whole_number("the width", width, 1, MAX_SIDE)
    height = whole_number("the height", height, 1, MAX_SIDE)
    if width * height > MAX_PIXELS:
        raise ValueError("%dx%d is too large: at most %d pixels" % (width, height, MAX_PIXELS))
    try:
        u0, v0, u1, v1 = (whole_number("the window", c, -32768, 32767) for c in window)
    except (TypeError, ValueError):
        raise ValueError("window takes (u0, v0, u1, v1) with u0 <= u1 and v0 <= v1, each from -32768 to 32767, "
                         "not %r" % (window,)) from None
    if u0 > u1 or v0 > v1:
        raise ValueError("window takes (u0, v0, u1, v1) with u0 <= u1 and v0 <= v1, not %r" % (window,))
    p = str(plane).lower()
    if p not in PLANES:
        raise ValueError('plane takes "xy", "xz" or "yz", not %r' % (plane,))
    depth = whole_number("depth", depth, -32768, 32767)
    samples = whole_number("samples", samples, 1, MAX_SAMPLES)
    threads = (os.cpu_count() or 1) if threads is None else whole_number("threads", threads, 1, 256)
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

        # Each call from Python takes the interpreter lock back: more threads
        # would only pass it around.
        threads = 1

    if threads == 1 or len(bands) == 1:
        for b in bands:
            work(b)
    else:
        with ThreadPoolExecutor(max_workers=min(threads, len(bands))) as pool:
            for _ in pool.map(work, bands):
                pass
    return out


# The record as numpy sees it, to set coordinates and read colours of a
# whole row of records at once.
_RECORD_VIEW = {
    "names": ["x", "y", "z", "red", "green", "blue", "params", "host"],
    "formats": ["<i2"] * 6 + ["<u%d" % ctypes.sizeof(ctypes.c_void_p)] * 2,
    "offsets": [getattr(_abi.SampleRecord, f).offset for f in ("x", "y", "z", "red", "green", "blue", "params", "host")],
    "itemsize": ctypes.sizeof(_abi.SampleRecord),
}


def _sample_rows(entry, record, variant, plane, depth, us, width, vs, n, out, r0, r1):
    """Without the row sampler: a row of prepared records, one call from
    Python per sample."""
    count = width * n
    records = (_abi.SampleRecord * count)()
    view = np.frombuffer(records, np.dtype(_RECORD_VIEW))
    view["params"] = record.params or 0
    view["host"] = record.host or 0
    u_axis, v_axis, third = {0: ("x", "y", "z"), 1: ("x", "z", "y"), 2: ("y", "z", "x")}[plane]
    view[u_axis] = us
    view[third] = depth
    pointers = [ctypes.byref(r) for r in records]
    for r in range(r0, r1):
        sums = np.zeros((width, 3), np.int64)
        for t in range(n):
            view[v_axis] = vs[r * n + t]
            for p in pointers:
                entry(variant, p)
            for c, channel in enumerate(("red", "green", "blue")):
                sums[:, c] += view[channel].reshape(width, n).sum(axis=1, dtype=np.int64)
        out[r] = (sums + n * n // 2) // (n * n)


def to_8bit(channels):
    """Channels as qvhost's pictures hold them: clamped to 0 .. 16383, then
    scaled to 0 .. 255 and rounded; a uint8 array of the same shape."""
    c = np.clip(np.asarray(channels, np.int32), 0, _abi.CHANNEL_MAX)
    return ((c * 255 + _abi.CHANNEL_MAX // 2) // _abi.CHANNEL_MAX).astype(np.uint8)
