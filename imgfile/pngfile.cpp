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

} // namespace

imgfile *makePngfile(char *ownedPath) { return memNew<pngfile>(ownedPath); }

} // namespace qv
