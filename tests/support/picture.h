// Picture files made in the tests, and reading a whole picture file through
// the image file interface as the loader does.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/memory.h"
#include "image/rgbmap.h"
#include "imgfile/imgfile.h"
#include "support/files.h"

namespace qvtest {

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Rgba &c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

inline Rgba rgbaOf(qv::Pixel p) { return {p.r, p.g, p.b, p.a}; }

// What reading a file gave: the result of open, the size, the result of
// every readRow, and the rows in delivery order.
struct Decoded {
    int open = 1;
    int width = 0, height = 0;
    std::vector<int> rowResults;
    std::vector<std::vector<Rgba>> rows;

    Rgba at(int x, int deliveredRow) const { return rows.at(deliveredRow).at(x); }
};

// openImgfile, open, width, height, readRow height times (plus `extraRows`),
// close. The row buffer starts at a marker so that unwritten pixels show.
inline Decoded decodeFile(const std::string &path, int extraRows = 0) {
    Decoded d;
    qv::imgfile *f = qv::openImgfile(path.c_str());
    if (f == nullptr) {
        ADD_FAILURE() << "no file object for " << path;
        return d;
    }
    d.open = f->open();
    if (d.open == 0) {
        d.width = f->width();
        d.height = f->height();
        std::vector<qv::Pixel> row(static_cast<std::size_t>(d.width));
        for (int y = 0; y < d.height + extraRows; ++y) {
            for (auto &p : row) p = qv::Pixel{1, 2, 3, 4};
            d.rowResults.push_back(f->readRow(row.data()));
            std::vector<Rgba> out;
            for (const auto &p : row) out.push_back(rgbaOf(p));
            d.rows.push_back(out);
        }
        EXPECT_EQ(f->close(), 0);
    }
    qv::memDelete(f);
    return d;
}

// A table of files that open must answer with a code: each is written to
// `name` in turn and opened; a failed open leaves no descriptor open.
struct OpenCase {
    const char *what;
    Bytes file;
    int open;
    const char *reason = nullptr; // the refusal in words, when given
};

template <std::size_t N>
void expectOpenResults(TempFiles &tmp, const char *name, const OpenCase (&cases)[N]) {
    const int descriptors = openDescriptors();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qv::imgfile *f = qv::openImgfile(tmp.file(name, c.file).c_str());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->open(), c.open);
        if (c.reason != nullptr) EXPECT_STREQ(f->refusal(), c.reason);
        if (c.open == 0) EXPECT_EQ(f->close(), 0);
        qv::memDelete(f);
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}

// ---- BMP ------------------------------------------------------------------

struct BmpFields {
    int bits = 24;
    std::int32_t width = 1, height = 1;
    std::uint32_t headerBytes = 40;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    // Entries written, as blue, green, red, reserved.
    std::vector<std::array<unsigned char, 4>> palette;
    // Bytes between the palette and the rows, and the offset the file header
    // gives (by default where the rows start).
    Bytes gap;
    std::optional<std::uint32_t> pixelOffset;
    Bytes rows; // the stored rows, padding included
    // Red, green, blue and alpha bit-field masks: fields of a header of 56
    // bytes or more, else written after the header (three for compression
    // 3, four for 6).
    std::optional<std::array<std::uint32_t, 4>> masks;
};

inline Bytes makeBmp(const BmpFields &s) {
    const bool masksInHeader = s.masks && s.headerBytes >= 56;
    const std::uint32_t maskBytes = s.masks && !masksInHeader ? (s.compression == 6 ? 16 : 12) : 0;
    const std::uint32_t rowsAt =
        14 + s.headerBytes + maskBytes + static_cast<std::uint32_t>(4 * s.palette.size() + s.gap.size());
    Bytes b = {'B', 'M'};
    put32(b, rowsAt + static_cast<std::uint32_t>(s.rows.size()));
    put32(b, 0);
    put32(b, s.pixelOffset.value_or(rowsAt));
    put32(b, s.headerBytes);
    put32(b, static_cast<std::uint32_t>(s.width));
    put32(b, static_cast<std::uint32_t>(s.height));
    put16(b, 1);
    put16(b, static_cast<std::uint32_t>(s.bits));
    put32(b, s.compression);
    put32(b, static_cast<std::uint32_t>(s.rows.size()));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, s.colorsUsed);
    put32(b, 0);
    if (masksInHeader) {
        for (std::uint32_t m : *s.masks) put32(b, m);
    }
    while (b.size() < 14 + s.headerBytes) b.push_back(0);
    if (maskBytes != 0) {
        for (std::uint32_t i = 0; i < maskBytes / 4; ++i) put32(b, (*s.masks)[i]);
    }
    for (const auto &e : s.palette) b.insert(b.end(), e.begin(), e.end());
    b.insert(b.end(), s.gap.begin(), s.gap.end());
    b.insert(b.end(), s.rows.begin(), s.rows.end());
    return b;
}

// ---- TGA ------------------------------------------------------------------

struct TgaFields {
    int imageType = 2;
    int colorMapType = 0;
    int depth = 24;
    int width = 1, height = 1;
    int descriptor = 0;
    Bytes id;
    std::uint32_t mapFirst = 0; // the index of the first map entry
    std::uint32_t mapLength = 0;
    int mapEntryBits = 0;
    Bytes map; // colour map bytes written
    Bytes data;
};

inline Bytes makeTga(const TgaFields &s) {
    Bytes b = {static_cast<unsigned char>(s.id.size()), static_cast<unsigned char>(s.colorMapType),
               static_cast<unsigned char>(s.imageType)};
    put16(b, s.mapFirst);
    put16(b, s.mapLength);
    b.push_back(static_cast<unsigned char>(s.mapEntryBits));
    put16(b, 0);
    put16(b, 0);
    put16(b, static_cast<std::uint32_t>(s.width));
    put16(b, static_cast<std::uint32_t>(s.height));
    b.push_back(static_cast<unsigned char>(s.depth));
    b.push_back(static_cast<unsigned char>(s.descriptor));
    b.insert(b.end(), s.id.begin(), s.id.end());
    b.insert(b.end(), s.map.begin(), s.map.end());
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

} // namespace qvtest
