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
    auto masked = [&](std::uint32_t compression, std::array<std::uint32_t, 4> masks, int bits = 32) {
        return with([&](BmpFields &s) { s.bits = bits, s.compression = compression, s.masks = masks; });
    };
    const Bytes bitFields = masked(3, {0xFF0000, 0xFF00, 0xFF, 0});
    const qvtest::OpenCase cases[] = {
        {"empty file", {}, qv::ImgErrRead, "BMP file cut short in its header"},
        {"13 bytes", Bytes(valid.begin(), valid.begin() + 13), qv::ImgErrRead},
        {"file header only", Bytes(valid.begin(), valid.begin() + 14), qv::ImgErrRead},
        {"information header cut", Bytes(valid.begin(), valid.begin() + 44), qv::ImgErrRead},
        {"signature BA", notBm, qv::ImgErrFormat, "not a BMP file (no BM signature)"},
        {"39-byte header", with([](BmpFields &s) { s.headerBytes = 39; }), qv::ImgErrFormat,
         "BMP information header of 39 bytes"},
        {"3 bits", with([](BmpFields &s) { s.bits = 3; }), qv::ImgErrFormat, "BMP of 3 bits per pixel"},
        {"64 bits", with([](BmpFields &s) { s.bits = 64; }), qv::ImgErrFormat, "BMP of 64 bits per pixel"},
        {"JPEG inside", with([](BmpFields &s) { s.compression = 4; }), qv::ImgErrFormat, "BMP with JPEG compression"},
        {"PNG inside", with([](BmpFields &s) { s.compression = 5; }), qv::ImgErrFormat, "BMP with PNG compression"},
        {"OS/2 Huffman", with([](BmpFields &s) { s.headerBytes = 64, s.bits = 1, s.compression = 3; }),
         qv::ImgErrFormat, "BMP with OS/2 Huffman compression"},
        {"OS/2 24-bit run-length", with([](BmpFields &s) { s.headerBytes = 64, s.compression = 4; }), qv::ImgErrFormat,
         "BMP with OS/2 24-bit run-length compression"},
        {"compression 7", with([](BmpFields &s) { s.compression = 7; }), qv::ImgErrFormat, "BMP compression 7"},
        {"run-length 8 at 4 bits", with([](BmpFields &s) { s.bits = 4, s.compression = 1; }), qv::ImgErrFormat,
         "BMP compression 1 at 4 bits per pixel"},
        {"run-length 4 at 8 bits", with([](BmpFields &s) { s.bits = 8, s.compression = 2; }), qv::ImgErrFormat},
        {"bit fields at 24 bits", masked(3, {0xFF0000, 0xFF00, 0xFF, 0}, 24), qv::ImgErrFormat},
        {"run-length, top row first", with([](BmpFields &s) { s.bits = 8, s.compression = 1, s.height = -2; }),
         qv::ImgErrFormat, "top-down BMP with run-length compression"},
        {"masks that overlap", masked(3, {0xFF0000, 0x1FF00, 0xFF, 0}), qv::ImgErrFormat,
         "BMP bit-field masks that overlap"},
        {"alpha over red", masked(6, {0xFF0000, 0xFF00, 0xFF, 0x800000}), qv::ImgErrFormat,
         "BMP bit-field masks that overlap"},
        {"a mask with a gap", masked(3, {0xF0F000, 0xFF, 0xF00, 0}), qv::ImgErrFormat,
         "BMP bit-field mask 15790080 with a gap"},
        {"masks cut", Bytes(bitFields.begin(), bitFields.begin() + 60), qv::ImgErrRead, "BMP file cut short in its masks"},
        {"width 0", with([](BmpFields &s) { s.width = 0; }), qv::ImgErrFormat, "picture claims 0 columns"},
        {"width -2", with([](BmpFields &s) { s.width = -2; }), qv::ImgErrFormat, "picture claims -2 columns"},
        {"width 32769", with([](BmpFields &s) { s.width = 32769; }), qv::ImgErrFormat,
         "picture claims 32769 columns, the limit is 32768"},
        {"height 0", with([](BmpFields &s) { s.height = 0; }), qv::ImgErrFormat, "picture claims 0 rows"},
        {"height 40000", with([](BmpFields &s) { s.height = 40000; }), qv::ImgErrFormat,
         "picture claims 40000 rows, the limit is 32768"},
        {"height -32769", with([](BmpFields &s) { s.height = -32769; }), qv::ImgErrFormat},
        {"height -2^31", with([](BmpFields &s) { s.height = INT32_MIN; }), qv::ImgErrFormat,
         "picture claims 2147483648 rows, the limit is 32768"},
        {"2^28 + 16384 pixels", with([](BmpFields &s) { s.width = 16385, s.height = 16384; }), qv::ImgErrFormat,
         "picture claims 268451840 pixels, the limit is 268435456"},
        // The largest picture taken, 2^28 pixels, needs its rows' bytes.
        {"2^28 pixels without their rows", with([](BmpFields &s) { s.width = 32768, s.height = -8192; }),
         qv::ImgErrRead, "file holds 70 bytes, the header claims 805306422"},
        {"a row short", with([](BmpFields &s) { s.rows.resize(s.rows.size() - 1); }), qv::ImgErrRead,
         "file holds 69 bytes, the header claims 70"},
        {"palette cut", with([](BmpFields &s) { s.bits = 8, s.colorsUsed = 0, s.rows.resize(100); }), qv::ImgErrRead,
         "file holds 154 bytes, the header claims 1078"},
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
    const long before = qvtest::allocationCount();
    EXPECT_EQ(f->open(), qv::ImgErrRead);
    EXPECT_EQ(qvtest::allocationCount(), before); // refused before the palette is made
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

TEST(Bmpfile, DecodesOneAndTwoBitsMostSignificantFirst) {
    TempFiles tmp;
    // 1 bit, width 10: bits 7 .. 0 of byte 0, then bits 7 and 6 of byte 1.
    BmpFields s1 = picture8(10, 1, 2, Bytes{0xA5, 0x80, 0, 0});
    s1.bits = 1;
    Decoded d = decodeBytes(tmp, qvtest::makeBmp(s1));
    ASSERT_EQ(d.open, 0);
    const int ones[10] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(d.at(x, 0), entryColor(ones[x])) << x;
    // 2 bits, width 5: four pixels a byte, the first in the top two bits.
    BmpFields s2 = picture8(5, 1, 4, Bytes{0x1B, 0x80, 0, 0});
    s2.bits = 2;
    d = decodeBytes(tmp, qvtest::makeBmp(s2));
    ASSERT_EQ(d.open, 0);
    const int twos[5] = {0, 1, 2, 3, 2};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d.at(x, 0), entryColor(twos[x])) << x;
}

