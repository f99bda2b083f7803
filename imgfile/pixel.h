// The pixel word of picture file rows and of the pixel maps built from them.
#pragma once

#include <cstdint>

namespace qv {

// One pixel, in memory order red, green, blue and a fourth byte (alpha where
// the file has it, else 0) that the picture file readers fill and the maps
// keep without interpreting. Read as a little-endian word it is 0xAABBGGRR.
// Left uninitialised when created.
struct Pixel {
    std::uint8_t r, g, b, a;
};
static_assert(sizeof(Pixel) == 4);

} // namespace qv
