#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/memory.h"
#include "imgfile/imgfile.h"
#include "support/failing_alloc.h"
#include "support/files.h"
#include "support/picture.h"
#include "support/png.h"

namespace {

using qvtest::BmpFields;
using qvtest::Bytes;
using qvtest::Decoded;
using qvtest::Rgba;
using qvtest::TempFiles;

const Rgba kMarker{1, 2, 3, 4}; // what decodeFile leaves in an unwritten pixel
const Rgba kBlack{0, 0, 0, 0};

Decoded decodeBytes(TempFiles &tmp, const Bytes &file, int extraRows = 0) {
    return qvtest::decodeFile(tmp.file("t.bmp", file), extraRows);
}

// A 24-bit picture of `width` x `height` whose pixels tell their place:
// stored row s (the file's order), column x.
Rgba storedColor(int x, int s) { return {(10 + x) & 255, (100 + s) & 255, (200 - x - s) & 255, 0}; }

Bytes rows24(int width, int height, bool reversed = false) {
    Bytes b;
    const std::size_t rowBytes = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
    for (int k = 0; k < height; ++k) {
        const int s = reversed ? height - 1 - k : k;
        for (int x = 0; x < width; ++x) {
            const Rgba c = storedColor(x, s);
            b.push_back(static_cast<unsigned char>(c.b));
            b.push_back(static_cast<unsigned char>(c.g));
            b.push_back(static_cast<unsigned char>(c.r));
        }
        while (b.size() % rowBytes != 0) b.push_back(0xEE);
    }
    return b;
}

BmpFields picture24(int width, int height) {
    BmpFields s;
    s.width = width;
    s.height = height;
    s.rows = rows24(width, height);
    return s;
}

// An 8-bit picture with a palette of `entries` colours, entry i being
// (i, 255 - i, i / 2).
BmpFields picture8(int width, int height, int entries, const Bytes &rows) {
    BmpFields s;
    s.bits = 8;
    s.width = width;
    s.height = height;
    s.colorsUsed = static_cast<std::uint32_t>(entries);
    for (int i = 0; i < entries; ++i) {
        s.palette.push_back({static_cast<unsigned char>(i / 2), static_cast<unsigned char>(255 - i),
                             static_cast<unsigned char>(i), 0});
    }
    s.rows = rows;
    return s;
}

Rgba entryColor(int i) { return {i, 255 - i, i / 2, 0}; }

TEST(Bmpfile, OpenRefusesWhatItCannotRead) {
    auto with = [](auto change) {
        BmpFields s = picture24(2, 2);
        change(s);
        return qvtest::makeBmp(s);
    };
    Bytes notBm = with([](BmpFields &) {});
    notBm[1] = 'A';
    const Bytes valid = with([](BmpFields &) {});
    // The 12-byte header of the oldest writers, in a file too short for 40.
    Bytes os2 = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 2, 0, 2, 0, 1, 0, 24, 0};
    os2.resize(os2.size() + 16, 0);
    const qvtest::OpenCase cases[] = {
        {"empty file", {}, qv::ImgErrRead},
        {"13 bytes", Bytes(valid.begin(), valid.begin() + 13), qv::ImgErrRead},
        {"file header only", Bytes(valid.begin(), valid.begin() + 14), qv::ImgErrRead},
        {"information header cut", Bytes(valid.begin(), valid.begin() + 44), qv::ImgErrRead},
        {"signature BA", notBm, qv::ImgErrFormat},
        {"12-byte header", os2, qv::ImgErrFormat},
        {"39-byte header", with([](BmpFields &s) { s.headerBytes = 39; }), qv::ImgErrFormat},
        {"1 bit", with([](BmpFields &s) { s.bits = 1; }), qv::ImgErrFormat},
        {"16 bits", with([](BmpFields &s) { s.bits = 16; }), qv::ImgErrFormat},
        {"32 bits", with([](BmpFields &s) { s.bits = 32; }), qv::ImgErrFormat},
        {"run-length 8 bits", with([](BmpFields &s) { s.bits = 8, s.compression = 1; }), qv::ImgErrFormat},
        {"run-length 4 bits", with([](BmpFields &s) { s.bits = 4, s.compression = 2; }), qv::ImgErrFormat},
        {"bit fields", with([](BmpFields &s) { s.compression = 3; }), qv::ImgErrFormat},
        {"width 0", with([](BmpFields &s) { s.width = 0; }), qv::ImgErrFormat},
        {"width -2", with([](BmpFields &s) { s.width = -2; }), qv::ImgErrFormat},
        {"width 32769", with([](BmpFields &s) { s.width = 32769; }), qv::ImgErrFormat},
        {"height 0", with([](BmpFields &s) { s.height = 0; }), qv::ImgErrFormat},
        {"height 32769", with([](BmpFields &s) { s.height = 32769; }), qv::ImgErrFormat},
        {"height -32769", with([](BmpFields &s) { s.height = -32769; }), qv::ImgErrFormat},
        {"height -2^31", with([](BmpFields &s) { s.height = INT32_MIN; }), qv::ImgErrFormat},
        {"2^28 + 16384 pixels", with([](BmpFields &s) { s.width = 16385, s.height = 16384; }), qv::ImgErrFormat},
        // The largest picture taken: 2^28 pixels (its rows are missing here).
        {"2^28 pixels", with([](BmpFields &s) { s.width = 32768, s.height = -8192; }), 0},
        {"palette cut", with([](BmpFields &s) { s.bits = 8, s.colorsUsed = 0, s.rows.resize(100); }), qv::ImgErrRead},
    };
    TempFiles tmp;
    qvtest::expectOpenResults(tmp, "e.bmp", cases);
}