// 16 and 32 bits: the default layouts and masks of every width scale each
// channel to v x 255 / (2^n - 1), rounded; an alpha mask fills the fourth
// byte, 0 without one.
TEST(Bmpfile, BitFieldChannelsScaleToBytes) {
    TempFiles tmp;
    auto pixel16 = [](std::uint32_t v) { return Bytes{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), 0, 0}; };
    auto pixel32 = [](std::uint32_t v) {
        return Bytes{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                     static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    };
    const struct {
        const char *what;
        int bits;
        std::uint32_t compression, headerBytes;
        std::optional<std::array<std::uint32_t, 4>> masks;
        Bytes row;
        Rgba expected;
    } cases[] = {
        // 5-5-5, the top bit unused: 31 is 255, 1 is 8 (8.2), 16 is 132 (131.6).
        {"16 bits plain", 16, 0, 40, std::nullopt, pixel16(0x8000 | 31 << 10 | 1 << 5 | 16), {255, 8, 132, 0}},
        // 5-6-5 through masks after the header: green 1 of 63 is 4 (4.05).
        {"16 bits 5-6-5", 16, 3, 40, std::array<std::uint32_t, 4>{0xF800, 0x07E0, 0x001F, 0}, pixel16(3 << 11 | 1 << 5 | 31),
         {25, 4, 255, 0}},
        // 4-4-4-4 with alpha, in a 124-byte header: 15 is 255, 8 is 136.
        {"16 bits 4-4-4-4", 16, 3, 124, std::array<std::uint32_t, 4>{0x0F00, 0x00F0, 0x000F, 0xF000}, pixel16(0x8F07),
         {255, 0, 119, 136}},
        // One bit each and a zero mask.
        {"16 bits 1-bit channels", 16, 3, 40, std::array<std::uint32_t, 4>{0x1, 0x2, 0, 0}, pixel16(0x3), {255, 255, 0, 0}},
        {"32 bits plain", 32, 0, 40, std::nullopt, pixel32(0xAB102030), {0x10, 0x20, 0x30, 0}},
        {"32 bits plain, 124-byte header", 32, 0, 124, std::array<std::uint32_t, 4>{0xFF, 0xFF00, 0xFF0000, 0xFF000000},
         pixel32(0xAB102030), {0x10, 0x20, 0x30, 0}},
        // The layout of the 32-bit BMP that ImageMagick writes with alpha: a
        // 124-byte header, compression 3, alpha in the top byte.
        {"32 bits with alpha", 32, 3, 124, std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0xFF000000},
         pixel32(0x80102030), {0x10, 0x20, 0x30, 0x80}},
        {"32 bits, compression 6", 32, 6, 40, std::array<std::uint32_t, 4>{0xFF, 0xFF00, 0xFF0000, 0xFF000000},
         pixel32(0x01102030), {0x30, 0x20, 0x10, 1}},
        // 10 bits: 1023 is 255, 512 is 128 (127.6), 3 is 1 (0.75); 2-bit alpha 2 is 170.
        {"10-10-10-2", 32, 3, 124, std::array<std::uint32_t, 4>{0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
         pixel32(2u << 30 | 1023u << 20 | 512u << 10 | 3u), {255, 128, 1, 170}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BmpFields s;
        s.bits = c.bits;
        s.compression = c.compression;
        s.headerBytes = c.headerBytes;
        s.masks = c.masks;
        s.rows = c.row;
        const Decoded d = decodeBytes(tmp, qvtest::makeBmp(s));
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.at(0, 0), c.expected);
    }
}

