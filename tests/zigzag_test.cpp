// ZigZag: a band about a sine, a tent, or the tent and its mirror.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "frame/noise.h"
#include "qv001.h"
#include "support/record.h"
#include "support/texture_checks.h"

namespace {

using qvtest::Instance;
using qvtest::Rgb;

const Rgb K{0, 0, 0};
const Rgb B{16320, 16320, 16320};

enum Offset { Color1 = 0, Color2 = 6, Width = 12, Amplitude = 14, Noise = 18 };

TEST(ZigZag, Params) {
    qvtest::expectParams(QVZigZag, {{ParamColor, "Color 1", Color1},
                                    {ParamColor, "Color 2", Color2},
                                    {ParamInt, "Width", Width},
                                    {ParamReal, "Amplitude", Amplitude},
                                    {ParamInt, "Noise", Noise}});
}

TEST(ZigZag, Validate) {
    qvtest::expectCorrections<std::int16_t>(QVZigZag, {{Width, 0, 1}, {Width, -5, 1}, {Width, 1, 1}, {Noise, -9, -9}});
    qvtest::expectCorrections<float>(QVZigZag, {{Amplitude, 0.0f, 0.001f},
                                                {Amplitude, -1.0f, 0.001f},
                                                {Amplitude, std::numeric_limits<float>::quiet_NaN(), 0.001f},
                                                {Amplitude, 5.0f, 5.0f},
                                                {Amplitude, 1e30f, 1e30f}});
}

// The curve height at x is exactly t: y = t - Width and t + Width lie in the
// band, one unit further out on either side does not.
struct Curve {
    int variant, x, t;
};

void expectCurves(Instance &t, std::initializer_list<Curve> curves) {
    const int w = t.get<std::int16_t>(Width);
    for (const auto &c : curves) {
        for (int y : {c.t - w, c.t + w}) EXPECT_EQ(t.sample(c.variant, c.x, y, 0), B) << "variant " << c.variant << " at (" << c.x << ", " << y << ")";
        for (int y : {c.t - w - 1, c.t + w + 1}) EXPECT_EQ(t.sample(c.variant, c.x, y, 0), K) << "variant " << c.variant << " at (" << c.x << ", " << y << ")";
    }
}

TEST(ZigZag, SineBand) {
    Instance t(QVZigZag);
    expectCurves(t, {{0, 0, 8192},
                     {0, 4096, 16383}, // sin(1.5708) falls just short of 1
                     {0, 8192, 8191},  // 3.1416 is not pi
                     {0, 12288, 0},
                     {0, 16384, 8192}});
    // The band is 2 * Width + 1 tall; z enters only through the noise.
    qvtest::expectSamples(t, {{0, 0, 7168, 999, B}, {0, 0, 9216, -999, B}, {0, 0, 7167, 0, K}, {0, 0, 9217, 0, K}});
}

TEST(ZigZag, TentBand) {
    Instance t(QVZigZag);
    t.set<std::int16_t>(Width, 1);
    expectCurves(t, {{1, 0, 0},
                     {1, 1, 2},
                     {1, 4096, 8192},
                     {1, 8192, 16384},
                     {1, 12288, 8192},
                     {1, 16384, 0},
                     // Not periodic: the lines continue.
                     {1, 20480, -8192},
                     {1, -4096, -8192}});
    t.set<float>(Amplitude, 0.5f);
    expectCurves(t, {{1, 1, 4097}, {1, 8192, 12288}});
}

TEST(ZigZag, TentNotRepeatedAtDefaultWidth) {
    Instance t(QVZigZag);
    qvtest::expectSamples(t, {{1, 20480, -8192, 0, B}, {1, 20480, 0, 0, K}});
}

TEST(ZigZag, DiamondBands) {
    Instance t(QVZigZag);
    qvtest::expectSamples(t, {
        {2, 0, 16000, 0, B}, // through the mirror line at 16384
        {2, 0, 1024, 0, B},  // through the tent at 0
        {2, 0, 8192, 0, K},
        {2, 4096, 8192, 0, B}, // both meet at 8192
        {2, 4096, 9216, 0, B},
        {2, 4096, 9217, 0, K},
        {2, 8192, 0, 0, B},
        {2, 8192, 16384, 0, B},
        {2, 8192, 8192, 0, K},
    });
}

// The same displacement moves x and y: with noise, a sample equals the
// noise-free sample at (x + n, y + n).
TEST(ZigZag, NoiseShiftsDiagonally) {
    Instance noisy(QVZigZag), plain(QVZigZag);
    noisy.set<std::int16_t>(Noise, 9000);
    for (int variant = 0; variant < 3; ++variant) {
        for (int x = -20000; x <= 20000; x += 1237) {
            for (int y = -20000; y <= 20000; y += 911) {
                const int z = x - y;
                const int n = qv::NoiseDisplacement(x, y, static_cast<std::int16_t>(z), 9000);
                ASSERT_EQ(noisy.sample(variant, x, y, z), plain.sample(variant, x + n, y + n, 0))
                    << "variant " << variant << " at (" << x << ", " << y << ", " << z << "), n " << n;
            }
        }
    }
}

// A huge amplitude sends the heights far from the middle out of the 32-bit
// range: they saturate, and the band stays where the curve is near 8192.
TEST(ZigZag, HugeAmplitudeSaturates) {
    Instance t(QVZigZag);
    t.set<float>(Amplitude, 1e30f);
    ASSERT_EQ(t.validate(), 0);
    qvtest::expectSamples(t, {
        {0, 0, 8192, 0, B}, // sin 0 = 0
        {0, 4096, 32767, 0, K},
        {0, 12288, -32768, 0, K},
        {1, 4096, 8192, 0, B}, // the tent crosses 0 there
        {1, 0, -32768, 0, K},
        {1, 8192, 32767, 0, K},
        {2, 4096, 8192, 0, B},
        {2, 0, 32767, 0, K},
    });
    for (float amplitude : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()}) {
        t.set<float>(Amplitude, amplitude);
        for (int v = 0; v < 3; ++v) qvtest::variantHash(t, v); // every height defined
    }
}

TEST(ZigZag, GoldenGrids) {
    const std::uint32_t kDefaults[3] = {3224927589u, 3518656256u, 2659724413u};
    const std::uint32_t kNoisy[3] = {3280908389u, 3234686912u, 3864520648u};
    Instance t(QVZigZag);
    ASSERT_EQ(t.validate(), 0);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(qvtest::variantHash(t, v), kDefaults[v]) << "variant " << v;
    t.set<std::int16_t>(Noise, 3000);
    t.set<float>(Amplitude, 0.7f);
    t.set<std::int16_t>(Width, 300);
    ASSERT_EQ(t.validate(), 0);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(qvtest::variantHash(t, v), kNoisy[v]) << "variant " << v << " with noise";
}

} // namespace
