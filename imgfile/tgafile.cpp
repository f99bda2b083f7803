#include "imgfile/tgafile.h"

#include "frame/memory.h"
#include "imgfile/convert.h"
#include "imgfile/fileio.h"

namespace qv {

namespace {

// A 5-bit channel of a 16-bit pixel spread over 0..255.
std::uint8_t widen5(std::uint32_t v) { return static_cast<std::uint8_t>((v & 31) * 255 / 31); }

const int kMaxPacket = 128;

} // namespace

void decodePixels(Pixel *row, const unsigned char *stored, int n, int bytesPerPixel) {
    switch (bytesPerPixel) {
    case 2:
        for (int i = 0; i < n; ++i, stored += 2) {
            const std::uint32_t v = le16(stored);
            row[i] = Pixel{widen5(v >> 10), widen5(v >> 5), widen5(v), 0};
        }
        break;
    case 3: bgrToPixels(row, stored, n); break;
    default: bgraToPixels(row, stored, n); break;
    }
}

void fillPixels(Pixel *row, Pixel pixel, int n) {
    for (int i = 0; i < n; ++i) row[i] = pixel;
}

std::size_t encodeRle(unsigned char *out, const Pixel *row, int n) {
    // The three colour bytes of a Pixel word; the fourth is never stored.
    constexpr std::uint32_t kColor = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
    auto color = [row](int i) { return convert::load32(reinterpret_cast<const unsigned char *>(row + i)) & kColor; };
    std::size_t o = 0;
    // Byte by byte: packets are short, and whole words measured slower here.
    auto put = [&](const Pixel &p) {
        out[o++] = p.b;
        out[o++] = p.g;
        out[o++] = p.r;
    };
    int i = 0;
    while (i < n) {
        const int start = i++;
        const std::uint32_t first = color(start);
        int count = 1;
        while (i < n && color(i) == first) {
            ++i;
            ++count;
        }
        if (count >= 2) {
            for (; count > 0; count -= kMaxPacket) {
                const int k = count < kMaxPacket ? count : kMaxPacket;
                out[o++] = static_cast<unsigned char>(k + 127);
                put(row[start]);
            }
            continue;
        }
        // A literal stretch ends before a pixel equal to the one taken last,
        // which starts the next group.
        for (std::uint32_t last = first; i < n;) {
            const std::uint32_t next = color(i);
            if (next == last) break;
            last = next;
            ++i;
            ++count;
        }
        for (int at = start; count > 0; count -= kMaxPacket) {
            const int k = count < kMaxPacket ? count : kMaxPacket;
            out[o++] = static_cast<unsigned char>(k - 1);
            for (int j = 0; j < k; ++j) put(row[at++]);
        }
    }
    return o;
}

imgfile *makeTgafile(char *ownedPath) { return memNew<tgafile>(ownedPath); }

tgafile::~tgafile() { memFree(colorMap); }

int tgafile::open() {
    using namespace tga;
    if (!openHandle(false)) return ImgErrOpen;
    if (!readHeader(header, kHeaderBytes)) return fail(ImgErrRead, {"TGA file cut short in its header"});
    const int type = header[kImageType];
    const int depth = header[kDepth];
    const int mapBits = header[kMapEntryBits];
    switch (type) {
    case 1:
    case 9: kind = Kind::Mapped; break;
    case 2:
    case 10: kind = Kind::TrueColor; break;
    case 3:
    case 11: kind = Kind::Grey; break;
    default: return fail(ImgErrFormat, {"TGA image type ", type});
    }
    if (kind == Kind::Mapped) {
        if (header[kColorMapType] != 1) return fail(ImgErrFormat, {"TGA colour-mapped picture without a colour map"});
        if (depth != 8) return fail(ImgErrFormat, {"TGA colour-mapped picture of ", depth, " bits per index"});
        if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) {
            return fail(ImgErrFormat, {"TGA colour map of ", mapBits, " bits per entry"});
        }
    } else if (header[kColorMapType] != 0) {
        return fail(ImgErrFormat, {"TGA image type ", type, " with a colour map"});
    } else if (kind == Kind::TrueColor && depth != 16 && depth != 24 && depth != 32) {
        return fail(ImgErrFormat, {"TGA true-colour picture of ", depth, " bits per pixel"});
    } else if (kind == Kind::Grey && depth != 8) {
        return fail(ImgErrFormat, {"TGA greyscale picture of ", depth, " bits per pixel"});
    }
    if (!checkSize(width(), height())) return ImgErrFormat;
    rle = type >= 9 ? 1 : 0;
    bytesPerPixel = depth / 8;
    rowBytes = static_cast<std::uint32_t>(width() * bytesPerPixel);
    // The identification field, then colour map data (skipped even when the
    // colour map type is 0), then the pixels. Before anything sized by the
    // header: the file must hold the rows, or a run-length stream of at
    // least one packet per 128 pixels.
    const std::int64_t mapBytes = std::int64_t{(mapBits + 7) / 8} * le16(header + kMapLength);
    const std::int64_t dataAt = kHeaderBytes + std::int64_t{header[kIdLength]} + mapBytes;
    const std::int64_t pixels = std::int64_t{width()} * height();
    const std::int64_t pixelBytes = rle != 0 ? ceilDiv(pixels, 128) * (1 + bytesPerPixel) : pixels * bytesPerPixel;
    if (!checkFileHolds(dataAt + pixelBytes)) return ImgErrRead;
    // Run-length rows are decoded straight from ioBuffer.
    if (rle == 0 && !reserveStaging(rowBytes)) return fail(ImgErrNoMemory, {"out of memory"});
    if (!skipBytes(header[kIdLength])) return fail(ImgErrRead, {"the file cannot be read"});
    if (kind == Kind::Mapped) return readColorMap();
    if (!skipBytes(mapBytes)) return fail(ImgErrRead, {"the file cannot be read"});
    return 0;
}

