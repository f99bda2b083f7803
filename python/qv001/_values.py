"""Parameter values in the block, by type: the Python value a label reads
and writes, and the bytes that the library keeps."""

import numbers
import operator
import os
import struct
from fractions import Fraction

import numpy as np

from . import _abi
from .errors import ParameterValueError

TYPE_NAMES = {
    _abi.PARAM_COLOR: "color",
    _abi.PARAM_INT: "int",
    _abi.PARAM_REAL: "real",
    _abi.PARAM_FLAG: "flag",
    _abi.PARAM_FILE: "file",
}

_SIZES = {
    _abi.PARAM_COLOR: 6,
    _abi.PARAM_INT: 2,
    _abi.PARAM_REAL: 4,
    _abi.PARAM_FLAG: 2,
    _abi.PARAM_FILE: _abi.FILE_NAME_SIZE,
}

_HINTS = {
    _abi.PARAM_COLOR: "a colour (red, green, blue), whole numbers from -32768 to 32767 each "
                      "(0 to 16383 is none to full)",
    _abi.PARAM_INT: "a whole number from -32768 to 32767",
    _abi.PARAM_REAL: "a finite real number that a 32-bit float holds",
    _abi.PARAM_FLAG: "a switch: True or False (1 or 0)",
    _abi.PARAM_FILE: "a file name of at most %d bytes" % (_abi.FILE_NAME_SIZE - 1),
}


def size_of(code):
    return _SIZES.get(code)


def _refuse(label, code, value):
    shown = repr(value)
    if len(shown) > 60:
        shown = shown[:57] + "..."
    raise ParameterValueError('"%s" takes %s, not %s' % (label, _HINTS.get(code, "no value this package writes"),
                                                         shown))


def _int16(label, code, value):
    if isinstance(value, (bool, np.bool_)):
        _refuse(label, code, value)
    try:
        v = operator.index(value)
    except TypeError:
        _refuse(label, code, value)
    if not -32768 <= v <= 32767:
        _refuse(label, code, value)
    return v


def nearest_float32(exact):
    """The float32 nearest to a rational value, ties to even, as a decimal
    number's text rounds once to a float; None when it rounds to infinity."""
    top = np.finfo(np.float32).max
    # From the largest float plus half a step on, the value rounds to infinity.
    if abs(exact) >= Fraction(float(top)) + Fraction(2) ** 103:
        return None
    with np.errstate(over="ignore"):
        approx = np.float32(float(exact))
    if not np.isfinite(approx):
        approx = np.float32(np.copysign(top, float(exact)))
    candidates = [c for c in (approx, np.nextafter(approx, np.float32(np.inf)),
                              np.nextafter(approx, np.float32(-np.inf))) if np.isfinite(c)]

    def distance(c):
        bits = struct.unpack("<I", struct.pack("<f", c))[0]
        return abs(Fraction(float(c)) - exact), bits & 1

    return min(candidates, key=distance)


def _real(label, code, value):
    if isinstance(value, str):
        try:
            exact = Fraction(value.strip())
        except (ValueError, ZeroDivisionError):
            _refuse(label, code, value)
    elif isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)):
        f = float(value)
        if f != f or f in (float("inf"), float("-inf")):
            _refuse(label, code, value)
        exact = Fraction(f)
    else:
        _refuse(label, code, value)
    v = nearest_float32(exact)
    if v is None:
        _refuse(label, code, value)
    return struct.pack("<f", v)


def encode(label, code, value):
    """The bytes of `value` for a parameter of type `code`; ParameterValueError
    when the value does not fit the type."""
    if code == _abi.PARAM_COLOR:
        if isinstance(value, (str, bytes)):
            _refuse(label, code, value)
        try:
            channels = list(value)
        except TypeError:
            _refuse(label, code, value)
        if len(channels) != 3:
            _refuse(label, code, value)
        return struct.pack("<3h", *(_int16(label, code, c) for c in channels))
    if code == _abi.PARAM_INT:
        return struct.pack("<h", _int16(label, code, value))
    if code == _abi.PARAM_REAL:
        return _real(label, code, value)
    if code == _abi.PARAM_FLAG:
        if isinstance(value, (bool, np.bool_)):
            return struct.pack("<h", 1 if value else 0)
        try:
            v = operator.index(value)
        except TypeError:
            _refuse(label, code, value)
        if v not in (0, 1):
            _refuse(label, code, value)
        return struct.pack("<h", v)
    if code == _abi.PARAM_FILE:
        if not isinstance(value, (str, os.PathLike)):
            _refuse(label, code, value)
        name = os.fsencode(value)
        if len(name) > _abi.FILE_NAME_SIZE - 1 or b"\0" in name:
            _refuse(label, code, value)
        return name.ljust(_abi.FILE_NAME_SIZE, b"\0")
    _refuse(label, code, value)


def decode(code, data):
    """The Python value of a parameter's bytes."""
    if code == _abi.PARAM_COLOR:
        return struct.unpack("<3h", data)
    if code == _abi.PARAM_INT:
        return struct.unpack("<h", data)[0]
    if code == _abi.PARAM_REAL:
        # The shortest decimal that reads back as the same float32: 0.3, not
        # 0.30000001192092896.
        return float(str(np.frombuffer(data, "<f4")[0]))
    if code == _abi.PARAM_FLAG:
        return struct.unpack("<h", data)[0] != 0
    if code == _abi.PARAM_FILE:
        return os.fsdecode(data.split(b"\0", 1)[0])
    return None
