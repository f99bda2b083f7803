/*
 * qv001 - texture plug-in library: the interface for host programs.
 *
 * A host loads the library (qv001.dll on Windows, libqv001.so on Linux) and
 * calls its ten entry points, all of the shape
 *
 *     int Name(int command, void *record);
 *
 * with a SampleRecord that the host owns.  The command is one of the Cmd*
 * codes below, a describe code -1 .. -N, or a variant number 0, 1, 2, ...
 * that asks for the colour at the record's sample point.
 *
 * All records are packed and little-endian.  On a 32-bit build (the layout
 * that 32-bit hosts speak) pointers are 4 bytes; a 64-bit build widens the
 * pointer fields in place and moves what follows them.
 *
 * The header is plain C (C99 and later: it needs <stdint.h>) and C++.
 */
#ifndef QV001_H
#define QV001_H

#include <stddef.h>
#include <stdint.h>

/* ---- version -------------------------------------------------------------- */

/* The version of this header. The build reads it from here; the library
 * file carries the same (its soname libqv001.so.MAJOR and its file name
 * libqv001.so.MAJOR.MINOR.PATCH; the version resource of qv001.dll), so a
 * host can compare the library it loads with the header it was built
 * against without calling an entry point. Within one major version the
 * records, commands and entry points only grow. */
#define QV001_VERSION_MAJOR 0
#define QV001_VERSION_MINOR 2
#define QV001_VERSION_PATCH 0

#define QV001_VERSION_TEXT2(v) #v
#define QV001_VERSION_TEXT(v) QV001_VERSION_TEXT2(v)
/* "0.2.0" */
#define QV001_VERSION_STRING                                                        \
    QV001_VERSION_TEXT(QV001_VERSION_MAJOR) "." QV001_VERSION_TEXT(QV001_VERSION_MINOR) "." \
        QV001_VERSION_TEXT(QV001_VERSION_PATCH)
/* One number that grows with every release: 200 for 0.2.0. */
#define QV001_VERSION (QV001_VERSION_MAJOR * 10000 + QV001_VERSION_MINOR * 100 + QV001_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* ---- command codes ------------------------------------------------------ */

enum QvCommand {
    CmdCreate = 1000,     /* allocate the parameter block into record->params */
    CmdDestroy = 1001,    /* free it and null record->params */
    CmdParamCount = 1002, /* returns the number of parameters N */
    CmdValidate = 1003    /* bring edited values back into range */
};

/* Describe parameter k (1 .. N): copies its ParamDescriptor over the first
 * sizeof(ParamDescriptor) bytes of the record. */
#define QV_CMD_DESCRIBE(k) (-(int)(k))

/* ---- parameter types ---------------------------------------------------- */

enum QvParamType {
    ParamColor = 1, /* three int16 channels red, green, blue (6 bytes) */
    ParamInt = 3,   /* one int16 (2 bytes) */
    ParamReal = 5,  /* one IEEE float32 (4 bytes, possibly unaligned) */
    ParamFlag = 6,  /* one int16: 0 off, anything else on */
    ParamFile = 7   /* NUL-terminated file name in a char[260] */
};

#define QV_FILE_NAME_SIZE 260

/* Full intensity of a colour channel. */
#define QV_CHANNEL_MAX 16383

/* ---- records ------------------------------------------------------------ */

#pragma pack(push, 1)

/* The record that every call receives. */
typedef struct SampleRecord {
    int16_t x, y, z;        /* sample point (input) */
    uint8_t hostBytes6[2];  /* the host's; only CmdDescribe writes over them */
    int16_t red, green, blue; /* colour (output), 0 .. 16383, not clamped */
    uint8_t hostBytes14[2]; /* the host's; never touched by the library */
    void *params;           /* the texture instance's parameter block */
    void *host;             /* the host's HostPaths record (Image texture) */
} SampleRecord;

/* One entry of a texture's parameter list, as CmdDescribe hands it out. */
typedef struct ParamDescriptor {
    uint16_t type;     /* a QvParamType */
    const char *label; /* the text shown to the user; lives while loaded */
    uint16_t offset;   /* byte offset of the value in the parameter block */
} ParamDescriptor;

#pragma pack(pop)

/* HostPaths: the host's record of search directories.  The library reads a
 * signed 8-bit count at byte 38 and that many 80-byte entries from byte 39,
 * each a NUL-terminated directory prefix to which a file name is appended
 * directly (so entries end with their separator).  The rest is the host's. */
#define QV_HOSTPATHS_COUNT_OFFSET 38
#define QV_HOSTPATHS_PATHS_OFFSET 39
#define QV_HOSTPATHS_ENTRY_SIZE 80
#define QV_HOSTPATHS_MAX_ENTRIES 127