TEST(Bmpfile, APaletteCountTheFileCannotHoldIsAShortRead) {
    TempFiles tmp;
    BmpFields s = picture8(2, 1, 3, Bytes(4, 1));
    s.colorsUsed = 0x40000000; // 4 GiB of entries claimed
    const long live = qvtest::liveBlocks();
    qv::imgfile *f = qv::openImgfile(tmp.file("p.bmp", qvtest::makeBmp(s)).c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->open(), qv::ImgErrRead);
    EXPECT_LE(qvtest::lastAllocationSize(), 256u * 4); // only what an index can reach
    qv::memDelete(f);
    EXPECT_EQ(qvtest::liveBlocks(), live);
}

TEST(Bmpfile, DecodesEachDepth) {
    TempFiles tmp;
    {
        // 24 bits, width 1: rows of 3 pixel bytes and 1 padding byte.
        const Decoded d = decodeBytes(tmp, qvtest::makeBmp(picture24(1, 2)));
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.width, 1);
        EXPECT_EQ(d.height, 2);
        EXPECT_EQ(d.at(0, 0), storedColor(0, 0));
        EXPECT_EQ(d.at(0, 1), storedColor(0, 1));
    }
    {
        // 8 bits: index 7 through its entry; the same colour at 4 bits.
        BmpFields s8 = picture8(1, 1, 8, Bytes{7, 0, 0, 0});
        s8.palette[7] = {10, 20, 30, 99};
        BmpFields s4 = s8;
        s4.bits = 4;
        s4.rows = {0x70, 0, 0, 0};
        for (const BmpFields &s : {s8, s4}) {
            const Decoded d = decodeBytes(tmp, qvtest::makeBmp(s));
            ASSERT_EQ(d.open, 0);
            EXPECT_EQ(d.at(0, 0), (Rgba{30, 20, 10, 0})) << s.bits;
        }
    }
    {
        // 4 bits, width 3: high and low half of byte 0, high half of byte 1.
        BmpFields s = picture8(3, 1, 16, Bytes{0x12, 0x3F, 0, 0});
        s.bits = 4;
        const Decoded d = decodeBytes(tmp, qvtest::makeBmp(s));
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.at(0, 0), entryColor(1));
        EXPECT_EQ(d.at(1, 0), entryColor(2));
        EXPECT_EQ(d.at(2, 0), entryColor(3));
    }
}

