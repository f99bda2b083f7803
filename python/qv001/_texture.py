"""One texture instance, driven in the library's calling order: create,
count, describe, edit, validate, samples, destroy."""

import ctypes
import os
import weakref
from dataclasses import dataclass

from . import _abi, _values
from ._catalog import TEXTURES
from ._library import Library
from ._render import render as _render
from ._render import whole_number
from .errors import LibraryError, PictureNotLoaded, UnknownParameter, UnknownTexture

# A texture's form is short; a count beyond this is not a form.
_MAX_PARAMS = 64


def find_texture(name):
    """The catalogue entry of a texture, by name in any case."""
    wanted = str(name).strip().lower()
    for info in TEXTURES:
        if info.name.lower() == wanted:
            return info
    raise UnknownTexture('unknown texture "%s"; the textures are %s'
                         % (name, ", ".join(t.name for t in TEXTURES)))


@dataclass(frozen=True)
class Param:
    """A parameter as the library describes it."""

    label: str  # the library's own text: "B. Width"
    type: str  # "color", "int", "real", "flag", "file" (or "unknown")
    code: int  # the type code
    offset: int  # its place in the parameter block


def _loose(label):
    s = str(label).strip()
    if s.endswith(":"):
        s = s[:-1]
    return s.strip().lower()


class Params:
    """The texture's editing form: values by label, typed.

    Colours are (red, green, blue) in the library's units, integers are int,
    reals float (rounded once to a 32-bit float when set), flags bool and
    "File:" a file name, searched in the texture's `search_dirs`. A label
    matches exactly, or ignoring case, blanks and a trailing colon."""

    def __init__(self, texture, params):
        self._texture = texture
        self._params = params

    def describe(self):
        """The parameters in the library's order."""
        return list(self._params)

    def find(self, label):
        for p in self._params:
            if p.label == label:
                return p
        for p in self._params:
            if _loose(p.label) == _loose(label):
                return p
        name = self._texture.info.name
        if not self._params:
            raise UnknownParameter("%s has no parameters" % name)
        raise UnknownParameter('%s has no parameter "%s"; its parameters are %s'
                               % (name, label, ", ".join('"%s"' % p.label for p in self._params)))

    def __getitem__(self, label):
        p = self.find(label)
        size = _values.size_of(p.code)
        if size is None:
            raise LibraryError('"%s" has the type code %d, which this package does not know' % (p.label, p.code))
        return _values.decode(p.code, ctypes.string_at(self._texture._block() + p.offset, size))

    def __setitem__(self, label, value):
        p = self.find(label)
        data = _values.encode(p.label, p.code, value)
        ctypes.memmove(self._texture._block() + p.offset, data, len(data))
        self._texture._needs_validation = True

    def update(self, values=(), **more):
        for label, value in dict(values, **more).items():
            self[label] = value

    def __contains__(self, label):
        try:
            self.find(label)
        except UnknownParameter:
            return False
        return True

    def __iter__(self):
        return iter([p.label for p in self._params])

    def __len__(self):
        return len(self._params)

    def keys(self):
        return [p.label for p in self._params]

    def items(self):
        return [(p.label, self[p.label]) for p in self._params]

    def to_dict(self):
        return dict(self.items())

    def __repr__(self):
        return "Params(%r)" % self.to_dict()


def _search_record(dirs):
    """The HostPaths record of the directories, each ending with its
    separator; with none, one empty entry (names taken as they are)."""
    entries = []
    for d in dirs:
        d = os.fsencode(d)
        if not d:
            raise ValueError("a search directory needs a name")
        if not d.endswith(os.fsencode(os.sep)) and not (os.altsep and d.endswith(os.fsencode(os.altsep))):
            d += os.fsencode(os.sep)
        if len(d) > _abi.HOSTPATHS_ENTRY_SIZE - 1 or b"\0" in d:
            raise ValueError("the search directory %s is %d bytes long with its separator; at most %d fit"
                             % (os.fsdecode(d), len(d), _abi.HOSTPATHS_ENTRY_SIZE - 1))
        entries.append(d)
    if len(entries) > _abi.HOSTPATHS_MAX_ENTRIES:
        raise ValueError("at most %d search directories" % _abi.HOSTPATHS_MAX_ENTRIES)
    if not entries:
        entries = [b""]
    record = ctypes.create_string_buffer(_abi.HOSTPATHS_SIZE)
    record[_abi.HOSTPATHS_COUNT_OFFSET] = len(entries)
    for i, e in enumerate(entries):
        at = _abi.HOSTPATHS_PATHS_OFFSET + i * _abi.HOSTPATHS_ENTRY_SIZE
        record[at:at + len(e)] = e
    return record, [os.fsdecode(e) for e in entries]


def _destroy(entry, record):
    if record.params:
        entry(_abi.CMD_DESTROY, ctypes.byref(record))


_default_library = None


def default_library():
    """The library of $QV001_LIBRARY or beside the package, loaded once."""
    global _default_library
    if _default_library is None:
        _default_library = Library()
    return _default_library


