// Rows of stored pixels into Pixel words, one loop per stored layout, shared
// by the formats that store blue, green, red (and alpha) bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "imgfile/pixel.h"

namespace qv {

namespace convert {
// The word of a little-endian load of b, g, r (and a) as the Pixel word of
// r, g, b (and a): red and blue trade places, alpha stays.
inline std::uint32_t swapRedBlue(std::uint32_t v) {
    return (v & 0xFF00FF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu);
}
inline std::uint32_t load32(const unsigned char *s) {
    std::uint32_t v;
    std::memcpy(&v, s, 4);
    return v;
}
inline void store32(Pixel *p, std::uint32_t v) { std::memcpy(p, &v, 4); }
} // namespace convert

// n pixels of 3 bytes (blue, green, red) from `stored`, alpha 0. Reads
// exactly 3 n bytes. (Whole-word loads measured no faster here.)
inline void bgrToPixels(Pixel *row, const unsigned char *stored, int n) {
    for (int i = 0; i < n; ++i, stored += 3) row[i] = Pixel{stored[2], stored[1], stored[0], 0};
}

// n pixels of 4 bytes (blue, green, red, alpha) from `stored`.
inline void bgraToPixels(Pixel *row, const unsigned char *stored, int n) {
    int i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i < n; ++i, stored += 4) convert::store32(row + i, convert::swapRedBlue(convert::load32(stored)));
    }
    for (; i < n; ++i, stored += 4) row[i] = Pixel{stored[2], stored[1], stored[0], stored[3]};
}

// n Pixels as 3 bytes each (blue, green, red) into `out`, four pixels as
// three whole words. Writes exactly 3 n bytes.
inline void pixelsToBgr(unsigned char *out, const Pixel *row, int n) {
    int i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        using namespace convert;
        std::uint32_t p[4];
        for (; i + 4 <= n; i += 4, out += 12) {
            std::memcpy(p, row + i, 16);
            for (std::uint32_t &v : p) v = swapRedBlue(v) & 0xFFFFFFu;
            const std::uint32_t w0 = p[0] | p[1] << 24, w1 = p[1] >> 8 | p[2] << 16, w2 = p[2] >> 16 | p[3] << 8;
            std::memcpy(out, &w0, 4);
            std::memcpy(out + 4, &w1, 4);
            std::memcpy(out + 8, &w2, 4);
        }
    }
    for (; i < n; ++i, out += 3) {
        out[0] = row[i].b;
        out[1] = row[i].g;
        out[2] = row[i].r;
    }
}

} // namespace qv