TEST(Bmpfile, PaletteKeepsWhatAnIndexCanReach) {
    TempFiles tmp;
    // The rows right behind the palette (offset 0), so that a palette length
    // read wrong shows in the pixels.
    auto decode = [&](int bits, std::uint32_t colorsUsed, int entries, const Bytes &rows) {
        BmpFields s = picture8(static_cast<int>(rows.size()), 1, entries, rows);
        s.bits = bits;
        s.colorsUsed = colorsUsed;
        s.pixelOffset = 0;
        while (s.rows.size() % 4 != 0) s.rows.push_back(0);
        return decodeBytes(tmp, qvtest::makeBmp(s));
    };
    {
        // A count of 0 stands for 16 entries (64 bytes) at 4 bits, 256
        // (1024 bytes) at 8.
        const Decoded d4 = decode(4, 0, 16, {0xF0});
        ASSERT_EQ(d4.open, 0);
        EXPECT_EQ(d4.at(0, 0), entryColor(15));
        const Decoded d8 = decode(8, 0, 256, {255, 0});
        ASSERT_EQ(d8.open, 0);
        EXPECT_EQ(d8.at(0, 0), entryColor(255));
        EXPECT_EQ(d8.at(1, 0), entryColor(0));
    }
    {
        // Indexes past the entries the file gives are black.
        const Decoded d = decode(8, 2, 2, {0, 1, 2, 255});
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.at(0, 0), entryColor(0));
        EXPECT_EQ(d.at(1, 0), entryColor(1));
        EXPECT_EQ(d.at(2, 0), kBlack);
        EXPECT_EQ(d.at(3, 0), kBlack);
        const Decoded d4 = decode(4, 3, 3, {0x2F});
        ASSERT_EQ(d4.open, 0);
        EXPECT_EQ(d4.at(0, 0), entryColor(2));
    }
    {
        // 300 entries at 8 bits: the 44 that no index reaches are read past.
        const Decoded d = decode(8, 300, 300, {255, 1});
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.at(0, 0), entryColor(255));
        EXPECT_EQ(d.at(1, 0), entryColor(1));
    }
}

TEST(Bmpfile, RowsStartAtTheOffsetWhenItLiesPastThePalette) {
    TempFiles tmp;
    const Bytes indexes = {5, 6, 0, 0};
    const struct {
        const char *what;
        std::uint32_t headerBytes;
        Bytes gap;
        std::optional<std::uint32_t> offset;
    } cases[] = {
        {"108-byte header", 108, {}, std::nullopt},
        {"124-byte header", 124, {}, std::nullopt},
        {"124-byte header, offset 0", 124, {}, 0},
        {"gap before the rows", 40, Bytes(10, 9), std::nullopt},
        {"offset inside the palette", 40, {}, 54},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BmpFields s = picture8(2, 1, 8, indexes);
        s.headerBytes = c.headerBytes;
        s.gap = c.gap;
        s.pixelOffset = c.offset;
        const Decoded d = decodeBytes(tmp, qvtest::makeBmp(s));
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.at(0, 0), entryColor(5));
        EXPECT_EQ(d.at(1, 0), entryColor(6));
    }
    // 24 bits with a palette the rows do not use: the offset leads past it;
    // without an offset the rows are taken right behind the header.
    BmpFields s = picture24(1, 1);
    s.colorsUsed = 1;
    s.palette = {{7, 8, 9, 0}};
    Decoded d = decodeBytes(tmp, qvtest::makeBmp(s));
    ASSERT_EQ(d.open, 0);
    EXPECT_EQ(d.at(0, 0), storedColor(0, 0));
    s.pixelOffset = 0;
    d = decodeBytes(tmp, qvtest::makeBmp(s));
    ASSERT_EQ(d.open, 0);
    EXPECT_EQ(d.at(0, 0), (Rgba{9, 8, 7, 0}));
}

TEST(Bmpfile, TopDownFilesDeliverTheBottomRowFirst) {
    TempFiles tmp;
    const BmpFields bottomUp = picture24(3, 4);
    BmpFields topDown = bottomUp;
    topDown.height = -4;
    topDown.rows = rows24(3, 4, true);
    const Decoded a = decodeBytes(tmp, qvtest::makeBmp(bottomUp), 1);
    const Decoded b = decodeBytes(tmp, qvtest::makeBmp(topDown), 1);
    ASSERT_EQ(a.open, 0);
    ASSERT_EQ(b.open, 0);
    EXPECT_EQ(b.height, 4);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.rowResults, (std::vector<int>{0, 0, 0, 0, qv::ImgErrRead}));
    EXPECT_EQ(b.rowResults, a.rowResults);
    EXPECT_EQ(b.at(2, 0), storedColor(2, 0));
    EXPECT_EQ(b.at(1, 3), storedColor(1, 3));
}

