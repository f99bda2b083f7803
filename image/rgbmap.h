// A decoded picture in memory: rows of Pixel words, reached through a table
// of row pointers into one region of the map's own. The loader fills a map
// from a picture file; the Image texture reads one pixel of it per sample.
#pragma once

#include <cstdint>

#include "imgfile/pixel.h"

namespace qv {

// No operation checks its indexes: callers keep 0 <= x, x + count <= width
// and 0 <= y < height.
class rgbmap {
public:
    // An empty map; status -1 until an allocate succeeds.
    rgbmap() = default;
    // An empty map, then status = allocate(width, height).
    rgbmap(int width, int height);
    // Releases the rows' region, then the table; status stays.
    ~rgbmap();
    rgbmap(const rgbmap &) = delete;
    rgbmap &operator=(const rgbmap &) = delete;

    // Makes the row table and `height` rows of `width` Pixels, left unset,
    // one after another in one region (on Linux advised for transparent huge
    // pages when it is large). Only for an empty map. Returns 0, or -1 with
    // nothing left allocated.
    int allocate(int width, int height);

    void fill(Pixel value);
    void getRow(Pixel *dst, int x, int y, int count) const;
    void putRow(int x, int y, int count, const Pixel *src);
    Pixel getPixel(int x, int y) const { return rows[y][x]; }

    Pixel **rows = nullptr; // `height` row pointers; null while empty
    int width = 0;
    int height = 0;
    int status = -1;

private:
    void *region_ = nullptr; // the block that holds every row
};

// A new map on the heap holding a copy of every pixel of `source`, or null
// when memory runs out. The caller owns it (memDelete).
rgbmap *duplicateRgbmap(const rgbmap &source);

} // namespace qv
