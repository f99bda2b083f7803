"""The editing form: read from the library's descriptors, edited by label
with the types' ranges, validated, and the instance's lifetime."""
import decimal
import gc
import os
import re
import struct
import subprocess
from fractions import Fraction

import numpy as np
import pytest

import qv001
from conftest import write_bmp

NAMES = qv001.textures()


def qvhost_list(name):
    """{label: (type, value text)} of qvhost's editing form of a texture."""
    out = subprocess.run([os.environ["QV001_QVHOST"], "list", name, "--library", os.environ["QV001_LIBRARY"]],
                         check=True, capture_output=True, text=True).stdout
    return out


@pytest.mark.parametrize("name", NAMES)
def test_the_form_and_defaults_are_the_ones_qvhost_reads(library, name):
    listing = qvhost_list(name)
    with qv001.texture(name, library) as t:
        assert len(t.params) == len(re.findall(r"^    \S.*  (?:color|int|real|flag|file) ", listing + " ", re.M))
        for p in t.params.describe():
            m = re.search(r"^    %s +(\w+) +(.*)$" % re.escape(p.label), listing, re.M)
            assert m is not None, p.label
            kind, text = m.group(1), m.group(2).strip()
            assert p.type == kind
            value = t.params[p.label]
            if kind == "color":
                assert ",".join(map(str, value)) == text
            elif kind == "real":
                assert np.float32(value) == np.float32(text)
            elif kind == "flag":
                assert str(int(value)) == text
            else:
                assert str(value) == text


# (texture, label, value written, value read back)
ROUND_TRIPS = [
    ("brick", "Mortar", (-32768, 0, 32767), (-32768, 0, 32767)),
    ("brick", "B. Width", -32768, -32768),
    ("tile", "noise", np.int16(77), 77),
    ("marble", "Noise", 0.3, 0.3),
    ("marble", "Noise", "-1.5e-3", -0.0015),
    ("image", "vertical", True, True),
    ("image", "Horizontal:", 0, False),
    ("image", "File:", "photo.bmp", "photo.bmp"),
]


@pytest.mark.parametrize("name, label, value, read", ROUND_TRIPS)
def test_values_are_written_by_label_with_their_type(library, name, label, value, read):
    with qv001.texture(name, library) as t:
        t.params[label] = value
        assert t.params[label] == read


def test_a_real_written_as_text_is_rounded_once():
    # 1 + 2^-24 + 2^-60 in decimal: rounded first to a double, the 2^-60 is
    # lost and the tie goes down to 1; rounded once it goes up.
    exact = 1 + Fraction(1, 2 ** 24) + Fraction(1, 2 ** 60)
    with decimal.localcontext(decimal.Context(prec=100)):
        text = str(1 + decimal.Decimal(2) ** -24 + decimal.Decimal(2) ** -60)
    assert Fraction(text) == exact
    with qv001.texture("marble") as m:
        m.params["Noise"] = text
        assert np.float32(m.params["Noise"]) == np.float32(1 + 2 ** -23)
        m.params["Noise"] = float(text)
        assert m.params["Noise"] == 1.0


# (texture, label, value): each is refused and leaves the block as it was
REFUSED = [
    ("brick", "Mortar", (1, 2)),
    ("brick", "Mortar", (0, 0, 32768)),
    ("brick", "Mortar", "1,2,3"),
    ("brick", "Mortar", (0, 0.5, 0)),
    ("brick", "B. Width", 32768),
    ("brick", "B. Width", 1.5),
    ("brick", "B. Width", True),
    ("marble", "Noise", "abc"),
    ("marble", "Noise", float("inf")),
    ("marble", "Noise", float("nan")),
    ("marble", "Noise", "1e39"),
    ("marble", "Noise", None),
    ("image", "Vertical:", 2),
    ("image", "File:", "x" * 260),
    ("image", "File:", "a\0b"),
    ("image", "File:", 5),
]


@pytest.mark.parametrize("name, label, value", REFUSED)
def test_a_value_out_of_the_types_range_is_refused(library, name, label, value):
    with qv001.texture(name, library) as t:
        before = t.params.to_dict()
        with pytest.raises(qv001.ParameterValueError, match='"%s" takes ' % re.escape(t.params.find(label).label)):
            t.params[label] = value
        assert t.params.to_dict() == before


