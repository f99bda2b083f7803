// Pictures as another reader (Pillow) shows them: the fixtures of
// tests/data/pictures (written by make_pictures.py there, each with the
// pixels Pillow reads from it) through the picture files and the loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "frame/memory.h"
#include "image/loading.h"
#include "imgfile/imgfile.h"
#include "support/failing_alloc.h"
#include "support/files.h"
#include "support/picture.h"

namespace {

using qvtest::Bytes;
using qvtest::Decoded;
using qvtest::Rgba;

struct Reference {
    const char *file;
    int tolerance; // per channel: 0 but for JPEG, whose decoders round otherwise
    bool alpha;    // the file has alpha (else the fourth byte is 0 or, decoded, 255)
};

const Reference kReferences[] = {
    {"rgb8.png", 0, true},
    {"rgba8.png", 0, true},
    {"grey8.png", 0, true},
    {"greyalpha.png", 0, true},
    {"palette.png", 0, true},
    {"palette-trns.png", 0, true},
    {"grey1.png", 0, true},
    {"rgb16.png", 0, true},
    {"rgba16.png", 0, true},
    {"grey16.png", 0, true},
    {"interlaced.png", 0, true},
    {"interlaced-grey16.png", 0, true},
    {"baseline420.jpg", 4, true},
    {"baseline444.jpg", 4, true},
    {"progressive.jpg", 4, true},
    {"grey.jpg", 4, true},
    {"rgb-topleft.tga", 0, false},
    {"rgba-rle-topleft.tga", 0, true},
    {"mapped.tga", 0, false},
    {"mapped-rle-topleft.tga", 0, false},
    {"grey.tga", 0, false},
    {"grey-rle.tga", 0, false},
};

const int kWidth = 37, kHeight = 23;

std::string picturePath(const std::string &name) { return qvtest::dataPath("pictures/" + name); }

// Pillow's pixel of column x, row y from the top.
Rgba expectedAt(const Bytes &rgba, int x, int y) {
    const unsigned char *p = &rgba[4 * (static_cast<std::size_t>(y) * kWidth + x)];
    return {p[0], p[1], p[2], p[3]};
}

int farthest(Rgba got, Rgba want, bool alpha) {
    int d = std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
    return alpha ? std::max(d, std::abs(got.a - want.a)) : d;
}

TEST(ReferencePictures, ReadAsPillowShowsThem) {
    for (const Reference &c : kReferences) {
        SCOPED_TRACE(c.file);
        const Bytes want = qvtest::readFile(picturePath(std::string(c.file) + ".rgba"));
        ASSERT_EQ(want.size(), 4u * kWidth * kHeight);
        qv::imgfile *f = qv::openImgfile(picturePath(c.file).c_str());
        ASSERT_NE(f, nullptr);
        const bool bottomFirst = f->open() == 0 && f->bottomUp() != 0;
        qv::memDelete(f);
        const Decoded d = qvtest::decodeFile(picturePath(c.file));
        ASSERT_EQ(d.open, 0);
        ASSERT_EQ(d.width, kWidth);
        ASSERT_EQ(d.height, kHeight);
        int worst = 0;
        for (int k = 0; k < kHeight; ++k) {
            EXPECT_EQ(d.rowResults[k], 0);
            const int y = bottomFirst ? kHeight - 1 - k : k;
            for (int x = 0; x < kWidth; ++x) {
                Rgba got = d.at(x, k);
                if (!c.alpha) EXPECT_EQ(got.a, 0) << x << ", " << y;
                worst = std::max(worst, farthest(got, expectedAt(want, x, y), c.alpha));
            }
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// The loader stands every picture upright whichever row its file starts
// with: map row 0 is the top row.
TEST(ReferencePictures, LoadUpright) {
    for (const Reference &c : kReferences) {
        SCOPED_TRACE(c.file);
        const Bytes want = qvtest::readFile(picturePath(std::string(c.file) + ".rgba"));
        int status = 77;
        qv::rgbmap *m = qv::loadRgbmap(picturePath(c.file).c_str(), &status, -1, -1);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(status, 0);
        int worst = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                worst = std::max(worst, farthest(qvtest::rgbaOf(m->getPixel(x, y)), expectedAt(want, x, y), false));
            }
        }
        EXPECT_LE(worst, c.tolerance);
        qv::memDelete(m);
    }
}

// What the decoder would mishandle is refused before it reads the file: PNG
// chunks longer than the file (it sets aside what they claim), picture data
// that starts with an empty chunk (it copies from a null buffer), JPEG
// Huffman tables of more than 256 codes (it writes past its table).
TEST(ReferencePictures, WhatTheDecoderMishandlesIsRefusedFirst) {
    const Bytes png = qvtest::readFile(picturePath("rgb8.png"));
    const Bytes jpeg = qvtest::readFile(picturePath("baseline444.jpg"));
    ASSERT_GT(png.size(), 33u);
    ASSERT_GT(jpeg.size(), 2u);
    const std::size_t afterHeader = 8 + 25; // the signature and the IHDR chunk
    Bytes longChunk = png;
    longChunk.insert(longChunk.begin() + afterHeader, {0x40, 0, 0, 0, 't', 'E', 'X', 't'});
    Bytes emptyStart = png;
    emptyStart.insert(emptyStart.begin() + afterHeader, {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0, 0, 0, 0});
    Bytes manyCodes = jpeg;
    Bytes dht = {0xFF, 0xC4, 0x01, 0x3F, 0x00, 255, 45};
    dht.resize(dht.size() + 14 + 300, 0);
    manyCodes.insert(manyCodes.begin() + 2, dht.begin(), dht.end());
    Bytes cutCodes(jpeg.begin(), jpeg.begin() + 2); // counts cut by the end of the file
    cutCodes.insert(cutCodes.end(), {0xFF, 0xC4, 0x01, 0x3F, 0x00, 200, 100});
    const struct {
        const char *name;
        Bytes file;
        int open;
        std::string reason;
    } cases[] = {
        {"long.png", longChunk, qv::ImgErrRead,
         "file holds " + std::to_string(png.size() + 8) + " bytes, a PNG chunk claims 1073741869"},
        {"empty.png", emptyStart, qv::ImgErrFormat, "PNG picture data that starts empty"},
        {"codes.jpg", manyCodes, qv::ImgErrFormat, "JPEG Huffman table of 300 codes, the most is 256"},
        {"cut.jpg", cutCodes, qv::ImgErrFormat, "JPEG Huffman table of 300 codes, the most is 256"},
    };
    qvtest::TempFiles tmp;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qv::imgfile *f = qv::openImgfile(tmp.file(c.name, c.file).c_str());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->open(), c.open);
        EXPECT_EQ(std::string(f->refusal()), c.reason);
        qv::memDelete(f);
    }
    // The untouched files read.
    EXPECT_EQ(qvtest::decodeFile(tmp.file("ok.png", png)).open, 0);
    EXPECT_EQ(qvtest::decodeFile(tmp.file("ok.jpg", jpeg)).open, 0);
}