TEST(Bmpfile, ReadsTheOs2HeaderWithThreeBytePaletteEntries) {
    TempFiles tmp;
    // 12-byte header: 16-bit width and height, then planes and bits; the
    // palette entries are blue, green, red. Two entries fit before the rows.
    Bytes b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 12, 0, 0, 0, 3, 0, 1, 0, 1, 0, 8, 0};
    b.insert(b.end(), {10, 20, 30, 40, 50, 60});
    b.insert(b.end(), {1, 0, 9, 0}); // index 9 is past the two entries
    const Decoded d = decodeBytes(tmp, b);
    ASSERT_EQ(d.open, 0);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 1);
    EXPECT_EQ(d.at(0, 0), (Rgba{60, 50, 40, 0}));
    EXPECT_EQ(d.at(1, 0), (Rgba{30, 20, 10, 0}));
    EXPECT_EQ(d.at(2, 0), kBlack);
}

// Run-length pictures: 8 and 4 bits, every command, and streams that go
// wrong end where they go wrong without writing or reading past anything.
TEST(Bmpfile, RunLengthStreamsDecode) {
    TempFiles tmp;
    auto rle = [&](int bits, int width, int height, const Bytes &stream) {
        BmpFields s = picture8(width, height, bits == 8 ? 16 : 16, stream);
        s.bits = bits;
        s.compression = bits == 8 ? 1 : 2;
        return decodeBytes(tmp, qvtest::makeBmp(s), 1);
    };
    const Rgba e1 = entryColor(1), e2 = entryColor(2), e3 = entryColor(3), e5 = entryColor(5);
    {
        // Row 0: a run of 2, an absolute run of 3 (padded), end of line; row
        // 1: a delta of 1 right and 1 up; row 2: a run from column 1, then
        // the end of the picture; row 3 is never set.
        const Decoded d = rle(8, 5, 4, {2, 1, 0, 3, 2, 3, 5, 0, 0, 0, 0, 2, 1, 1, 4, 3, 0, 1});
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.rows[0], (std::vector<Rgba>{e1, e1, e2, e3, e5}));
        EXPECT_EQ(d.rows[1], std::vector<Rgba>(5, kBlack));
        EXPECT_EQ(d.rows[2], (std::vector<Rgba>{kBlack, e3, e3, e3, e3}));
        EXPECT_EQ(d.rows[3], std::vector<Rgba>(5, kBlack));
        EXPECT_EQ(d.rowResults, (std::vector<int>{0, 0, 0, 0, qv::ImgErrRead}));
    }
    {
        // 4 bits: a run alternates its two entries; an absolute run of 3
        // takes one and a half bytes, padded to two.
        const Decoded d = rle(4, 6, 1, {3, 0x12, 0, 3, 0x35, 0x20, 0, 1});
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.rows[0], (std::vector<Rgba>{e1, e2, e1, e3, e5, e2}));
    }
    {
        // Runs and deltas past the row end at its last pixel; a delta past
        // the last row ends the picture.
        const Decoded d = rle(8, 3, 3, {9, 1, 0, 4, 2, 2, 2, 2, 0, 0, 0, 2, 200, 0, 1, 5, 0, 2, 0, 9, 7, 7});
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.rows[0], (std::vector<Rgba>{e1, e1, e1}));
        EXPECT_EQ(d.rows[1], std::vector<Rgba>(3, kBlack));
        EXPECT_EQ(d.rows[2], std::vector<Rgba>(3, kBlack));
        EXPECT_EQ(d.rowResults, (std::vector<int>{0, 0, 0, qv::ImgErrRead}));
    }
    {
        // A stream cut inside an absolute run: what came is kept, that row
        // and the rest report it.
        const Decoded d = rle(8, 4, 3, {2, 5, 0, 0, 0, 4, 1, 2});
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.rows[0], (std::vector<Rgba>{e5, e5, kBlack, kBlack}));
        EXPECT_EQ(d.rows[1], (std::vector<Rgba>{e1, e2, kBlack, kBlack}));
        EXPECT_EQ(d.rowResults, (std::vector<int>{0, qv::ImgErrRead, qv::ImgErrRead, qv::ImgErrRead}));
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

