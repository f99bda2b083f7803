import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import qv001

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def library():
    return qv001.Library(os.environ["QV001_LIBRARY"])


@pytest.fixture(scope="session")
def qvhost_render(tmp_path_factory):
    """qvhost render with these arguments, the picture as an array."""
    folder = tmp_path_factory.mktemp("qvhost")
    counter = iter(range(1 << 30))

    def run(*args):
        out = folder / ("%d.png" % next(counter))
        subprocess.run([os.environ["QV001_QVHOST"], "render", *args, "-o", str(out),
                        "--library", os.environ["QV001_LIBRARY"]], check=True, capture_output=True)
        with Image.open(out) as picture:
            return np.asarray(picture.convert("RGB"))

    return run


def write_bmp(path, rgb):
    """A 24-bit BMP of an H x W x 3 uint8 array (top row first)."""
    Image.fromarray(np.asarray(rgb, np.uint8), "RGB").save(path, format="BMP")
