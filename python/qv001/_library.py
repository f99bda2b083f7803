"""Loading the library file and its optional row sampler."""

import ctypes
import os

from . import _abi
from ._catalog import TEXTURES
from .errors import LibraryError

_HERE = os.path.dirname(os.path.abspath(__file__))
_WINDOWS = os.name == "nt"

LIBRARY_FILE = "qv001.dll" if _WINDOWS else "libqv001.so"
HELPER_FILE = "qv001py.dll" if _WINDOWS else "libqv001py.so"


def library_path(path=None):
    """The library file to load: `path`, else $QV001_LIBRARY, else the
    library installed beside the package."""
    if path is None:
        path = os.environ.get("QV001_LIBRARY") or os.path.join(_HERE, LIBRARY_FILE)
    return os.path.abspath(os.fspath(path))


class Library:
    """A loaded qv001 library: its entry points, by texture name.

    `helper` is the row sampler that makes renders fast: None finds it
    beside the library or beside the package, False does without it (every
    sample is then a call from Python), or a path names it."""

    def __init__(self, path=None, helper=None):
        self.path = library_path(path)
        if not os.path.isfile(self.path):
            raise LibraryError("cannot load the library %s: no such file" % self.path)
        try:
            self._dll = ctypes.CDLL(self.path)
        except OSError as e:
            raise LibraryError("cannot load the library %s: %s" % (self.path, e)) from None
        self._entries = {}
        self._missing = {}
        for info in TEXTURES:
            entry, why = self._find(info)
            if entry is None:
                self._missing[info.name] = why
            else:
                self._entries[info.name] = entry
        if not self._entries:
            raise LibraryError("%s is not a qv001 library: it has none of the entry points %s"
                               % (self.path, ", ".join(t.symbol for t in TEXTURES)))
        self.helper = None if helper is False else _load_helper(self.path, helper)

    def _find(self, info):
        name = info.export_name if _WINDOWS else info.symbol
        try:
            entry = self._dll[name]
        except AttributeError:
            return None, "%s has no entry point %s" % (self.path, name)
        if _WINDOWS:
            try:
                by_ordinal = self._dll[info.ordinal]
            except AttributeError:
                by_ordinal = None
            if by_ordinal is None or _address(by_ordinal) != _address(entry):
                return None, "%s exports %s at another ordinal than %d" % (self.path, name, info.ordinal)
        entry.restype = ctypes.c_int
        entry.argtypes = [ctypes.c_int, ctypes.POINTER(_abi.SampleRecord)]
        return entry, None

    def entry(self, info):
        """The texture's entry point; LibraryError when the file lacks it."""
        entry = self._entries.get(info.name)
        if entry is None:
            raise LibraryError("%s (the %s texture)" % (self._missing[info.name], info.name))
        return entry

    def available(self, info):
        return info.name in self._entries

    def __repr__(self):
        return "qv001.Library(%r)" % self.path


def _address(function):
    return ctypes.cast(function, ctypes.c_void_p).value


class Helper:
    """The row sampler (native/rows.c)."""

    def __init__(self, path):
        self.path = path
        dll = ctypes.CDLL(path)
        size = dll.qv001py_record_size
        size.restype = ctypes.c_int
        size.argtypes = []
        if size() != ctypes.sizeof(_abi.SampleRecord):
            raise OSError("it was built for another record layout")
        rows = dll.qv001py_render_rows
        rows.restype = ctypes.c_int
        p = ctypes.c_void_p
        i = ctypes.c_int
        rows.argtypes = [p, p, p, i, i, i, p, i, p, i, i, p]
        self.render_rows = rows
        self._dll = dll


def _load_helper(library, helper):
    if helper is not None:
        try:
            return Helper(os.path.abspath(os.fspath(helper)))
        except (OSError, AttributeError) as e:
            raise LibraryError("cannot load the row sampler %s: %s" % (helper, e)) from None
    for folder in (os.path.dirname(library), _HERE):
        path = os.path.join(folder, HELPER_FILE)
        if os.path.isfile(path):
            try:
                return Helper(path)
            except (OSError, AttributeError):
                continue  # another build's, or not one: renders do without
    return None
