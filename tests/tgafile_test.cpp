#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/memory.h"
#include "imgfile/imgfile.h"
#include "imgfile/tgafile.h"
#include "support/files.h"
#include "support/picture.h"

namespace {

using qvtest::Bytes;
using qvtest::Decoded;
using qvtest::Rgba;
using qvtest::TempFiles;
using qvtest::TgaFields;

const Rgba kMarker{1, 2, 3, 4}; // what decodeFile leaves in an unwritten pixel

Decoded decodeBytes(TempFiles &tmp, const Bytes &file, int extraRows = 0) {
    return qvtest::decodeFile(tmp.file("t.tga", file), extraRows);
}

// Distinct colours, stored at 24 or 32 bits as blue, green, red (, alpha).
Rgba color(int i) { return {(40 + 3 * i) & 255, (90 + 5 * i) & 255, (7 * i) & 255, (250 - i) & 255}; }

void putStored(Bytes &b, Rgba c, int depth) {
    b.push_back(static_cast<unsigned char>(c.b));
    b.push_back(static_cast<unsigned char>(c.g));
    b.push_back(static_cast<unsigned char>(c.r));
    if (depth == 32) b.push_back(static_cast<unsigned char>(c.a));
}

// What a stored colour reads back as: no alpha below 32 bits.
Rgba read(Rgba c, int depth) { return {c.r, c.g, c.b, depth == 32 ? c.a : 0}; }

TEST(Tgafile, OpenRefusesWhatItCannotRead) {
    auto with = [](auto change) {
        TgaFields s;
        s.data = Bytes(3, 0);
        change(s);
        return qvtest::makeTga(s);
    };
    const Bytes valid = with([](TgaFields &) {});
    const qvtest::OpenCase cases[] = {
        {"empty file", {}, qv::ImgErrRead},
        {"17 header bytes", Bytes(valid.begin(), valid.begin() + 17), qv::ImgErrRead},
        {"image type 32", with([](TgaFields &s) { s.imageType = 32; }), qv::ImgErrFormat, "TGA image type 32"},
        {"image type 0", with([](TgaFields &s) { s.imageType = 0; }), qv::ImgErrFormat, "TGA image type 0"},
        {"colour-mapped without a map", with([](TgaFields &s) { s.imageType = 1, s.depth = 8; }), qv::ImgErrFormat,
         "TGA colour-mapped picture without a colour map"},
        {"16-bit indexes", with([](TgaFields &s) { s.imageType = 9, s.colorMapType = 1, s.mapEntryBits = 24; }),
         qv::ImgErrFormat, "TGA colour-mapped picture of 24 bits per index"},
        {"8-bit map entries",
         with([](TgaFields &s) { s.imageType = 1, s.colorMapType = 1, s.depth = 8, s.mapEntryBits = 8; }),
         qv::ImgErrFormat, "TGA colour map of 8 bits per entry"},
        {"16-bit grey", with([](TgaFields &s) { s.imageType = 3, s.depth = 16; }), qv::ImgErrFormat,
         "TGA greyscale picture of 16 bits per pixel"},
        {"true colour with a colour map", with([](TgaFields &s) { s.colorMapType = 1; }), qv::ImgErrFormat,
         "TGA image type 2 with a colour map"},
        {"depth 8", with([](TgaFields &s) { s.depth = 8; }), qv::ImgErrFormat,
         "TGA true-colour picture of 8 bits per pixel"},
        {"depth 15", with([](TgaFields &s) { s.depth = 15; }), qv::ImgErrFormat},
        {"width 0", with([](TgaFields &s) { s.width = 0; }), qv::ImgErrFormat, "picture claims 0 columns"},
        {"height 0", with([](TgaFields &s) { s.height = 0; }), qv::ImgErrFormat},
        {"width 32769", with([](TgaFields &s) { s.width = 32769; }), qv::ImgErrFormat},
        {"height 65535", with([](TgaFields &s) { s.height = 65535; }), qv::ImgErrFormat,
         "picture claims 65535 rows, the limit is 32768"},
        {"2^28 + 16384 pixels", with([](TgaFields &s) { s.width = 16385, s.height = 16384; }), qv::ImgErrFormat},
        // The largest picture, without the data it needs: a packet of
        // four bytes per 128 pixels at the least.
        {"2^28 pixels run-length", with([](TgaFields &s) { s.width = 32768, s.height = 8192, s.imageType = 10; }),
         qv::ImgErrRead, "file holds 21 bytes, the header claims 8388626"},
        {"a pixel short", with([](TgaFields &s) { s.width = 2; }), qv::ImgErrRead,
         "file holds 21 bytes, the header claims 24"},
    };
    TempFiles tmp;
    qvtest::expectOpenResults(tmp, "e.tga", cases);
}

TEST(Tgafile, SkipsTheIdentificationAndColourMapData) {
    TempFiles tmp;
    const struct {
        std::size_t id;
        std::uint32_t mapLength;
        int mapEntryBits;
        std::size_t mapBytes;
    } cases[] = {{200, 0, 0, 0}, {0, 3, 24, 9}, {5, 7, 15, 14}, {255, 65535, 32, 262140}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mapBytes);
        TgaFields s;
        s.id = Bytes(c.id, 0xAA);
        s.mapLength = c.mapLength;
        s.mapEntryBits = c.mapEntryBits;
        s.map = Bytes(c.mapBytes, 0xBB);
        putStored(s.data, color(1), 24);
        const Decoded d = decodeBytes(tmp, qvtest::makeTga(s));
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.at(0, 0), read(color(1), 24));
    }
}