class Texture:
    """A texture instance: its parameter block lives from here to close().

    Use it as a context manager, or let it be collected."""

    def __init__(self, name, library=None, search_dirs=()):
        self.info = find_texture(name)
        self.library = library if library is not None else default_library()
        self._entry = self.library.entry(self.info)
        self._record = _abi.SampleRecord()
        rec = self._record
        if self._entry(_abi.CMD_CREATE, ctypes.byref(rec)) != 0 or not rec.params:
            _destroy(self._entry, rec)
            raise MemoryError("the library could not create a %s texture (no memory)" % self.info.name)
        self._finalizer = weakref.finalize(self, _destroy, self._entry, rec)
        try:
            self.params = Params(self, self._describe())
        except BaseException:
            self.close()
            raise
        self._search = None
        self.search_dirs = search_dirs
        self._needs_validation = True

    # ---- lifetime

    def close(self):
        """Destroys the parameter block (CmdDestroy); later calls are harmless."""
        self._finalizer()

    @property
    def closed(self):
        return not self._finalizer.alive

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else repr(self.params.to_dict())
        return "<qv001.Texture %s %s>" % (self.info.name, state)

    def _block(self):
        if self.closed:
            raise ValueError("the %s texture is closed" % self.info.name)
        return self._record.params

    # ---- the form

    def _describe(self):
        count = self._entry(_abi.CMD_PARAM_COUNT, ctypes.byref(_abi.SampleRecord.from_buffer_copy(self._record)))
        if not 0 <= count <= _MAX_PARAMS:
            raise LibraryError("the library reports %d parameters for %s" % (count, self.info.name))
        params = []
        for k in range(1, count + 1):
            # The descriptor is copied over the start of a scratch record.
            scratch = _abi.SampleRecord.from_buffer_copy(self._record)
            self._entry(-k, ctypes.byref(scratch))
            d = _abi.ParamDescriptor.from_buffer_copy(bytes(scratch)[:ctypes.sizeof(_abi.ParamDescriptor)])
            if not d.label:
                raise LibraryError("the library describes parameter %d of %s without a label" % (k, self.info.name))
            params.append(Param(d.label.decode("latin-1"), _values.TYPE_NAMES.get(d.type, "unknown"), d.type,
                                d.offset))
        return params

    @property
    def variants(self):
        return self.info.variants

    @property
    def search_dirs(self):
        """The directories in which "File:" is looked up, in order; empty:
        the name is taken as it is."""
        return [] if self._search_entries == [""] else list(self._search_entries)

    @search_dirs.setter
    def search_dirs(self, dirs):
        if isinstance(dirs, (str, bytes, os.PathLike)):
            dirs = [dirs]
        self._search, self._search_entries = _search_record(list(dirs))
        self._record.host = ctypes.addressof(self._search)
        self._needs_validation = True

    def validate(self):
        """Sends CmdValidate; returns what it changed, {label: (before, after)}.

        Raises PictureNotLoaded when the Image texture finds no picture."""
        before = self.params.to_dict()
        result = self._entry(_abi.CMD_VALIDATE, ctypes.byref(self._record))
        after = self.params.to_dict()
        changes = {label: (before[label], after[label]) for label in before if before[label] != after[label]}
        if result != 0:
            raise PictureNotLoaded(self._refusal(), changes)
        self._needs_validation = False
        return changes

    def _refusal(self):
        for p in self.params.describe():
            if p.code != _abi.PARAM_FILE:
                continue
            name = self.params[p.label]
            for d in self._search_entries:
                if os.path.isfile(d + name):
                    return ("found %s, but it is not a BMP or TGA picture that the library reads "
                            "(.bmp, .pre, .sel or .tga)" % (d + name))
            if self._search_entries == [""]:
                return 'no picture "%s" is there (without search directories the name is taken as it is)' % name
            return 'no search directory yields the picture "%s" (searched %s)' % (name, ", ".join(self._search_entries))
        return "the library refused the %s texture's parameters" % self.info.name

    def _ready(self):
        self._block()
        if self._needs_validation:
            self.validate()

    def _check_variant(self, variant):
        try:
            return whole_number("variant", variant, 0, self.info.variants - 1)
        except ValueError:
            raise ValueError("%s has variants 0 to %d, not %r"
                             % (self.info.name, self.info.variants - 1, variant)) from None

    # ---- samples

    def sample(self, x, y, z=0, variant=0):
        """The colour at one point, (red, green, blue) as the library gives it.
        Validates first when values changed since the last validation."""
        variant = self._check_variant(variant)
        x, y, z = (whole_number(name, c, -32768, 32767) for name, c in (("x", x), ("y", y), ("z", z)))
        self._ready()
        rec = _abi.SampleRecord(x=x, y=y, z=z, params=self._record.params, host=self._record.host)
        self._entry(variant, ctypes.byref(rec))
        return (rec.red, rec.green, rec.blue)

    def render(self, size=(512, 512), window=(0, 0, 16383, 16383), plane="xy", depth=0, variant=0, samples=1,
               threads=None):
        """Samples every pixel: an int16 array of height x width x 3 channels,
        top row first, as the library gives them (averaged over samples x
        samples points per pixel). qv001.to_8bit maps it as qvhost does.

        size is (width, height) or one number; window (u0, v0, u1, v1) of
        texture space, both ends included; plane "xy", "xz" or "yz" with the
        first axis to the right and the second upwards, depth the third
        coordinate; threads defaults to every core."""
        variant = self._check_variant(variant)
        self._ready()
        return _render(self, size, window, plane, depth, variant, samples, threads)


def texture(name, library=None, search_dirs=()):
    """A new instance of the texture `name` (any case): qv001.texture("brick")."""
    return Texture(name, library, search_dirs)
