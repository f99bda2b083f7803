// Tile and Brick: blocks and mortar joints, the running bond, the sine band.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "qv001.h"
#include "textures/blocks.h"
#include "support/record.h"
#include "support/texture_checks.h"

namespace {

using qvtest::Instance;
using qvtest::Rgb;

const Rgb kTileBlock{8192, 8192, 16320};
const Rgb kBrickBlock{11328, 2112, 2112};
const Rgb kMortar{12800, 12800, 12800};

enum Offset { Brick = 0, Mortar = 6, BWidth = 12, BHeight = 14, BDepth = 16, MWidth = 18, MHeight = 20, Noise = 22 };

// The running bond's shifted remainder equals the division it replaces:
// every small width against every point of the range the textures reach
// (a 16-bit coordinate, a 16-bit displacement), and random widths up to the
// largest.
TEST(Blocks, ShiftedRemainderIsTheRemainderOfTheShiftedPoint) {
    auto check = [](std::int32_t x, std::int32_t w) {
        const std::int32_t s = w >> 1;
        ASSERT_EQ(qv::blocks::shiftedRemainder(x, x % w, w, s), (x + s) % w) << "x " << x << " width " << w;
    };
    for (std::int32_t w = 1; w <= 40; ++w) {
        for (std::int32_t x = -65536; x <= 65534; ++x) check(x, w);
    }
    std::mt19937 gen(5);
    std::uniform_int_distribution<std::int32_t> width(1, 32767), point(-65536, 65534);
    for (int i = 0; i < 2000000; ++i) check(point(gen), width(gen));
    for (std::int32_t w : {32767, 32766, 4196, 2048}) {
        for (std::int32_t k = -3; k <= 3; ++k) {
            for (std::int32_t d = -2; d <= 2; ++d) check(k * w + d, w);
        }
    }
}

TEST(Blocks, ParamsOfBoth) {
    for (QvEntryPoint entry : {QVTile, QVBrick}) {
        qvtest::expectParams(entry, {{ParamColor, "Brick", Brick},
                                     {ParamColor, "Mortar", Mortar},
                                     {ParamInt, "B. Width", BWidth},
                                     {ParamInt, "B. Height", BHeight},
                                     {ParamInt, "B. Depth", BDepth},
                                     {ParamInt, "M. Width", MWidth},
                                     {ParamInt, "M. Height", MHeight},
                                     {ParamInt, "Noise", Noise}});
    }
}

TEST(Blocks, ValidateRaisesBlockSizesOnly) {
    for (QvEntryPoint entry : {QVTile, QVBrick}) {
        qvtest::expectCorrections<std::int16_t>(entry, {{BWidth, 0, 1},
                                                        {BHeight, -5, 1},
                                                        {BDepth, 0, 1},
                                                        {BDepth, -32768, 1},
                                                        {BWidth, 1, 1},
                                                        {MWidth, 5000, 5000},
                                                        {MHeight, -7, -7},
                                                        {Noise, -300, -300}});
    }
}

// A block never validated may hold sizes below 1: the variants read them as
// the 1 that validation makes of them, instead of dividing by zero.
TEST(Blocks, UnvalidatedBlockSizesActAsOne) {
    for (QvEntryPoint entry : {QVTile, QVBrick}) {
        for (int size : {0, -5, -32768}) {
            Instance raw(entry), validated(entry);
            for (Instance *t : {&raw, &validated}) {
                t->set<std::int16_t>(BWidth, static_cast<std::int16_t>(size));
                t->set<std::int16_t>(BHeight, static_cast<std::int16_t>(size));
                t->set<std::int16_t>(BDepth, static_cast<std::int16_t>(size));
                t->set<std::int16_t>(MWidth, -1);
                t->set<std::int16_t>(MHeight, 0);
            }
            ASSERT_EQ(validated.validate(), 0);
            EXPECT_EQ(qvtest::variantHash(raw, 0), qvtest::variantHash(validated, 0)) << "size " << size;
        }
    }
}

TEST(Tile, GridOfBlocksAndJoints) {
    Instance t(QVTile);
    qvtest::expectSamples(t, {
        {0, 0, 0, 0, kTileBlock},
        {0, 1791, 0, 0, kTileBlock},
        {0, 1792, 0, 0, kMortar},
        {0, 0, 1792, 0, kMortar},
        {0, 0, 0, 1792, kMortar}, // the depth joint is M. Width thick
        {0, 2047, 0, 0, kMortar},
        {0, 2048, 0, 0, kTileBlock},
        {0, 3900, 2048, 0, kMortar}, // no running bond
        // The negative side has no joints across an axis.
        {0, -1, 0, 0, kTileBlock},
        {0, -300, 0, 0, kTileBlock},
        {0, -1792, -1792, -1792, kTileBlock},
    });
}

TEST(Tile, DepthJointFollowsMortarWidth) {
    Instance t(QVTile);
    t.set<std::int16_t>(MWidth, 100);
    t.set<std::int16_t>(MHeight, 500);
    qvtest::expectSamples(t, {
        {0, 0, 0, 1947, kTileBlock},
        {0, 0, 0, 1948, kMortar},
        {0, 1947, 0, 0, kTileBlock},
        {0, 1948, 0, 0, kMortar},
        {0, 0, 1547, 0, kTileBlock},
        {0, 0, 1548, 0, kMortar},
    });
}

TEST(Tile, JointAsThickAsTheBlockIsAllJoint) {
    Instance t(QVTile);
    t.set<std::int16_t>(MHeight, 2048);
    qvtest::expectSamples(t, {{0, 0, 0, 0, kMortar}, {0, 100, 3000, 5, kMortar}, {0, 0, -5, 0, kTileBlock}});
}

TEST(Brick, RunningBond) {
    Instance t(QVBrick);
    qvtest::expectSamples(t, {
        {0, 3895, 0, 0, kBrickBlock},
        {0, 3896, 0, 0, kMortar}, // 4196 - 300
        {0, 3900, 2048, 0, kBrickBlock},    // odd course: X = 3900 + 2098
        {0, 3900, 0, 2048, kBrickBlock},    // odd layer
        {0, 3900, 2048, 2048, kBrickBlock}, // shifted once, not twice
        {0, 3900, -1, 0, kMortar},          // course 0 spans -2047 .. 2047
        {0, 3900, -2048, 0, kBrickBlock},   // course -1 is odd
        {0, 3900, 0, -2048, kBrickBlock},   // layer -1 is odd
        {0, 1797, 2048, 0, kBrickBlock},
        {0, 1798, 2048, 0, kMortar},
        {0, 0, 1747, 0, kBrickBlock},
        {0, 0, 1748, 0, kMortar}, // 2048 - 300 across y
        {0, 0, 0, 1748, kMortar}, // and across z
    });
}

// The noise displacement moves all three coordinates: with N = 16384 it is
// the noise value itself, 4732 at (100, 100, 100), so the displaced point is
// (4832, 4832, 4832). Blocks of 16384 with joints that leave 4833 or 4832
// units of block put it on either side of an edge on every axis.
TEST(Blocks, NoiseDisplacesEveryAxis) {
    for (QvEntryPoint entry : {QVTile, QVBrick}) {
        for (int edge : {4833, 4832}) {
            Instance t(entry);
            for (int offset : {BWidth, BHeight, BDepth}) t.set<std::int16_t>(offset, 16384);
            t.set<std::int16_t>(MWidth, static_cast<std::int16_t>(16384 - edge));
            t.set<std::int16_t>(MHeight, static_cast<std::int16_t>(16384 - edge));
            t.set<std::int16_t>(Noise, 16384);
            ASSERT_EQ(t.validate(), 0);
            const Rgb block = entry == QVTile ? kTileBlock : kBrickBlock;
            EXPECT_EQ(t.sample(0, 100, 100, 100), edge == 4833 ? block : kMortar) << "edge " << edge;
        }
    }
}

TEST(Blocks, SineBand) {
    for (QvEntryPoint entry : {QVTile, QVBrick}) {
        Instance t(entry);
        const Rgb block = entry == QVTile ? kTileBlock : kBrickBlock;
        qvtest::expectSamples(t, {
            {1, 0, 0, 0, block}, // w = 8192, 8192 away
            {1, 0, 8192, 0, kMortar},
            {1, 0, 6192, 0, kMortar}, // 2000 away is still the band
            {1, 0, 10192, 0, kMortar},
            {1, 0, 6191, 0, block},
            {1, 0, 10193, 0, block},
            {1, 4096, 14383, 0, kMortar}, // w = 16383
            {1, 4096, 14382, 0, block},   // 2001 away
            // sin(3.1416) is just below 0: w = 8191, not 8192.
            {1, 8192, 6191, 0, kMortar},
            {1, 8192, 10192, 0, block},
            // z takes no part; the block sizes neither.
            {1, 0, 8192, -30000, kMortar},
        });
    }
}

// Golden values over a grid of the whole coordinate range: every build must
// produce exactly these.
TEST(Blocks, GoldenGrids) {
    struct Golden {
        QvEntryPoint entry;
        int noise;
        std::uint32_t variant0, variant1;
    };
    const Golden kGolden[] = {
        {QVTile, 0, 2993097789u, 3706443270u},
        {QVTile, 3000, 2085008286u, 2899224270u},
        {QVBrick, 0, 4197582651u, 2143397947u},
        {QVBrick, -5000, 3345054587u, 2456822779u},
    };
    for (const auto &g : kGolden) {
        Instance t(g.entry);
        t.set<std::int16_t>(Noise, static_cast<std::int16_t>(g.noise));
        ASSERT_EQ(t.validate(), 0);
        EXPECT_EQ(qvtest::variantHash(t, 0), g.variant0) << (g.entry == QVTile ? "Tile" : "Brick") << " noise " << g.noise;
        EXPECT_EQ(qvtest::variantHash(t, 1), g.variant1) << (g.entry == QVTile ? "Tile" : "Brick") << " noise " << g.noise;
    }
}

} // namespace