TEST(Tgafile, DecodesEachDepth) {
    TempFiles tmp;
    // 16 bits: 5 bits each of red, green, blue spread over 0..255; bit 15
    // makes no difference.
    const struct {
        std::uint32_t word;
        Rgba expected;
    } words[] = {
        {0x7FFF, {255, 255, 255, 0}}, {0x0421, {8, 8, 8, 0}},   {0x7C00, {255, 0, 0, 0}}, {0x03E0, {0, 255, 0, 0}},
        {0x001F, {0, 0, 255, 0}},     {0xFFFF, {255, 255, 255, 0}}, {0x8000, {0, 0, 0, 0}},   {0x2D6B, {90, 90, 90, 0}},
    };
    for (int type : {2, 10}) {
        SCOPED_TRACE(type);
        TgaFields s;
        s.imageType = type;
        s.depth = 16;
        s.width = static_cast<int>(std::size(words));
        if (type == 10) s.data.push_back(static_cast<unsigned char>(s.width - 1)); // one raw packet
        for (const auto &w : words) qvtest::put16(s.data, w.word);
        const Decoded d = decodeBytes(tmp, qvtest::makeTga(s));
        ASSERT_EQ(d.open, 0);
        for (int x = 0; x < s.width; ++x) EXPECT_EQ(d.at(x, 0), words[x].expected) << std::hex << words[x].word;
    }
    // 24 and 32 bits: blue, green, red (, alpha).
    for (int depth : {24, 32}) {
        TgaFields s;
        s.depth = depth;
        s.width = 2;
        putStored(s.data, color(3), depth);
        putStored(s.data, color(4), depth);
        const Decoded d = decodeBytes(tmp, qvtest::makeTga(s));
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.at(0, 0), read(color(3), depth)) << depth;
        EXPECT_EQ(d.at(1, 0), read(color(4), depth)) << depth;
    }
}

