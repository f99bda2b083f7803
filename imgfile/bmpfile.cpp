#include "imgfile/bmpfile.h"

#include <cstring>

#include "frame/memory.h"
#include "imgfile/convert.h"
#include "imgfile/fileio.h"

namespace qv {

namespace {

// Stored bytes of a row of `width` pixels at `bits` per pixel, padded to a
// multiple of 4. The width is at most kMaxPictureSide, so this cannot wrap.
std::uint32_t paddedRowBytes(std::int64_t width, int bits) {
    return static_cast<std::uint32_t>((width * bits + 31) / 32 * 4);
}

Pixel black() { return Pixel{0, 0, 0, 0}; }

// A run-length picture needs at least one byte of stream per this many
// pixels: an encoded run of two bytes gives at most 255. (Deltas and an
// early end of the picture can leave more unset; encoders use them for
// little parts of a picture.)
constexpr std::int64_t kRlePixelsPerByte = 128;

// The channel of a contiguous mask; false for a mask with a gap.
bool channelOf(std::uint32_t mask, bmpfile::Channel *c) {
    *c = bmpfile::Channel{};
    if (mask == 0) return true;
    std::uint32_t shift = 0;
    while ((mask >> shift & 1u) == 0) ++shift;
    const std::uint64_t value = mask >> shift;
    if ((value & (value + 1)) != 0) return false; // not 2^n - 1
    c->shift = shift;
    c->max = value;
    return true;
}

// A channel's value spread over 0 .. 255 as v x 255 / (2^n - 1), rounded,
// whatever its width n.
std::uint8_t scaled(std::uint32_t v, const bmpfile::Channel &c) {
    if (c.max == 0) return 0;
    const std::uint64_t value = (v >> c.shift) & c.max;
    return static_cast<std::uint8_t>((value * 255 + c.max / 2) / c.max);
}

const char *compressionName(std::uint32_t compression, bool os2) {
    switch (compression) {
    case bmp::kRle8: return "8-bit run-length";
    case bmp::kRle4: return "4-bit run-length";
    case bmp::kBitFields: return os2 ? "OS/2 Huffman" : "bit-field";
    case bmp::kJpeg: return os2 ? "OS/2 24-bit run-length" : "JPEG";
    case bmp::kPng: return "PNG";
    default: return nullptr;
    }
}

} // namespace

namespace bmp {
void putInfoHeader(unsigned char *info, std::uint32_t width, std::uint32_t height, std::uint32_t imageBytes) {
    std::memset(info, 0, kInfoHeaderBytes);
    putLe32(info + kHeaderSize, kInfoHeaderBytes);
    putLe32(info + kWidth, width);
    putLe32(info + kHeight, height);
    putLe16(info + kPlanes, 1);
    putLe16(info + kBitCount, 24);
    putLe32(info + kCompression, kRgb);
    putLe32(info + kImageBytes, imageBytes);
    putLe32(info + kXPixelsPerMetre, 1000);
    putLe32(info + kYPixelsPerMetre, 1000);
}
} // namespace bmp

imgfile *makeBmpfile(char *ownedPath) { return memNew<bmpfile>(ownedPath); }

bmpfile::~bmpfile() { memFree(palette); }

int bmpfile::open() {
    if (!openHandle(false)) return ImgErrOpen;
    return readHeaders();
}

int bmpfile::readHeaders() {
    using namespace bmp;
    unsigned char fileHeader[kFileHeaderBytes];
    if (!readHeader(fileHeader, sizeof fileHeader)) return fail(ImgErrRead, {"BMP file cut short in its header"});
    if (fileHeader[kSignature] != 'B' || fileHeader[kSignature + 1] != 'M') {
        return fail(ImgErrFormat, {"not a BMP file (no BM signature)"});
    }
    unsigned char info[kLongestHeader] = {};
    if (!readHeader(info, 4)) return fail(ImgErrRead, {"BMP file cut short in its header"});
    const std::uint32_t headerBytes = le32(info + kHeaderSize);
    // 12: OS/2 1.x; 16 and 64: OS/2 2.x, whose compression codes 3 and 4
    // mean other things; 40 and longer begin with the same fields.
    const bool core = headerBytes == kCoreHeaderBytes;
    const bool os2 = headerBytes == 16 || headerBytes == 64;
    if (!core && headerBytes != 16 && headerBytes < kInfoHeaderBytes) {
        return fail(ImgErrFormat, {"BMP information header of ", headerBytes, " bytes"});
    }
    const std::uint32_t kept = headerBytes < kLongestHeader ? headerBytes : kLongestHeader;
    if (!readHeader(info + 4, kept - 4)) return fail(ImgErrRead, {"BMP file cut short in its header"});

    std::int64_t fileWidth = 0, fileHeight = 0;
    std::uint32_t colorsUsed = 0;
    if (core) {
        fileWidth = le16(info + kCoreWidth);
        fileHeight = le16(info + kCoreHeight);
        bits = static_cast<int>(le16(info + kCoreBitCount));
        compression = kRgb;
    } else {
        fileWidth = static_cast<std::int32_t>(le32(info + kWidth));
        fileHeight = static_cast<std::int32_t>(le32(info + kHeight));
        bits = static_cast<int>(le16(info + kBitCount));
        compression = le32(info + kCompression);
        colorsUsed = le32(info + kColorsUsed);
    }

    // What the depth and compression allow, and which refusals are reasons
    // worth naming.
    if ((os2 && (compression == kBitFields || compression == kJpeg)) || compression == kJpeg ||
        compression == kPng) {
        return fail(ImgErrFormat, {"BMP with ", compressionName(compression, os2), " compression"});
    }
    bool depthFits = false;
    switch (compression) {
    case kRgb:
        depthFits = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        break;
    case kRle8: depthFits = bits == 8; break;
    case kRle4: depthFits = bits == 4; break;
    case kBitFields:
    case kAlphaBitFields: depthFits = bits == 16 || bits == 32; break;
    default: return fail(ImgErrFormat, {"BMP compression ", compression});
    }
    if (!depthFits) {
        if (compression == kRgb) return fail(ImgErrFormat, {"BMP of ", bits, " bits per pixel"});
        return fail(ImgErrFormat, {"BMP compression ", compression, " at ", bits, " bits per pixel"});
    }
    const bool rle = compression == kRle8 || compression == kRle4;
    // A negative height stores the top row first; run-length streams run
    // bottom row first only.
    const std::int64_t rows = fileHeight < 0 ? -fileHeight : fileHeight;
    if (fileHeight < 0 && rle) return fail(ImgErrFormat, {"top-down BMP with run-length compression"});
    if (!checkSize(fileWidth, rows)) return ImgErrFormat;
    width_ = static_cast<int>(fileWidth);
    height_ = static_cast<int>(rows);
    topDown = fileHeight < 0;
    rowBytes = paddedRowBytes(width_, bits);

    // Masks after a 40-byte header (compression 3: three, 6: four); in the
    // longer headers they are fields of the header.
    std::int64_t at = kFileHeaderBytes + std::int64_t{headerBytes};
    const bool maskFields = compression == kBitFields || compression == kAlphaBitFields;
    if (maskFields && headerBytes < 52) {
        const std::uint32_t count = compression == kBitFields ? 3 : 4;
        if (!readHeader(info + kRedMask, 4 * count)) return fail(ImgErrRead, {"BMP file cut short in its masks"});
        at += 4 * count;
    }
    const int code = readMasks(info, headerBytes, compression);
    if (code != 0) return code;

    // The palette follows the header and masks, whatever their size.
    std::uint32_t entries = 0;
    const int entryBytes = core ? 3 : 4;
    const std::uint32_t pixelOffset = le32(fileHeader + kPixelOffset);
    if (bits <= 8) {
        const std::uint32_t indexable = 1u << bits;
        entries = colorsUsed == 0 ? indexable : colorsUsed;
        // The OS/2 1.x header has no count: the entries that fit before the rows.
        if (core && pixelOffset > at && (pixelOffset - at) / 3 < indexable) {
            entries = static_cast<std::uint32_t>((pixelOffset - at) / 3);
        }
    }
    const std::int64_t paletteEnd = at + std::int64_t{entries} * entryBytes;
    // The rows start at the file header's offset when that lies at or past
    // the palette's end; writers that leave it 0 or short get the rows right
    // behind the palette.
    rowsAt = pixelOffset > paletteEnd ? pixelOffset : paletteEnd;
    // Before anything sized by the header: the file must hold the rows (a
    // run-length stream: one byte per so many pixels at the least).
    const std::int64_t pixelBytes =
        rle ? ceilDiv(std::int64_t{width_} * height_, kRlePixelsPerByte) : std::int64_t{rowBytes} * height_;
    if (!checkFileHolds(paletteEnd) || !checkFileHolds(rowsAt + pixelBytes)) return ImgErrRead;

    if (bits <= 8) {
        const int paletteCode = readPalette(at, entries, entryBytes);
        if (paletteCode != 0) return paletteCode;
    }
    if (!rle && !reserveStaging(rowBytes)) return fail(ImgErrNoMemory, {"out of memory"});
    if (!fileio::seekTo(handle, rowsAt)) return fail(ImgErrRead, {"the file cannot be read"});
    dropBuffered();
    return 0;
}

int bmpfile::readMasks(const unsigned char *info, std::uint32_t headerBytes, std::uint32_t comp) {
    using namespace bmp;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    if (comp == kBitFields || comp == kAlphaBitFields) {
        masks[0] = le32(info + kRedMask);
        masks[1] = le32(info + kGreenMask);
        masks[2] = le32(info + kBlueMask);
        if (comp == kAlphaBitFields || headerBytes >= 56) masks[3] = le32(info + kAlphaMask);
    } else if (bits == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F; // 5-5-5, the top bit unused
    } else if (bits == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF; // the top byte unused
    } else {
        return 0;
    }
    std::uint32_t seen = 0;
    for (int i = 0; i < 4; ++i) {
        if ((masks[i] & seen) != 0) return fail(ImgErrFormat, {"BMP bit-field masks that overlap"});
        seen |= masks[i];
        if (!channelOf(masks[i], &channels[i])) {
            return fail(ImgErrFormat, {"BMP bit-field mask ", std::int64_t{masks[i]}, " with a gap"});
        }
    }
    return 0;
}

int bmpfile::readPalette(std::int64_t at, std::uint32_t count, int entryBytes) {
    const std::uint32_t indexable = 1u << bits;
    const std::uint32_t kept = count < indexable ? count : indexable;
    palette = static_cast<Pixel *>(memAllocArray(indexable, sizeof(Pixel)));
    if (palette == nullptr) return fail(ImgErrNoMemory, {"out of memory"});
    // Indexes past the entries that the file gives come out black.
    for (std::uint32_t i = 0; i < indexable; ++i) palette[i] = black();
    unsigned char entries[256 * 4];
    if (!fileio::seekTo(handle, at) || !readHeader(entries, kept * static_cast<std::uint32_t>(entryBytes))) {
        return fail(ImgErrRead, {"BMP file cut short in its palette"});
    }
    for (std::uint32_t i = 0; i < kept; ++i) {
        const unsigned char *e = entries + entryBytes * i;
        palette[i] = Pixel{e[2], e[1], e[0], 0};
    }
    return 0;
}

int bmpfile::nextRowBytes(const unsigned char **bytes) {
    if (!topDown && rowBytes <= capacity) {
        if (ensureBytes(rowBytes) != 0 || pending < rowBytes) return ImgErrRead;
        *bytes = cursor;
        cursor += rowBytes;
        pending -= rowBytes;
        return 0;
    }
    *bytes = staging;
    if (!topDown) return readBytes(staging, rowBytes) == rowBytes ? 0 : ImgErrRead;
    // Top row first in the file: the row delivered k-th is stored (height -
    // 1 - k)-th. Read straight from the handle, with a seek per row.
    const std::int64_t target = rowsAt + std::int64_t{height_ - 1 - rowsRead} * rowBytes;
    if (!fileio::seekTo(handle, target)) return ImgErrRead;
    return fileio::readFully(handle, staging, rowBytes) == std::int64_t{rowBytes} ? 0 : ImgErrRead;
}

int bmpfile::readRow(Pixel *row) {
    failedRowPixels = 0;
    if (handle < 0 || writing != 0) return ImgErrRead; // not open for reading
    // A picture has `height` rows; what follows them in the file is not one.
    if (rowsRead >= height_) return refuse(ImgErrRead, {"the picture has ", height_, " rows"});
    if (compression == bmp::kRle8 || compression == bmp::kRle4) return readRleRow(row, rowsRead++);
    const unsigned char *s = nullptr;
    const int code = nextRowBytes(&s);
    ++rowsRead; // a row that failed is passed over, not tried again
    if (code != 0) return refuse(code, {"BMP row ", rowsRead, " is cut short"});
    switch (bits) {
    case 1:
        for (int x = 0; x < width_; ++x) row[x] = palette[(s[x >> 3] >> (7 - (x & 7))) & 1];
        break;
    case 2:
        for (int x = 0; x < width_; ++x) row[x] = palette[(s[x >> 2] >> (6 - 2 * (x & 3))) & 3];
        break;
    case 4:
        for (int x = 0; x < width_; ++x) {
            const unsigned byte = s[x >> 1];
            row[x] = palette[(x & 1) != 0 ? byte & 15 : byte >> 4];
        }
        break;
    case 8:
        for (int x = 0; x < width_; ++x) row[x] = palette[s[x]];
        break;
    case 16:
        for (int x = 0; x < width_; ++x) {
            const std::uint32_t v = le16(s + 2 * x);
            row[x] = Pixel{scaled(v, channels[0]), scaled(v, channels[1]), scaled(v, channels[2]),
                           scaled(v, channels[3])};
        }
        break;
    case 32:
        for (int x = 0; x < width_; ++x) {
            const std::uint32_t v = le32(s + 4 * x);
            row[x] = Pixel{scaled(v, channels[0]), scaled(v, channels[1]), scaled(v, channels[2]),
                           scaled(v, channels[3])};
        }
        break;
    default:
        bgrToPixels(row, s, width_);
        break;
    }
    return 0;
}

// `count` pixels from column x on, alternating the palette entries `first`
// and `second` (the same entry twice at 8 bits); none past the row.
void bmpfile::putRun(Pixel *row, int &x, int count, int first, int second) {
    for (int i = 0; i < count && x < width_; ++i, ++x) row[x] = palette[(i & 1) == 0 ? first : second];
    // A run that would go past the row ends there.
    if (x >= width_) x = width_;
}

// Row k of the stream (bottom row 0). Pixels that the stream never sets are
// black: rows and columns passed over by a delta, everything after the end
// of the picture or where the file is cut short (those rows report it).
int bmpfile::readRleRow(Pixel *row, int k) {
    for (int x = 0; x < width_; ++x) row[x] = black();
    failedRowPixels = width_; // a row cut short keeps what came before the cut
    if (rleEnded) return rleCut ? refuse(ImgErrRead, {"BMP run-length data cut short"}) : 0;
    if (rleRow > k) return 0; // a delta passed over this row
    const bool four = compression == bmp::kRle4;
    auto cut = [&]() {
        rleEnded = rleCut = true;
        return refuse(ImgErrRead, {"BMP run-length data cut short"});
    };
    int x = rleX;
    for (;;) {
        const int count = nextByte();
        const int value = nextByte();
        if (count < 0 || value < 0) return cut();
        if (count > 0) {
            // An encoded run: one index at 8 bits, two alternating at 4.
            putRun(row, x, count, four ? value >> 4 : value, four ? value & 15 : value);
            continue;
        }
        switch (value) {
        case 0: // end of the row
            rleRow = k + 1;
            rleX = 0;
            return 0;
        case 1: // end of the picture
            rleEnded = true;
            return 0;
        case 2: { // delta: right and up
            const int dx = nextByte();
            const int dy = nextByte();
            if (dx < 0 || dy < 0) return cut();
            x = x + dx < width_ ? x + dx : width_;
            if (dy == 0) continue;
            // Past the picture's last row the picture ends there.
            if (k + dy >= height_) {
                rleEnded = true;
                return 0;
            }
            rleRow = k + dy;
            rleX = x;
            return 0;
        }
        default: { // an absolute run of `value` pixels, padded to 16 bits
            const int stored = four ? (value + 1) / 2 : value;
            for (int i = 0; i < stored; ++i) {
                const int b = nextByte();
                if (b < 0) return cut();
                if (four) {
                    putRun(row, x, value - 2 * i >= 2 ? 2 : 1, b >> 4, b & 15);
                } else {
                    putRun(row, x, 1, b, b);
                }
            }
            if ((stored & 1) != 0 && nextByte() < 0) return cut();
            break;
        }
        }
    }
}

int bmpfile::create(int w, int h, int, int) {
    writing = 1;
    // Only pictures that open reads back.
    if (!plausiblePictureSize(w, h)) return refuse(ImgErrFormat, {"a picture of that size cannot be written"});
    bits = 24;
    rowBytes = paddedRowBytes(w, bits);
    // Rows are encoded straight into the write buffer, which holds the longest.
    static_assert((kMaxPictureSide * 3 + 3) / 4 * 4 <= kWriteBufferBytes);
    if (!replaceBuffer(kWriteBufferBytes)) return refuse(ImgErrNoMemory, {"out of memory"});
    if (!openHandle(true)) return ImgErrOpen;
    width_ = w;
    height_ = h;
    const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(h);
    const std::uint32_t rowsOffset = kFileHeaderBytes + kInfoHeaderBytes;

    unsigned char fileHeader[kFileHeaderBytes] = {'B', 'M'};
    putLe32(fileHeader + bmp::kFileSize, rowsOffset + imageBytes);
    putLe32(fileHeader + bmp::kPixelOffset, rowsOffset);
    if (!writeHeader(fileHeader, sizeof fileHeader)) return fail(ImgErrWrite, {"the header cannot be written"});

    unsigned char info[kInfoHeaderBytes];
    bmp::putInfoHeader(info, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), imageBytes);
    if (!writeHeader(info, sizeof info)) return fail(ImgErrWrite, {"the header cannot be written"});
    return 0;
}

int bmpfile::writeRow(const Pixel *row) {
    if (handle < 0 || writing == 0) return ImgErrWrite;
    unsigned char *s = spaceFor(rowBytes);
    if (s == nullptr) return ImgErrWrite;
    pixelsToBgr(s, row, width_);
    std::memset(s + 3 * width_, 0, rowBytes - static_cast<std::uint32_t>(3 * width_));
    commitBytes(rowBytes);
    return 0;
}

} // namespace qv
