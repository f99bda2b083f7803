/*
 * A host that loads qv001 at run time instead of linking it: dlopen on
 * Linux, LoadLibrary on Windows, where each entry point is found by its
 * export name ("@QVMarble$qipv") or by its ordinal (5).
 *
 *   qv001_runtime [LIBRARY]    default: libqv001.so.0 or qv001.dll
 */
#include <stdio.h>
#include <string.h>

#include "qv001.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

static int sampleOnce(QvEntryPoint entry) {
    SampleRecord record;
    memset(&record, 0, sizeof record);
    if (entry(CmdCreate, &record) != 0) return 1;
    SampleRecord r = record;
    r.x = 1000, r.y = 2000, r.z = 0;
    const int status = entry(0, &r);
    printf("Marble at (1000, 2000, 0): %d %d %d\n", r.red, r.green, r.blue);
    entry(CmdDestroy, &record);
    return status;
}

int main(int argc, char **argv) {
#if defined(_WIN32)
    HMODULE library = LoadLibraryA(argc > 1 ? argv[1] : "qv001.dll");
    if (library == NULL) return fprintf(stderr, "cannot load qv001.dll (error %lu)\n", GetLastError()), 1;
    /* GetProcAddress returns a FARPROC: go through void * to the entry type. */
    QvEntryPoint byName = (QvEntryPoint)(void *)GetProcAddress(library, "@QVMarble$qipv");
    QvEntryPoint byOrdinal = (QvEntryPoint)(void *)GetProcAddress(library, MAKEINTRESOURCEA(5));
    if (byName == NULL || byName != byOrdinal) return fprintf(stderr, "no QVMarble at ordinal 5\n"), 1;
    const int status = sampleOnce(byName);
    FreeLibrary(library);
#else
    void *library = dlopen(argc > 1 ? argv[1] : "libqv001.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) return fprintf(stderr, "%s\n", dlerror()), 1;
    QvEntryPoint entry;
    /* POSIX makes this conversion of dlsym's result well defined. */
    *(void **)&entry = dlsym(library, "QVMarble");
    if (entry == NULL) return fprintf(stderr, "no QVMarble\n"), 1;
    const int status = sampleOnce(entry);
    dlclose(library);
#endif
    return status;
}
