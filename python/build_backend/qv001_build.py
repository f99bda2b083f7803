"""A build backend for the qv001 package that needs nothing but Python's
own library: it makes the wheel from qv001/, adds the repository's
frame/catalog.h, and, when asked, the built library and row sampler."""

import base64
import hashlib
import io
import os
import re
import sysconfig
import tempfile
import tomllib
import zipfile

_PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_ROOT = os.path.dirname(_PYTHON_DIR)
_PACKAGE = "qv001"
_NATIVE_FILES = {"libqv001.so": "libqv001py.so", "qv001.dll": "qv001py.dll"}


def _project():
    with open(os.path.join(_PYTHON_DIR, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def version():
    """The library's version, from the header's QV001_VERSION_* macros."""
    path = os.path.join(_ROOT, "include", "qv001.h")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    parts = [re.search(r"^#define QV001_VERSION_%s +(\d+)$" % p, text, re.M) for p in ("MAJOR", "MINOR", "PATCH")]
    if None in parts:
        raise RuntimeError("%s has no QV001_VERSION_MAJOR, _MINOR and _PATCH" % path)
    return ".".join(m.group(1) for m in parts)


def package_files(library=None):
    """(name in the package, file) of everything the package ships."""
    files = []
    folder = os.path.join(_PYTHON_DIR, _PACKAGE)
    for name in sorted(os.listdir(folder)):
        if name.endswith(".py"):
            files.append((name, os.path.join(folder, name)))
    catalog = os.path.join(_ROOT, "frame", "catalog.h")
    if not os.path.isfile(catalog):
        raise RuntimeError("the texture catalogue %s is missing: build from the repository" % catalog)
    files.append(("catalog.h", catalog))
    if library:
        library = os.path.abspath(library)
        base = os.path.basename(library)
        # libqv001.so may be a link to the versioned file: the package keeps it under the plain name.
        plain = next((n for n in _NATIVE_FILES if base == n or base.startswith(n + ".")), None)
        if plain is None or not os.path.isfile(library):
            raise RuntimeError("library=%s is not a built libqv001.so or qv001.dll (a relative path is taken from "
                               "the python/ folder: give an absolute one)" % library)
        files.append((plain, os.path.realpath(library)))
        helper = os.path.join(os.path.dirname(library), _NATIVE_FILES[plain])
        if os.path.isfile(helper):
            files.append((_NATIVE_FILES[plain], os.path.realpath(helper)))
    return files


def _metadata():
    p = _project()
    lines = ["Metadata-Version: 2.1", "Name: " + p["name"], "Version: " + version(), "Summary: " + p["description"],
             "Requires-Python: " + p["requires-python"]]
    lines += ["Requires-Dist: " + d for d in p.get("dependencies", [])]
    return "\n".join(lines) + "\n"


def _tag(native):
    if not native:
        return "py3-none-any"
    return "py3-none-" + re.sub(r"[-.]", "_", sysconfig.get_platform())


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _dist_info():
    return "%s-%s.dist-info" % (_project()["name"], version())


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = os.path.join(metadata_directory, _dist_info())
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    return _dist_info()


def _write_wheel(wheel_directory, files, native):
    """A wheel of (name in the wheel, bytes); returns its file name."""
    tag = _tag(native)
    dist_info = _dist_info()
    wheel_name = "%s-%s-%s.whl" % (_project()["name"], version(), tag)
    files = files + [(dist_info + "/METADATA", _metadata().encode()),
                     (dist_info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: qv001_build\nRoot-Is-Purelib: %s\n"
                                             "Tag: %s\n" % ("false" if native else "true", tag)).encode())]
    records = [_record_line(name, data) for name, data in files] + [dist_info + "/RECORD,,"]
    files.append((dist_info + "/RECORD", ("\n".join(records) + "\n").encode()))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            wheel.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)
    # Written under another name and renamed: never a partial wheel.
    with tempfile.NamedTemporaryFile(dir=wheel_directory, suffix=".partial", delete=False) as f:
        try:
            f.write(buffer.getvalue())
            f.close()
            os.replace(f.name, os.path.join(wheel_directory, wheel_name))
        except BaseException:
            os.unlink(f.name)
            raise
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    sources = package_files((config_settings or {}).get("library"))
    files = []
    for name, path in sources:
        with open(path, "rb") as f:
            files.append(("%s/%s" % (_PACKAGE, name), f.read()))
    return _write_wheel(wheel_directory, files, any(name in _NATIVE_FILES for name, _ in sources))


get_requires_for_build_editable = get_requires_for_build_wheel
prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """pip install -e ./python: the package imported from this folder, its
    catalogue from the repository's frame/catalog.h."""
    return _write_wheel(wheel_directory, [("qv001.pth", (_PYTHON_DIR + "\n").encode())], False)
