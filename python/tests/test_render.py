"""Renders: the same pictures as qvhost render byte for byte, the library's
channels as sample() gives them, and anti-aliasing as agreed for every host."""
import itertools
import os
import subprocess

import numpy as np
import pytest

import qv001
from conftest import write_bmp

# Every texture and variant, each with its own view and some edits.
VIEWS = [
    dict(size=(37, 23)),
    dict(size=(64, 48), window=(-20000, -3000, 20000, 30000)),
    dict(size=(40, 40), plane="xz", depth=5000),
    dict(size=(31, 50), plane="yz", depth=-123, window=(100, 100, 130, 160)),
]
EDITS = {
    "Tile": {"Noise": 4000}, "Brick": {"M. Width": 900}, "Squares": {"Rept. X": 3},
    "Wood": {"Noise": 2000}, "Marble": {"Noise": "0.35"}, "Ripple": {"Number Waves": 3},
    "ZigZag": {"Amplitude": 5000}, "Degrade": {"Color 2": (0, 16383, 20000)},
}
CASES = [(t.name, v) for t in qv001.TEXTURES if t.name != "Image" for v in range(t.variants)]


def qvhost_args(view, edits):
    args = ["--size", "%dx%d" % view["size"]]
    if "window" in view:
        args += ["--window", ",".join(map(str, view["window"]))]
    args += ["--plane", view.get("plane", "xy"), "--depth", str(view.get("depth", 0))]
    for label, value in edits.items():
        text = ",".join(map(str, value)) if isinstance(value, tuple) else str(value)
        args += ["--set", "%s=%s" % (label, text)]
    return args


@pytest.mark.parametrize("name, variant", CASES)
def test_the_picture_is_qvhosts_byte_for_byte(library, qvhost_render, name, variant):
    view = VIEWS[(variant + len(name)) % len(VIEWS)]
    edits = EDITS.get(name, {})
    with qv001.texture(name, library) as t:
        t.params.update(edits)
        picture = qv001.to_8bit(t.render(variant=variant, **view))
    expected = qvhost_render(name, "--variant", str(variant), *qvhost_args(view, edits))
    assert picture.dtype == np.uint8 and picture.shape == expected.shape
    assert np.array_equal(picture, expected)


def test_the_image_texture_is_qvhosts_byte_for_byte(tmp_path, library, qvhost_render):
    rng = np.random.default_rng(7)
    write_bmp(tmp_path / "noise.bmp", rng.integers(0, 256, (9, 13, 3)))
    with qv001.texture("image", library, search_dirs=[tmp_path]) as image:
        image.params.update({"File:": "noise.bmp", "Vertical:": True, "Noise:": 3000})
        picture = qv001.to_8bit(image.render(size=(50, 40)))
    expected = qvhost_render("image", "--dir", str(tmp_path), "--set", "File:=noise.bmp", "--set", "Vertical:=1",
                             "--set", "Noise:=3000", "--size", "50x40")
    assert np.array_equal(picture, expected)


def qvhost_has_samples():
    help_text = subprocess.run([os.environ["QV001_QVHOST"], "render", "--help"], capture_output=True, text=True).stdout
    return "--samples" in help_text


@pytest.mark.skipif(not qvhost_has_samples(), reason="this qvhost renders without --samples")
@pytest.mark.parametrize("name, variant, n", [("simple", 2, 3), ("marble", 0, 4), ("wood", 1, 2)])
def test_the_anti_aliased_picture_is_qvhosts_byte_for_byte(library, qvhost_render, name, variant, n):
    view = dict(size=(33, 21), window=(-5000, 100, 26000, 9000), plane="xz", depth=-900)
    with qv001.texture(name, library) as t:
        picture = qv001.to_8bit(t.render(variant=variant, samples=n, **view))
    expected = qvhost_render(name, "--variant", str(variant), "--samples", str(n), *qvhost_args(view, {}))
    assert np.array_equal(picture, expected)


def coordinate(index, count, lo, hi):
    """The agreed sample coordinate, in plain integers."""
    return lo + (2 * index + 1) * (hi - lo + 1) // (2 * count)


