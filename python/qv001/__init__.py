"""qv001's textures in Python: the library loaded through ctypes, its
textures as objects, renders as numpy arrays.

    import qv001
    with qv001.texture("brick") as brick:
        brick.params["B. Width"] = 4096
        print(brick.validate())          # what validation changed
        picture = qv001.to_8bit(brick.render(size=(256, 256), samples=2))

The library is the file given to qv001.Library(path), else the one named by
$QV001_LIBRARY, else the one installed beside the package."""

from ._abi import CHANNEL_MAX
from ._catalog import TEXTURES, TextureInfo
from ._library import LIBRARY_FILE, Library, library_path
from ._render import to_8bit
from ._texture import Param, Params, Texture, default_library, find_texture, texture
from .errors import Error, LibraryError, ParameterValueError, PictureNotLoaded, UnknownParameter, UnknownTexture

__all__ = [
    "CHANNEL_MAX", "LIBRARY_FILE", "TEXTURES", "TextureInfo", "Library", "library_path", "to_8bit", "Param", "Params", "Texture",
    "default_library", "find_texture", "texture", "textures", "Error", "LibraryError", "ParameterValueError",
    "PictureNotLoaded", "UnknownParameter", "UnknownTexture",
]


def textures():
    """The names of the library's textures, in ordinal order."""
    return [t.name for t in TEXTURES]
