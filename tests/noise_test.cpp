#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "frame/noise.h"

namespace {

using qv::LatticeNoise;
using qv::NoiseDisplacement;
using qv::noiseTable;

TEST(NoiseTable, IsTheGeneratorSequenceFromSeedOne) {
    EXPECT_EQ(noiseTable[0], 346);
    EXPECT_EQ(noiseTable[1], 130);
    EXPECT_EQ(noiseTable[2], 10982);
    EXPECT_EQ(noiseTable[3], 1090);
    EXPECT_EQ(noiseTable[16], 5412);
    EXPECT_EQ(noiseTable[256], 3851);
    EXPECT_TRUE(std::all_of(noiseTable.begin(), noiseTable.end(), [](int v) { return v >= 0 && v <= 16383; }));
    // A rebuild gives the same table.
    EXPECT_EQ(qv::buildNoiseTable(), noiseTable);
}

struct NoiseCase {
    int x, y, z, expected;
};

TEST(LatticeNoise, KnownValues) {
    const NoiseCase cases[] = {
        {0, 0, 0, 346},
        {1024, 0, 0, 3851},  // lattice points give the table entry itself
        {0, 1024, 0, 5412},
        {0, 0, 1024, 130},
        {128, 0, 0, 2098},   // 346 + (3505 * 128 >> 8)
        {255, 0, 0, 3837},
        {256, 0, 0, 346},    // the fraction restarts within the cell
        {512, 512, 512, 346},
        {-1, -1, -1, 403},   // index 15, next index 0, fraction 255
        {16383, 16383, 16383, 403},
        {16384, 0, 0, 346},  // repeats every 16384 units
        {-16384, 0, 0, 346},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LatticeNoise(c.x, c.y, c.z), c.expected) << "at (" << c.x << ", " << c.y << ", " << c.z << ")";
    }
}

TEST(LatticeNoise, OnlyBits0To7And10To13Matter) {
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> coord(-32768, 32767);
    const int ignored = 0x300 | ~0x3FFF; // bits 8, 9 and 14 up
    for (int i = 0; i < 20000; ++i) {
        const int x = coord(gen), y = coord(gen), z = coord(gen);
        const int v = LatticeNoise(x, y, z);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 16383);
        ASSERT_EQ(v, LatticeNoise(x ^ (coord(gen) & ignored), y ^ (coord(gen) & ignored), z ^ (coord(gen) & ignored)));
    }
}

// The noise as first defined: the 16 x 16 x 16 table, each corner's index
// wrapped on its own, seven scalar steps.
int referenceNoise(int x, int y, int z) {
    const int xi = (x >> 10) & 15, yi = (y >> 10) & 15, zi = (z >> 10) & 15;
    const int xn = (xi + 1) & 15, yn = (yi + 1) & 15, zn = (zi + 1) & 15;
    const int fx = x & 255, fy = y & 255, fz = z & 255;
    auto at = [](int i, int j, int k) { return noiseTable[static_cast<std::size_t>(i * 256 + j * 16 + k)]; };
    auto lerp = [](int p, int q, int f) { return p + (((q - p) * f) >> 8); };
    const int p00 = lerp(at(xi, yi, zi), at(xn, yi, zi), fx), p01 = lerp(at(xi, yi, zn), at(xn, yi, zn), fx);
    const int p10 = lerp(at(xi, yn, zi), at(xn, yn, zi), fx), p11 = lerp(at(xi, yn, zn), at(xn, yn, zn), fx);
    return lerp(lerp(p00, p10, fy), lerp(p01, p11, fy), fz);
}

// The padded table and the paired steps give the reference value at every
// cell with the fractions at their ends and in between, and at random
// points over the whole 32-bit range; at compile time too.
TEST(LatticeNoise, EqualsTheReferenceDefinition) {
    const int fractions[] = {0, 1, 127, 128, 254, 255};
    for (int cell = 0; cell < 16 * 16 * 16; ++cell) {
        const int cx = (cell & 15) << 10, cy = ((cell >> 4) & 15) << 10, cz = (cell >> 8) << 10;
        for (int fx : fractions) {
            for (int fy : fractions) {
                for (int fz : fractions) {
                    ASSERT_EQ(LatticeNoise(cx + fx, cy + fy, cz + fz), referenceNoise(cx + fx, cy + fy, cz + fz))
                        << "cell " << cell << " fractions " << fx << ", " << fy << ", " << fz;
                }
            }
        }
    }
    std::mt19937 gen(12);
    for (int i = 0; i < 2000000; ++i) {
        const auto x = static_cast<int>(gen()), y = static_cast<int>(gen()), z = static_cast<int>(gen());
        ASSERT_EQ(LatticeNoise(x, y, z), referenceNoise(x, y, z)) << "at (" << x << ", " << y << ", " << z << ")";
    }
    static_assert(LatticeNoise(1024, 0, 0) == 3851 && LatticeNoise(-1, -1, -1) == 403);
}

TEST(LatticeNoise, StaysWithinRangeAtTheLargestSteps) {
    // Fraction 255 on every axis with every cell: the steps of largest
    // magnitude, where a wrong rounding of a negative difference shows.
    for (int cell = 0; cell < 16; ++cell) {
        for (int axis = 0; axis < 3; ++axis) {
            const int c = cell * 1024 + 255;
            const int v = LatticeNoise(axis == 0 ? c : 255, axis == 1 ? c : 255, axis == 2 ? c : 255);
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 16383);
        }
    }
}

TEST(NoiseDisplacement, ScalesByAmountOver16384RoundingDown) {
    EXPECT_EQ(NoiseDisplacement(123, 456, 789, 0), 0);
    EXPECT_EQ(NoiseDisplacement(0, 0, 0, 16384 / 2), 346 / 2);
    EXPECT_EQ(NoiseDisplacement(100, 100, 100, 16384), LatticeNoise(100, 100, 100));
    EXPECT_EQ(NoiseDisplacement(100, 100, 100, 16384), 4732);
    // A negative product rounds toward minus infinity: -346 >> 14 is -1.
    EXPECT_EQ(NoiseDisplacement(0, 0, 0, -1), -1);
    EXPECT_EQ(NoiseDisplacement(0, 0, 0, -32768), -692);
    EXPECT_EQ(NoiseDisplacement(0, 0, 0, 32767), 691);
}

} // namespace
