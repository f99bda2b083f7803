// The renderer's averaging of anti-aliasing samples.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/render.h"

namespace {

// Checks rounding to the nearest integer with exact halves going towards positive infinity. So 8 /
// 16 = 0.5 gives 1, but -8 / 16 gives 0 and -24 / 16 = -1.5 gives -1; truncating division would
// spoil -9 / 16, which must give -1.
TEST(AverageChannel, RoundsHalfUpWithFloorDivisionForNegativeSums) {
    struct Case {
        std::int64_t sum;
        int count, mean;
    };
    const Case cases[] = {
        {0, 16, 0},           {7, 16, 0},          {8, 16, 1},        {23, 16, 1},        {24, 16, 2},
        {-8, 16, 0},          {-9, 16, -1},        {-24, 16, -1},     {-25, 16, -2},      {4, 9, 0},
        {5, 9, 1},            {-4, 9, 0},          {-5, 9, -1},       {-13, 9, -1},       {-14, 9, -2},
        {-7, 1, -7},          {32767, 1, 32767},   {16383 * 256LL, 256, 16383},           {-32768 * 256LL, 256, -32768},
        {32767 * 256LL - 129, 256, 32766},         {32767 * 256LL - 128, 256, 32767},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qvhost::averageChannel(c.sum, c.count), c.mean) << c.sum << " / " << c.count;
    }
}

} // namespace
