// The lattice value noise shared by the textures: a 16 x 16 x 16 table of
// fixed 14-bit values, repeating every 16384 units, read by integer
// trilinear interpolation.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>

namespace qv {

// Entry i * 256 + j * 16 + k holds the value of lattice point (i, j, k),
// i along x, j along y, k along z; every value is 0..16383.
using NoiseTable = std::array<std::int32_t, 4096>;

// Fills the table from a linear congruential generator seeded with 1. It is
// evaluated at compile time, so the table is complete before any call and
// read-only for the library's whole life.
constexpr NoiseTable buildNoiseTable() {
    NoiseTable table{};
    std::uint32_t state = 1;
    for (std::size_t index = 0; index < table.size(); ++index) {
        state = state * 22695477u + 1u;
        std::uint32_t draw = (state >> 16) & 0x7FFFu;
        table[index] = static_cast<std::int32_t>(draw & 0x3FFFu);
    }
    return table;
}

inline constexpr NoiseTable noiseTable = buildNoiseTable();

// The same values as the samples read them: 17 x 17 x 17 points, the 17th of
// each axis repeating the first, so that a cell's far corners need no wrap;
// x runs fastest, so the two ends of each x step are neighbours. Entry
// (k * 17 + j) * 17 + i holds lattice point (i & 15, j & 15, k & 15).
inline constexpr int kNoiseSide = 17;
using PaddedNoiseTable = std::array<std::int16_t, kNoiseSide * kNoiseSide * kNoiseSide>;

constexpr PaddedNoiseTable buildPaddedNoiseTable() {
    PaddedNoiseTable padded{};
    for (int k = 0; k < kNoiseSide; ++k) {
        for (int j = 0; j < kNoiseSide; ++j) {
            for (int i = 0; i < kNoiseSide; ++i) {
                const auto value = noiseTable[static_cast<std::size_t>((i & 15) * 256 + (j & 15) * 16 + (k & 15))];
                padded[static_cast<std::size_t>((k * kNoiseSide + j) * kNoiseSide + i)] =
                    static_cast<std::int16_t>(value);
            }
        }
    }
    return padded;
}

inline constexpr PaddedNoiseTable paddedNoiseTable = buildPaddedNoiseTable();

// The noise at (x, y, z), 0..16383. Only bits 0-7 and 10-13 of each
// coordinate matter: bits 10-13 pick the lattice cell, bits 0-7 the position
// between its values (a saw-tooth that restarts every 256 units).
//
// Each step is lerp(p, q, f) = p + (((q - p) * f) >> 8), where >> rounds a
// negative step toward minus infinity. That equals (p * (256 - f) + q * f)
// >> 8 exactly (256 p is a multiple of 256), which SSE2 computes for four
// pairs at once; every intermediate stays within 0..16383, so packing back
// to 16 bits never saturates.
constexpr std::int32_t LatticeNoise(std::int32_t x, std::int32_t y, std::int32_t z) {
    const std::int32_t xi = (x >> 10) & 15, yi = (y >> 10) & 15, zi = (z >> 10) & 15;
    const std::int32_t fx = x & 255, fy = y & 255, fz = z & 255;
    const std::size_t base = static_cast<std::size_t>((zi * kNoiseSide + yi) * kNoiseSide + xi);
    constexpr std::size_t dy = kNoiseSide, dz = kNoiseSide * kNoiseSide;
    if (std::is_constant_evaluated()) {
        const auto &t = paddedNoiseTable;
        auto lerp = [](std::int32_t p, std::int32_t q, std::int32_t f) { return p + (((q - p) * f) >> 8); };
        const std::int32_t p00 = lerp(t[base], t[base + 1], fx);
        const std::int32_t p01 = lerp(t[base + dz], t[base + dz + 1], fx);
        const std::int32_t p10 = lerp(t[base + dy], t[base + dy + 1], fx);
        const std::int32_t p11 = lerp(t[base + dy + dz], t[base + dy + dz + 1], fx);
        return lerp(lerp(p00, p10, fy), lerp(p01, p11, fy), fz);
    } else {
        const std::int16_t *c = paddedNoiseTable.data() + base;
        auto pair = [](const std::int16_t *p) {
            std::int32_t v;
            std::memcpy(&v, p, sizeof v); // p[0] in the low half
            return _mm_cvtsi32_si128(v);
        };
        // Weights (256 - f, f) in every 32-bit lane.
        auto weights = [](std::int32_t f) { return _mm_set1_epi32(static_cast<std::int32_t>((f << 16) | (256 - f))); };
        // Lanes: the x steps at (y, z), (y + 1, z), (y, z + 1), (y + 1, z + 1).
        const __m128i corners = _mm_unpacklo_epi64(_mm_unpacklo_epi32(pair(c), pair(c + dy)),
                                                   _mm_unpacklo_epi32(pair(c + dz), pair(c + dy + dz)));
        const __m128i alongX = _mm_srai_epi32(_mm_madd_epi16(corners, weights(fx)), 8);
        const __m128i alongY = _mm_srai_epi32(_mm_madd_epi16(_mm_packs_epi32(alongX, alongX), weights(fy)), 8);
        const __m128i alongZ = _mm_srai_epi32(_mm_madd_epi16(_mm_packs_epi32(alongY, alongY), weights(fz)), 8);
        return _mm_cvtsi128_si32(alongZ);
    }
}

// The noise scaled by amount / 16384 (rounded toward minus infinity), as the
// displacement that textures add to their coordinates. |noise * amount| stays
// below 2^29, and the shifted value always fits in 16 bits. An amount of 0
// displaces nothing, so the noise is not computed then.
constexpr std::int16_t NoiseDisplacement(std::int32_t x, std::int32_t y, std::int32_t z, std::int16_t amount) {
    if (amount == 0) return 0;
    return static_cast<std::int16_t>((LatticeNoise(x, y, z) * amount) >> 14);
}

} // namespace qv