typedef struct HostPaths {
    uint8_t hostData[QV_HOSTPATHS_COUNT_OFFSET];
    int8_t pathCount;
    char paths[QV_HOSTPATHS_MAX_ENTRIES][QV_HOSTPATHS_ENTRY_SIZE];
} HostPaths;

/* ---- entry points ------------------------------------------------------- */

#if defined(_WIN32) && !defined(_WIN64)
#define QV_CALL __cdecl
#else
#define QV_CALL
#endif

/* The type of every entry point, for hosts that look them up at run time. */
typedef int(QV_CALL *QvEntryPoint)(int command, void *record);

/* The entry points. On Linux the symbols carry the function names
 * themselves. qv001.dll exports each function F as "@F$qipv" at the ordinal
 * given below, and nothing else: "@QVMarble$qipv" at 5. Its import
 * libraries (libqv001.dll.a for mingw, qv001.lib for MSVC-style linkers)
 * map the names below to those exports, so a host that links them calls
 * the functions directly; a host that loads the DLL at run time asks
 * GetProcAddress for "@QVMarble$qipv" or ordinal 5. */
int QV_CALL QVTile(int command, void *record);    /* ordinal 1 */
int QV_CALL QvSimple(int command, void *record);  /* ordinal 2 */
int QV_CALL QvSquares(int command, void *record); /* ordinal 3 */
int QV_CALL QVWood(int command, void *record);    /* ordinal 4 */
int QV_CALL QVMarble(int command, void *record);  /* ordinal 5 */
int QV_CALL QVImage(int command, void *record);   /* ordinal 6 */
int QV_CALL QVBrick(int command, void *record);   /* ordinal 7 */
int QV_CALL QVRipple(int command, void *record);  /* ordinal 8 */
int QV_CALL QVZigZag(int command, void *record);  /* ordinal 9 */
int QV_CALL QVDegrade(int command, void *record); /* ordinal 10 */

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- layout checks ------------------------------------------------------ */

#if defined(__cplusplus)
#define QV_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
/* Older C compilers: an array of negative size stops the compilation. */
#define QV_ASSERT_NAME2(line) qv_layout_check_##line
#define QV_ASSERT_NAME(line) QV_ASSERT_NAME2(line)
#define QV_STATIC_ASSERT(c, m) typedef char QV_ASSERT_NAME(__LINE__)[(c) ? 1 : -1]
#endif

QV_STATIC_ASSERT(offsetof(SampleRecord, x) == 0, "x at 0");
QV_STATIC_ASSERT(offsetof(SampleRecord, red) == 8, "red at 8");
QV_STATIC_ASSERT(offsetof(SampleRecord, blue) == 12, "blue at 12");
QV_STATIC_ASSERT(offsetof(SampleRecord, params) == 16, "params at 16");
QV_STATIC_ASSERT(offsetof(SampleRecord, host) == 16 + sizeof(void *), "host follows params");
QV_STATIC_ASSERT(sizeof(SampleRecord) == 16 + 2 * sizeof(void *), "SampleRecord size");
QV_STATIC_ASSERT(offsetof(ParamDescriptor, label) == 2, "label at 2");
QV_STATIC_ASSERT(offsetof(ParamDescriptor, offset) == 2 + sizeof(void *), "offset follows label");
QV_STATIC_ASSERT(sizeof(ParamDescriptor) == 4 + sizeof(void *), "ParamDescriptor size");
QV_STATIC_ASSERT(offsetof(HostPaths, pathCount) == QV_HOSTPATHS_COUNT_OFFSET, "pathCount at 38");
QV_STATIC_ASSERT(offsetof(HostPaths, paths) == QV_HOSTPATHS_PATHS_OFFSET, "paths at 39");
#if UINTPTR_MAX == 0xFFFFFFFFu
/* The layout 32-bit hosts speak. */
QV_STATIC_ASSERT(sizeof(SampleRecord) == 24, "SampleRecord is 24 bytes");
QV_STATIC_ASSERT(sizeof(ParamDescriptor) == 8, "ParamDescriptor is 8 bytes");
QV_STATIC_ASSERT(offsetof(SampleRecord, host) == 20, "host at 20");
QV_STATIC_ASSERT(offsetof(ParamDescriptor, offset) == 6, "offset at 6");
#else
QV_STATIC_ASSERT(sizeof(SampleRecord) == 32, "SampleRecord is 32 bytes");
QV_STATIC_ASSERT(sizeof(ParamDescriptor) == 12, "ParamDescriptor is 12 bytes");
QV_STATIC_ASSERT(offsetof(SampleRecord, host) == 24, "host at 24");
#endif

#endif /* QV001_H */
