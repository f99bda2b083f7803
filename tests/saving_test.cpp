#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "frame/memory.h"
#include "image/globalmem.h"
#include "image/loading.h"
#include "image/rgbmap.h"
#include "image/saving.h"
#include "imgfile/imgfile.h"
#include "support/failing_alloc.h"
#include "support/files.h"
#include "support/picture.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using qv::Pixel;
using qv::rgbmap;
using qvtest::Bytes;
using qvtest::TempFiles;

Pixel pixelAt(int x, int y) {
    return Pixel{static_cast<std::uint8_t>(3 * x + y), static_cast<std::uint8_t>(7 * y), static_cast<std::uint8_t>(x ^ y),
                 static_cast<std::uint8_t>(200 + x)};
}

rgbmap *distinctMap(int width, int height) {
    auto *m = qv::memNew<rgbmap>(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Pixel p = pixelAt(x, y);
            m->putRow(x, y, 1, &p);
        }
    }
    return m;
}

using qvtest::exists;

TEST(SaveRgbmap, SavedPicturesLoadBackPixelForPixel) {
    TempFiles tmp;
    rgbmap *m = distinctMap(37, 5); // odd width: BMP rows carry padding
    for (const char *name : {"p.bmp", "p.tga", "P.SEL", "p.Tga"}) {
        SCOPED_TRACE(name);
        const std::string path = tmp.path(name);
        ASSERT_EQ(qv::saveRgbmap(*m, path.c_str()), 0);
        int status = 77;
        rgbmap *back = qv::loadRgbmap(path.c_str(), &status, -1, -1);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->width, 37);
        ASSERT_EQ(back->height, 5);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 37; ++x) {
                const Pixel a = m->getPixel(x, y), b = back->getPixel(x, y);
                ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << ", " << y; // the fourth byte is not stored
            }
        }
        qv::memDelete(back);
    }
    qv::memDelete(m);
}

TEST(SaveRgbmap, TheMapsLastRowIsTheFilesFirst) {
    TempFiles tmp;
    rgbmap *m = distinctMap(2, 3);
    const std::string path = tmp.path("order.bmp");
    ASSERT_EQ(qv::saveRgbmap(*m, path.c_str()), 0);
    const qvtest::Decoded d = qvtest::decodeFile(path);
    ASSERT_EQ(d.open, 0);
    for (int row = 0; row < 3; ++row) {
        const Pixel p = m->getPixel(1, 2 - row);
        EXPECT_EQ(d.at(1, row), (qvtest::Rgba{p.r, p.g, p.b, 0})) << "delivered row " << row;
    }
    qv::memDelete(m);
}

TEST(SaveRgbmap, AnUnknownExtensionCreatesNothing) {
    TempFiles tmp;
    rgbmap *m = distinctMap(2, 2);
    for (const char *name : {"p.gif", "p", "p."}) {
        const std::string path = tmp.path(name);
        EXPECT_EQ(qv::saveRgbmap(*m, path.c_str()), qv::ImgErrOpen) << name;
        EXPECT_FALSE(exists(path)) << name;
    }
    // Formats that are only read create nothing either.
    for (const char *name : {"p.png", "p.jpg", "p.JPEG"}) {
        const std::string path = tmp.path(name);
        EXPECT_EQ(qv::saveRgbmap(*m, path.c_str()), qv::ImgErrFormat) << name;
        EXPECT_FALSE(exists(path)) << name;
    }
    // A path of any length: no fixed buffer cuts it.
    const std::string longPath = tmp.path(std::string(150, 'l') + ".tga");
    EXPECT_EQ(qv::saveRgbmap(*m, longPath.c_str()), 0);
    EXPECT_TRUE(exists(longPath));
    // A folder that does not exist cannot be created into.
    EXPECT_EQ(qv::saveRgbmap(*m, (tmp.path("no-such-dir") + "/p.bmp").c_str()), qv::ImgErrOpen);
    qv::memDelete(m);
}

TEST(SaveRgbmap, AFailedWriteIsReportedAndLeavesNoFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "no full device or file size limit under wine";
#else
    TempFiles tmp;
    rgbmap *m = distinctMap(100, 40);
    // A full device: the header cannot be written.
    const std::string full = tmp.path("full.bmp");
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    EXPECT_EQ(qv::saveRgbmap(*m, full.c_str()), qv::ImgErrWrite);
    // Room for the header and a few rows only: the failure comes at a flush
    // of rows or at close, and what was written goes.
    for (const char *name : {"cut.bmp", "cut.tga"}) {
        const std::string path = tmp.path(name);
        {
            qvtest::FileSizeLimit limit(2000);
            EXPECT_EQ(qv::saveRgbmap(*m, path.c_str()), qv::ImgErrWrite) << name;
        }
        EXPECT_FALSE(exists(path)) << name;
    }
    qv::memDelete(m);
#endif
}

