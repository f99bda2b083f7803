"""The installed package: what it is built from, and its records against the header."""
import ctypes
import os
import re
import subprocess
import sys
import zipfile

import pytest

import qv001
from qv001 import _abi, _catalog
from conftest import ROOT

sys.path.insert(0, str(ROOT / "python" / "build_backend"))
import qv001_build  # noqa: E402


def test_imported_from_the_virtual_environment():
    assert os.path.realpath(qv001.__file__).startswith(os.path.realpath(sys.prefix))


def test_codes_and_records_are_the_headers():
    header = (ROOT / "include" / "qv001.h").read_text()
    value = lambda name: int(re.search(r"\b%s\s*=?\s*\(?(-?\d+)" % name, header).group(1))
    for name, ours in [("CmdCreate", _abi.CMD_CREATE), ("CmdDestroy", _abi.CMD_DESTROY),
                       ("CmdParamCount", _abi.CMD_PARAM_COUNT), ("CmdValidate", _abi.CMD_VALIDATE),
                       ("ParamColor", _abi.PARAM_COLOR), ("ParamInt", _abi.PARAM_INT), ("ParamReal", _abi.PARAM_REAL),
                       ("ParamFlag", _abi.PARAM_FLAG), ("ParamFile", _abi.PARAM_FILE),
                       ("QV_FILE_NAME_SIZE", _abi.FILE_NAME_SIZE), ("QV_CHANNEL_MAX", _abi.CHANNEL_MAX),
                       ("QV_HOSTPATHS_COUNT_OFFSET", _abi.HOSTPATHS_COUNT_OFFSET),
                       ("QV_HOSTPATHS_PATHS_OFFSET", _abi.HOSTPATHS_PATHS_OFFSET),
                       ("QV_HOSTPATHS_ENTRY_SIZE", _abi.HOSTPATHS_ENTRY_SIZE),
                       ("QV_HOSTPATHS_MAX_ENTRIES", _abi.HOSTPATHS_MAX_ENTRIES)]:
        assert value(name) == ours, name
    # The 64-bit layout of the header's checks.
    assert ctypes.sizeof(_abi.SampleRecord) == 32 and _abi.SampleRecord.params.offset == 16
    assert ctypes.sizeof(_abi.ParamDescriptor) == 12 and _abi.ParamDescriptor.offset.offset == 10


def test_the_catalogue_is_the_librarys(library):
    assert [t.name for t in qv001.TEXTURES] == qv001.textures()
    assert [t.ordinal for t in qv001.TEXTURES] == list(range(1, len(qv001.TEXTURES) + 1))
    assert all(library.available(t) for t in qv001.TEXTURES)
    marble = qv001.find_texture("MARBLE")
    assert (marble.symbol, marble.export_name, marble.variants) == ("QVMarble", "@QVMarble$qipv", 1)


@pytest.mark.parametrize("text, fault", [
    ("", "no QV_TEXTURES"),
    ('#define QV_EXPORT_NAME(S) "@" #S "$q"\n#define QV_TEXTURES(T) \\\n    T(Tile, QVTile, 1)\n', "without variants"),
])
def test_a_catalogue_without_rows_is_refused(text, fault):
    with pytest.raises(ValueError, match=fault):
        _catalog.parse(text)


def test_a_catalogue_row_spans_lines_and_comments():
    text = ('#define QV_EXPORT_NAME(S) "<" #S ">"\n/* rows */\n#define QV_TEXTURES(T) \\\n'
            '    T(One, QvOne, 4, "a, b", /* x */ "c") \\\n    T(Two, QVTwo, 9, "d")\n')
    one, two = _catalog.parse(text)
    assert one == _catalog.TextureInfo("One", "QvOne", "<QvOne>", 4, ("a, b", "c"))
    assert (two.name, two.ordinal, two.variants) == ("Two", 9, 1)


def test_a_wheel_with_the_library_loads_it_from_beside_the_package(tmp_path):
    library = os.environ["QV001_LIBRARY"]
    name = qv001_build.build_wheel(str(tmp_path), {"library": library})
    assert name.endswith("-py3-none-linux_x86_64.whl")
    with zipfile.ZipFile(tmp_path / name) as wheel:
        names = wheel.namelist()
        assert {"qv001/libqv001.so", "qv001/libqv001py.so", "qv001/catalog.h", "qv001/__init__.py"} <= set(names)
        assert any(n.endswith(".dist-info/RECORD") for n in names)
        wheel.extractall(tmp_path / "site")
    env = dict(os.environ, PYTHONPATH=str(tmp_path / "site"))
    env.pop("QV001_LIBRARY")
    out = subprocess.run([sys.executable, "-c", "import qv001; l = qv001.default_library(); "
                          "print(l.path); print(l.helper.path); print(qv001.texture('wood').sample(1, 2, 3))"],
                         env=env, cwd=tmp_path, capture_output=True, text=True, check=True).stdout.split("\n")
    assert out[0] == str(tmp_path / "site" / "qv001" / "libqv001.so")
    assert out[1] == str(tmp_path / "site" / "qv001" / "libqv001py.so")
    with qv001.texture("wood", qv001.Library(library)) as wood:
        assert out[2] == str(wood.sample(1, 2, 3))


def test_a_wheel_without_the_library_is_pure_python(tmp_path):
    name = qv001_build.build_wheel(str(tmp_path))
    assert name == "qv001-%s-py3-none-any.whl" % qv001_build.version()
    with zipfile.ZipFile(tmp_path / name) as wheel:
        assert not [n for n in wheel.namelist() if n.endswith((".so", ".dll"))]