TEST(Tgafile, RunLengthPacketsRepeatOrCarryTheirPixels) {
    TempFiles tmp;
    for (int depth : {24, 32}) {
        SCOPED_TRACE(depth);
        TgaFields s;
        s.imageType = 10;
        s.depth = depth;
        s.width = 12;
        s.data.push_back(0x85); // 6 copies
        putStored(s.data, color(0), depth);
        s.data.push_back(0x05); // 6 pixels of their own
        for (int i = 1; i <= 6; ++i) putStored(s.data, color(i), depth);
        const Decoded d = decodeBytes(tmp, qvtest::makeTga(s));
        ASSERT_EQ(d.open, 0);
        ASSERT_EQ(d.rowResults[0], 0);
        for (int x = 0; x < 6; ++x) EXPECT_EQ(d.at(x, 0), read(color(0), depth)) << x;
        for (int x = 6; x < 12; ++x) EXPECT_EQ(d.at(x, 0), read(color(x - 5), depth)) << x;
    }
}

TEST(Tgafile, APacketPastTheEndOfARowCarriesOnIntoTheNext) {
    TempFiles tmp;
    // Width 4: a repeat packet of 10 fills two rows and half of the third; a
    // raw packet of 6 then ends the third row and starts the fourth, which a
    // last repeat packet completes.
    TgaFields s;
    s.imageType = 10;
    s.width = 4;
    s.height = 4;
    s.data.push_back(0x89);
    putStored(s.data, color(0), 24);
    s.data.push_back(0x05);
    for (int i = 1; i <= 6; ++i) putStored(s.data, color(i), 24);
    s.data.push_back(0x80);
    putStored(s.data, color(9), 24);
    const Decoded d = decodeBytes(tmp, qvtest::makeTga(s));
    ASSERT_EQ(d.open, 0);
    EXPECT_EQ(d.rowResults, (std::vector<int>{0, 0, 0, 0}));
    const Rgba p = read(color(0), 24);
    const std::vector<std::vector<Rgba>> expected = {
        {p, p, p, p},
        {p, p, p, p},
        {p, p, read(color(1), 24), read(color(2), 24)},
        {read(color(3), 24), read(color(4), 24), read(color(5), 24), read(color(6), 24)},
    };
    EXPECT_EQ(std::vector(d.rows.begin(), d.rows.begin() + 4), expected);
    // The fifth packet's pixel has no row: the data ends there.
    const Decoded more = decodeBytes(tmp, qvtest::makeTga(s), 1);
    EXPECT_EQ(more.rowResults.back(), qv::ImgErrEnd);
}

TEST(Tgafile, DataThatEndsInsideARowIsErrEnd) {
    TempFiles tmp;
    TgaFields plain;
    plain.width = 3;
    plain.height = 2;
    for (int i = 0; i < 5; ++i) putStored(plain.data, color(i), 24); // the last row lacks a pixel
    // Uncompressed: refused, as the file cannot hold the rows.
    Decoded d = decodeBytes(tmp, qvtest::makeTga(plain));
    EXPECT_EQ(d.open, qv::ImgErrRead);

    TgaFields rle = plain;
    rle.imageType = 10;
    rle.height = 3;
    rle.data = {0x83}; // a row of 4, and 2 more pixels of the next row
    putStored(rle.data, color(1), 24);
    rle.data.push_back(0x01); // a raw packet of 2 that lacks its second pixel
    putStored(rle.data, color(2), 24);
    d = decodeBytes(tmp, qvtest::makeTga(rle));
    ASSERT_EQ(d.open, 0);
    EXPECT_EQ(d.rowResults, (std::vector<int>{0, qv::ImgErrEnd, qv::ImgErrEnd}));
    // What was decoded of the row stays in it.
    EXPECT_EQ(d.rows[1], (std::vector<Rgba>{read(color(1), 24), kMarker, kMarker}));
    EXPECT_EQ(d.rows[2], (std::vector<Rgba>{kMarker, kMarker, kMarker}));
}

