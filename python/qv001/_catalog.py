"""The library's textures, read from the catalogue header the library is
built from (catalog.h, shipped inside the package; in a source checkout the
repository's frame/catalog.h)."""

import os
import re
from dataclasses import dataclass

_HERE = os.path.dirname(os.path.abspath(__file__))
_CANDIDATES = (
    os.path.join(_HERE, "catalog.h"),
    os.path.join(_HERE, os.pardir, os.pardir, "frame", "catalog.h"),
)


@dataclass(frozen=True)
class TextureInfo:
    """One texture of the library: what users call it, its entry point."""

    name: str  # "Marble"
    symbol: str  # "QVMarble": the Linux symbol
    export_name: str  # "@QVMarble$qipv": the Windows export
    ordinal: int
    variant_names: tuple  # one name for people per variant 0, 1, ...

    @property
    def variants(self):
        return len(self.variant_names)


def _strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def parse(text):
    """The textures of a catalogue header's QV_TEXTURES rows, in their order."""
    text = _strip_comments(text).replace("\\\n", " ")
    table = re.search(r"#define\s+QV_TEXTURES\(\s*(\w+)\s*\)([^\n]*)", text)
    export = re.search(r'#define\s+QV_EXPORT_NAME\(\s*(\w+)\s*\)\s*"([^"]*)"\s*#\s*(\w+)\s*"([^"]*)"', text)
    if table is None or export is None or export.group(1) != export.group(3):
        raise ValueError("no QV_TEXTURES table and QV_EXPORT_NAME in the catalogue")
    row = re.compile(r'%s\(\s*(\w+)\s*,\s*(\w+)\s*,\s*(\d+)((?:\s*,\s*"[^"]*")*)\s*\)' % re.escape(table.group(1)))
    textures = []
    for m in row.finditer(table.group(2)):
        names = tuple(re.findall(r'"([^"]*)"', m.group(4)))
        textures.append(TextureInfo(m.group(1), m.group(2), export.group(2) + m.group(2) + export.group(4),
                                    int(m.group(3)), names))
    if not textures or any(t.variants == 0 for t in textures):
        raise ValueError("the catalogue lists no textures, or one without variants")
    return tuple(textures)


def _load():
    for path in _CANDIDATES:
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                return parse(f.read())
    raise ImportError("qv001: the texture catalogue catalog.h is missing from the package")


TEXTURES = _load()
