#include "imgfile/pngfile.h"

#include "frame/memory.h"
#include "imgfile/decoded.h"

namespace qv {

// The on-disk layout: the signature, then the IHDR chunk.
namespace png {
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int kChunkType = 12; // "IHDR", after the chunk's 4-byte length
constexpr int kBitDepth = 24;
constexpr int kColorType = 25;
constexpr int kHeaderEnd = 29;
// Deflate's largest expansion: a 258-byte match in two bits.
constexpr std::int64_t kMostBytesPerByte = 1032;
} // namespace png

namespace {

class pngfile final : public decodedfile {
public:
    explicit pngfile(char *ownedPath) : decodedfile(ownedPath, "PNG") {}

private:
    bool hasSignature(const unsigned char *head, std::size_t n) const override {
        if (n < png::kHeaderEnd) return false;
        for (int i = 0; i < 8; ++i) {
            if (head[i] != png::kSignature[i]) return false;
        }
        return head[png::kChunkType] == 'I' && head[png::kChunkType + 1] == 'H' && head[png::kChunkType + 2] == 'D' &&
               head[png::kChunkType + 3] == 'R';
    }

    bool sixteenBits(const unsigned char *head) const override { return head[png::kBitDepth] == 16; }
    int screen() override;

    // The filtered rows (a filter byte and the packed samples each) come
    // compressed; they cannot shrink by more than deflate's expansion.
    std::int64_t leastFileBytes(const unsigned char *head, std::size_t, int w, int h) const override {
        int channels = 1;
        switch (head[png::kColorType]) {
        case 2: channels = 3; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: break; // grey and palette: one sample a pixel
        }
        const std::int64_t rowBits = std::int64_t{w} * channels * head[png::kBitDepth];
        const std::int64_t rowsBytes = std::int64_t{h} * (1 + ceilDiv(rowBits, 8));
        return png::kHeaderEnd + ceilDiv(rowsBytes, png::kMostBytesPerByte);
    }
};

// The chunks, from the signature to IEND or the end of the file: each must
// fit in the file (the decoder sets aside what a chunk's length claims),
// and the picture data must not begin with an empty IDAT chunk (the decoder
// would copy it from a null buffer).
int pngfile::screen() {
    if (!skipBytes(sizeof png::kSignature)) return fail(ImgErrRead, {"the file cannot be read"});
    std::int64_t at = sizeof png::kSignature;
    bool pictureData = false;
    for (;;) {
        unsigned char chunk[8];
        const std::size_t got = readUpTo(chunk, sizeof chunk);
        if (got < sizeof chunk) return 0; // a cut file is the decoder's to refuse
        const std::int64_t length = std::int64_t{chunk[0]} << 24 | chunk[1] << 16 | chunk[2] << 8 | chunk[3];
        const std::int64_t end = at + 12 + length; // length, type, data, check sum
        if (fileBytes >= 0 && end > fileBytes) {
            return fail(ImgErrRead, {"file holds ", fileBytes, " bytes, a PNG chunk claims ", end});
        }
        const bool idat = chunk[4] == 'I' && chunk[5] == 'D' && chunk[6] == 'A' && chunk[7] == 'T';
        if (idat && length == 0 && !pictureData) return fail(ImgErrFormat, {"PNG picture data that starts empty"});
        pictureData = pictureData || (idat && length > 0);
        if (chunk[4] == 'I' && chunk[5] == 'E' && chunk[6] == 'N' && chunk[7] == 'D') return 0;
        if (!skipBytes(length + 4)) return fail(ImgErrRead, {"the file cannot be read"});
        at = end;
    }
}

} // namespace

imgfile *makePngfile(char *ownedPath) { return memNew<pngfile>(ownedPath); }

} // namespace qv
