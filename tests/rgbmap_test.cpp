/*
 * Tests the pixel map that holds a picture in memory: its layout, its allocation and release, and
 * its row, fill and duplicate operations. Most tests paint a map with pixels computed from their
 * position, run one operation, and compare against the same formula, so a misplaced or overwritten
 * pixel shows. Memory is checked by comparing the allocator's count of live blocks before and
 * after, and by refusing allocations in turn. The allocator's failure setting is shared state, so
 * a test that sets it by hand must reset it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "frame/memory.h"
#include "image/rgbmap.h"
#include "support/failing_alloc.h"

namespace {

using qv::Pixel;
using qv::rgbmap;

// Compares the raw four bytes, so a difference in the fourth one counts too.
bool samePixel(Pixel p, Pixel q) { return std::memcmp(&p, &q, sizeof p) == 0; }

// A pixel that tells its position apart, all four bytes used.
Pixel marker(int x, int y) {
    // The casts keep the low eight bits: marker(2, 1) is {2, 1, 3, 202}, but in the large maps the
    // pattern repeats every 256 columns or rows, and column 1023 gives 255 and 199 for its first
    // and last byte.
    return Pixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x + y),
                 static_cast<std::uint8_t>(200 + x)};
}

// Writes through the row table and not putRow, so the checks of the copying methods don't rest on
// one of them.
void paint(rgbmap &m) {
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) m.rows[y][x] = marker(x, y);
    }
}

TEST(Rgbmap, PixelIsFourBytesInMemoryOrder) {
    const Pixel p{0x11, 0x22, 0x33, 0x44};
    std::uint32_t word;
    std::memcpy(&word, &p, 4);
    EXPECT_EQ(word, 0x44332211u); // read little-endian: 0xAABBGGRR
}

TEST(Rgbmap, AllocateMakesTheTableAndOneRegionOfRows) {
    const long live = qvtest::liveBlocks();
    {
        rgbmap m(5, 3);
        EXPECT_EQ(m.status, 0);
        EXPECT_EQ(m.width, 5);
        EXPECT_EQ(m.height, 3);
        // Two blocks: the table of row pointers and one region for the pixels.
        EXPECT_EQ(qvtest::liveBlocks(), live + 2);
        // Rows lie end to end, each starting exactly one width after the one before.
        for (int y = 1; y < 3; ++y) EXPECT_EQ(m.rows[y], m.rows[y - 1] + 5);
        paint(m);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) EXPECT_TRUE(samePixel(m.getPixel(x, y), marker(x, y)));
        }
    }
    EXPECT_EQ(qvtest::liveBlocks(), live);
}

TEST(Rgbmap, AllocateFailureLeavesAnEmptyMapAndNothingAllocated) {
    // The inner scope matters here: the destructor also runs on a map whose allocate failed, and
    // the count after it shows that nothing is released twice or kept.
    const long total = qvtest::forEachAllocationFailure([](long failing) {
        const long live = qvtest::liveBlocks();
        {
            rgbmap m;
            const int result = m.allocate(4, 6);
            if (failing != 0) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(m.status, -1);
                EXPECT_EQ(m.rows, nullptr);
                EXPECT_EQ(m.width, 0);
                EXPECT_EQ(m.height, 0);
                EXPECT_EQ(qvtest::liveBlocks(), live);
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(m.status, 0);
            }
        }
        EXPECT_EQ(qvtest::liveBlocks(), live);
    });
    EXPECT_EQ(total, 2);
}

// A map of 2 MiB and more starts its rows on a 2 MiB boundary (the room for
// that is part of its region), and every row stays within the region: the
// sanitizers see the whole map written and read.
TEST(Rgbmap, LargeMapsStartOnAHugePageAndHoldEveryRow) {
    // With four bytes a pixel, 1024 x 512 is exactly 2 MiB (2097152 bytes), the smallest size the
    // rule covers; 1023 x 513 is 2099196, just above it with an odd width.
    for (auto [w, h] : {std::pair{1024, 512}, std::pair{1023, 513}, std::pair{2048, 257}}) {
        rgbmap m(w, h);
        ASSERT_EQ(m.status, 0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.rows[0]) % (2u << 20), 0u) << w << "x" << h;
        paint(m);
        // Steps from the first row straight to the last, and the inner loop does the same with
        // columns, so the four corners are read. A width of 1 would make the inner step 0 and
        // never end; sizes added here must be wider.
        for (int y = 0; y < h; y += h > 1 ? h - 1 : 1) {
            for (int x = 0; x < w; x += w - 1) EXPECT_TRUE(samePixel(m.getPixel(x, y), marker(x, y)));
        }
    }
}

TEST(Rgbmap, StatusTellsWhetherTheSizedConstructionWorked) {
    rgbmap empty;
    EXPECT_EQ(empty.status, -1); // nothing allocated yet
    // Lets the table through and refuses the pixel region; the call with 0 ends the refusals
    // before the next map is made.
    qvtest::failAllocation(2);
    rgbmap failed(3, 3);
    qvtest::failAllocation(0);
    EXPECT_EQ(failed.status, -1);
    EXPECT_EQ(failed.rows, nullptr);
    // A negative size makes nothing instead of a huge request.
    rgbmap negative(-1, 4);
    EXPECT_EQ(negative.status, -1);
    EXPECT_EQ(negative.rows, nullptr);
}

TEST(Rgbmap, RowCopiesTouchOnlyTheirRun) {
    rgbmap m(6, 2);
    ASSERT_EQ(m.status, 0);
    paint(m);
    const Pixel in[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    // Replaces columns 2, 3 and 4 of row 1; the loop expects the old markers in the other columns
    // and throughout row 0.
    m.putRow(2, 1, 3, in);
    for (int x = 0; x < 6; ++x) {
        const bool inside = x >= 2 && x < 5;
        EXPECT_TRUE(samePixel(m.getPixel(x, 1), inside ? in[x - 2] : marker(x, 1))) << x;
        EXPECT_TRUE(samePixel(m.getPixel(x, 0), marker(x, 0))) << x;
    }
    // The outer two pixels are guards. Reading two pixels from column 3 must fill out[1] and
    // out[2] with in[1] and in[2] and leave the guards alone.
    Pixel out[4] = {marker(9, 9), marker(9, 9), marker(9, 9), marker(9, 9)};
    m.getRow(out + 1, 3, 1, 2);
    EXPECT_TRUE(samePixel(out[0], marker(9, 9)));
    EXPECT_TRUE(samePixel(out[1], in[1]));
    EXPECT_TRUE(samePixel(out[2], in[2]));
    EXPECT_TRUE(samePixel(out[3], marker(9, 9)));
}

TEST(Rgbmap, FillSetsEveryPixelWithItsFourthByte) {
    const Pixel value{10, 20, 30, 40};
    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 5}}) {
        rgbmap m(w, h);
        ASSERT_EQ(m.status, 0);
        m.fill(value);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) EXPECT_TRUE(samePixel(m.getPixel(x, y), value));
        }
    }
}

TEST(Rgbmap, DuplicateCopiesEveryPixelAndLeavesTheSource) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{9, 4}}) {
        rgbmap source(w, h);
        ASSERT_EQ(source.status, 0);
        paint(source);
        rgbmap *copy = qv::duplicateRgbmap(source);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->width, w);
        EXPECT_EQ(copy->height, h);
        for (int y = 0; y < h; ++y) {
            // Separate row addresses show a deep copy. Both maps are then compared with the marker
            // and not with each other, which would miss a change made to both.
            EXPECT_NE(copy->rows[y], source.rows[y]);
            for (int x = 0; x < w; ++x) {
                EXPECT_TRUE(samePixel(copy->getPixel(x, y), marker(x, y)));
                EXPECT_TRUE(samePixel(source.getPixel(x, y), marker(x, y)));
            }
        }
        qv::memDelete(copy);
    }
}

TEST(Rgbmap, DuplicateFailsCleanlyWhenMemoryRunsOut) {
    rgbmap source(3, 2);
    ASSERT_EQ(source.status, 0);
    paint(source);
    const long total = qvtest::forEachAllocationFailure([&](long failing) {
        const long live = qvtest::liveBlocks();
        rgbmap *copy = qv::duplicateRgbmap(source);
        if (failing != 0) {
            EXPECT_EQ(copy, nullptr);
            EXPECT_EQ(qvtest::liveBlocks(), live);
        } else {
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(qvtest::liveBlocks(), live + 3);
        }
        // Runs after a refused copy too, where it is handed null.
        qv::memDelete(copy);
    });
    EXPECT_EQ(total, 3); // the object, the table, the rows' region
}

} // namespace
