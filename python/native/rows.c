/*
 * The Python package's row sampler: samples whole picture rows through one
 * entry point, so that Python pays one foreign call per band of rows and not
 * one per sample. Every call samples with a SampleRecord of its own on the
 * caller's parameter block, so calls on several threads at once are safe for
 * the same block.
 */
#include <stdint.h>

#include "qv001.h"

#if defined(_WIN32)
#define QVPY_EXPORT __declspec(dllexport)
#else
#define QVPY_EXPORT __attribute__((visibility("default")))
#endif

enum { PlaneXY = 0, PlaneXZ = 1, PlaneYZ = 2 };

/* The record layout this helper was built for; the package refuses a helper
 * whose record differs from its own. */
QVPY_EXPORT int qv001py_record_size(void) { return (int)sizeof(SampleRecord); }

static void place(SampleRecord *rec, int plane, int16_t u, int16_t v, int16_t depth) {
    switch (plane) {
    case PlaneXZ: rec->x = u, rec->z = v, rec->y = depth; break;
    case PlaneYZ: rec->y = u, rec->z = v, rec->x = depth; break;
    default: rec->x = u, rec->y = v, rec->z = depth; break;
    }
}

/* floor((sum + floor(n / 2)) / n) for n >= 1, rounding toward minus infinity. */
static int16_t average(int64_t sum, int64_t n) {
    const int64_t t = sum + n / 2;
    int64_t q = t / n;
    if (t % n != 0 && t < 0) q -= 1;
    return (int16_t)q; /* an average of int16 values is an int16 value */
}

/*
 * Samples `rows` rows of `width` pixels into `out` (rows x width x 3 int16,
 * row by row). us holds width x samples u coordinates (pixel i's samples at
 * i * samples + s), vs holds rows x samples v coordinates (row r's at
 * r * samples + t). Each pixel is the average of its samples x samples
 * colours. Returns 0, or -1 for arguments no picture has.
 */
QVPY_EXPORT int qv001py_render_rows(QvEntryPoint entry, void *params, void *host, int variant, int plane,
                                    int depth, const int16_t *us, int width, const int16_t *vs, int rows,
                                    int samples, int16_t *out) {
    if (entry == NULL || us == NULL || vs == NULL || out == NULL || width < 1 || rows < 1 || samples < 1 ||
        samples > 256 || variant < 0 || plane < PlaneXY || plane > PlaneYZ || depth < INT16_MIN ||
        depth > INT16_MAX) {
        return -1;
    }
    SampleRecord rec = {0};
    rec.params = params;
    rec.host = host;
    const int16_t d = (int16_t)depth;
    const int64_t n = (int64_t)samples * samples;
    for (int r = 0; r < rows; ++r) {
        const int16_t *rowVs = vs + (int64_t)r * samples;
        int16_t *o = out + (int64_t)r * width * 3;
        if (samples == 1) {
            for (int i = 0; i < width; ++i) {
                place(&rec, plane, us[i], rowVs[0], d);
                entry(variant, &rec);
                *o++ = rec.red;
                *o++ = rec.green;
                *o++ = rec.blue;
            }
            continue;
        }
        for (int i = 0; i < width; ++i) {
            int64_t red = 0, green = 0, blue = 0;
            for (int t = 0; t < samples; ++t) {
                for (int s = 0; s < samples; ++s) {
                    place(&rec, plane, us[(int64_t)i * samples + s], rowVs[t], d);
                    entry(variant, &rec);
                    red += rec.red;
                    green += rec.green;
                    blue += rec.blue;
                }
            }
            *o++ = average(red, n);
            *o++ = average(green, n);
            *o++ = average(blue, n);
        }
    }
    return 0;
}