TEST(Bmpfile, ARowThatIsNotThereIsAShortRead) {
    TempFiles tmp;
    // Half of the last row is missing: that row fails and is left as it was.
    BmpFields s = picture24(2, 3);
    s.rows.resize(s.rows.size() - 4);
    Decoded d = decodeBytes(tmp, qvtest::makeBmp(s));
    ASSERT_EQ(d.open, 0);
    EXPECT_EQ(d.rowResults, (std::vector<int>{0, 0, qv::ImgErrRead}));
    EXPECT_EQ(d.at(0, 2), kMarker);
    // Stored top row first, the missing row is the first delivered; the
    // others still come.
    s.height = -3;
    d = decodeBytes(tmp, qvtest::makeBmp(s));
    ASSERT_EQ(d.open, 0);
    EXPECT_EQ(d.rowResults, (std::vector<int>{qv::ImgErrRead, 0, 0}));
    EXPECT_EQ(d.at(1, 1), storedColor(1, 1));
    // Bytes after the last row are no further row.
    s = picture24(2, 1);
    s.rows.resize(s.rows.size() * 3, 7);
    d = decodeBytes(tmp, qvtest::makeBmp(s), 1);
    EXPECT_EQ(d.rowResults, (std::vector<int>{0, qv::ImgErrRead}));
}

TEST(Bmpfile, WritesA2x2PictureAs70Bytes) {
    TempFiles tmp;
    const std::string path = tmp.path("two.bmp");
    qv::imgfile *f = qv::openImgfile(path.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->create(2, 2, 24, 0), 0);
    EXPECT_EQ(f->width(), 2);
    EXPECT_EQ(f->height(), 2);
    EXPECT_EQ(f->bottomUp(), 0);
    const qv::Pixel bottom[2] = {{1, 2, 3, 99}, {4, 5, 6, 99}};
    const qv::Pixel top[2] = {{7, 8, 9, 99}, {10, 11, 12, 99}};
    EXPECT_EQ(f->writeRow(bottom), 0);
    EXPECT_EQ(f->writeRow(top), 0);
    EXPECT_EQ(f->close(), 0);
    qv::memDelete(f);
    const Bytes expected = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,        // file header
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,     // size, width, height, planes, bits
        0, 0, 0, 0, 16, 0, 0, 0, 0xE8, 3, 0, 0, 0xE8, 3, 0, 0, // compression, image bytes, resolution
        0, 0, 0, 0, 0, 0, 0, 0,                                // colours used, important
        3, 2, 1, 6, 5, 4, 0, 0,                                // bottom row, blue green red
        9, 8, 7, 12, 11, 10, 0, 0,                             // top row
    };
    EXPECT_EQ(qvtest::readFile(path), expected);
}

TEST(Bmpfile, WrittenPicturesReadBack) {
    TempFiles tmp;
    // Widths around the padding, and rows longer than the I/O buffer.
    for (int width : {1, 2, 3, 4, 5, 2000, 12000}) {
        SCOPED_TRACE(width);
        const int height = 3;
        const std::string path = tmp.path("w.bmp");
        qv::imgfile *f = qv::openImgfile(path.c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->create(width, height, 24, 0), 0);
        std::vector<qv::Pixel> row(static_cast<std::size_t>(width));
        for (int s = 0; s < height; ++s) {
            for (int x = 0; x < width; ++x) {
                const Rgba c = storedColor(x, s);
                row[x] = qv::Pixel{static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                   static_cast<std::uint8_t>(c.b), 77};
            }
            ASSERT_EQ(f->writeRow(row.data()), 0);
        }
        EXPECT_EQ(f->close(), 0);
        qv::memDelete(f);
        const Decoded d = qvtest::decodeFile(path);
        ASSERT_EQ(d.open, 0);
        ASSERT_EQ(d.width, width);
        ASSERT_EQ(d.height, height);
        for (int s = 0; s < height; ++s) {
            for (int x = 0; x < width; ++x) ASSERT_EQ(d.at(x, s), storedColor(x, s)) << x << ", " << s;
        }
    }
}

// Where the rows of a fixture lie, to tell which rows a cut file still holds.
struct Layout {
    std::size_t headersAndPalette; // open needs these
    std::size_t rowsAt, rowBytes;
    bool topDown;
};