// readRowOrBlack blanks only what a failed row did not set: the decoded
// start of a row cut short stays, the rest and the rows after it are black,
// and rows read whole are the file's.
TEST(Tgafile, ReadRowOrBlackBlanksOnlyWhatTheFileDidNotGive) {
    TempFiles tmp;
    TgaFields rle;
    rle.imageType = 10;
    rle.width = 3;
    rle.height = 3;
    rle.data = {0x82};
    putStored(rle.data, color(1), 24); // the first row
    rle.data.push_back(0x81);
    putStored(rle.data, color(2), 24); // two pixels of the second, then nothing
    const std::string path = tmp.file("b.tga", qvtest::makeTga(rle));
    qv::imgfile *f = qv::openImgfile(path.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->open(), 0);
    const Rgba black{0, 0, 0, 0};
    const std::vector<std::vector<Rgba>> want = {
        {read(color(1), 24), read(color(1), 24), read(color(1), 24)},
        {read(color(2), 24), read(color(2), 24), black},
        {black, black, black},
    };
    const int results[] = {0, qv::ImgErrEnd, qv::ImgErrEnd};
    for (int y = 0; y < 3; ++y) {
        qv::Pixel row[3] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
        EXPECT_EQ(qv::readRowOrBlack(*f, row), results[y]) << y;
        std::vector<Rgba> got;
        for (const qv::Pixel &p : row) got.push_back(qvtest::rgbaOf(p));
        EXPECT_EQ(got, want[static_cast<std::size_t>(y)]) << y;
    }
    EXPECT_EQ(f->close(), 0);
    qv::memDelete(f);
}

TEST(Tgafile, RowsLongerThanTheBufferDecode) {
    TempFiles tmp;
    // 32 bits, 9000 pixels a row: 36000 bytes uncompressed, and 45000 as
    // one-pixel raw packets, both beyond the 32000-byte I/O buffer.
    const int width = 9000;
    for (int type : {2, 10}) {
        SCOPED_TRACE(type);
        TgaFields s;
        s.imageType = type;
        s.depth = 32;
        s.width = width;
        s.height = 2;
        for (int i = 0; i < 2 * width; ++i) {
            if (type == 10) s.data.push_back(0);
            putStored(s.data, color(i % 251), 32);
        }
        const Decoded d = decodeBytes(tmp, qvtest::makeTga(s));
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.rowResults, (std::vector<int>{0, 0}));
        int wrong = 0;
        for (int i = 0; i < 2 * width; ++i) wrong += d.at(i % width, i / width) != read(color(i % 251), 32);
        EXPECT_EQ(wrong, 0);
    }
}

// ---- writing --------------------------------------------------------------

qv::Pixel pixelOf(Rgba c) {
    return {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g), static_cast<std::uint8_t>(c.b),
            static_cast<std::uint8_t>(c.a)};
}

// The bytes that writing one row of `row` gives after the 18-byte header.
Bytes writtenRow(TempFiles &tmp, const std::vector<qv::Pixel> &row) {
    const std::string path = tmp.path("row.tga");
    qv::imgfile *f = qv::openImgfile(path.c_str());
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return {};
    EXPECT_EQ(f->create(static_cast<int>(row.size()), 1, 24, 0), 0);
    EXPECT_EQ(f->writeRow(row.data()), 0);
    EXPECT_EQ(f->close(), 0);
    qv::memDelete(f);
    const Bytes b = qvtest::readFile(path);
    return Bytes(b.begin() + 18, b.end());
}

// Rows come in file order whatever the origin bit says; bottomUp only
// reports the bit.
TEST(Tgafile, RowsComeInFileOrderWhateverTheOrigin) {
    TempFiles tmp;
    for (int descriptor : {0, 32}) {
        SCOPED_TRACE(descriptor);
        qvtest::TgaFields t;
        t.width = 1;
        t.height = 2;
        t.descriptor = descriptor;
        t.data = {1, 2, 3, 4, 5, 6}; // first row, then second
        const std::string path = tmp.file("o.tga", makeTga(t));
        qv::imgfile *f = qv::openImgfile(path.c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->open(), 0);
        EXPECT_EQ(f->bottomUp(), descriptor == 0 ? 1 : 0);
        EXPECT_EQ(f->close(), 0);
        qv::memDelete(f);
        const qvtest::Decoded d = qvtest::decodeFile(path);
        EXPECT_EQ(d.at(0, 0), (qvtest::Rgba{3, 2, 1, 0}));
        EXPECT_EQ(d.at(0, 1), (qvtest::Rgba{6, 5, 4, 0}));
    }
}

