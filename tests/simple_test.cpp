#include <gtest/gtest.h>

#include "qv001.h"
#include "support/failing_alloc.h"
#include "support/record.h"

namespace {

using qvtest::Rgb;
using qvtest::sampleAt;

struct SimpleCase {
    int variant, x, y, z;
    Rgb expected;
};

const int W = 16383;

const SimpleCase kSimpleCases[] = {
    // Coordinates as colour.
    {0, -5, 20000, 7, {-5, 20000, 7}},
    {0, -32768, 32767, 0, {-32768, 32767, 0}},
    // Squared distance: (s >> 14) / 3, the 32-bit sum wrapping, taken as int16.
    {1, 0, 0, 0, {0, 0, 0}},
    {1, 128, 0, 0, {0, 0, 0}},
    {1, 16384, 0, 0, {5461, 5461, 5461}},
    {1, 16383, 16383, 16383, {16382, 16382, 16382}},
    {1, 20000, 20000, 20000, {24414, 24414, 24414}},
    {1, 25000, 25000, 25000, {-27390, -27390, -27390}},
    {1, 26755, 26755, 26755, {21846, 21846, 21846}},
    {1, -32768, -32768, -32768, {-21845, -21845, -21845}},
    // Sine per axis, one period over the int16 range.
    {2, 0, 1, 4096, {0, 3, 11584}},
    {2, 8192, 16384, -8192, {16382, 0, -16382}},
    {2, 24576, 32767, -32768, {-16382, -2, 0}},
    // Threshold: greater than 8192.
    {3, 8192, 8193, -1, {0, W, 0}},
    {3, 32767, -32768, 8192, {W, 0, 0}},
    // Dot lattice: remainder squares below 500.
    {4, 0, 0, 0, {W, W, W}},
    {4, 1000, -2000, 22, {W, W, W}},
    {4, -999, 0, 0, {0, 0, 0}},
    {4, 22, 0, 0, {W, W, W}},
    {4, -22, 0, 0, {W, W, W}},
    {4, 23, 0, 0, {0, 0, 0}},
    {4, 15, 15, 10, {0, 0, 0}},
    {4, 15, 10, 10, {W, W, W}},
    {4, -1003, -1004, -1010, {W, W, W}},
    {4, -32768, 32767, 0, {0, 0, 0}}, // remainders -768 and 767
    // Grey noise and two-tone noise.
    {5, 0, 0, 0, {346, 346, 346}},
    {5, -1, -1, -1, {403, 403, 403}},
    {6, 0, 0, 1024, {130, 3851, 3851}},
    {6, 1024, 0, 0, {3851, 130, 130}},
};

TEST(Simple, Variants) {
    for (const auto &c : kSimpleCases) {
        EXPECT_EQ(sampleAt(QvSimple, c.variant, c.x, c.y, c.z), c.expected)
            << "variant " << c.variant << " at (" << c.x << ", " << c.y << ", " << c.z << ")";
    }
}

TEST(Simple, OtherCommandsWriteWhite) {
    for (int command : {7, 8, 999, 1004, 1 << 30, -1, -2, -1000, -2147483647 - 1}) {
        EXPECT_EQ(sampleAt(QvSimple, command, 1, 2, 3), (Rgb{W, W, W})) << "command " << command;
    }
}

TEST(Simple, ProtocolWithoutParameters) {
    SampleRecord r = qvtest::recordAt(0, 0, 0);
    EXPECT_EQ(QvSimple(CmdParamCount, &r), 0);
    EXPECT_EQ(QvSimple(CmdValidate, &r), 0);
    EXPECT_EQ(QvSimple(CmdCreate, &r), 0);
    ASSERT_NE(r.params, nullptr);
    void *block = r.params;
    EXPECT_EQ(QvSimple(CmdValidate, &r), 0);
    EXPECT_EQ(r.params, block);
    EXPECT_EQ(QvSimple(5, &r), 0); // variants do not need the block, but work with it
    EXPECT_EQ(qvtest::colorOf(r), (Rgb{346, 346, 346}));
    EXPECT_EQ(QvSimple(CmdDestroy, &r), 0);
    EXPECT_EQ(r.params, nullptr);
}

// Golden values over a grid of the whole coordinate range: every build (the
// 32-bit ones and the Windows DLL included) must produce exactly these.
TEST(Simple, GoldenGrids) {
    const std::uint32_t expected[7] = {961365760u, 3667243800u, 1247598691u, 3881891041u,
                                       820617119u, 2837467768u, 3652895824u};
    for (int v = 0; v < 7; ++v) {
        const auto hash = qvtest::gridHash([v](int x, int y, int z) { return sampleAt(QvSimple, v, x, y, z); }, 97);
        EXPECT_EQ(hash, expected[v]) << "variant " << v;
    }
}

} // namespace