TEST(Bmpfile, EveryTruncationEndsInAResultCode) {
    BmpFields pal4 = picture8(5, 3, 16, Bytes(12, 0x4B));
    pal4.bits = 4;
    pal4.rows[5] = 0x12;
    BmpFields top8 = picture8(4, -3, 6, {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5});
    top8.headerBytes = 124;
    BmpFields gap24 = picture24(3, 3);
    gap24.gap = Bytes(6, 0);
    const struct {
        const char *what;
        BmpFields fields;
        Layout layout;
    } fixtures[] = {
        {"4 bits", pal4, {14 + 40 + 64, 118, 4, false}},
        {"8 bits top-down, 124-byte header", top8, {14 + 124 + 24, 162, 4, true}},
        {"24 bits with a gap", gap24, {54, 60, 12, false}},
    };
    TempFiles tmp;
    for (const auto &fx : fixtures) {
        SCOPED_TRACE(fx.what);
        const Bytes whole = qvtest::makeBmp(fx.fields);
        const Decoded full = decodeBytes(tmp, whole);
        ASSERT_EQ(full.open, 0);
        const Layout &l = fx.layout;
        ASSERT_EQ(whole.size(), l.rowsAt + l.rowBytes * full.height);
        for (std::size_t length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE(length);
            const Decoded d = decodeBytes(tmp, Bytes(whole.begin(), whole.begin() + length), 1);
            if (length < l.headersAndPalette) {
                EXPECT_EQ(d.open, qv::ImgErrRead);
                continue;
            }
            ASSERT_EQ(d.open, 0);
            for (int k = 0; k < full.height; ++k) {
                const std::size_t stored = l.topDown ? full.height - 1 - k : k;
                const bool there = l.rowsAt + (stored + 1) * l.rowBytes <= length;
                EXPECT_EQ(d.rowResults[k], there ? 0 : qv::ImgErrRead) << k;
                if (there) EXPECT_EQ(d.rows[k], full.rows[k]) << k;
                if (!there) EXPECT_EQ(d.at(0, k), kMarker) << k;
            }
            EXPECT_EQ(d.rowResults.back(), qv::ImgErrRead);
        }
    }
}

// ---- BMP Suite ------------------------------------------------------------

std::string suitePath(const std::string &name) { return qvtest::dataPath("bmpsuite/" + name); }

