#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/memory.h"
#include "image/loading.h"
#include "image/rgbmap.h"
#include "imgfile/imgfile.h"
#include "support/failing_alloc.h"
#include "support/files.h"
#include "support/picture.h"

namespace {

using qv::Pixel;
using qv::rgbmap;
using qvtest::Bytes;
using qvtest::Rgba;
using qvtest::rgbaOf;
using qvtest::TempFiles;

struct Colour {
    int r, g, b;
};

// A 24-bit BMP whose delivered row `row`, column `col` has colour at(col, row).
template <class At>
Bytes bmpOf(int width, int height, At at) {
    qvtest::BmpFields f;
    f.width = width;
    f.height = height;
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Colour c = at(x, y);
            f.rows.push_back(static_cast<unsigned char>(c.b));
            f.rows.push_back(static_cast<unsigned char>(c.g));
            f.rows.push_back(static_cast<unsigned char>(c.r));
        }
        for (int pad = width * 3; pad < rowBytes; ++pad) f.rows.push_back(0);
    }
    return makeBmp(f);
}

Rgba rgbAt(const rgbmap &m, int x, int y) {
    Rgba c = rgbaOf(m.getPixel(x, y));
    return c;
}

const Rgba kBlack{0, 0, 0, 0};

// Distinct colours: the source pixel's column and delivered row can be read
// back from them.
Colour marker(int x, int y) { return {10 + 10 * x, 20 + 30 * y, 5 * (x + y) + 1}; }

TEST(LoadRgbmap, OwnSizeStoresTheFirstDeliveredRowLast) {
    TempFiles tmp;
    const std::string path = tmp.file("p.bmp", bmpOf(3, 4, marker));
    for (auto size : {std::pair{-1, -1}, std::pair{3, 4}}) { // asking for its own size is the same
        int status = 77;
        rgbmap *m = qv::loadRgbmap(path.c_str(), &status, size.first, size.second);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(m->width, 3);
        ASSERT_EQ(m->height, 4);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 3; ++x) {
                const Colour c = marker(x, 3 - y);
                EXPECT_EQ(rgbAt(*m, x, y), (Rgba{c.r, c.g, c.b, 0})) << x << ", " << y;
            }
        }
        qv::memDelete(m);
    }
}

