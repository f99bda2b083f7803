// Pictures that a decoder reads whole at open, PNG and JPEG (through
// stb_image, in imgfile/decoded.cpp), handed out row by row, top row first.
// Only read, never written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgfile/imgfile.h"

namespace qv {

class decodedfile : public imgfile {
public:
    ~decodedfile() override;

    int open() override;
    int readRow(Pixel *row) override;
    int bottomUp() override { return 0; }
    int width() override { return width_; }
    int height() override { return height_; }

    // The first bytes of the file that the formats look at before decoding.
    static constexpr std::size_t kHeadBytes = 64;

protected:
    decodedfile(char *ownedPath, const char *formatName) : imgfile(ownedPath), name(formatName) {}

    // Whether the first n bytes of the file (fewer only in a short file)
    // begin as the format's files do.
    virtual bool hasSignature(const unsigned char *head, std::size_t n) const = 0;
    // The fewest bytes a file of the format can hold a picture of that size
    // in (the format's largest expansion), from the header in `head`.
    virtual std::int64_t leastFileBytes(const unsigned char *head, std::size_t n, int w, int h) const = 0;
    // Whether the samples are 16 bits wide; they are decoded so and cut to
    // their high byte here (the decoder's own cut loses its block when
    // memory runs out).
    virtual bool sixteenBits(const unsigned char *head) const = 0;
    // Reads the file from its start (through nextByte and skipBytes) for
    // what the decoder would mishandle: 0, or the refusal (through fail).
    // The file is rewound afterwards.
    virtual int screen() = 0;

private:
    static int readCallback(void *user, char *data, int size);
    static void skipCallback(void *user, int n);
    static int eofCallback(void *user);
    // Back to the start of the file for the decoder's next pass.
    bool rewind();

    const char *name;
    unsigned char *pixels = nullptr; // width x height x 4 bytes from the decoder
    int width_ = 0;
    int height_ = 0;
    int rowsRead = 0;
};

} // namespace qv
