// TGA files: true-colour pictures without a colour map, read uncompressed
// (image type 2) or run-length encoded (type 10) at 16, 24 and 32 bits per
// pixel, written run-length encoded at 24 bits. Rows come in file order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgfile/imgfile.h"

namespace qv {

class tgafile final : public imgfile {
public:
    explicit tgafile(char *ownedPath) : imgfile(ownedPath) {}

    int open() override;
    int create(int width, int height, int bits, int flags) override;
    int readRow(Pixel *row) override;
    int writeRow(const Pixel *row) override;
    // 1 when the header's top-origin bit (descriptor bit 5) is clear.
    int bottomUp() override { return (header[17] & 32) == 0 ? 1 : 0; }
    int width() override { return static_cast<int>(le16(header + 12)); }
    int height() override { return static_cast<int>(le16(header + 14)); }

    static constexpr int kHeaderBytes = 18;

private:
    int readPlainRow(Pixel *row);
    int readRleRow(Pixel *row);

    unsigned char header[kHeaderBytes] = {};
    int rle = 0;
    int bytesPerPixel = 0;
    std::uint32_t rowBytes = 0;
    // The run-length packet that the previous row ended inside: its pixels
    // still to come, its kind and (repeat packets) its pixel. A raw packet's
    // stored pixels wait in ioBuffer.
    int packetLeft = 0;
    bool packetRepeat = false;
    Pixel packetPixel = {0, 0, 0, 0};
};

// Converts n stored pixels of 2, 3 or 4 bytes into Pixels.
void decodePixels(Pixel *row, const unsigned char *stored, int n, int bytesPerPixel);
void fillPixels(Pixel *row, Pixel pixel, int n);
// Run-length encodes n Pixels as 24-bit packets, none longer than the row;
// returns the bytes produced, at most maxRleBytes(n).
std::size_t encodeRle(unsigned char *out, const Pixel *row, int n);
constexpr std::size_t maxRleBytes(int n) { return (7 * static_cast<std::size_t>(n) + 1) / 2; }

} // namespace qv