// A file cut short after it was opened: the rows no longer there fail and
// are left as they were; the others still come.
TEST(Bmpfile, ARowThatIsNotThereIsAShortRead) {
    TempFiles tmp;
    for (int height : {3, -3}) {
        SCOPED_TRACE(height);
        BmpFields s = picture24(2, 3);
        s.height = height;
        const std::string path = tmp.file("cut.bmp", qvtest::makeBmp(s));
        qv::imgfile *f = qv::openImgfile(path.c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->open(), 0);
        std::filesystem::resize_file(path, qvtest::makeBmp(s).size() - 4); // half of the last stored row
        std::vector<int> results;
        qv::Pixel row[2] = {{1, 2, 3, 4}, {1, 2, 3, 4}};
        qv::Pixel kept[2] = {};
        for (int k = 0; k < 4; ++k) {
            row[0] = qv::Pixel{1, 2, 3, 4};
            results.push_back(f->readRow(row));
            if (k == 1) kept[1] = row[1];
            if (results.back() != 0) EXPECT_EQ(qvtest::rgbaOf(row[0]), kMarker) << k;
        }
        // Stored top row first, the missing row is the first delivered.
        if (height > 0) EXPECT_EQ(results, (std::vector<int>{0, 0, qv::ImgErrRead, qv::ImgErrRead}));
        if (height < 0) EXPECT_EQ(results, (std::vector<int>{qv::ImgErrRead, 0, 0, qv::ImgErrRead}));
        EXPECT_EQ(qvtest::rgbaOf(kept[1]), storedColor(1, 1));
        EXPECT_STREQ(f->refusal(), "the picture has 3 rows");
        EXPECT_EQ(f->close(), 0);
        qv::memDelete(f);
    }
    // Bytes after the last row are no further row.
    BmpFields s = picture24(2, 1);
    s.rows.resize(s.rows.size() * 3, 7);
    const Decoded d = decodeBytes(tmp, qvtest::makeBmp(s), 1);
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
    EXPECT_EQ(f->bottomUp(), 1);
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

// Every uncompressed file cut short is refused at open, before anything is
// made for its rows; a run-length one opens while it holds a byte per 128
// pixels, keeps the rows that came whole and reports the others.
TEST(Bmpfile, EveryTruncationEndsInAResultCode) {
    BmpFields pal4 = picture8(5, 3, 16, Bytes(12, 0x4B));
    pal4.bits = 4;
    pal4.rows[5] = 0x12;
    BmpFields top8 = picture8(4, -3, 6, {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5});
    top8.headerBytes = 124;
    BmpFields gap24 = picture24(3, 3);
    gap24.gap = Bytes(6, 0);
    BmpFields bits16;
    bits16.bits = 16;
    bits16.compression = 3;
    bits16.width = 2;
    bits16.height = 2;
    bits16.masks = std::array<std::uint32_t, 4>{0xF800, 0x07E0, 0x001F, 0};
    bits16.rows = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
    TempFiles tmp;
    const int descriptors = qvtest::openDescriptors();
    for (const BmpFields &fx : {pal4, top8, gap24, bits16}) {
        SCOPED_TRACE(fx.bits);
        const Bytes whole = qvtest::makeBmp(fx);
        ASSERT_EQ(decodeBytes(tmp, whole).open, 0);
        for (std::size_t length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE(length);
            qv::imgfile *f = qv::openImgfile(tmp.file("cut.bmp", Bytes(whole.begin(), whole.begin() + length)).c_str());
            ASSERT_NE(f, nullptr);
            const long before = qvtest::allocationCount();
            EXPECT_EQ(f->open(), qv::ImgErrRead);
            EXPECT_STRNE(f->refusal(), "");
            EXPECT_EQ(qvtest::allocationCount(), before);
            qv::memDelete(f);
            EXPECT_EQ(qvtest::openDescriptors(), descriptors);
        }
    }
    // Three rows of one run and an end of line each, then the end of the
    // picture.
    BmpFields rle = picture8(4, 3, 4, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 0, 1});
    rle.compression = 1;
    const Bytes whole = qvtest::makeBmp(rle);
    const std::size_t rowsAt = 14 + 40 + 16;
    const Decoded full = decodeBytes(tmp, whole, 1);
    ASSERT_EQ(full.open, 0);
    EXPECT_EQ(full.rowResults, (std::vector<int>{0, 0, 0, qv::ImgErrRead}));
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        const Decoded d = decodeBytes(tmp, Bytes(whole.begin(), whole.begin() + length), 1);
        if (length <= rowsAt) {
            EXPECT_EQ(d.open, qv::ImgErrRead);
            continue;
        }
        ASSERT_EQ(d.open, 0);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(d.rowResults[k], rowsAt + 4 * (k + 1) <= length ? 0 : qv::ImgErrRead) << k;
            const bool set = rowsAt + 4 * k + 2 <= length;
            EXPECT_EQ(d.rows[k], set ? full.rows[k] : std::vector<Rgba>(4, kBlack)) << k;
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
