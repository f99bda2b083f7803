#include "imgfile/bmpfile.h"

#include <cstring>

#include "frame/memory.h"
#include "imgfile/fileio.h"

namespace qv {

namespace {

// Stored bytes of a row of `width` pixels at `bits` per pixel, padded to a
// multiple of 4. The width is at most kMaxPictureSide, so this cannot wrap.
std::uint32_t paddedRowBytes(std::int64_t width, int bits) {
    return static_cast<std::uint32_t>((width * bits + 31) / 32 * 4);
}

Pixel black() { return Pixel{0, 0, 0, 0}; }

} // namespace

bmpfile::~bmpfile() { memFree(palette); }

int bmpfile::open() {
    if (!openHandle(false)) return ImgErrOpen;
    unsigned char fileHeader[kFileHeaderBytes];
    if (!readHeader(fileHeader, sizeof fileHeader)) return fail(ImgErrRead);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') return fail(ImgErrFormat);

    unsigned char info[kInfoHeaderBytes];
    if (!readHeader(info, 4)) return fail(ImgErrRead);
    const std::uint32_t headerBytes = le32(info);
    // The 12-byte header of the oldest writers lays its fields out otherwise;
    // 40 and up (108 and 124 from current tools) begin with the same fields.
    if (headerBytes < kInfoHeaderBytes) return fail(ImgErrFormat);
    if (!readHeader(info + 4, kInfoHeaderBytes - 4)) return fail(ImgErrRead);

    const auto fileWidth = static_cast<std::int32_t>(le32(info + 4));
    const auto fileHeight = static_cast<std::int32_t>(le32(info + 8));
    bits = static_cast<int>(le16(info + 14));
    const std::uint32_t compression = le32(info + 16);
    if (bits != 4 && bits != 8 && bits != 24) return fail(ImgErrFormat);
    // Run-length and bit-field data read as plain pixels would give a wrong
    // picture.
    if (compression != 0) return fail(ImgErrFormat);
    // A negative height stores the top row first.
    const std::int64_t rows = fileHeight < 0 ? -std::int64_t{fileHeight} : fileHeight;
    if (!plausiblePictureSize(fileWidth, rows)) return fail(ImgErrFormat);
    width_ = fileWidth;
    height_ = static_cast<int>(rows);
    topDown = fileHeight < 0;
    rowBytes = paddedRowBytes(width_, bits);
    if (!reserveStaging(rowBytes)) return fail(ImgErrNoMemory);

    // The palette follows the header, whatever its size.
    if (!fileio::seekRelative(handle, std::int64_t{headerBytes} - kInfoHeaderBytes)) return fail(ImgErrRead);
    return readPalette(headerBytes, le32(fileHeader + 10), le32(info + 32));
}

int bmpfile::readPalette(std::uint32_t headerBytes, std::uint32_t pixelOffset, std::uint32_t colorsUsed) {
    std::int64_t paletteEnd = kFileHeaderBytes + std::int64_t{headerBytes};
    if (bits <= 8) {
        const std::uint32_t indexable = 1u << bits;
        const std::uint32_t count = colorsUsed == 0 ? indexable : colorsUsed;
        const std::uint32_t kept = count < indexable ? count : indexable;
        palette = static_cast<Pixel *>(memAllocArray(indexable, sizeof(Pixel)));
        if (palette == nullptr) return fail(ImgErrNoMemory);
        // Indexes past the entries that the file gives come out black.
        for (std::uint32_t i = 0; i < indexable; ++i) palette[i] = black();
        unsigned char entries[256 * 4];
        if (!readHeader(entries, kept * 4)) return fail(ImgErrRead);
        for (std::uint32_t i = 0; i < kept; ++i) {
            const unsigned char *e = entries + 4 * i;
            palette[i] = Pixel{e[2], e[1], e[0], 0};
        }
        // Entries no index can reach are read past, not kept; a count that
        // the file cannot hold ends here.
        std::uint64_t extra = std::uint64_t{count - kept} * 4;
        while (extra > 0) {
            const std::size_t piece = extra < kBufferBytes ? static_cast<std::size_t>(extra) : kBufferBytes;
            if (!readHeader(ioBuffer, piece)) return fail(ImgErrRead);
            extra -= piece;
        }
        paletteEnd += std::int64_t{count} * 4;
    }
    // The rows start at the file header's offset when that lies at or past
    // the palette's end; writers that leave it 0 or short get the rows right
    // behind the palette.
    if (pixelOffset > paletteEnd && !fileio::seekRelative(handle, pixelOffset - paletteEnd)) {
        return fail(ImgErrRead);
    }
    position = 0;
    return 0;
}

int bmpfile::stageRow() {
    if (!topDown) return readBytes(staging, rowBytes) == rowBytes ? 0 : ImgErrRead;
    // Top row first in the file: the row delivered k-th is stored (height -
    // 1 - k)-th. Read straight from the handle, with a seek per row.
    if (position < 0) return ImgErrRead;
    const std::int64_t target = std::int64_t{height_ - 1 - rowsRead} * rowBytes;
    if (!fileio::seekRelative(handle, target - position)) {
        position = -1;
        return ImgErrRead;
    }
    const std::int64_t got = fileio::readFully(handle, staging, rowBytes);
    position = got < 0 ? -1 : target + got;
    return got == std::int64_t{rowBytes} ? 0 : ImgErrRead;
}

int bmpfile::readRow(Pixel *row) {
    if (staging == nullptr || writing != 0) return ImgErrRead;
    // A picture has `height` rows; what follows them in the file is not one.
    if (rowsRead >= height_) return ImgErrRead;
    const int code = stageRow();
    ++rowsRead; // a row that failed is passed over, not tried again
    if (code != 0) return code;
    const unsigned char *s = staging;
    switch (bits) {
    case 4:
        for (int x = 0; x < width_; ++x) {
            const unsigned byte = s[x >> 1];
            row[x] = palette[(x & 1) != 0 ? byte & 15 : byte >> 4];
        }
        break;
    case 8:
        for (int x = 0; x < width_; ++x) row[x] = palette[s[x]];
        break;
    default:
        for (int x = 0; x < width_; ++x, s += 3) row[x] = Pixel{s[2], s[1], s[0], 0};
        break;
    }
    return 0;
}

int bmpfile::create(int w, int h, int, int) {
    writing = 1;
    // Only pictures that open reads back.
    if (!plausiblePictureSize(w, h)) return ImgErrFormat;
    bits = 24;
    rowBytes = paddedRowBytes(w, bits);
    if (!reserveStaging(rowBytes)) return ImgErrNoMemory;
    if (!openHandle(true)) return ImgErrOpen;
    width_ = w;
    height_ = h;
    const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(h);
    const std::uint32_t rowsOffset = kFileHeaderBytes + kInfoHeaderBytes;

    unsigned char fileHeader[kFileHeaderBytes] = {'B', 'M'};
    putLe32(fileHeader + 2, rowsOffset + imageBytes);
    putLe32(fileHeader + 10, rowsOffset);
    if (!writeHeader(fileHeader, sizeof fileHeader)) return fail(ImgErrWrite);

    unsigned char info[kInfoHeaderBytes] = {};
    putLe32(info, kInfoHeaderBytes);
    putLe32(info + 4, static_cast<std::uint32_t>(w));
    putLe32(info + 8, static_cast<std::uint32_t>(h));
    putLe16(info + 12, 1);
    putLe16(info + 14, 24);
    putLe32(info + 20, imageBytes);
    putLe32(info + 24, 1000);
    putLe32(info + 28, 1000);
    if (!writeHeader(info, sizeof info)) return fail(ImgErrWrite);
    return 0;
}

int bmpfile::writeRow(const Pixel *row) {
    if (staging == nullptr || writing == 0) return ImgErrWrite;
    unsigned char *s = staging;
    for (int x = 0; x < width_; ++x, s += 3) {
        s[0] = row[x].b;
        s[1] = row[x].g;
        s[2] = row[x].r;
    }
    std::memset(s, 0, rowBytes - static_cast<std::uint32_t>(3 * width_));
    return writeBytes(staging, rowBytes) == std::int64_t{rowBytes} ? 0 : ImgErrWrite;
}

} // namespace qv