TEST(Tgafile, CreateWritesTheHeader) {
    TempFiles tmp;
    const std::string path = tmp.path("h.tga");
    qv::imgfile *f = qv::openImgfile(path.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->create(300, 2, 24, 0), 0);
    EXPECT_EQ(f->width(), 300);
    EXPECT_EQ(f->height(), 2);
    EXPECT_EQ(f->bottomUp(), 1);
    EXPECT_EQ(f->close(), 0);
    qv::memDelete(f);
    EXPECT_EQ(qvtest::readFile(path), (Bytes{0, 0, 10, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0x2C, 1, 2, 0, 24, 0}));
}

TEST(Tgafile, WriterPackets) {
    TempFiles tmp;
    const qv::Pixel w{1, 2, 3, 0}, x{4, 5, 6, 0}, y{7, 8, 9, 0}, z{10, 11, 12, 0};
    // 300 equal pixels: repeat packets of 128, 128 and 44.
    EXPECT_EQ(writtenRow(tmp, std::vector<qv::Pixel>(300, w)), (Bytes{255, 3, 2, 1, 255, 3, 2, 1, 171, 3, 2, 1}));
    // One pixel: a raw packet.
    EXPECT_EQ(writtenRow(tmp, {x}), (Bytes{0, 6, 5, 4}));
    // The fourth byte is not stored and does not tell pixels apart.
    EXPECT_EQ(writtenRow(tmp, {{4, 5, 6, 1}, {4, 5, 6, 2}}), (Bytes{129, 6, 5, 4}));
    // A literal stretch takes the first of a pair; the pair's second starts
    // the next group.
    EXPECT_EQ(writtenRow(tmp, {w, x, y, y, y, z}),
              (Bytes{2, 3, 2, 1, 6, 5, 4, 9, 8, 7, 129, 9, 8, 7, 0, 12, 11, 10}));
    // 130 different pixels: raw packets of 128 and 2.
    std::vector<qv::Pixel> distinct;
    for (int i = 0; i < 130; ++i) distinct.push_back(pixelOf(color(i)));
    const Bytes b = writtenRow(tmp, distinct);
    ASSERT_EQ(b.size(), 1 + 128 * 3 + 1 + 2 * 3u);
    EXPECT_EQ(b[0], 127);
    EXPECT_EQ(b[1 + 128 * 3], 1);
}

// Rows whose packets take the most bytes: every pixel once, then in pairs.
std::vector<qv::Pixel> worstRow(int width, int salt) {
    std::vector<qv::Pixel> row;
    for (int x = 0; x < width; ++x) row.push_back(pixelOf(color((x + 1) / 2 + salt)));
    return row;
}

TEST(Tgafile, EncodedRowsStayWithinTheirBound) {
    // Short rows of few colours, every mix of runs and stretches.
    std::vector<unsigned char> out(qv::maxRleBytes(12));
    for (int n = 0; n <= 12; ++n) {
        for (std::uint32_t seed = 0; seed < 400; ++seed) {
            std::vector<qv::Pixel> row;
            std::uint32_t v = seed * 2654435761u + static_cast<std::uint32_t>(n);
            for (int i = 0; i < n; ++i, v = v * 1103515245u + 12345u) row.push_back(pixelOf(color((v >> 16) % 3)));
            EXPECT_LE(qv::encodeRle(out.data(), row.data(), n), qv::maxRleBytes(n));
        }
    }
    const std::vector<qv::Pixel> worst = worstRow(1001, 0);
    std::vector<unsigned char> big(qv::maxRleBytes(1001));
    EXPECT_EQ(qv::encodeRle(big.data(), worst.data(), 1001), qv::maxRleBytes(1001));
}

