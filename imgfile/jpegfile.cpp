#include "imgfile/jpegfile.h"

#include "frame/memory.h"
#include "imgfile/decoded.h"

namespace qv {

namespace {

class jpegfile final : public decodedfile {
public:
    explicit jpegfile(char *ownedPath) : decodedfile(ownedPath, "JPEG") {}

private:
    // The start-of-image marker and the next marker's lead byte.
    bool hasSignature(const unsigned char *head, std::size_t n) const override {
        return n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    }

    bool sixteenBits(const unsigned char *) const override { return false; }

    int screen() override;

    // Every 8 x 8 block of the most finely sampled component takes one
    // Huffman code of a bit or more; with two components sampled finest
    // in one direction each, half as many: one byte per 16 blocks at the
    // least.
    std::int64_t leastFileBytes(const unsigned char *, std::size_t, int w, int h) const override {
        const std::int64_t blocks = ceilDiv(w, 8) * ceilDiv(h, 8);
        return ceilDiv(blocks, 16);
    }
};

// The marker segments, from the start of the file to its end or the end of
// the picture: Huffman tables that define more than 256 codes are refused
// (the decoder would write past its table). Entropy-coded data between
// segments is passed over byte by byte (0xFF 0x00 is a data byte, 0xFF
// 0xD0 .. 0xD7 restart markers).
int jpegfile::screen() {
    if (nextByte() != 0xFF || nextByte() != 0xD8) return fail(ImgErrFormat, {"not a JPEG file"});
    for (;;) {
        int b = nextByte();
        if (b < 0) return 0; // a cut file is the decoder's to handle
        if (b != 0xFF) continue; // entropy-coded data
        int marker = nextByte();
        while (marker == 0xFF) marker = nextByte(); // fill bytes
        if (marker < 0) return 0;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        if (marker == 0xD9) return 0; // the end of the picture
        const int hi = nextByte(), lo = nextByte();
        if (hi < 0 || lo < 0) return 0;
        std::int64_t left = (hi << 8 | lo) - 2;
        if (marker != 0xC4) {
            if (left > 0 && !skipBytes(left)) return 0;
            continue;
        }
        // Tables of a class and index byte, 16 counts and their values,
        // while the segment's length says there are more (as the decoder
        // reads them).
        while (left > 0) {
            // Past the end of a cut file the decoder reads zeros.
            nextByte();
            std::int64_t codes = 0;
            for (int i = 0; i < 16; ++i) {
                const int count = nextByte();
                codes += count < 0 ? 0 : count;
            }
            if (codes > 256) return fail(ImgErrFormat, {"JPEG Huffman table of ", codes, " codes, the most is 256"});
            if (!skipBytes(codes)) return 0;
            left -= 17 + codes;
        }
    }
}

} // namespace

imgfile *makeJpegfile(char *ownedPath) { return memNew<jpegfile>(ownedPath); }

} // namespace qv
