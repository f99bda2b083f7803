"""The add-on in real, headless Blender: its zip installed and enabled, its
properties set and operators run, its pictures compared with qvhost's."""
import json
import os
import subprocess

import numpy as np
import pytest
from PIL import Image

import qv001

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def blender(tmp_path_factory):
    out = tmp_path_factory.mktemp("blender")
    user = tmp_path_factory.mktemp("user")
    # The add-on installs into a user folder of the test's own.
    env = dict(os.environ, BLENDER_USER_SCRIPTS=str(user / "scripts"), BLENDER_USER_CONFIG=str(user / "config"))
    # The add-on loads the library in its zip, whatever the environment names.
    env["QV001_LIBRARY"] = str(out / "no-such-library.so")
    (out / "pictures").mkdir()
    rgb = np.arange(4 * 5 * 3, dtype=np.uint8).reshape(4, 5, 3) * 4
    Image.fromarray(rgb, "RGB").save(out / "pictures" / "tiny.bmp")
    run = subprocess.run([os.environ.get("BLENDER", "blender"), "-b", "--factory-startup", "--python-exit-code", "1",
                          "--python", os.path.join(HERE, "in_blender.py"), "--", os.environ["QV001_ADDON_ZIP"],
                          str(out)], env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]
    assert (user / "scripts" / "addons" / "qv001_blender" / "qv001" / "libqv001.so").is_file()
    with open(out / "facts.json") as f:
        return out, json.load(f)


def qvhost(tmp_path, *args):
    out = tmp_path / "qvhost.png"
    subprocess.run([os.environ["QV001_QVHOST"], "render", *args, "-o", str(out)], check=True, capture_output=True)
    with Image.open(out) as picture:
        return np.asarray(picture.convert("RGB"))


def test_the_saved_png_is_qvhosts_picture_byte_for_byte(blender, tmp_path):
    out, facts = blender
    assert facts["png"] == str(out / "zigzag.png")
    with Image.open(facts["png"]) as picture:
        assert picture.mode == "RGB"
        saved = np.asarray(picture)
    expected = qvhost(tmp_path, "zigzag", "--variant", "2", "--set", "Noise=3000", "--set", "Color 1=16383,0,8000",
                      "--size", "96x64", "--window", "-1000,0,20000,9000", "--plane", "xz", "--depth", "77")
    assert np.array_equal(saved, expected)


def test_the_image_texture_takes_its_picture_from_the_file_property(blender, tmp_path):
    out, facts = blender
    with Image.open(facts["image_png"]) as picture:
        saved = np.asarray(picture.convert("RGB"))
    expected = qvhost(tmp_path, "image", "--dir", str(out / "pictures"), "--set", "File:=tiny.bmp",
                      "--set", "Horizontal:=1", "--size", "30x20")
    assert np.array_equal(saved, expected)


def test_the_panel_shows_the_form_of_the_librarys_descriptors(blender):
    _, facts = blender
    with qv001.texture("brick", qv001.Library(os.environ["QV001_LIBRARY"])) as brick:
        labels = list(brick.params)
    drawn = facts["panel"]
    assert drawn[:2] == ["Texture", "Variant"]
    assert drawn[drawn.index("Parameters") + 1:][:len(labels)] == labels
    assert "qv001.render_image" in drawn and "qv001.make_material" in drawn
    assert drawn[-2:] == ["Validation changed:", '"B. Width" from 0 to 1']


def test_the_packed_image_is_the_packages_anti_aliased_picture(blender):
    out, facts = blender
    assert facts["brick_packed"]
    with qv001.texture("brick", qv001.Library(os.environ["QV001_LIBRARY"])) as brick:
        brick.params["B. Width"] = 0
        expected = qv001.to_8bit(brick.render(size=(40, 30), window=(0, 0, 4000, 3000), samples=2))
    assert np.array_equal(np.load(out / "brick.npy"), expected)


def test_values_that_validation_changed_are_shown_and_kept(blender):
    _, facts = blender
    assert facts["changes"] == '"B. Width" from 0 to 1'
    assert facts["width_after"] == 1


def test_the_add_on_switches_off_and_on_again(blender):
    _, facts = blender
    assert facts["off"]
    assert facts["on_again"] == ["Wood", ["FINISHED"]]


def test_the_material_shows_the_image_through_its_node(blender):
    out, facts = blender
    assert facts["material_image"] == "brick"
    assert facts["material_linked"] == [["BSDF_PRINCIPLED", "Base Color"]]
    with Image.open(out / "material.png") as picture:
        assert picture.size == (480, 320)
    if os.environ.get("QV001_README_PICTURE"):
        Image.open(out / "material.png").save(os.environ["QV001_README_PICTURE"])