// Sizes that the writers refuse are refused before the file is touched.
TEST(SaveRgbmap, ARefusedSizeLeavesAnExistingFileAlone) {
    TempFiles tmp;
    rgbmap empty;
    rgbmap *wide = qv::memNew<rgbmap>(32769, 1);
    ASSERT_EQ(wide->status, 0);
    const Bytes before = {'o', 'l', 'd'};
    for (const char *name : {"keep.bmp", "keep.tga"}) {
        for (const rgbmap *m : {static_cast<const rgbmap *>(&empty), static_cast<const rgbmap *>(wide)}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(m->width));
            const std::string path = tmp.file(name, before);
            EXPECT_EQ(qv::saveRgbmap(*m, path.c_str()), qv::ImgErrFormat);
            EXPECT_EQ(qvtest::readFile(path), before);
        }
    }
    qv::memDelete(wide);
}

TEST(SaveRgbmap, EveryAllocationFailureIsReported) {
    TempFiles tmp;
    rgbmap *m = distinctMap(5, 3);
    for (const char *name : {"a.bmp", "a.tga"}) {
        SCOPED_TRACE(name);
        const std::string path = tmp.path(name);
        const Bytes before = {'k', 'e', 'e', 'p'};
        const long made = qvtest::forEachAllocationFailure([&](long failing) {
            qvtest::writeFile(path, before);
            const long live = qvtest::liveBlocks();
            const int result = qv::saveRgbmap(*m, path.c_str());
            if (failing == 0) {
                EXPECT_EQ(result, 0);
            } else {
                // No file object is ImgErrOpen; memory for its rows is
                // ImgErrNoMemory. Both come before the file is touched: what
                // was there stays.
                EXPECT_TRUE(result == qv::ImgErrOpen || result == qv::ImgErrNoMemory) << result;
                EXPECT_EQ(qvtest::readFile(path), before) << "allocation " << failing;
            }
            EXPECT_EQ(qvtest::liveBlocks(), live) << "allocation " << failing;
        });
        EXPECT_GE(made, 4);
    }
    qv::memDelete(m);
}

// ---- loadDib ----------------------------------------------------------------

std::uint32_t le(const unsigned char *p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

struct Dib {
    std::vector<unsigned char> bytes;
    bool present = false;
};

Dib dibOf(const std::string &path) {
    Dib d;
    qv::GlobalHandle h = qv::loadDib(path.c_str());
    if (h == nullptr) return d;
    d.present = true;
    const auto *p = static_cast<const unsigned char *>(qv::globalLock(h));
    d.bytes.assign(p, p + qv::globalSize(h));
    EXPECT_FALSE(qv::globalUnlock(h)); // handed over unlocked
    EXPECT_EQ(qv::globalFree(h), nullptr);
    return d;
}

TEST(LoadDib, SizesAreRoundedDownToEven) {
    TempFiles tmp;
    const struct {
        int width, height;
        std::uint32_t w, h, stride, total;
    } cases[] = {
        {5, 3, 4, 2, 12, 64},
        {6, 2, 6, 2, 20, 80},
        {1, 1, 0, 0, 0, 40},
        {2000, 2, 2000, 2, 6000, 12040}, // rows far beyond a fixed 1024-pixel buffer
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        rgbmap *m = distinctMap(c.width, c.height);
        const std::string path = tmp.path("d.bmp");
        ASSERT_EQ(qv::saveRgbmap(*m, path.c_str()), 0);
        const Dib d = dibOf(path);
        ASSERT_TRUE(d.present);
        ASSERT_EQ(d.bytes.size(), c.total);
        const unsigned char *b = d.bytes.data();
        EXPECT_EQ(le(b, 4), 40u);
        EXPECT_EQ(le(b + 4, 4), c.w);
        EXPECT_EQ(le(b + 8, 4), c.h);
        EXPECT_EQ(le(b + 12, 2), 1u);
        EXPECT_EQ(le(b + 14, 2), 24u);
        EXPECT_EQ(le(b + 16, 4), 0u);
        EXPECT_EQ(le(b + 20, 4), c.stride * c.h);
        EXPECT_EQ(le(b + 24, 4), 1000u);
        EXPECT_EQ(le(b + 28, 4), 1000u);
        EXPECT_EQ(le(b + 32, 4), 0u);
        EXPECT_EQ(le(b + 36, 4), 0u);
        // The file's first row (the map's last) comes first, as blue, green,
        // red; the bytes up to the stride are zero.
        for (std::uint32_t row = 0; row < c.h; ++row) {
            const unsigned char *r = b + 40 + row * c.stride;
            for (std::uint32_t x = 0; x < c.w; ++x) {
                const Pixel p = m->getPixel(static_cast<int>(x), c.height - 1 - static_cast<int>(row));
                ASSERT_EQ(r[3 * x], p.b);
                ASSERT_EQ(r[3 * x + 1], p.g);
                ASSERT_EQ(r[3 * x + 2], p.r);
            }
            for (std::uint32_t i = 3 * c.w; i < c.stride; ++i) EXPECT_EQ(r[i], 0) << "row " << row << " byte " << i;
        }
        qv::memDelete(m);
    }
}

// A TGA stored top row first gives the DIB of the same picture stored
// bottom row first: rows bottom first, the top one of an odd number left out.
TEST(LoadDib, PicturesStoredTopRowFirstComeBottomRowFirst) {
    TempFiles tmp;
    rgbmap *m = distinctMap(4, 3);
    const std::string bottom = tmp.path("bottom.tga");
    ASSERT_EQ(qv::saveRgbmap(*m, bottom.c_str()), 0);
    // The same file with the origin bit set and its rows in the other order.
    qvtest::TgaFields t;
    t.width = 4;
    t.height = 3;
    t.descriptor = 32;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const Pixel p = m->getPixel(x, y);
            t.data.insert(t.data.end(), {p.b, p.g, p.r});
        }
    }
    const Dib a = dibOf(bottom);
    const Dib b = dibOf(tmp.file("top.tga", qvtest::makeTga(t)));
    ASSERT_TRUE(a.present);
    ASSERT_TRUE(b.present);
    EXPECT_EQ(a.bytes, b.bytes);
    ASSERT_EQ(b.bytes.size(), 40u + 2 * 12);
    // DIB row 0 is the map's last row.
    const Pixel p = m->getPixel(0, 2);
    EXPECT_EQ(b.bytes[40], p.b);
    EXPECT_EQ(b.bytes[42], p.r);
    qv::memDelete(m);
}