TEST(Tgafile, WrittenPicturesReadBackInOrder) {
    TempFiles tmp;
    // Widths of one packet, and rows whose packets exceed the I/O buffer.
    for (int width : {1, 2, 3, 128, 129, 300, 12000}) {
        SCOPED_TRACE(width);
        const int height = 3;
        const std::string path = tmp.path("w.tga");
        qv::imgfile *f = qv::openImgfile(path.c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->create(width, height, 24, 0), 0);
        std::vector<std::vector<qv::Pixel>> rows;
        for (int s = 0; s < height; ++s) {
            rows.push_back(worstRow(width, 40 * s));
            ASSERT_EQ(f->writeRow(rows.back().data()), 0);
        }
        EXPECT_EQ(f->close(), 0);
        qv::memDelete(f);
        qv::imgfile *g = qv::openImgfile(path.c_str());
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->open(), 0);
        EXPECT_EQ(g->bottomUp(), 1);
        const Decoded d = qvtest::decodeFile(path);
        EXPECT_EQ(g->close(), 0);
        qv::memDelete(g);
        ASSERT_EQ(d.open, 0);
        ASSERT_EQ(d.width, width);
        ASSERT_EQ(d.height, height);
        int wrong = 0;
        for (int s = 0; s < height; ++s) {
            for (int x = 0; x < width; ++x) wrong += d.at(x, s) != read(qvtest::rgbaOf(rows[s][x]), 24);
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Tgafile, EveryTruncationEndsInAResultCode) {
    TgaFields plain;
    plain.width = 3;
    plain.height = 3;
    plain.id = Bytes(4, 1);
    for (int i = 0; i < 9; ++i) putStored(plain.data, color(i), 24);
    TgaFields rle32;
    rle32.imageType = 10;
    rle32.depth = 32;
    rle32.width = 3;
    rle32.height = 4;
    rle32.mapLength = 2;
    rle32.mapEntryBits = 16;
    rle32.map = Bytes(4, 2);
    rle32.data = {0x84};
    putStored(rle32.data, color(1), 32);
    rle32.data.push_back(0x03);
    for (int i = 2; i < 6; ++i) putStored(rle32.data, color(i), 32);
    rle32.data.push_back(0x82);
    putStored(rle32.data, color(7), 32);
    TgaFields rle16 = rle32;
    rle16.depth = 16;
    rle16.data = {0x8A, 0x21, 0x04, 0x00, 0x45, 0x03};
    TempFiles tmp;
    for (const TgaFields &s : {plain, rle32, rle16}) {
        SCOPED_TRACE(s.depth);
        const Bytes whole = qvtest::makeTga(s);
        const Decoded full = decodeBytes(tmp, whole);
        ASSERT_EQ(full.open, 0);
        ASSERT_EQ(full.rowResults, std::vector<int>(full.height, 0));
        // Open needs the rows of an uncompressed file, one packet per 128
        // pixels of a run-length one.
        const std::size_t least = s.imageType == 2 ? whole.size() : whole.size() - s.data.size() + 1 + s.depth / 8;
        int rowsBefore = 0;
        for (std::size_t length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE(length);
            const Decoded d = decodeBytes(tmp, Bytes(whole.begin(), whole.begin() + length), 1);
            if (length < least) {
                EXPECT_EQ(d.open, qv::ImgErrRead);
                continue;
            }
            ASSERT_EQ(d.open, 0);
            // The rows that come are those of the whole file; once one fails
            // the rest fail, and a longer cut never gives fewer rows.
            int good = 0;
            while (good < full.height && d.rowResults[good] == 0) ++good;
            for (int k = 0; k < good; ++k) EXPECT_EQ(d.rows[k], full.rows[k]) << k;
            for (int k = good; k <= full.height; ++k) EXPECT_EQ(d.rowResults[k], qv::ImgErrEnd) << k;
            EXPECT_GE(good, rowsBefore);
            EXPECT_LT(good, full.height);
            rowsBefore = good;
        }
    }
}

// Colour-mapped pictures (types 1 and 9): 8-bit indexes into a map of 15-,
// 16-, 24- or 32-bit entries that starts at its first index; an index
// outside the map is black.
TEST(Tgafile, ColourMappedPicturesIndexTheirMap) {
    TempFiles tmp;
    for (int entryBits : {15, 16, 24, 32}) {
        for (int type : {1, 9}) {
            SCOPED_TRACE(std::to_string(type) + ", " + std::to_string(entryBits));
            TgaFields s;
            s.imageType = type;
            s.colorMapType = 1;
            s.depth = 8;
            s.width = 4;
            s.height = 2;
            s.mapEntryBits = entryBits;
            s.mapLength = 3;
            s.id = Bytes(3, 0xCC);
            Rgba entries[3];
            for (int i = 0; i < 3; ++i) {
                if (entryBits <= 16) {
                    // 5 bits a channel: 31, 16 and 1 come out 255, 132 and 8.
                    const int fives[3][3] = {{31, 16, 1}, {1, 31, 16}, {16, 1, 31}};
                    const int *f = fives[i];
                    qvtest::put16(s.map, static_cast<std::uint32_t>(0x8000 | f[0] << 10 | f[1] << 5 | f[2]));
                    const auto widen = [](int v) { return v * 255 / 31; };
                    entries[i] = {widen(f[0]), widen(f[1]), widen(f[2]), 0};
                } else {
                    putStored(s.map, color(10 + i), entryBits);
                    entries[i] = read(color(10 + i), entryBits);
                }
            }
            // The map starts at index 5: 5 .. 7 are its entries.
            s.mapFirst = 5;
            const Bytes indexes = {5, 6, 7, 4, 7, 255, 5, 5};
            if (type == 1) {
                s.data = indexes;
            } else {
                // Run-length: a raw packet of 5 that runs into the second
                // row, then a repeat packet of 3.
                s.data = {0x04, 5, 6, 7, 4, 7, 0x82, 5};
            }
            const Decoded d = decodeBytes(tmp, qvtest::makeTga(s));
            ASSERT_EQ(d.open, 0);
            const Rgba black{0, 0, 0, 0};
            EXPECT_EQ(d.rows[0], (std::vector<Rgba>{entries[0], entries[1], entries[2], black}));
            if (type == 1) {
                EXPECT_EQ(d.rows[1], (std::vector<Rgba>{entries[2], black, entries[0], entries[0]}));
            } else {
                EXPECT_EQ(d.rows[1], (std::vector<Rgba>{entries[2], entries[0], entries[0], entries[0]}));
            }
        }
    }
}

// Greyscale pictures (types 3 and 11): one byte a pixel for all three
// channels.
TEST(Tgafile, GreyPicturesSpreadTheirByte) {
    TempFiles tmp;
    for (int type : {3, 11}) {
        SCOPED_TRACE(type);
        TgaFields s;
        s.imageType = type;
        s.depth = 8;
        s.width = 3;
        s.height = 2;
        s.data = type == 3 ? Bytes{0, 128, 255, 7, 7, 7} : Bytes{0x01, 0, 128, 0x83, 255};
        const Decoded d = decodeBytes(tmp, qvtest::makeTga(s));
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.rows[0], (std::vector<Rgba>{{0, 0, 0, 0}, {128, 128, 128, 0}, {255, 255, 255, 0}}));
        const Rgba second = type == 3 ? Rgba{7, 7, 7, 0} : Rgba{255, 255, 255, 0};
        EXPECT_EQ(d.rows[1], std::vector<Rgba>(3, second));
    }
}

} // namespace
