// Squares: checkerboard, stripes across x and y, rings.
#include <gtest/gtest.h>

#include <cstdint>

#include "qv001.h"
#include "support/record.h"
#include "support/texture_checks.h"

namespace {

using qvtest::Instance;
using qvtest::Rgb;

const Rgb K{0, 0, 0};
const Rgb W{16383, 16383, 16383};

enum Offset { Color1 = 0, Color2 = 6, ReptX = 12, ReptY = 14, ReptZ = 16 };

TEST(Squares, Params) {
    qvtest::expectParams(QvSquares, {{ParamColor, "Color 1", Color1},
                                     {ParamColor, "Color 2", Color2},
                                     {ParamInt, "Rept. X", ReptX},
                                     {ParamInt, "Rept. Y", ReptY},
                                     {ParamInt, "Rept. Z", ReptZ}});
}

TEST(Squares, ValidateRaisesCountsToTwo) {
    qvtest::expectCorrections<std::int16_t>(
        QvSquares, {{ReptX, 1, 2}, {ReptY, -4, 2}, {ReptZ, 0, 2}, {ReptX, -32768, 2}, {ReptY, 2, 2}, {ReptZ, 5, 5}});
}

TEST(Squares, Checkerboard) {
    Instance t(QvSquares);
    qvtest::expectSamples(t, {
        {0, 0, 0, 0, W},
        {0, 2048, 0, 0, W},
        {0, 2049, 0, 0, K},
        {0, 4095, 0, 0, K},
        {0, 4096, 0, 0, W},
        {0, 0, 2047, 0, W},
        {0, 0, 2048, 0, K}, // y compares the other way round
        {0, 0, 0, 2048, W},
        {0, 0, 0, 2049, K},
        {0, 2049, 2048, 2049, K},
        // No alternation on the negative side of an axis.
        {0, -1, 0, 0, W},
        {0, -3000, 0, 0, W},
        {0, 0, -1, 0, W},
        {0, 0, -3000, 0, W},
        {0, 0, 0, -3000, W},
    });
}

TEST(Squares, CheckerboardPeriods) {
    Instance t(QvSquares);
    t.set<std::int16_t>(ReptX, 10923); // a period of 3
    qvtest::expectSamples(t, {{0, 0, 2048, 0, K}, {0, 1, 2048, 0, K}, {0, 2, 2048, 0, W},
                              {0, 3, 2048, 0, K}, {0, 4, 2048, 0, K}, {0, 5, 2048, 0, W}});
    t.set<std::int16_t>(ReptX, 32767); // a period of 1: the x test is constant
    for (int x : {0, 1, 2, 2049, -7}) EXPECT_EQ(t.sample(0, x, 0, 0), W) << x;
}

TEST(Squares, OddCountsActAsTheEvenCountBelow) {
    Instance four(QvSquares), five(QvSquares);
    for (int offset : {ReptX, ReptY, ReptZ}) {
        four.set<std::int16_t>(offset, 4);
        five.set<std::int16_t>(offset, 5);
    }
    EXPECT_EQ(qvtest::variantHash(four, 0), qvtest::variantHash(five, 0));
}

// Counts below 2 in a block never validated are read as 2: no period of 0.
TEST(Squares, UnvalidatedCountsActAsTwo) {
    for (int count : {1, 0, -1, -32768}) {
        Instance raw(QvSquares), validated(QvSquares);
        for (Instance *t : {&raw, &validated}) {
            for (int offset : {ReptX, ReptY, ReptZ}) t->set<std::int16_t>(offset, static_cast<std::int16_t>(count));
        }
        ASSERT_EQ(validated.validate(), 0);
        EXPECT_EQ(qvtest::variantHash(raw, 0), qvtest::variantHash(validated, 0)) << "count " << count;
    }
}

TEST(Squares, Stripes) {
    Instance t(QvSquares);
    t.set<std::int16_t>(ReptX, 2); // the counts take no part
    qvtest::expectSamples(t, {
        {1, 0, 0, 0, K},     {1, 2047, 0, 0, K},  {1, 2048, 0, 0, W}, {1, -1, 0, 0, W},
        {1, -2048, 0, 0, W}, {1, -2049, 0, 0, K}, {1, 4096, 0, 0, K}, {1, 0, 2048, 2048, K},
        {2, 0, 0, 0, K},     {2, 0, 2048, 0, W},  {2, 0, -1, 0, W},   {2, 0, -2049, 0, K},
        {2, 2048, 0, 2048, K},
    });
}

TEST(Squares, Rings) {
    Instance t(QvSquares);
    qvtest::expectSamples(t, {
        // Along y = 8192 at distance d = x - 8192.
        {3, 8192, 8192, 0, K},         // r = 0
        {3, 8192 + 966, 8192, 0, K},
        {3, 8192 + 967, 8192, 0, W},   // r = 8
        {3, 8192 + 1987, 8192, 0, W},
        {3, 8192 + 1988, 8192, 0, K},  // r = 16
        {3, 8192 + 3011, 8192, 0, W},  // r = 24
        {3, 8192 + 4034, 8192, 0, K},  // r = 32
        {3, 8192, 8192 - 967, 0, W},   // round, in y as in x
        {3, 31362, 8192, 0, K},        // r = 181
        {3, 31363, 8192, 0, K},        // r wraps to -32767: no root, m = 0
        {3, 32767, 8192, 0, W},        // r = -28675, m = 8
        {3, -24576, -24576, 0, K},     // u = v = -32768: s wraps to -2^31, r = 0
    });
}

TEST(Squares, RingsTakeTheBitsOfReptX) {
    Instance t(QvSquares);
    t.set<std::int16_t>(ReptX, 6); // bits 110
    qvtest::expectSamples(t, {{3, 8192 + 512, 8192, 0, W},    // r = 4: m = 4 > 3
                              {3, 8192 + 1024, 8192, 0, K}}); // r = 8: m = 0
}

TEST(Squares, GoldenGrids) {
    const std::uint32_t expected[4] = {4275787893u, 1935963277u, 2881019757u, 1142711197u};
    Instance t(QvSquares);
    ASSERT_EQ(t.validate(), 0);
    for (int v = 0; v < 4; ++v) EXPECT_EQ(qvtest::variantHash(t, v), expected[v]) << "variant " << v;
}

} // namespace
