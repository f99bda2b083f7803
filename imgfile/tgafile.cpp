#include "imgfile/tgafile.h"

#include "imgfile/fileio.h"

namespace qv {

namespace {

// A 5-bit channel of a 16-bit pixel spread over 0..255.
std::uint8_t widen5(std::uint32_t v) { return static_cast<std::uint8_t>((v & 31) * 255 / 31); }

// Equal colours; the fourth byte is never stored.
bool sameColor(Pixel p, Pixel q) { return p.r == q.r && p.g == q.g && p.b == q.b; }

const int kMaxPacket = 128;

} // namespace

void decodePixels(Pixel *row, const unsigned char *stored, int n, int bytesPerPixel) {
    const unsigned char *s = stored;
    for (int i = 0; i < n; ++i, s += bytesPerPixel) {
        switch (bytesPerPixel) {
        case 2: {
            const std::uint32_t v = le16(s);
            row[i] = Pixel{widen5(v >> 10), widen5(v >> 5), widen5(v), 0};
            break;
        }
        case 3:
            row[i] = Pixel{s[2], s[1], s[0], 0};
            break;
        default:
            row[i] = Pixel{s[2], s[1], s[0], s[3]};
            break;
        }
    }
}

void fillPixels(Pixel *row, Pixel pixel, int n) {
    for (int i = 0; i < n; ++i) row[i] = pixel;
}

std::size_t encodeRle(unsigned char *out, const Pixel *row, int n) {
    std::size_t o = 0;
    auto put = [&](Pixel p) {
        out[o++] = p.b;
        out[o++] = p.g;
        out[o++] = p.r;
    };
    int i = 0;
    while (i < n) {
        const int start = i++;
        int count = 1;
        while (i < n && sameColor(row[i], row[start])) {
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
        while (i < n && !sameColor(row[i], row[i - 1])) {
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

int tgafile::open() {
    if (!openHandle(false)) return ImgErrOpen;
    if (!readHeader(header, kHeaderBytes)) return fail(ImgErrRead);
    const int depth = header[16];
    if (header[1] != 0 || (header[2] != 2 && header[2] != 10)) return fail(ImgErrFormat);
    if (depth != 16 && depth != 24 && depth != 32) return fail(ImgErrFormat);
    if (!plausiblePictureSize(width(), height())) return fail(ImgErrFormat);
    rle = header[2] != 2 ? 1 : 0;
    bytesPerPixel = depth / 8;
    rowBytes = static_cast<std::uint32_t>(width() * bytesPerPixel);
    // Run-length rows are decoded straight from ioBuffer.
    if (rle == 0 && !reserveStaging(rowBytes)) return fail(ImgErrNoMemory);
    // The identification field, then colour map data, which is skipped even
    // though the colour map type is 0. Skipping past the end shows at the
    // first row.
    const std::int64_t skip = std::int64_t{header[0]} + std::int64_t{(header[7] + 7) / 8} * le16(header + 5);
    if (!fileio::seekRelative(handle, skip)) return fail(ImgErrRead);
    return 0;
}

int tgafile::readRow(Pixel *row) {
    if (bytesPerPixel == 0 || writing != 0) return ImgErrEnd;
    return rle != 0 ? readRleRow(row) : readPlainRow(row);
}

int tgafile::readPlainRow(Pixel *row) {
    if (readBytes(staging, rowBytes) != rowBytes) return ImgErrEnd;
    decodePixels(row, staging, width(), bytesPerPixel);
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
            if (ensureBytes(1) != 0 || pending == 0) return ImgErrEnd;
            const unsigned h = *cursor++;
            --pending;
            packetLeft = static_cast<int>(h & 127) + 1;
            packetRepeat = (h & 128) != 0;
            const std::uint32_t body = packetRepeat ? bpp : static_cast<std::uint32_t>(packetLeft) * bpp;
            if (ensureBytes(body) < 0 || pending < body) {
                packetLeft = 0;
                return ImgErrEnd;
            }
            if (packetRepeat) {
                decodePixels(&packetPixel, cursor, 1, bytesPerPixel);
                cursor += bpp;
                pending -= bpp;
            }
        }
        const int m = packetLeft < w - done ? packetLeft : w - done;
        if (packetRepeat) {
            fillPixels(row + done, packetPixel, m);
        } else {
            decodePixels(row + done, cursor, m, bytesPerPixel);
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
    if (!plausiblePictureSize(w, h)) return ImgErrFormat;
    if (!reserveStaging(maxRleBytes(w))) return ImgErrNoMemory;
    if (!openHandle(true)) return ImgErrOpen;
    const unsigned char start[8] = {0, 0, 10, 18, 0, 0, 0, 0};
    for (int i = 0; i < kHeaderBytes; ++i) header[i] = i < 8 ? start[i] : 0;
    putLe16(header + 12, static_cast<std::uint32_t>(w));
    putLe16(header + 14, static_cast<std::uint32_t>(h));
    header[16] = 24;
    if (!writeHeader(header, kHeaderBytes)) return fail(ImgErrWrite);
    rle = 1;
    bytesPerPixel = 3;
    rowBytes = static_cast<std::uint32_t>(w) * 3;
    return 0;
}

int tgafile::writeRow(const Pixel *row) {
    if (staging == nullptr || writing == 0) return ImgErrWrite;
    const std::size_t n = encodeRle(staging, row, width());
    return writeBytes(staging, n) == static_cast<std::int64_t>(n) ? 0 : ImgErrWrite;
}

} // namespace qv
