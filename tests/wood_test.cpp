// Wood: rings around the z axis and the shaded variant.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "qv001.h"
#include "support/record.h"
#include "support/texture_checks.h"
#include "textures/wood.h"

namespace {

using qvtest::Instance;
using qvtest::Rgb;

const Rgb C1{14272, 4288, 0};
const Rgb C2{1920, 640, 0};

enum Offset { Color1 = 0, Color2 = 6, Rotation = 12, RotDiv = 16, Modulos = 20, Grain = 22, Noise = 24 };

TEST(Wood, Params) {
    qvtest::expectParams(QVWood, {{ParamColor, "Color 1", Color1},
                                  {ParamColor, "Color 2", Color2},
                                  {ParamReal, "Rotation", Rotation},
                                  {ParamReal, "Rot Div", RotDiv},
                                  {ParamInt, "Modulos", Modulos},
                                  {ParamInt, "Grain", Grain},
                                  {ParamInt, "Noise", Noise}});
}

TEST(Wood, Validate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    qvtest::expectCorrections<float>(QVWood, {{RotDiv, 0.5f, 1.0f},
                                              {RotDiv, 1.0f, 1.0f},
                                              {RotDiv, 0.99999994f, 1.0f},
                                              {RotDiv, nan, 1.0f},
                                              {RotDiv, -inf, 1.0f},
                                              {RotDiv, inf, inf},
                                              {Rotation, -3.5f, -3.5f},
                                              {Rotation, nan, nan}});
    qvtest::expectCorrections<std::int16_t>(
        QVWood, {{Modulos, 0, 1}, {Modulos, -5, 1}, {Modulos, 1, 1}, {Grain, -100, -100}, {Noise, -32768, -32768}});
}

struct RingCase {
    int modulos, grain, noise;
    int x, y;
    Rgb expected;
};

// (x, y) at any z: with noise 0 the rings do not depend on z.
const RingCase kRings[] = {
    {60, 40, 0, 3, 4, C1},     // ring value 5
    {60, 40, 0, 45, 0, C2},
    {60, 40, 0, 60, 0, C1},    // remainder 0
    {60, 40, 0, 100, 0, C2},   // remainder 40 = Grain
    {60, 40, 0, 0, -39, C1},
    {60, 40, 0, -45, 0, C2},   // the radius, not x
    // On the axis the ring value is 0 whatever the noise.
    {60, 40, 30000, 0, 0, C1},
    {60, 0, 30000, 0, 0, C2},
    {60, -1, 0, 0, 0, C2},
    // Radius 3 with a noise offset of -10 (noise 387 at (3, 0, 0) times
    // -400 >> 14): ring value -7, whose remainder is -7, not 53.
    {60, 40, -400, 3, 0, C1},
    {60, -6, -400, 3, 0, C1},
    {60, -7, -400, 3, 0, C2},
    // Modulos 1: every remainder 0. Grain of Modulos or more: all first colour.
    {1, 1, 0, 12345, 678, C1},
    {1, 0, 0, 12345, 678, C2},
    {60, 60, 0, 59, 0, C1},
    // The ring value is rounded twice: radius 20000.99997 gives 20001.
    {60, 21, 0, 20000, 200, C2},
    {60, 22, 0, 20000, 200, C1},
    // The largest squared radius: ring value 46340, remainder 20.
    {60, 20, 0, -32768, -32768, C2},
    {60, 21, 0, -32768, -32768, C1},
};

TEST(Wood, Rings) {
    for (const auto &c : kRings) {
        Instance t(QVWood);
        t.set<std::int16_t>(Modulos, static_cast<std::int16_t>(c.modulos));
        t.set<std::int16_t>(Grain, static_cast<std::int16_t>(c.grain));
        t.set<std::int16_t>(Noise, static_cast<std::int16_t>(c.noise));
        ASSERT_EQ(t.validate(), 0);
        for (int z : {0, 7777}) {
            if (c.noise != 0 && z != 0) continue;
            EXPECT_EQ(t.sample(0, c.x, c.y, z), c.expected) << "Modulos " << c.modulos << " Grain " << c.grain
                                                            << " Noise " << c.noise << " at (" << c.x << ", " << c.y << ", " << z << ")";
        }
    }
}

// A block that was never validated may hold a Modulos below 1: the rings
// take it as 1.
TEST(Wood, UnvalidatedModulosBelowOneActsAsOne) {
    for (int modulos : {0, -5, -32768}) {
        Instance t(QVWood);
        t.set<std::int16_t>(Modulos, static_cast<std::int16_t>(modulos));
        EXPECT_EQ(t.sample(0, 45, 0, 0), C1) << modulos;
        t.set<std::int16_t>(Grain, 0);
        EXPECT_EQ(t.sample(0, 45, 0, 0), C2) << modulos;
    }
}

struct ShadeCase {
    double noise;
    int x, y, z;
    Rgb expected;
};

TEST(Wood, ShadeAtChosenNoise) {
    const ShadeCase kShades[] = {
        {0.0, 1, 0, 0, {5335, 4219, 4405}}, // a = 0.61073, b = 0
        {0.5, 2, 5, 3, {8264, 5804, 6384}},
        {0.0, 3, -7, 0, {0, 0, 0}},         // 8B + 7x + 3y = 0: a = 0, w = 0
        {0.0, 3, -7, 12345, {0, 0, 0}},
    };
    for (const auto &c : kShades) {
        const qv::Color got = qv::woodShade(c.noise, static_cast<std::int16_t>(c.x), static_cast<std::int16_t>(c.y),
                                            static_cast<std::int16_t>(c.z));
        EXPECT_EQ((Rgb{got.red, got.green, got.blue}), c.expected)
            << "noise " << c.noise << " at (" << c.x << ", " << c.y << ", " << c.z << ")";
    }
}

TEST(Wood, ShadedReadsNoParameter) {
    Instance plain(QVWood), other(QVWood);
    other.setColor(Color1, 1, 2, 3);
    other.setColor(Color2, 4, 5, 6);
    other.set<std::int16_t>(Modulos, 7);
    other.set<std::int16_t>(Grain, -3);
    other.set<std::int16_t>(Noise, 16384);
    // At (1, 0, 0) the noise is 359 (346 + 3505 / 256).
    const qv::Color expected = qv::woodShade(359 / 16384.0, 1, 0, 0);
    EXPECT_EQ(plain.sample(1, 1, 0, 0), (Rgb{expected.red, expected.green, expected.blue}));
    EXPECT_EQ(qvtest::variantHash(plain, 1), qvtest::variantHash(other, 1));
}

TEST(Wood, GoldenGrids) {
    Instance t(QVWood);
    ASSERT_EQ(t.validate(), 0);
    EXPECT_EQ(qvtest::variantHash(t, 0), 148819983u);
    EXPECT_EQ(qvtest::variantHash(t, 1), 2925111365u);
    t.set<std::int16_t>(Noise, 4000);
    EXPECT_EQ(qvtest::variantHash(t, 0), 1432370933u);
}

} // namespace
