// BMP files: read at 1, 2, 4 and 8 bits with a palette, 16 and 32 bits plain
// or with bit-field masks, 24 bits, and run-length encoded at 4 and 8 bits;
// information headers of 40 bytes and longer, the 12-byte OS/2 header and the
// 16- to 64-byte OS/2 2.x headers. Written at 24 bits. Rows are delivered
// bottom row first, whichever way the file stores them.
#pragma once

#include <cstdint>

#include "imgfile/imgfile.h"

namespace qv {

// The on-disk layout: offsets of the fields from the start of their header.
namespace bmp {
constexpr int kFileHeaderBytes = 14;
constexpr int kSignature = 0;   // 'B', 'M'
constexpr int kFileSize = 2;    // 32 bits
constexpr int kPixelOffset = 10; // 32 bits: where the rows start

// The information header of 40 bytes and the longer ones that extend it.
constexpr int kInfoHeaderBytes = 40;
constexpr int kHeaderSize = 0;  // 32 bits, every header
constexpr int kWidth = 4;       // signed 32 bits
constexpr int kHeight = 8;      // signed 32 bits, negative for top row first
constexpr int kPlanes = 12;     // 16 bits
constexpr int kBitCount = 14;   // 16 bits
constexpr int kCompression = 16;
constexpr int kImageBytes = 20;
constexpr int kXPixelsPerMetre = 24;
constexpr int kYPixelsPerMetre = 28;
constexpr int kColorsUsed = 32;
constexpr int kColorsImportant = 36;
constexpr int kRedMask = 40;    // in headers of 52 bytes and longer
constexpr int kGreenMask = 44;
constexpr int kBlueMask = 48;
constexpr int kAlphaMask = 52;  // in headers of 56 bytes and longer
constexpr int kLongestHeader = 124;

// The 12-byte OS/2 header: 16-bit sizes, 3-byte palette entries.
constexpr int kCoreHeaderBytes = 12;
constexpr int kCoreWidth = 4;
constexpr int kCoreHeight = 6;
constexpr int kCoreBitCount = 10;

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3; // Huffman 1-D in OS/2 2.x headers
constexpr std::uint32_t kJpeg = 4;      // 24-bit run-length in OS/2 2.x headers
constexpr std::uint32_t kPng = 5;
constexpr std::uint32_t kAlphaBitFields = 6;

// The 40-byte information header of an uncompressed 24-bit picture, as the
// writers of this library put it (1000 pixels per metre, no palette).
void putInfoHeader(unsigned char *info, std::uint32_t width, std::uint32_t height, std::uint32_t imageBytes);
} // namespace bmp

class bmpfile final : public imgfile {
public:
    explicit bmpfile(char *ownedPath) : imgfile(ownedPath) {}
    ~bmpfile() override;

    int open() override;
    int create(int width, int height, int bits, int flags) override;
    int readRow(Pixel *row) override;
    int writeRow(const Pixel *row) override;
    int bottomUp() override { return 1; }
    int width() override { return width_; }
    int height() override { return height_; }

    static constexpr int kFileHeaderBytes = bmp::kFileHeaderBytes;
    static constexpr int kInfoHeaderBytes = bmp::kInfoHeaderBytes;

    // A channel of a bit-field pixel: its mask's lowest bit and its largest
    // value (0 for an absent channel).
    struct Channel {
        std::uint32_t shift = 0;
        std::uint64_t max = 0;
    };

private:
    int readHeaders();
    int readMasks(const unsigned char *info, std::uint32_t headerBytes, std::uint32_t compression);
    int readPalette(std::int64_t at, std::uint32_t count, int entryBytes);
    // Finds the next row's file bytes: in ioBuffer (passed over there) when
    // a buffer holds a row and the rows come in file order, else read into
    // staging.
    int nextRowBytes(const unsigned char **bytes);
    int readRleRow(Pixel *row, int k);
    void putRun(Pixel *row, int &x, int count, int first, int second);

    int width_ = 0;
    int height_ = 0; // positive; topDown tells how the file stores the rows
    int bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t rowBytes = 0;
    bool topDown = false;
    int rowsRead = 0;
    // Where the first stored row starts in the file.
    std::int64_t rowsAt = 0;
    // Bit-field pixels (16 and 32 bits): red, green, blue, alpha.
    Channel channels[4];
    // The colours a depth can index (2 to 256), in Pixel form; entries that
    // the file does not give are black.
    Pixel *palette = nullptr;
    // Run-length pictures: the stream's row and column, and whether it has
    // ended (cut short: the rows from there on are reported).
    int rleRow = 0;
    int rleX = 0;
    bool rleEnded = false;
    bool rleCut = false;
};

imgfile *makeBmpfile(char *ownedPath);

} // namespace qv