TEST(LoadRgbmap, StatusReportsWhatOpeningGave) {
    TempFiles tmp;
    const struct {
        const char *what;
        std::string path;
        int status; // 77: not written
    } cases[] = {
        {"unknown extension", tmp.file("p.gif", bmpOf(1, 1, marker)), 77},
        {"no extension", tmp.file("p", bmpOf(1, 1, marker)), 77},
        {"missing file", tmp.path("missing.bmp"), qv::ImgErrOpen},
        {"not a BMP", tmp.file("text.bmp", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!'}),
         qv::ImgErrFormat},
        {"header cut short", tmp.file("short.bmp", Bytes{'B', 'M', 0, 0}), qv::ImgErrRead},
    };
    for (const auto &c : cases) {
        int status = 77;
        EXPECT_EQ(qv::loadRgbmap(c.path.c_str(), &status, -1, -1), nullptr) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
    }
}

TEST(LoadRgbmap, RowsThatCannotBeReadComeOutBlack) {
    TempFiles tmp;
    // An uncompressed file that cannot hold its rows is refused before the
    // map is made.
    Bytes bmp = bmpOf(2, 5, marker);
    bmp.resize(bmp.size() - 2 * 8);
    int status = 77;
    EXPECT_EQ(qv::loadRgbmap(tmp.file("cut.bmp", bmp).c_str(), &status, -1, -1), nullptr);
    EXPECT_EQ(status, qv::ImgErrRead);
    // A run-length stream cut short after three of five rows: the two
    // missing ones (delivered last, so map rows 1 and 0) are black, not
    // whatever memory held.
    qvtest::BmpFields r;
    r.bits = 8;
    r.compression = 1;
    r.width = 2;
    r.height = 5;
    r.colorsUsed = 2;
    r.palette = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    r.rows = {2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0};
    rgbmap *m = qv::loadRgbmap(tmp.file("cut-rle.bmp", qvtest::makeBmp(r)).c_str(), &status, -1, -1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(status, 0);
    for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(rgbAt(*m, x, 0), kBlack);
        EXPECT_EQ(rgbAt(*m, x, 1), kBlack);
        EXPECT_EQ(rgbAt(*m, x, 2), (Rgba{6, 5, 4, 0}));
        EXPECT_EQ(rgbAt(*m, x, 4), (Rgba{6, 5, 4, 0}));
    }
    qv::memDelete(m);

    // A run-length row that ends early keeps what was decoded.
    qvtest::TgaFields t;
    t.imageType = 10;
    t.width = 4;
    t.height = 1;
    t.data = {0x81, 1, 2, 3}; // a repeat packet of two pixels, then nothing
    m = qv::loadRgbmap(tmp.file("cut.tga", makeTga(t)).c_str(), &status, -1, -1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(rgbAt(*m, 1, 0), (Rgba{3, 2, 1, 0}));
    EXPECT_EQ(rgbAt(*m, 2, 0), kBlack);
    EXPECT_EQ(rgbAt(*m, 3, 0), kBlack);
    qv::memDelete(m);
}

// 3 x 3 to 6 x 3. Vertically the ratio is 1: the step is 2/3 of a row, so
// delivered rows 1 and 2 share a box and the last box stays empty.
// Horizontally the step is 4/3 of a column: destination columns 0, 1 and 3
// get a source pixel, the others stay black.
TEST(LoadRgbmap, ResamplingSpreadsSourcePixelsOverBoxes) {
    TempFiles tmp;
    auto at = [](int x, int y) { return Colour{10 + 41 * y + 10 * x, 200 - 40 * y, 7 * x}; };
    int status = 77;
    rgbmap *m = qv::loadRgbmap(tmp.file("p.bmp", bmpOf(3, 3, at)).c_str(), &status, 6, 3);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->width, 6);
    ASSERT_EQ(m->height, 3);
    const int columnOf[6] = {0, 1, -1, 2, -1, -1};
    for (int x = 0; x < 6; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(rgbAt(*m, x, 0), kBlack); // the empty box of the last rows
        if (columnOf[x] < 0) {
            EXPECT_EQ(rgbAt(*m, x, 1), kBlack);
            EXPECT_EQ(rgbAt(*m, x, 2), kBlack);
            continue;
        }
        const int c = columnOf[x];
        // Delivered row 0 alone, at the top of the map.
        EXPECT_EQ(rgbAt(*m, x, 2), (Rgba{10 + 10 * c, 200, 7 * c, 0}));
        // Rows 1 and 2 averaged: red (51 + 92) / 2 = 71.5 rounds half up to 72.
        EXPECT_EQ(rgbAt(*m, x, 1), (Rgba{72 + 10 * c, 140, 7 * c, 0}));
    }
    qv::memDelete(m);
}

// The mend of the TGA origin bit: a picture stored top row first loads as
// the same picture stored bottom row first, at its own size and resampled.
TEST(LoadRgbmap, PicturesStoredTopRowFirstStandUpright) {
    TempFiles tmp;
    auto tga = [](int descriptor) {
        qvtest::TgaFields t;
        t.width = 3;
        t.height = 5;
        t.descriptor = descriptor;
        for (int k = 0; k < 5; ++k) {
            const int row = descriptor == 0 ? k : 4 - k; // the picture's row from the bottom
            for (int x = 0; x < 3; ++x) {
                const Colour c = marker(x, row);
                t.data.insert(t.data.end(), {static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.g),
                                             static_cast<unsigned char>(c.r)});
            }
        }
        return makeTga(t);
    };
    const std::string bottom = tmp.file("bottom.tga", tga(0)), top = tmp.file("top.tga", tga(32));
    for (auto size : {std::pair{-1, -1}, std::pair{6, 3}, std::pair{2, 2}, std::pair{3, 9}}) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        int status = 77;
        rgbmap *a = qv::loadRgbmap(bottom.c_str(), &status, size.first, size.second);
        rgbmap *b = qv::loadRgbmap(top.c_str(), &status, size.first, size.second);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        for (int y = 0; y < a->height; ++y) {
            for (int x = 0; x < a->width; ++x) EXPECT_EQ(rgbAt(*a, x, y), rgbAt(*b, x, y)) << x << ", " << y;
        }
        if (size.first == -1) {
            // Map row 0 is the top row: the picture's row 4 from the bottom.
            const Colour c = marker(1, 4);
            EXPECT_EQ(rgbAt(*b, 1, 0), (Rgba{c.r, c.g, c.b, 0}));
        }
        qv::memDelete(a);
        qv::memDelete(b);
    }
}

