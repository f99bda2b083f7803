// qvhost's PNG writer on its own: every chunk's CRC and the zlib stream's
// check value hold, the pixels decode back, the file does not depend on the
// thread count, and a failing sink stops the writing.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/pngwrite.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture with flat areas, gradients and noise, so that every filter
// type wins somewhere.
Bytes testPicture(int width, int height, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            const int region = (x / 37 + y / 23) % 4;
            for (int c = 0; c < 3; ++c) {
                switch (region) {
                case 0: p[c] = static_cast<std::uint8_t>(40 * c); break;
                case 1: p[c] = static_cast<std::uint8_t>(x + c * y); break;
                case 2: p[c] = static_cast<std::uint8_t>(gen()); break;
                default: p[c] = static_cast<std::uint8_t>((x * y) >> 3); break;
                }
            }
        }
    }
    return rgb;
}

Bytes encode(const Bytes &rgb, int width, int height, int threads) {
    Bytes file;
    const bool ok = qvhost::writePng(
        [&file](const std::uint8_t *data, std::size_t size) {
            file.insert(file.end(), data, data + size);
            return true;
        },
        rgb.data(), width, height, threads);
    EXPECT_TRUE(ok);
    return file;
}

std::uint32_t be32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Walks the chunks, checking each CRC and the order IHDR, IDAT..., IEND,
// and inflates the joined IDAT data (zlib checks the Adler-32 sum at the
// end). Returns the inflated size, or a message on the first fault.
std::string checkStructure(const Bytes &file, std::size_t *inflated) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) return "no PNG signature";
    std::vector<std::string> types;
    Bytes idat;
    for (std::size_t at = 8; at < file.size();) {
        if (file.size() - at < 12) return "a chunk is cut short";
        const std::uint32_t length = be32(&file[at]);
        if (file.size() - at - 12 < length) return "a chunk runs past the file";
        const std::string type(reinterpret_cast<const char *>(&file[at + 4]), 4);
        const auto crc = static_cast<std::uint32_t>(crc32(0, &file[at + 4], length + 4));
        if (crc != be32(&file[at + 8 + length])) return type + " chunk has a wrong CRC";
        if (type == "IDAT") idat.insert(idat.end(), &file[at + 8], &file[at + 8] + length);
        types.push_back(type);
        at += 12 + length;
    }
    if (types.size() < 3 || types.front() != "IHDR" || types.back() != "IEND") return "chunks out of order";
    Bytes out(64 << 20);
    uLongf outSize = static_cast<uLongf>(out.size());
    const int rc = uncompress(out.data(), &outSize, idat.data(), static_cast<uLong>(idat.size()));
    if (rc != Z_OK) return "the zlib stream does not inflate (" + std::to_string(rc) + ")";
    *inflated = outSize;
    return "";
}

struct Size {
    int width, height;
};

// 1 x 1, a single strip, a single column, and pictures of many strips with
// a short last strip.
const Size kSizes[] = {{1, 1}, {5, 3}, {1, 300}, {700, 400}, {4000, 97}, {333, 1234}};

TEST(PngWriter, DecodesToThePictureWithEveryChecksumRight) {
    unsigned seed = 1;
    for (const Size &s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const Bytes rgb = testPicture(s.width, s.height, seed++);
        const Bytes file = encode(rgb, s.width, s.height, 4);
        std::size_t inflated = 0;
        EXPECT_EQ(checkStructure(file, &inflated), "");
        EXPECT_EQ(inflated, static_cast<std::size_t>(s.height) * (s.width * 3 + 1));
        int w = 0, h = 0, channels = 0;
        unsigned char *decoded = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 3);
        ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(h, s.height);
        EXPECT_EQ(channels, 3);
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), decoded));
        stbi_image_free(decoded);
    }
}

TEST(PngWriter, SameFileForAnyThreadCount) {
    const Bytes rgb = testPicture(999, 700, 7);
    const Bytes one = encode(rgb, 999, 700, 1);
    for (int threads : {2, 3, 16}) EXPECT_TRUE(encode(rgb, 999, 700, threads) == one) << threads << " threads";
}

// The sink's first refusal ends the writing: false comes back and nothing
// more is handed to the sink, whichever call fails.
TEST(PngWriter, StopsAtTheFirstFailedWrite) {
    const Bytes rgb = testPicture(900, 600, 3);
    int calls = 0;
    qvhost::writePng(
        [&calls](const std::uint8_t *, std::size_t) {
            ++calls;
            return true;
        },
        rgb.data(), 900, 600, 3);
    ASSERT_GT(calls, 4);
    for (int failing : {1, 2, calls / 2, calls}) {
        int seen = 0;
        const bool ok = qvhost::writePng(
            [&](const std::uint8_t *, std::size_t) { return ++seen != failing; }, rgb.data(), 900, 600, 3);
        EXPECT_FALSE(ok) << "failing at call " << failing;
        EXPECT_EQ(seen, failing);
    }
}

} // namespace
