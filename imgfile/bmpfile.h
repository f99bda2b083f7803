// BMP files: read uncompressed at 4, 8 and 24 bits per pixel (information
// headers of 40 bytes and the longer ones that follow it), written at 24 bits.
// Rows are delivered bottom row first, whichever way the file stores them.
#pragma once

#include <cstdint>

#include "imgfile/imgfile.h"

namespace qv {

class bmpfile final : public imgfile {
public:
    explicit bmpfile(char *ownedPath) : imgfile(ownedPath) {}
    ~bmpfile() override;

    int open() override;
    int create(int width, int height, int bits, int flags) override;
    int readRow(Pixel *row) override;
    int writeRow(const Pixel *row) override;
    int bottomUp() override { return 0; }
    int width() override { return width_; }
    int height() override { return height_; }

    static constexpr int kFileHeaderBytes = 14;
    static constexpr int kInfoHeaderBytes = 40;

private:
    int readPalette(std::uint32_t headerBytes, std::uint32_t pixelOffset, std::uint32_t colorsUsed);
    // Takes the next row's file bytes into staging.
    int stageRow();

    int width_ = 0;
    int height_ = 0; // positive; topDown tells how the file stores the rows
    int bits = 0;
    std::uint32_t rowBytes = 0;
    bool topDown = false;
    int rowsRead = 0;
    // Top-down files: the handle's position from the first stored row, or -1
    // once a failed read left it unknown.
    std::int64_t position = 0;
    // The colours a depth can index (16 or 256), in Pixel form; entries that
    // the file does not give are black.
    Pixel *palette = nullptr;
};

} // namespace qv
