/*
 * A small host of the qv001 library, linked against it: it creates a texture
 * instance, lists its editing form, edits a value, validates, samples a
 * grid and destroys the instance; then maps a picture with the Image
 * texture, found through a search directory.
 *
 *   qv001_example [DIR FILE]    DIR holds the picture FILE (a BMP or TGA)
 *
 * It prints what it did and a checksum of the colours, the same on every
 * platform.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qv001.h"

static const char *typeName(unsigned type) {
    switch (type) {
    case ParamColor: return "color";
    case ParamInt: return "int";
    case ParamReal: return "real";
    case ParamFlag: return "flag";
    case ParamFile: return "file";
    default: return "?";
    }
}

/* Parameter k's descriptor: CmdDescribe copies it over the record's start. */
static ParamDescriptor describe(QvEntryPoint entry, int k) {
    SampleRecord record;
    ParamDescriptor d;
    memset(&record, 0, sizeof record);
    entry(QV_CMD_DESCRIBE(k), &record);
    memcpy(&d, &record, sizeof d);
    return d;
}

/* The block offset of the parameter with this label, or -1. */
static int offsetOf(QvEntryPoint entry, int count, const char *label, unsigned *type) {
    for (int k = 1; k <= count; ++k) {
        const ParamDescriptor d = describe(entry, k);
        if (strcmp(d.label, label) == 0) {
            *type = d.type;
            return d.offset;
        }
    }
    return -1;
}

/* Samples a 16 x 16 grid of the plane z = 0 and folds the colours into a
 * checksum (FNV-1a over the channels). */
static unsigned long sampleGrid(QvEntryPoint entry, int variant, void *params, void *host) {
    unsigned long hash = 2166136261ul;
    for (int j = 0; j < 16; ++j) {
        for (int i = 0; i < 16; ++i) {
            SampleRecord r;
            memset(&r, 0, sizeof r);
            r.x = (int16_t)(i * 1024 + 512);
            r.y = (int16_t)(j * 1024 + 512);
            r.params = params;
            r.host = host;
            if (entry(variant, &r) != 0) return 0;
            const int16_t c[3] = {r.red, r.green, r.blue};
            for (int k = 0; k < 3; ++k) {
                hash = ((hash ^ (unsigned long)(uint16_t)c[k]) * 16777619ul) & 0xfffffffful;
            }
        }
    }
    return hash;
}

static int marble(void) {
    SampleRecord record;
    memset(&record, 0, sizeof record);
    if (QVMarble(CmdCreate, &record) != 0 || record.params == NULL) return fprintf(stderr, "CmdCreate failed\n"), 1;
    const int count = QVMarble(CmdParamCount, &record);
    printf("Marble: %d parameters\n", count);
    for (int k = 1; k <= count; ++k) {
        const ParamDescriptor d = describe(QVMarble, k);
        printf("  %d %-8s %-5s at %u\n", k, d.label, typeName(d.type), (unsigned)d.offset);
    }
    /* An edit out of range, brought back by validation. */
    unsigned type = 0;
    const int noise = offsetOf(QVMarble, count, "Noise", &type);
    if (noise < 0 || type != ParamReal) return fprintf(stderr, "no real parameter Noise\n"), 1;
    const float wanted = 5.0f;
    memcpy((unsigned char *)record.params + noise, &wanted, sizeof wanted);
    const int valid = QVMarble(CmdValidate, &record);
    float kept;
    memcpy(&kept, (unsigned char *)record.params + noise, sizeof kept);
    printf("Noise 5 validated (%d): %g\n", valid, kept);
    printf("Marble grid: %08lx\n", sampleGrid(QVMarble, 0, record.params, NULL));
    QVMarble(CmdDestroy, &record);
    printf("destroyed: %s\n", record.params == NULL ? "yes" : "no");
    return 0;
}

static int image(const char *dir, const char *file) {
    HostPaths *paths = calloc(1, sizeof *paths);
    if (paths == NULL) return 1;
    /* Search directories end with their separator. */
    const size_t n = strlen(dir);
    if (n + 2 > QV_HOSTPATHS_ENTRY_SIZE) return free(paths), fprintf(stderr, "directory name too long\n"), 1;
    memcpy(paths->paths[0], dir, n);
#if defined(_WIN32)
    if (n > 0 && dir[n - 1] != '\\' && dir[n - 1] != '/') paths->paths[0][n] = '\\';
#else
    if (n > 0 && dir[n - 1] != '/') paths->paths[0][n] = '/';
#endif
    paths->pathCount = 1;

    SampleRecord record;
    memset(&record, 0, sizeof record);
    record.host = paths;
    int status = 1;
    if (QVImage(CmdCreate, &record) == 0) {
        unsigned type = 0;
        const int at = offsetOf(QVImage, QVImage(CmdParamCount, &record), "File:", &type);
        if (at >= 0 && type == ParamFile && strlen(file) < QV_FILE_NAME_SIZE) {
            strcpy((char *)record.params + at, file);
            const int valid = QVImage(CmdValidate, &record);
            printf("Image %s: validated %d\n", file, valid);
            if (valid == 0) {
                printf("Image grid: %08lx\n", sampleGrid(QVImage, 0, record.params, paths));
                status = 0;
            }
        }
        QVImage(CmdDestroy, &record);
    }
    free(paths);
    return status;
}

int main(int argc, char **argv) {
    printf("built against qv001 %s (%d)\n", QV001_VERSION_STRING, QV001_VERSION);
    if (marble() != 0) return 1;
    if (argc == 3) return image(argv[1], argv[2]);
    return 0;
}