// The decoder's memory comes from the library's allocator: an allocation
// that fails fails the open (no memory, or data it could not decode: the
// decoder does not tell the two apart), or (while it tries whether the file
// is of the other format) makes no difference; either way nothing is left
// behind.
TEST(ReferencePictures, EveryAllocationFailureIsCleanedUp) {
    for (const char *name : {"rgb8.png", "interlaced.png", "grey16.png", "palette-trns.png", "baseline420.jpg",
                             "progressive.jpg", "mapped-rle-topleft.tga"}) {
        SCOPED_TRACE(name);
        const std::string path = picturePath(name);
        const int descriptors = qvtest::openDescriptors();
        long refused = 0;
        const long total = qvtest::forEachAllocationFailure([&](long failing) {
            const long live = qvtest::liveBlocks();
            qv::imgfile *f = qv::openImgfile(path.c_str());
            const int result = f != nullptr ? f->open() : 1;
            if (failing == 0) {
                EXPECT_EQ(result, 0);
            } else {
                EXPECT_TRUE(f == nullptr || result == 0 || result == qv::ImgErrNoMemory || result == qv::ImgErrRead ||
                            result == qv::ImgErrFormat)
                    << result;
                refused += f != nullptr && result != 0;
            }
            if (f != nullptr) f->close();
            qv::memDelete(f);
            EXPECT_EQ(qvtest::liveBlocks(), live);
            EXPECT_EQ(qvtest::openDescriptors(), descriptors);
        });
        EXPECT_GT(refused, 0);
    }
}

// The decoder keeps nothing between calls: pictures decode on two threads at
// once as they do alone.
TEST(ReferencePictures, DecodeOnTwoThreadsAtOnce) {
    const std::string paths[2] = {picturePath("interlaced.png"), picturePath("progressive.jpg")};
    const Decoded alone[2] = {qvtest::decodeFile(paths[0]), qvtest::decodeFile(paths[1])};
    bool same[2] = {true, true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 30; ++n) same[t] = same[t] && qvtest::decodeFile(paths[t]).rows == alone[t].rows;
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

} // namespace