TEST(LoadDib, NothingForWhatCannotBeRead) {
    TempFiles tmp;
    EXPECT_FALSE(dibOf(tmp.file("p.gif", Bytes(60, 1))).present);
    EXPECT_FALSE(dibOf(tmp.path("missing.tga")).present);
    EXPECT_FALSE(dibOf(tmp.file("bad.bmp", Bytes(60, 1))).present);
}

TEST(LoadDib, RowsThatCannotBeReadAreBlack) {
    TempFiles tmp;
    rgbmap *m = distinctMap(4, 4);
    // A run-length file cut short (an uncompressed one that cannot hold its
    // rows is refused).
    const std::string path = tmp.path("cut.tga");
    ASSERT_EQ(qv::saveRgbmap(*m, path.c_str()), 0);
    Bytes file = qvtest::readFile(path);
    file.resize(file.size() - 2 * 13); // the last two rows (a packet of 4 pixels each) are gone
    qvtest::writeFile(path, file);
    const Dib d = dibOf(path);
    ASSERT_TRUE(d.present);
    ASSERT_EQ(d.bytes.size(), 40u + 4 * 12);
    for (std::size_t i = 40 + 2 * 12; i < d.bytes.size(); ++i) EXPECT_EQ(d.bytes[i], 0) << i;
    qv::memDelete(m);
}

TEST(LoadDib, EveryAllocationFailureGivesNothing) {
    TempFiles tmp;
    rgbmap *m = distinctMap(6, 4);
    const std::string path = tmp.path("a.tga");
    ASSERT_EQ(qv::saveRgbmap(*m, path.c_str()), 0);
    const long made = qvtest::forEachAllocationFailure([&](long failing) {
        const long live = qvtest::liveBlocks();
        const Dib d = dibOf(path);
        EXPECT_EQ(d.present, failing == 0) << "allocation " << failing;
        EXPECT_EQ(qvtest::liveBlocks(), live) << "allocation " << failing;
    });
    EXPECT_GE(made, 3);
    qv::memDelete(m);
}

// Each load reads through a row of its own: two at once on two threads give
// what each gives alone.
TEST(LoadDib, TwoLoadsOnTwoThreadsAtOnce) {
    TempFiles tmp;
    rgbmap *a = distinctMap(500, 30);
    rgbmap *b = distinctMap(300, 50);
    const std::string pa = tmp.path("a.bmp"), pb = tmp.path("b.tga");
    ASSERT_EQ(qv::saveRgbmap(*a, pa.c_str()), 0);
    ASSERT_EQ(qv::saveRgbmap(*b, pb.c_str()), 0);
    const Dib aloneA = dibOf(pa), aloneB = dibOf(pb);
    bool sameA = true, sameB = true;
    std::thread ta([&] {
        for (int i = 0; i < 30; ++i) sameA = sameA && dibOf(pa).bytes == aloneA.bytes;
    });
    std::thread tb([&] {
        for (int i = 0; i < 30; ++i) sameB = sameB && dibOf(pb).bytes == aloneB.bytes;
    });
    ta.join();
    tb.join();
    EXPECT_TRUE(sameA);
    EXPECT_TRUE(sameB);
    qv::memDelete(a);
    qv::memDelete(b);
}

} // namespace