def test_an_unknown_label_names_the_texture_and_its_labels(library):
    with qv001.texture("degrade", library) as d:
        with pytest.raises(qv001.UnknownParameter, match='Degrade has no parameter "Colour 1"; its parameters are '
                                                         '"Color 1", "Color 2", "Noise"'):
            d.params["Colour 1"] = (0, 0, 0)
        assert "color 1" in d.params and "Colour 1" not in d.params
    with qv001.texture("simple", library) as s, pytest.raises(KeyError, match="Simple has no parameters"):
        s.params["Noise"]


@pytest.mark.parametrize("name, edits, changes", [
    ("brick", {"B. Width": 0, "B. Depth": -5, "M. Width": -5}, {"B. Width": (0, 1), "B. Depth": (-5, 1)}),
    ("tile", {}, {}),
])
def test_validation_reports_what_it_changed(library, name, edits, changes):
    with qv001.texture(name, library) as t:
        t.params.update(edits)
        assert t.validate() == changes
        assert all(t.params[label] == after for label, (_, after) in changes.items())


def test_sampling_validates_edited_values_first(library):
    with qv001.texture("brick", library) as a, qv001.texture("brick", library) as b:
        a.params["B. Width"] = 0
        b.params["B. Width"] = 1
        assert a.sample(5, 6, 7) == b.sample(5, 6, 7)
        assert a.params["B. Width"] == 1


def test_the_image_texture_finds_its_picture_in_the_search_directories(tmp_path, library):
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir(), second.mkdir()
    rgb = np.zeros((2, 3, 3), np.uint8)
    rgb[1, 0] = (255, 10, 20)  # the bottom-left pixel: at (0, 0)
    write_bmp(second / "p.bmp", rgb)
    with qv001.texture("image", library, search_dirs=[first, str(second)]) as image:
        assert image.search_dirs == [str(first) + os.sep, str(second) + os.sep]
        image.params["File:"] = "p.bmp"
        assert image.validate() == {}
        assert image.sample(0, 0) == (255 * 64, 10 * 64, 20 * 64)


@pytest.mark.parametrize("dirs, name, make, message", [
    ([], "none.bmp", None, 'no picture ".*/none.bmp" is there .without search directories'),
    (["d"], "none.bmp", None, 'no search directory yields the picture "none.bmp" .searched .*d/'),
    (["d"], "p.txt", "p.txt", "found .*d/p.txt, but it is not a BMP or TGA picture"),
])
def test_a_picture_that_does_not_load_is_explained(tmp_path, library, dirs, name, make, message):
    (tmp_path / "d").mkdir()
    if make:
        (tmp_path / "d" / make).write_text("text")
    with qv001.texture("image", library, search_dirs=[tmp_path / d for d in dirs]) as image:
        image.params["File:"] = name if dirs else str(tmp_path / name)
        with pytest.raises(qv001.PictureNotLoaded, match=message):
            image.validate()
        with pytest.raises(qv001.PictureNotLoaded):
            image.sample(0, 0)


def test_search_directories_must_fit_the_record(library):
    with qv001.texture("image", library) as image:
        with pytest.raises(ValueError, match="at most 79 fit"):
            image.search_dirs = ["/" + "d" * 78]
        with pytest.raises(ValueError, match="at most 127 search directories"):
            image.search_dirs = ["d"] * 128
        image.search_dirs = ["/" + "d" * 77]
        assert image.search_dirs == ["/" + "d" * 77 + "/"]


def test_the_block_is_destroyed_once_on_close_exit_or_collection(library):
    t = qv001.texture("wood", library)
    record = t._record
    t.close()
    assert t.closed and record.params is None
    t.close()
    with pytest.raises(ValueError, match="closed"):
        t.params["Grain"]
    with qv001.texture("wood", library) as t:
        record = t._record
    assert t.closed and record.params is None
    t = qv001.texture("wood", library)
    record = t._record
    del t
    gc.collect()
    assert record.params is None
