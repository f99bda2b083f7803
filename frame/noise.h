// The lattice value noise shared by the textures: a 16 x 16 x 16 table of
// fixed 14-bit values, repeating every 16384 units, read by integer
// trilinear interpolation.
#pragma once

#include <array>
#include <cstdint>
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

// The same values as the samples read them: for every lattice point (i, j,
// k), i < 16 and j, k <= 16 (17 repeating 0), the pair of values at i and
// i + 1 (wrapped) in one 32-bit word, the value at i in the low half. Word
// i + 16 j + 512 k holds it, so that the index is the coordinates' own
// bits masked and joined, and a cell's far corners need no wrap. The words
// between j = 16 and the next k are never read; they fill whole cache
// lines, so the words read stay within 18.5 KiB.
inline constexpr std::size_t kNoiseStrideY = 16, kNoiseStrideZ = 512;
using NoisePairTable = std::array<std::uint32_t, 17 * kNoiseStrideZ>;

constexpr NoisePairTable buildNoisePairTable() {
    NoisePairTable pairs{};
    for (int k = 0; k <= 16; ++k) {
        for (int j = 0; j <= 16; ++j) {
            for (int i = 0; i < 16; ++i) {
                auto at = [j, k](int ii) {
                    return static_cast<std::uint32_t>(
                        noiseTable[static_cast<std::size_t>((ii & 15) * 256 + (j & 15) * 16 + (k & 15))]);
                };
                pairs[static_cast<std::size_t>(i) + kNoiseStrideY * static_cast<std::size_t>(j) +
                      kNoiseStrideZ * static_cast<std::size_t>(k)] = at(i) | (at(i + 1) << 16);
            }
        }
    }
    return pairs;
}

inline constexpr NoisePairTable noisePairTable = buildNoisePairTable();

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
    // i + 16 j + 512 k for the cell's lattice point (i, j, k) = bits 10-13.
    const auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y), uz = static_cast<std::uint32_t>(z);
    const std::size_t base = ((ux >> 10) & 0xFu) | ((uy >> 6) & 0xF0u) | ((uz >> 1) & 0x1E00u);
    const std::int32_t fx = x & 255, fy = y & 255, fz = z & 255;
    constexpr std::size_t dy = kNoiseStrideY, dz = kNoiseStrideZ;
    if (std::is_constant_evaluated()) {
        const auto &t = noisePairTable;
        auto lerp = [](std::int32_t p, std::int32_t q, std::int32_t f) { return p + (((q - p) * f) >> 8); };
        auto step = [&](std::size_t at) {
            return lerp(static_cast<std::int32_t>(t[at] & 0xFFFFu), static_cast<std::int32_t>(t[at] >> 16), fx);
        };
        const std::int32_t p00 = step(base), p01 = step(base + dz), p10 = step(base + dy), p11 = step(base + dy + dz);
        return lerp(lerp(p00, p10, fy), lerp(p01, p11, fy), fz);
    } else {
        const std::uint32_t *c = noisePairTable.data() + base;
        auto pair = [](std::uint32_t v) { return _mm_cvtsi32_si128(static_cast<std::int32_t>(v)); };
        // Weights (256 - f, f) in every 32-bit lane.
        auto weights = [](std::int32_t f) { return _mm_set1_epi32(static_cast<std::int32_t>((f << 16) | (256 - f))); };
        // Lanes: the x steps at (y, z), (y + 1, z), (y, z + 1), (y + 1, z + 1).
        const __m128i corners = _mm_unpacklo_epi64(_mm_unpacklo_epi32(pair(c[0]), pair(c[dy])),
                                                   _mm_unpacklo_epi32(pair(c[dz]), pair(c[dy + dz])));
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