// The rows as delivered (bottom first) against a reference picture (top
// first): red, green and blue wherever the picture shows something (alpha
// above 0), and the fourth byte: the picture's alpha for files with an alpha
// mask, else 0.
void expectPicture(const Decoded &d, const std::string &png, bool alpha = false) {
    qvtest::RgbPicture ref;
    ASSERT_TRUE(qvtest::loadPng(suitePath(png), &ref)) << png;
    ASSERT_EQ(d.width, ref.width);
    ASSERT_EQ(d.height, ref.height);
    int wrong = 0;
    for (int k = 0; k < d.height; ++k) {
        EXPECT_EQ(d.rowResults[k], 0);
        const int y = d.height - 1 - k;
        for (int x = 0; x < d.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * d.width + x;
            const unsigned char *p = &ref.rgb[3 * i];
            const Rgba got = d.at(x, k);
            const int a = alpha ? ref.alpha[i] : 0;
            if (ref.alpha[i] == 0) {
                wrong += got.a != a;
            } else {
                wrong += got != Rgba{p[0], p[1], p[2], a};
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels unlike " << png;
}

struct SuiteCase {
    const char *file;
    int open;
    const char *png; // the picture it shows
    bool alpha = false; // the picture's alpha is the file's
};

void expectSuite(const SuiteCase &c) {
    SCOPED_TRACE(c.file);
    const Decoded d = qvtest::decodeFile(suitePath(c.file));
    EXPECT_EQ(d.open, c.open);
    if (d.open == 0 && c.png != nullptr) expectPicture(d, c.png, c.alpha);
}

TEST(BmpSuite, EveryGoodFileDecodesToItsPicture) {
    const SuiteCase cases[] = {
        {"g/pal1.bmp", 0, "html/pal1.png"},
        {"g/pal1bg.bmp", 0, "html/pal1bg.png"},
        {"g/pal1wb.bmp", 0, "html/pal1.png"},
        {"g/pal4.bmp", 0, "html/pal4.png"},
        {"g/pal4gs.bmp", 0, "html/pal4gs.png"},
        {"g/pal4rle.bmp", 0, "html/pal4.png"},
        {"g/pal8-0.bmp", 0, "html/pal8.png"},
        {"g/pal8.bmp", 0, "html/pal8.png"},
        {"g/pal8gs.bmp", 0, "html/pal8gs.png"},
        {"g/pal8nonsquare.bmp", 0, "html/pal8nonsquare-e.png"},
        {"g/pal8os2.bmp", 0, "html/pal8.png"},
        {"g/pal8rle.bmp", 0, "html/pal8.png"},
        {"g/pal8topdown.bmp", 0, "html/pal8.png"},
        {"g/pal8v4.bmp", 0, "html/pal8.png"},
        {"g/pal8v5.bmp", 0, "html/pal8.png"},
        {"g/pal8w124.bmp", 0, "html/pal8w124.png"},
        {"g/pal8w125.bmp", 0, "html/pal8w125.png"},
        {"g/pal8w126.bmp", 0, "html/pal8w126.png"},
        {"g/rgb16-565.bmp", 0, "html/rgb16-565.png"},
        {"g/rgb16-565pal.bmp", 0, "html/rgb16-565.png"},
        {"g/rgb16.bmp", 0, "html/rgb16.png"},
        {"g/rgb16bfdef.bmp", 0, "html/rgb16.png"},
        {"g/rgb24.bmp", 0, "html/rgb24.png"},
        {"g/rgb24pal.bmp", 0, "html/rgb24.png"},
        {"g/rgb32.bmp", 0, "html/rgb24.png"},
        {"g/rgb32bf.bmp", 0, "html/rgb24.png"},
        {"g/rgb32bfdef.bmp", 0, "html/rgb24.png"},
    };
    std::size_t good = 0;
    for (const auto &entry : std::filesystem::directory_iterator(suitePath("g"))) good += entry.is_regular_file();
    EXPECT_EQ(good, std::size(cases)); // every file of g/ is in the table
    for (const auto &c : cases) expectSuite(c);
}

// The questionable files: those read (the pictures they show where the
// suite has one; unset run-length pixels are black, as in the "-b"
// pictures) and those refused. The README lists the same.
TEST(BmpSuite, QuestionableFilesAreReadOrRefused) {
    const SuiteCase cases[] = {
        {"q/pal1huffmsb.bmp", qv::ImgErrFormat, nullptr}, // OS/2 Huffman compression
        {"q/pal1p1.bmp", 0, "html/pal1p1.png"},
        {"q/pal2.bmp", 0, "html/pal2.png"},
        {"q/pal2color.bmp", 0, "html/pal2color.png"},
        {"q/pal4rlecut.bmp", 0, "html/pal4rlecut-b.png"},
        {"q/pal4rletrns.bmp", 0, "html/pal4rletrns-b.png"},
        {"q/pal8offs.bmp", 0, "html/pal8.png"},
        {"q/pal8os2-hs.bmp", 0, "html/pal8.png"},
        {"q/pal8os2-sz.bmp", 0, "html/pal8.png"},
        {"q/pal8os2sp.bmp", 0, "html/pal8.png"},
        {"q/pal8os2v2-16.bmp", 0, "html/pal8.png"},
        {"q/pal8os2v2-40sz.bmp", 0, "html/pal8.png"},
        {"q/pal8os2v2-sz.bmp", 0, "html/pal8.png"},
        {"q/pal8os2v2.bmp", 0, "html/pal8.png"},
        {"q/pal8oversizepal.bmp", 0, "html/pal8.png"},
        {"q/pal8rlecut.bmp", 0, "html/pal8rlecut-b.png"},
        {"q/pal8rletrns.bmp", 0, "html/pal8rletrns-b.png"},
        {"q/rgb16-231.bmp", 0, "html/rgb16-231.png"},
        {"q/rgb16-3103.bmp", 0, "html/rgb16-3103.png"},
        {"q/rgb16faketrns.bmp", 0, "html/rgb16faketrns.png"},
        {"q/rgb24jpeg.bmp", qv::ImgErrFormat, nullptr},
        {"q/rgb24largepal.bmp", 0, "html/rgb24.png"},
        {"q/rgb24lprof.bmp", 0, "html/rgb24.png"},
        {"q/rgb24png.bmp", qv::ImgErrFormat, nullptr},
        {"q/rgb24prof.bmp", 0, "html/rgb24.png"},
        {"q/rgb24prof2.bmp", 0, nullptr}, // other colours, to be seen through its profile
        {"q/rgb24rle24.bmp", qv::ImgErrFormat, nullptr}, // OS/2 24-bit run-length
        {"q/rgb32-111110.bmp", 0, nullptr},
        // Channels of 17 and 18 bits: the suite's pictures take their top 8 bits,
        // the rule here rounds (as for 10 bits, where the pictures agree).
        {"q/rgb32-7187.bmp", 0, nullptr},
        {"q/rgb32-xbgr.bmp", 0, "html/rgb24.png"},
        {"q/rgb32fakealpha.bmp", 0, "html/rgb24.png"},
        {"q/rgb32h52.bmp", 0, "html/rgb24.png"},
        {"q/rgba16-1924.bmp", 0, "html/rgba16-1924.png", true},
        {"q/rgba16-4444.bmp", 0, "html/rgba16-4444.png", true},
        {"q/rgba16-5551.bmp", 0, "html/rgba16-5551.png", true},
        {"q/rgba32-1.bmp", 0, "html/rgba32.png", true},
        {"q/rgba32-1010102.bmp", 0, "html/rgba32-1010102.png", true},
        {"q/rgba32-2.bmp", 0, "html/rgba32.png", true},
        {"q/rgba32-61754.bmp", 0, nullptr},
        {"q/rgba32-81284.bmp", 0, nullptr},
        {"q/rgba32abf.bmp", 0, "html/rgba32.png", true},
        {"q/rgba32h56.bmp", 0, "html/rgba32.png", true},
        {"q/rgba64.bmp", qv::ImgErrFormat, nullptr},
    };
    std::size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(suitePath("q"))) files += entry.is_regular_file();
    EXPECT_EQ(files, std::size(cases)); // every file of q/ is in the table
    for (const auto &c : cases) expectSuite(c);
}

TEST(BmpSuite, EveryBadFileEndsInAResultCode) {
    for (const auto &entry : std::filesystem::directory_iterator(suitePath("b"))) {
        SCOPED_TRACE(entry.path().string());
        const Decoded d = qvtest::decodeFile(entry.path().string(), 1);
        EXPECT_TRUE(d.open == 0 || d.open == qv::ImgErrFormat || d.open == qv::ImgErrRead) << d.open;
        for (int r : d.rowResults) EXPECT_TRUE(r == 0 || r == qv::ImgErrRead) << r;
    }
    // Bad files whose fault lies in what is read here.
    EXPECT_EQ(qvtest::decodeFile(suitePath("b/badpalettesize.bmp")).open, qv::ImgErrRead);
    EXPECT_EQ(qvtest::decodeFile(suitePath("b/reallybig.bmp")).open, qv::ImgErrFormat);
    EXPECT_EQ(qvtest::decodeFile(suitePath("b/badwidth.bmp")).open, qv::ImgErrFormat);
    EXPECT_EQ(qvtest::decodeFile(suitePath("b/rletopdown.bmp")).open, qv::ImgErrFormat);
    EXPECT_EQ(qvtest::decodeFile(suitePath("b/shortfile.bmp")).open, qv::ImgErrRead);
    expectSuite({"b/rgb16-880.bmp", 0, "html/rgb16-880.png"});
}

TEST(BmpSuite, IndexesPastThePaletteAreBlack) {
    // 101 palette entries; the rows use indexes beyond them.
    const Bytes raw = qvtest::readFile(suitePath("b/pal8badindex.bmp"));
    ASSERT_EQ(raw.size(), 8650u);
    const std::size_t rowsAt = 14 + 40 + 101 * 4, rowBytes = 128;
    const Decoded d = qvtest::decodeFile(suitePath("b/pal8badindex.bmp"));
    ASSERT_EQ(d.open, 0);
    int beyond = 0;
    for (int k = 0; k < d.height; ++k) {
        for (int x = 0; x < d.width; ++x) {
            const int index = raw[rowsAt + k * rowBytes + x];
            const unsigned char *e = &raw[54 + 4 * std::min(index, 100)];
            const Rgba expected = index < 101 ? Rgba{e[2], e[1], e[0], 0} : kBlack;
            ASSERT_EQ(d.at(x, k), expected) << x << ", " << k;
            beyond += index >= 101;
        }
    }
    EXPECT_GT(beyond, 0);
}

} // namespace
