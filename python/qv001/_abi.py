"""The records and codes that the library and its hosts exchange (qv001.h)."""

import ctypes

CMD_CREATE = 1000
CMD_DESTROY = 1001
CMD_PARAM_COUNT = 1002
CMD_VALIDATE = 1003

PARAM_COLOR = 1
PARAM_INT = 3
PARAM_REAL = 5
PARAM_FLAG = 6
PARAM_FILE = 7

FILE_NAME_SIZE = 260
CHANNEL_MAX = 16383

HOSTPATHS_COUNT_OFFSET = 38
HOSTPATHS_PATHS_OFFSET = 39
HOSTPATHS_ENTRY_SIZE = 80
HOSTPATHS_MAX_ENTRIES = 127
HOSTPATHS_SIZE = HOSTPATHS_PATHS_OFFSET + HOSTPATHS_MAX_ENTRIES * HOSTPATHS_ENTRY_SIZE


class SampleRecord(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("x", ctypes.c_int16),
        ("y", ctypes.c_int16),
        ("z", ctypes.c_int16),
        ("host_bytes6", ctypes.c_uint8 * 2),
        ("red", ctypes.c_int16),
        ("green", ctypes.c_int16),
        ("blue", ctypes.c_int16),
        ("host_bytes14", ctypes.c_uint8 * 2),
        ("params", ctypes.c_void_p),
        ("host", ctypes.c_void_p),
    ]


class ParamDescriptor(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("type", ctypes.c_uint16),
        ("label", ctypes.c_char_p),
        ("offset", ctypes.c_uint16),
    ]


ENTRY_POINT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.POINTER(SampleRecord))
