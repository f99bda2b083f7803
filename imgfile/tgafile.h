// TGA files: read uncompressed or run-length encoded, true colour (image
// types 2 and 10) at 16, 24 and 32 bits per pixel, colour-mapped (1 and 9)
// with 8-bit indexes into a map of 15/16-, 24- or 32-bit entries, and
// greyscale (3 and 11) at 8 bits; written run-length encoded at 24 bits.
// Rows come in file order; bottomUp tells which row that starts with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgfile/imgfile.h"

namespace qv {

// The on-disk layout of the 18-byte header: offsets of its fields.
namespace tga {
constexpr int kHeaderBytes = 18;
constexpr int kIdLength = 0;
constexpr int kColorMapType = 1;
constexpr int kImageType = 2;
constexpr int kMapFirst = 3;  // 16 bits: index of the first map entry
constexpr int kMapLength = 5; // 16 bits: entries
constexpr int kMapEntryBits = 7;
constexpr int kWidth = 12;    // 16 bits
constexpr int kHeight = 14;   // 16 bits
constexpr int kDepth = 16;    // bits per stored pixel
constexpr int kDescriptor = 17;
constexpr int kTopOrigin = 32; // descriptor bit 5: the first row is the top row
} // namespace tga

class tgafile final : public imgfile {
public:
    explicit tgafile(char *ownedPath) : imgfile(ownedPath) {}
    ~tgafile() override;

    int open() override;
    int create(int width, int height, int bits, int flags) override;
    int readRow(Pixel *row) override;
    int writeRow(const Pixel *row) override;
    // 1 when the header's top-origin bit (descriptor bit 5) is clear.
    int bottomUp() override { return (header[tga::kDescriptor] & tga::kTopOrigin) == 0 ? 1 : 0; }
    int width() override { return static_cast<int>(le16(header + tga::kWidth)); }
    int height() override { return static_cast<int>(le16(header + tga::kHeight)); }

    static constexpr int kHeaderBytes = tga::kHeaderBytes;

private:
    int readPlainRow(Pixel *row);
    int readRleRow(Pixel *row);
    int readColorMap();
    // n stored pixels into Pixels, as the image type stores them.
    void decode(Pixel *row, const unsigned char *stored, int n) const;

    unsigned char header[kHeaderBytes] = {};
    int rle = 0;
    int bytesPerPixel = 0;
    enum class Kind { TrueColor, Mapped, Grey } kind = Kind::TrueColor;
    // Colour-mapped pictures: the 256 colours an index can reach; entries
    // that the map does not give are black.
    Pixel *colorMap = nullptr;
    std::uint32_t rowBytes = 0;
    // The run-length packet that the previous row ended inside: its pixels
    // still to come, its kind and (repeat packets) its pixel. A raw packet's
    // stored pixels wait in ioBuffer.
    int packetLeft = 0;
    bool packetRepeat = false;
    Pixel packetPixel = {0, 0, 0, 0};
};

imgfile *makeTgafile(char *ownedPath);

// Converts n stored pixels of 2, 3 or 4 bytes into Pixels.
void decodePixels(Pixel *row, const unsigned char *stored, int n, int bytesPerPixel);
void fillPixels(Pixel *row, Pixel pixel, int n);
// Run-length encodes n Pixels as 24-bit packets, none longer than the row;
// returns the bytes produced, at most maxRleBytes(n).
std::size_t encodeRle(unsigned char *out, const Pixel *row, int n);
constexpr std::size_t maxRleBytes(int n) { return (7 * static_cast<std::size_t>(n) + 1) / 2; }

} // namespace qv