TEST(LoadRgbmap, BoxesOfAnySizeAverage) {
    TempFiles tmp;
    // 300 white pixels in one box: 16-bit sums would wrap and give 37.
    int status = 0;
    rgbmap *m = qv::loadRgbmap(tmp.file("white.bmp", bmpOf(300, 1, [](int, int) { return Colour{255, 255, 255}; })).c_str(),
                               &status, 1, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(rgbAt(*m, 0, 0), (Rgba{255, 255, 255, 0}));
    qv::memDelete(m);
    // 10 and 11 in one box: halves round up.
    m = qv::loadRgbmap(tmp.file("pair.bmp", bmpOf(2, 1, [](int x, int) { return Colour{10 + x, 20 + x, 30}; })).c_str(),
                       &status, 1, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(rgbAt(*m, 0, 0), (Rgba{11, 21, 30, 0}));
    qv::memDelete(m);
}

TEST(LoadRgbmap, RefusesRequestedSizesBelowOne) {
    TempFiles tmp;
    const std::string path = tmp.file("p.bmp", bmpOf(2, 2, marker));
    const long live = qvtest::liveBlocks();
    for (auto size : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-5, 2}}) {
        int status = 77;
        EXPECT_EQ(qv::loadRgbmap(path.c_str(), &status, size.first, size.second), nullptr);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(qvtest::liveBlocks(), live);
}

TEST(LoadRgbmap, EveryAllocationFailureReleasesEverything) {
    TempFiles tmp;
    const std::string bmp = tmp.file("p.bmp", bmpOf(5, 4, marker));
    qvtest::TgaFields t;
    t.width = 2;
    t.height = 2;
    t.data = Bytes(12, 9);
    const std::string tga = tmp.file("p.tga", makeTga(t));
    const struct {
        std::string path;
        int width, height;
    } cases[] = {{bmp, -1, -1}, {bmp, 3, 7}, {tga, -1, -1}, {tga, 5, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + " at " + std::to_string(c.width) + " x " + std::to_string(c.height));
        const int descriptors = qvtest::openDescriptors();
        const long made = qvtest::forEachAllocationFailure([&](long failing) {
            const long live = qvtest::liveBlocks();
            int status = 77;
            rgbmap *m = qv::loadRgbmap(c.path.c_str(), &status, c.width, c.height);
            if (failing == 0) {
                ASSERT_NE(m, nullptr);
                EXPECT_EQ(status, 0);
            } else {
                EXPECT_EQ(m, nullptr) << "allocation " << failing;
                // A failure inside open is its code; later ones leave 0; one
                // before the file object exists leaves status unwritten.
                EXPECT_TRUE(status == 77 || status == 0 || status == qv::ImgErrNoMemory) << status;
            }
            qv::memDelete(m);
            EXPECT_EQ(qvtest::liveBlocks(), live) << "allocation " << failing;
            EXPECT_EQ(qvtest::openDescriptors(), descriptors) << "allocation " << failing;
        });
        EXPECT_GE(made, 5);
    }
}

// ---- reduceRgbmap -----------------------------------------------------------

rgbmap *mapOf(int width, int height, Colour (*at)(int, int)) {
    auto *m = qv::memNew<rgbmap>(width, height);
    EXPECT_EQ(m->status, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Colour c = at(x, y);
            const Pixel p{static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g), static_cast<std::uint8_t>(c.b), 0};
            m->putRow(x, y, 1, &p);
        }
    }
    return m;
}

TEST(ReduceRgbmap, TruncatesTheAverageAndKeepsTheRowOrder) {
    rgbmap *pair = mapOf(2, 1, [](int x, int) { return Colour{10 + x, 20 + x, 30}; });
    rgbmap *r = qv::reduceRgbmap(*pair, 1, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rgbAt(*r, 0, 0), (Rgba{10, 20, 30, 0})); // 10.5 truncates, where the loader rounds up
    qv::memDelete(r);
    qv::memDelete(pair);

    // 2 x 4 to 2 x 2: rows 0 and 1 average into row 0, 2 and 3 into row 1.
    rgbmap *tall = mapOf(2, 4, [](int x, int y) { return Colour{x, 10 * y, 0}; });
    r = qv::reduceRgbmap(*tall, 2, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rgbAt(*r, 1, 0), (Rgba{1, 5, 0, 0}));
    EXPECT_EQ(rgbAt(*r, 1, 1), (Rgba{1, 25, 0, 0}));
    qv::memDelete(r);
    qv::memDelete(tall);
}

TEST(ReduceRgbmap, ShrinkingByThreeOrMoreUsesEverySecondColumnAndRow) {
    // 6 x 6 to 2 x 2: columns and rows 0, 2, 4 are used, the odd ones (white)
    // never; column 4 and row 4 land in the second box.
    rgbmap *src = mapOf(6, 6, [](int x, int y) {
        return (x % 2 != 0 || y % 2 != 0) ? Colour{255, 255, 255} : Colour{10 * x, 10 * y, 0};
    });
    rgbmap *r = qv::reduceRgbmap(*src, 2, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rgbAt(*r, 0, 0), (Rgba{10, 10, 0, 0})); // columns 0, 2 x rows 0, 2
    EXPECT_EQ(rgbAt(*r, 1, 0), (Rgba{40, 10, 0, 0})); // column 4 x rows 0, 2
    EXPECT_EQ(rgbAt(*r, 0, 1), (Rgba{10, 40, 0, 0}));
    EXPECT_EQ(rgbAt(*r, 1, 1), (Rgba{40, 40, 0, 0}));
    qv::memDelete(r);
    qv::memDelete(src);
}

TEST(ReduceRgbmap, EveryAllocationFailureReleasesEverything) {
    rgbmap *src = mapOf(7, 5, marker);
    const long made = qvtest::forEachAllocationFailure([&](long failing) {
        const long live = qvtest::liveBlocks();
        rgbmap *r = qv::reduceRgbmap(*src, 3, 2);
        EXPECT_EQ(r == nullptr, failing != 0) << "allocation " << failing;
        qv::memDelete(r);
        EXPECT_EQ(qvtest::liveBlocks(), live) << "allocation " << failing;
    });
    EXPECT_EQ(made, 1 + 1 + 1 + 1 + 1 + 3); // scratch, map, its table and rows' region, box table and rows
    qv::memDelete(src);
}

} // namespace
