// Writing a pixel map to a picture file, and reading a picture file into a
// packed DIB in movable global memory.
#pragma once

#include "image/globalmem.h"
#include "image/rgbmap.h"

namespace qv {

// Writes `map` as a 24-bit picture, the format chosen by the extension of
// `path`; the map's last row becomes the file's first. Returns 0, ImgErrOpen
// when the extension is not known, ImgErrNoMemory, ImgErrWrite when a row or
// the final flush could not be written, or what creating the file returned.
// A failed save removes the file it created.
int saveRgbmap(const rgbmap &map, const char *path);

// The picture at `path` as a packed DIB: the 40-byte header and 24-bit rows,
// bottom row first, both sizes rounded down to even; the handle is unlocked
// and belongs to the caller (globalFree). Null when the file cannot be
// opened or read, or memory runs out.
GlobalHandle loadDib(const char *path);

} // namespace qv