def reference(texture, size, window, plane, depth, variant, n):
    """Anti-aliasing as agreed, one sample() at a time."""
    width, height = size
    u0, v0, u1, v1 = window
    out = np.zeros((height, width, 3), np.int64)
    for r, i in itertools.product(range(height), range(width)):
        total = np.zeros(3, np.int64)
        for t, s in itertools.product(range(n), range(n)):
            u = coordinate(i * n + s, width * n, u0, u1)
            v = coordinate((height - 1 - r) * n + (n - 1 - t), height * n, v0, v1)
            point = {"xy": (u, v, depth), "xz": (u, depth, v), "yz": (depth, u, v)}[plane]
            total += texture.sample(*point, variant=variant)
        out[r, i] = [(c + n * n // 2) // (n * n) for c in total.tolist()]  # floor division
    return out


@pytest.mark.parametrize("name, variant, n, plane", [
    ("simple", 2, 3, "xy"),   # sines: negative channels, where floor division differs
    ("simple", 0, 2, "xz"),   # the coordinates themselves
    ("zigzag", 1, 4, "yz"),
    ("marble", 0, 1, "xy"),
])
def test_the_channels_are_the_librarys_averaged_as_agreed(library, name, variant, n, plane):
    size, window, depth = (7, 5), (-32768, -1000, 32767, 25000), -77
    with qv001.texture(name, library) as t:
        got = t.render(size=size, window=window, plane=plane, depth=depth, variant=variant, samples=n)
        assert got.dtype == np.int16 and got.shape == (5, 7, 3)
        assert np.array_equal(got, reference(t, size, window, plane, depth, variant, n))


def test_n_by_n_samples_average_blocks_of_a_picture_n_times_larger(library):
    with qv001.texture("wood", library) as wood:
        wood.params["Noise"] = 3000
        fine = wood.render(size=(60, 45), variant=1).astype(np.int64)
        coarse = wood.render(size=(20, 15), variant=1, samples=3)
    blocks = fine.reshape(15, 3, 20, 3, 3).sum(axis=(1, 3))
    assert np.array_equal(coarse, (blocks + 4) // 9)


def test_threads_and_the_row_sampler_change_nothing(library):
    slow = qv001.Library(library.path, helper=False)
    with qv001.texture("ripple", library) as fast, qv001.texture("ripple", slow) as plain:
        for samples in (1, 2):
            one = fast.render(size=(23, 17), samples=samples, threads=1)
            assert np.array_equal(one, fast.render(size=(23, 17), samples=samples, threads=7))
            assert np.array_equal(one, plain.render(size=(23, 17), samples=samples, threads=3))


def test_to_8bit_maps_channels_as_qvhost_does():
    channels = np.array([-32768, -1, 0, 32, 33, 8191, 16350, 16351, 16383, 16384, 32767], np.int16)
    assert qv001.to_8bit(channels).tolist() == [0, 0, 0, 0, 1, 127, 254, 255, 255, 255, 255]


@pytest.mark.parametrize("arguments, message", [
    (dict(size=(0, 5)), "the width takes a whole number from 1 to 16384"),
    (dict(size=(16384, 16384)), "too large: at most 67108864 pixels"),
    (dict(size="64"), r"size takes \(width, height\)"),
    (dict(window=(10, 0, 9, 5)), "u0 <= u1"),
    (dict(window=(0, 0, 40000, 5)), "each from -32768 to 32767"),
    (dict(plane="xw"), 'plane takes "xy", "xz" or "yz"'),
    (dict(depth=-32769), "depth takes"),
    (dict(samples=0), "samples takes a whole number from 1 to 16"),
    (dict(samples=2.0), "samples takes"),
    (dict(variant=2), "Brick has variants 0 to 1, not 2"),
])
def test_a_view_that_no_picture_has_is_refused(library, arguments, message):
    with qv001.texture("brick", library) as brick, pytest.raises(ValueError, match=message):
        brick.render(**arguments)


@pytest.mark.parametrize("point, message", [
    ((32768, 0, 0), "x takes a whole number from -32768 to 32767"),
    ((0, 0, 1.5), "z takes"),
    ((np.int16(5), True, 0), "y takes"),
])
def test_a_point_outside_the_coordinates_is_refused(library, point, message):
    with qv001.texture("brick", library) as brick, pytest.raises(ValueError, match=message):
        brick.sample(*point)
