// The lattice value noise shared by the textures: a 16 x 16 x 16 table of
// fixed 14-bit values, repeating every 16384 units, read by integer
// trilinear interpolation.
#pragma once

#include <array>
#include <cstdint>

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

// The noise at (x, y, z), 0..16383. Only bits 0-7 and 10-13 of each
// coordinate matter: bits 10-13 pick the lattice cell, bits 0-7 the position
// between its values (a saw-tooth that restarts every 256 units).
constexpr std::int32_t LatticeNoise(std::int32_t x, std::int32_t y, std::int32_t z) {
    const std::int32_t xi = (x >> 10) & 15, yi = (y >> 10) & 15, zi = (z >> 10) & 15;
    const std::int32_t xn = (xi + 1) & 15, yn = (yi + 1) & 15, zn = (zi + 1) & 15;
    const std::int32_t fx = x & 255, fy = y & 255, fz = z & 255;
    auto at = [](std::int32_t i, std::int32_t j, std::int32_t k) {
        return noiseTable[static_cast<std::size_t>(i * 256 + j * 16 + k)];
    };
    // The difference is at most 16383 in magnitude and f at most 255, so the
    // product fits easily; >> rounds a negative step toward minus infinity.
    auto lerp = [](std::int32_t p, std::int32_t q, std::int32_t f) { return p + (((q - p) * f) >> 8); };
    const std::int32_t p00 = lerp(at(xi, yi, zi), at(xn, yi, zi), fx);
    const std::int32_t p01 = lerp(at(xi, yi, zn), at(xn, yi, zn), fx);
    const std::int32_t p10 = lerp(at(xi, yn, zi), at(xn, yn, zi), fx);
    const std::int32_t p11 = lerp(at(xi, yn, zn), at(xn, yn, zn), fx);
    const std::int32_t q0 = lerp(p00, p10, fy);
    const std::int32_t q1 = lerp(p01, p11, fy);
    return lerp(q0, q1, fz);
}

// The noise scaled by amount / 16384 (rounded toward minus infinity), as the
// displacement that textures add to their coordinates. |noise * amount| stays
// below 2^29, and the shifted value always fits in 16 bits.
constexpr std::int16_t NoiseDisplacement(std::int32_t x, std::int32_t y, std::int32_t z, std::int16_t amount) {
    return static_cast<std::int16_t>((LatticeNoise(x, y, z) * amount) >> 14);
}

} // namespace qv
