"""What the package raises: every error is a qv001.Error."""


class Error(Exception):
    """Any error of the qv001 package."""


class LibraryError(Error):
    """The library file cannot be loaded, or is not a qv001 library."""


class UnknownTexture(Error, LookupError):
    """No texture has that name."""


class UnknownParameter(Error, KeyError):
    """The texture has no parameter with that label."""

    def __str__(self):
        return str(self.args[0]) if self.args else ""


class ParameterValueError(Error, ValueError):
    """A value that the parameter's type cannot hold."""


class PictureNotLoaded(Error):
    """Validation of the Image texture found no picture that the library reads.

    `changes` holds what validation changed all the same."""

    def __init__(self, message, changes=None):
        super().__init__(message)
        self.changes = changes or {}
