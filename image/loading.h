// Loading a picture file into a pixel map, at the picture's own size or box
// averaged to another; and making a smaller copy of a map.
#pragma once

#include "image/rgbmap.h"

namespace qv {

// Reads the picture at `path` (format by extension) into a new map of
// width x height pixels; -1 for either means the picture's own. The
// picture's top row becomes the map's first row: the file's first row goes
// last when the file says it is the bottom row (bottomUp), else first. *status receives the result of
// opening the file (0 or a picture file code); it is not written when the
// name has no known extension. Returns null on any failure, with nothing left
// allocated. A row that cannot be read comes out black.
rgbmap *loadRgbmap(const char *path, int *status, int width, int height);

// A new map of width x height pixels, each the truncated average of a box of
// the source (every second column and row only when shrinking by three or
// more); null when memory runs out or a size is below 1.
rgbmap *reduceRgbmap(const rgbmap &source, int width, int height);

} // namespace qv
