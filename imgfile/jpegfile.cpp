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

    // Every 8 x 8 block of the most finely sampled component takes one
    // Huffman code of a bit or more; with two components sampled finest
    // in one direction each, half as many: one byte per 16 blocks at the
    // least.
    std::int64_t leastFileBytes(const unsigned char *, std::size_t, int w, int h) const override {
        const std::int64_t blocks = ceilDiv(w, 8) * ceilDiv(h, 8);
        return ceilDiv(blocks, 16);
    }
};

} // namespace

imgfile *makeJpegfile(char *ownedPath) { return memNew<jpegfile>(ownedPath); }

} // namespace qv