int tgafile::readColorMap() {
    using namespace tga;
    colorMap = static_cast<Pixel *>(memAllocArray(256, sizeof(Pixel)));
    if (colorMap == nullptr) return fail(ImgErrNoMemory, {"out of memory"});
    for (int i = 0; i < 256; ++i) colorMap[i] = Pixel{0, 0, 0, 0};
    const int entryBytes = (header[kMapEntryBits] + 7) / 8;
    const std::uint32_t first = le16(header + kMapFirst);
    const std::uint32_t length = le16(header + kMapLength);
    for (std::uint32_t i = 0; i < length; ++i) {
        unsigned char entry[4];
        if (readBytes(entry, static_cast<std::size_t>(entryBytes)) == 0) {
            return fail(ImgErrRead, {"TGA file cut short in its colour map"});
        }
        // Indexes are 8 bits: entries past 255 cannot be reached.
        if (first + i < 256) decodePixels(&colorMap[first + i], entry, 1, entryBytes);
    }
    return 0;
}

void tgafile::decode(Pixel *row, const unsigned char *stored, int n) const {
    switch (kind) {
    case Kind::Mapped:
        for (int i = 0; i < n; ++i) row[i] = colorMap[stored[i]];
        break;
    case Kind::Grey:
        for (int i = 0; i < n; ++i) row[i] = Pixel{stored[i], stored[i], stored[i], 0};
        break;
    default:
        decodePixels(row, stored, n, bytesPerPixel);
        break;
    }
}

int tgafile::readRow(Pixel *row) {
    failedRowPixels = 0;
    if (handle < 0 || writing != 0) return ImgErrEnd; // not open for reading
    return rle != 0 ? readRleRow(row) : readPlainRow(row);
}

int tgafile::readPlainRow(Pixel *row) {
    // Straight from ioBuffer when a buffer holds a row.
    if (rowBytes <= capacity) {
        if (ensureBytes(rowBytes) != 0 || pending < rowBytes) return refuse(ImgErrEnd, {"TGA pixel data cut short"});
        decode(row, cursor, width());
        cursor += rowBytes;
        pending -= rowBytes;
        return 0;
    }
    if (readBytes(staging, rowBytes) != rowBytes) return refuse(ImgErrEnd, {"TGA pixel data cut short"});
    decode(row, staging, width());
    return 0;
}

// Packet by packet, each topped up whole in ioBuffer before it is decoded,
// so that rows of any width decode. A packet that runs past the end of the
// row carries on into the next one, as several encoders write them.
int tgafile::readRleRow(Pixel *row) {
    const int w = width();
    const std::uint32_t bpp = static_cast<std::uint32_t>(bytesPerPixel);
    int done = 0;
    while (done < w) {
        if (packetLeft == 0) {
            failedRowPixels = done; // a row cut short keeps what came before the cut
            if (ensureBytes(1) != 0 || pending == 0) return refuse(ImgErrEnd, {"TGA run-length data cut short"});
            const unsigned h = *cursor++;
            --pending;
            packetLeft = static_cast<int>(h & 127) + 1;
            packetRepeat = (h & 128) != 0;
            const std::uint32_t body = packetRepeat ? bpp : static_cast<std::uint32_t>(packetLeft) * bpp;
            if (ensureBytes(body) < 0 || pending < body) {
                packetLeft = 0;
                return refuse(ImgErrEnd, {"TGA run-length data cut short"});
            }
            if (packetRepeat) {
                decode(&packetPixel, cursor, 1);
                cursor += bpp;
                pending -= bpp;
            }
        }
        const int m = packetLeft < w - done ? packetLeft : w - done;
        if (packetRepeat) {
            fillPixels(row + done, packetPixel, m);
        } else {
            decode(row + done, cursor, m);
            cursor += static_cast<std::uint32_t>(m) * bpp;
            pending -= static_cast<std::uint32_t>(m) * bpp;
        }
        packetLeft -= m;
        done += m;
    }
    return 0;
}

int tgafile::create(int w, int h, int, int) {
    writing = 1;
    // Only pictures that open reads back.
    if (!plausiblePictureSize(w, h)) return refuse(ImgErrFormat, {"a picture of that size cannot be written"});
    // Rows are encoded straight into the write buffer, which holds the longest.
    static_assert(maxRleBytes(kMaxPictureSide) <= kWriteBufferBytes);
    if (!replaceBuffer(kWriteBufferBytes)) return refuse(ImgErrNoMemory, {"out of memory"});
    if (!openHandle(true)) return ImgErrOpen;
    const unsigned char start[8] = {0, 0, 10, 18, 0, 0, 0, 0};
    for (int i = 0; i < kHeaderBytes; ++i) header[i] = i < 8 ? start[i] : 0;
    putLe16(header + tga::kWidth, static_cast<std::uint32_t>(w));
    putLe16(header + tga::kHeight, static_cast<std::uint32_t>(h));
    header[tga::kDepth] = 24;
    if (!writeHeader(header, kHeaderBytes)) return fail(ImgErrWrite, {"the header cannot be written"});
    rle = 1;
    bytesPerPixel = 3;
    rowBytes = static_cast<std::uint32_t>(w) * 3;
    return 0;
}

int tgafile::writeRow(const Pixel *row) {
    if (handle < 0 || writing == 0) return ImgErrWrite;
    const int w = width();
    unsigned char *out = spaceFor(maxRleBytes(w));
    if (out == nullptr) return ImgErrWrite;
    commitBytes(encodeRle(out, row, w));
    return 0;
}

} // namespace qv
