"""Loading the library: by path, by $QV001_LIBRARY, and every file that is not one."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import qv001

BIN = Path(os.environ["QV001_LIBRARY"]).parent


@pytest.mark.parametrize("make, message", [
    (lambda d: d / "missing.so", "no such file"),
    (lambda d: (d / "text.so").write_text("not a library") and d / "text.so", "cannot load the library"),
    (lambda d: BIN / "libqv001py.so", "is not a qv001 library: it has none of the entry points QVTile"),
])
def test_a_file_that_is_not_the_library_is_refused(tmp_path, make, message):
    with pytest.raises(qv001.LibraryError, match=message):
        qv001.Library(make(tmp_path))


def test_a_texture_the_file_lacks_is_named():
    partial = qv001.Library(BIN / "libqv001_partial.so")
    assert qv001.texture("simple", partial).sample(1, 2, 3) == (1, 2, 3)
    with pytest.raises(qv001.LibraryError, match="has no entry point QVMarble .the Marble texture."):
        qv001.texture("marble", partial)


def test_an_unknown_texture_is_named_with_the_textures():
    with pytest.raises(qv001.UnknownTexture, match='unknown texture "bricks"; the textures are Tile, Simple, .*Degrade'):
        qv001.texture("bricks")


def test_the_default_library_is_the_environments():
    code = "import qv001; print(qv001.default_library().path); print(qv001.default_library().helper.path)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.split()
    assert out == [os.path.abspath(os.environ["QV001_LIBRARY"]), str(BIN / "libqv001py.so")]


def test_the_row_sampler_is_optional_and_checked(tmp_path):
    assert qv001.Library(helper=False).helper is None
    with pytest.raises(qv001.LibraryError, match="cannot load the row sampler"):
        qv001.Library(helper=os.environ["QV001_LIBRARY"])
