// Degrade: a linear blend of two colours along y.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "frame/noise.h"
#include "qv001.h"
#include "support/record.h"
#include "support/texture_checks.h"

namespace {

using qvtest::Instance;
using qvtest::Rgb;

// Byte offsets into the parameter block. A colour is three 16-bit values, 6 bytes, so Color2
// starts at 6 and Noise at 12, and the block ends at 14.
enum Offset { Color1 = 0, Color2 = 6, Noise = 12 };

TEST(Degrade, Params) {
    qvtest::expectParams(QVDegrade, {{ParamColor, "Color 1", Color1}, {ParamColor, "Color 2", Color2}, {ParamInt, "Noise", Noise}});
}

TEST(Degrade, ValidateChangesNothing) {
    Instance t(QVDegrade);
    t.setColor(Color1, -32768, 40000, 5);
    t.set<std::int16_t>(Noise, -32768);
    // 12 bytes of colours and 2 of noise: the comparison covers the block to its last byte.
    unsigned char before[14];
    std::memcpy(before, t.block(), sizeof before);
    EXPECT_EQ(t.validate(), 0);
    EXPECT_EQ(std::memcmp(before, t.block(), sizeof before), 0);
}

// With the default colours, blue is (16383 - y) * 16320 >> 14: at y = 8192 that is 8191 * 16320 /
// 16384, or 8159 rounded down. The row with x = 999 and z = -5 shows that neither matters without
// noise.
TEST(Degrade, BlueIntoBlack) {
    Instance t(QVDegrade);
    qvtest::expectSamples(t, {
        {0, 0, 0, 0, {0, 0, 16319}}, // the weights sum to 16383, the shift divides by 16384
        {0, 0, 1, 0, {0, 0, 16318}},
        {0, 0, 8192, 0, {0, 0, 8159}},
        {0, 999, 8192, -5, {0, 0, 8159}},
        {0, 0, 16383, 0, {0, 0, 0}},
        // Not clamped: the blend runs on and wraps in 16 bits.
        {0, 0, -1, 0, {0, 0, 16320}},
        {0, 0, 16384, 0, {0, 0, -1}},
        {0, 0, 20000, 0, {0, 0, -3603}},
        {0, 0, -16384, 0, {0, 0, 32639}},
        {0, 0, 32767, 0, {0, 0, -16320}},
        {0, 0, -32768, 0, {0, 0, -16577}}, // 48959 as int16
    });
}

TEST(Degrade, TwoColours) {
    Instance t(QVDegrade);
    t.setColor(Color1, 16383, 0, 8000);
    t.setColor(Color2, 0, 16383, 8000);
    qvtest::expectSamples(t, {{0, 0, 0, 0, {16382, 0, 7999}},
                              {0, 0, 4096, 0, {12286, 4095, 7999}},
                              {0, 0, 8192, 0, {8190, 8191, 7999}},
                              {0, 0, 16383, 0, {0, 16382, 7999}}});
    // The 32-bit sum of the products wraps: 32767 * 49151 + 32768 * 32768.
    t.setColor(Color1, 32767, 0, 0);
    // At y = -32768 the sum 2684272641 wraps to -1610694655, and the shift gives -98309, whose low
    // 16 bits are 32763. The lost 2^32 is 2^18 after the shift, so it cannot reach those bits.
    t.setColor(Color2, -32768, 0, 0);
    qvtest::expectSamples(t, {{0, 0, -32768, 0, {32763, 0, 0}}});
}

// The noise displaces y alone.
TEST(Degrade, NoiseShiftsY) {
    // The plain texture is read at x = 0 and z = 0, so x and z may act only through the
    // displacement.
    Instance noisy(QVDegrade), plain(QVDegrade);
    noisy.set<std::int16_t>(Noise, -12000);
    for (int x = -30000; x <= 30000; x += 2311) {
        for (int y = -20000; y <= 20000; y += 1013) {
            const int z = y - x;
            const int n = qv::NoiseDisplacement(x, y, static_cast<std::int16_t>(z), -12000);
            ASSERT_EQ(noisy.sample(0, x, y, z), plain.sample(0, 0, y + n, 0)) << "at (" << x << ", " << y << ", " << z << ")";
        }
    }
}

// The first hash pins the default parameters, the second a block with both colours and the noise
// set.
TEST(Degrade, GoldenGrids) {
    Instance t(QVDegrade);
    EXPECT_EQ(qvtest::variantHash(t, 0), 3471937029u);
    t.setColor(Color1, 16383, 3000, -200);
    t.setColor(Color2, 100, 16383, 9000);
    t.set<std::int16_t>(Noise, 5000);
    EXPECT_EQ(qvtest::variantHash(t, 0), 1835480126u);
}

} // namespace
