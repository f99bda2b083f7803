// Marble: four colour bands across x, displaced by the noise times a factor.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "qv001.h"
#include "support/record.h"
#include "support/texture_checks.h"

namespace {

using qvtest::Instance;
using qvtest::Rgb;

const Rgb C1{16383, 16383, 16383};
const Rgb C2{7000, 7000, 16383};
const Rgb C3{2000, 0, 5000};
const Rgb C4{7000, 3000, 7000};

enum Offset { Color1 = 0, Color2 = 6, Color3 = 12, Color4 = 18, Noise = 24 };

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Marble, Params) {
    qvtest::expectParams(QVMarble, {{ParamColor, "Color 1", Color1},
                                    {ParamColor, "Color 2", Color2},
                                    {ParamColor, "Color 3", Color3},
                                    {ParamColor, "Color 4", Color4},
                                    {ParamReal, "Noise", Noise}});
}

TEST(Marble, ValidateBoundsNoiseAboveOnly) {
    qvtest::expectCorrections<float>(QVMarble, {{Noise, 1.5f, 1.0f},
                                                {Noise, kInf, 1.0f},
                                                {Noise, 1.0f, 1.0f},
                                                {Noise, -3.0f, -3.0f},
                                                {Noise, -1e30f, -1e30f},
                                                {Noise, -kInf, -kInf},
                                                {Noise, kNaN, kNaN}});
}

TEST(Marble, BandsAlongXWithoutNoise) {
    Instance t(QVMarble);
    t.set<float>(Noise, 0.0f);
    qvtest::expectSamples(t, {
        {0, 0, 0, 0, C1},        {0, 1023, 500, -9, C1},  {0, 1024, 0, 0, C2},    {0, 2047, -3, 3, C2},
        {0, 2048, 0, 0, C3},     {0, 3071, 32767, 0, C3}, {0, 3072, 0, 0, C4},    {0, 4095, 0, -32768, C4},
        {0, 4096, 0, 0, C1},
        // Downward through zero the sequence continues.
        {0, -1, 0, 0, C4},       {0, -1024, 0, 0, C4},    {0, -1025, 0, 0, C3},   {0, -4096, 0, 0, C1},
        {0, -32768, 0, 0, C1},   {0, 32767, 0, 0, C4},
    });
}

struct NoiseCase {
    float noise;
    int x;
    Rgb expected;
};

// At (x, 0, 0): the noise is 346 at x = 0, 3796 at x = 1020, 3837 at x = 1023.
const NoiseCase kDisplaced[] = {
    {0.02f, 0, C1},       // T = 6
    {0.02f, 1020, C2},    // T = 75
    {0.0002f, 1023, C1},  // T = trunc(0.77) = 0
    {0.0003f, 1023, C2},  // T = 1
    {-0.002f, 0, C1},     // trunc(-0.69) = 0, not -1 (which would be Color 4)
    {-123456.0f, 0, C2},  // T = -42715776
    {-1e10f, 0, C3},      // T = -3460000000000: only bits 10 and 11 of T + x count
    // A product that is not a finite int64 gives T = 0: the band of x.
    {-1e30f, 1500, C2},
    {-kInf, 1500, C2},
    {kInf, 1500, C2},
    {kNaN, 1500, C2},
    {kNaN, -1, C4},
};

TEST(Marble, DisplacementTruncatesTowardZero) {
    for (const auto &c : kDisplaced) {
        Instance t(QVMarble);
        t.set<float>(Noise, c.noise); // not validated: infinity and NaN reach the sample
        EXPECT_EQ(t.sample(0, c.x, 0, 0), c.expected) << "Noise " << c.noise << " at x " << c.x;
    }
}

TEST(Marble, GoldenGrids) {
    const struct {
        float noise;
        std::uint32_t hash;
    } kGolden[] = {{0.02f, 1895513032u}, {1.0f, 678037519u}, {-0.5f, 1505707639u}};
    for (const auto &g : kGolden) {
        Instance t(QVMarble);
        t.set<float>(Noise, g.noise);
        ASSERT_EQ(t.validate(), 0);
        EXPECT_EQ(qvtest::variantHash(t, 0), g.hash) << "Noise " << g.noise;
    }
}

} // namespace
