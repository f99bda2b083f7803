#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/noise.h"
#include "qv001.h"
#include "support/failing_alloc.h"
#include "support/files.h"
#include "support/picture.h"
#include "support/png.h"
#include "support/record.h"

namespace {

using qvtest::Bytes;
using qvtest::Instance;
using qvtest::Rgb;
using qvtest::TempFiles;

const std::size_t kFile = 0, kVertical = 260, kHorizontal = 262, kNoise = 264;
const Rgb kWhite{16383, 16383, 16383};

// The picture's pixel in delivered row `row` (0 is the file's first row),
// column `col`; every pixel differs.
qvtest::Rgb expectedAt(int col, int row, int tag = 0) { return {64 * (col % 200), 64 * (row % 250), 64 * tag}; }

// A 24-bit BMP of width x height whose pixels are expectedAt / 64.
Bytes pictureOf(int width, int height, int tag = 0) {
    qvtest::BmpFields f;
    f.width = width;
    f.height = height;
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = expectedAt(x, y, tag);
            f.rows.push_back(static_cast<unsigned char>(c.blue / 64));
            f.rows.push_back(static_cast<unsigned char>(c.green / 64));
            f.rows.push_back(static_cast<unsigned char>(c.red / 64));
        }
        f.rows.resize(f.rows.size() + static_cast<std::size_t>(rowBytes - width * 3), 0);
    }
    return makeBmp(f);
}

// The host's search directories.
struct Paths {
    HostPaths record;
    Paths() { std::memset(&record, 0, sizeof record); }
    void add(const std::string &dir) {
        ASSERT_LE(dir.size(), 79u);
        std::memcpy(record.paths[record.pathCount], dir.c_str(), dir.size() + 1);
        ++record.pathCount;
    }
};

// An Image instance with its search directories and file name.
class ImageInstance : public Instance {
public:
    explicit ImageInstance(Paths &paths) : Instance(QVImage) { record().host = &paths.record; }
    void setFile(const std::string &name) {
        ASSERT_LT(name.size(), 260u);
        std::memcpy(block() + kFile, name.c_str(), name.size() + 1);
    }
};

std::string dirOf(TempFiles &tmp) {
    const std::string marker = tmp.path("x");
    return marker.substr(0, marker.size() - 1); // ends with the separator
}

// A short temporary folder and the search directories that hold just it.
class SearchDir : public TempFiles {
public:
    SearchDir() : TempFiles(TempFiles::Short) { paths.add(dirOf(*this)); }
    Paths paths;
};

TEST(ImageTexture, WhiteWithoutAPicture) {
    SearchDir tmp;
    tmp.file("p.bmp", pictureOf(2, 2));
    ImageInstance img(tmp.paths);
    EXPECT_EQ(img.sample(0, 0, 0, 0), kWhite); // before the first validation
    EXPECT_EQ(img.validate(), 0);              // an empty "File:" loads nothing
    EXPECT_EQ(img.sample(0, 100, 100, 0), kWhite);
    img.setFile("p.bmp");
    ASSERT_EQ(img.validate(), 0);
    EXPECT_NE(img.sample(0, 0, 0, 0), kWhite);
    img.setFile("missing.bmp");
    EXPECT_EQ(img.validate(), -1); // a failed reload drops the picture it had
    EXPECT_EQ(img.sample(0, 0, 0, 0), kWhite);
}

TEST(ImageTexture, SearchesTheDirectoriesInOrder) {
    TempFiles first(TempFiles::Short), second(TempFiles::Short);
    const std::string a = dirOf(first), b = dirOf(second);
    first.file("both.bmp", pictureOf(2, 2, 1));
    second.file("both.bmp", pictureOf(2, 2, 2));
    second.file("only.bmp", pictureOf(2, 2, 3));
    // Entries are prefixes: "pre" before the name, without a separator.
    second.file("preonly.bmp", pictureOf(2, 2, 4));
    const struct {
        const char *name;
        std::vector<std::string> dirs;
        int result, tag;
    } cases[] = {
        {"both.bmp", {a, b}, 0, 1},
        {"both.bmp", {b, a}, 0, 2},
        {"only.bmp", {a, b}, 0, 3},
        {"only.bmp", {b + "pre"}, 0, 4},
        {"only.bmp", {}, -1, 0},
        {"none.bmp", {a, b}, -1, 0},
        {"only.gif", {a, b}, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.dirs.size()) + " directories");
        Paths paths;
        for (const auto &d : c.dirs) paths.add(d);
        ImageInstance img(paths);
        img.setFile(c.name);
        EXPECT_EQ(img.validate(), c.result);
        EXPECT_EQ(img.sample(0, 0, 0, 0), c.result == 0 ? expectedAt(0, 0, c.tag) : kWhite);
    }
}

// The count is a signed byte: zero or less tries nothing, even with a
// directory in the first entry that holds the file.
TEST(ImageTexture, ANegativeCountTriesNothing) {
    TempFiles tmp(TempFiles::Short);
    tmp.file("p.bmp", pictureOf(2, 2));
    for (int count : {0, -1, -128}) {
        Paths paths;
        paths.add(dirOf(tmp));
        paths.record.pathCount = static_cast<std::int8_t>(count);
        ImageInstance img(paths);
        img.setFile("p.bmp");
        EXPECT_EQ(img.validate(), -1) << count;
        EXPECT_EQ(img.sample(0, 0, 0, 0), kWhite) << count;
    }
}

TEST(ImageTexture, WithoutHostPathsNothingIsFound) {
    Paths paths;
    ImageInstance img(paths);
    img.record().host = nullptr;
    img.setFile("p.bmp");
    EXPECT_EQ(img.validate(), -1);
    EXPECT_EQ(img.sample(0, 0, 0, 0), kWhite);
}

TEST(ImageTexture, PathsOfAnyLengthAndEntriesWithoutTheirZero) {
    TempFiles tmp(TempFiles::Short);
    const std::string dir = dirOf(tmp);
    ASSERT_LT(dir.size(), 70u);
    // A name of 200 characters: directory and name together far beyond 131.
    const std::string longName = std::string(200 - 4, 'n') + ".bmp";
    tmp.file(longName, pictureOf(2, 2, 5));
    // An entry that fills all 80 bytes, with no terminating zero: it ends
    // there, and the next entry's bytes are not part of it.
    const std::string full = dir + std::string(80 - dir.size(), 'q');
    tmp.file(full.substr(dir.size()) + "p.bmp", pictureOf(2, 2, 6));
    Paths paths;
    std::memcpy(paths.record.paths[0], full.data(), 80);
    std::memcpy(paths.record.paths[1], "zz", 3);
    paths.record.pathCount = 2;
    ImageInstance img(paths);
    img.setFile("p.bmp");
    ASSERT_EQ(img.validate(), 0);
    EXPECT_EQ(img.sample(0, 0, 0, 0), expectedAt(0, 0, 6));

    Paths plain;
    plain.add(dir);
    ImageInstance named(plain);
    named.setFile(longName);
    ASSERT_EQ(named.validate(), 0);
    EXPECT_EQ(named.sample(0, 0, 0, 0), expectedAt(0, 0, 5));
}

// Column (u * width) >> 14 and row (v * height) >> 14, u and v the low 14
// bits of x and y; with "Vertical:" off the rows run from the map's last row
// (the file's first) at y = 0.
TEST(ImageTexture, MapsThePictureOntoTheSquare) {
    SearchDir tmp;
    tmp.file("p.bmp", pictureOf(4, 3));
    const struct {
        int vertical, horizontal, x, y;
        int col, deliveredRow;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {0, 0, -1, 0, 3, 0},       // x wraps every 16384
        {0, 0, 16383, 0, 3, 0},
        {0, 0, 16384, 0, 0, 0},
        {0, 0, 4096, 0, 1, 0},
        {0, 0, 4095, 0, 0, 0},
        {0, 0, 0, 5460, 0, 0},     // v = 10923: map row 2, the file's first row
        {0, 0, 0, 5461, 0, 1},     // v = 10922: map row 1
        {0, 0, 0, 16383, 0, 2},
        {0, 0, 0, -16384, 0, 0},
        {0, 1, 0, 0, 3, 0},        // "Horizontal:" mirrors x
        {0, 1, 16383, 0, 0, 0},
        {1, 0, 0, 0, 0, 2},        // "Vertical:" samples map row 0 (the file's last row) at y = 0
        {1, 0, 0, 16383, 0, 0},
        {1, 1, 0, 0, 3, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.vertical) + std::to_string(c.horizontal) + " at " + std::to_string(c.x) +
                     ", " + std::to_string(c.y));
        ImageInstance img(tmp.paths);
        img.setFile("p.bmp");
        img.set<std::int16_t>(kVertical, static_cast<std::int16_t>(c.vertical));
        img.set<std::int16_t>(kHorizontal, static_cast<std::int16_t>(c.horizontal));
        ASSERT_EQ(img.validate(), 0);
        EXPECT_EQ(img.sample(0, c.x, c.y, 1234), expectedAt(c.col, c.deliveredRow));
    }
}

TEST(ImageTexture, NoiseMovesBothCoordinates) {
    SearchDir tmp;
    tmp.file("wide.bmp", pictureOf(256, 256));
    ImageInstance img(tmp.paths);
    img.setFile("wide.bmp");
    img.set<std::int16_t>(kNoise, 32767);
    ASSERT_EQ(img.validate(), 0);
    for (int i = 0; i < 50; ++i) {
        const int x = i * 331 - 8000, y = i * 173, z = i * 97;
        const int d = (qv::LatticeNoise(x, y, z) * 32767) >> 14;
        const int u = (x + d) & 16383, v = 16383 - ((y + d) & 16383);
        const int col = (u * 256) >> 14, mapRow = (v * 256) >> 14;
        EXPECT_EQ(img.sample(0, x, y, z), expectedAt(col, 255 - mapRow)) << x << ", " << y << ", " << z;
    }
}

TEST(ImageTexture, ChannelsAreTheBytesTimes64) {
    SearchDir tmp;
    qvtest::BmpFields f;
    f.width = 2;
    f.rows = {255, 255, 255, 3, 2, 1, 0, 0}; // white, then (1, 2, 3), padding
    tmp.file("c.bmp", makeBmp(f));
    ImageInstance img(tmp.paths);
    img.setFile("c.bmp");
    ASSERT_EQ(img.validate(), 0);
    EXPECT_EQ(img.sample(0, 0, 0, 0), (Rgb{16320, 16320, 16320}));
    EXPECT_EQ(img.sample(0, 8192, 0, 0), (Rgb{64, 128, 192}));
}

TEST(ImageTexture, TheWidestPicturesAddressEveryColumn) {
    SearchDir tmp;
    tmp.file("w.bmp", pictureOf(32768, 1));
    ImageInstance img(tmp.paths);
    img.setFile("w.bmp");
    ASSERT_EQ(img.validate(), 0);
    EXPECT_EQ(img.sample(0, 16383, 0, 0), expectedAt(32766, 0));
    EXPECT_EQ(img.sample(0, 16382, 0, 0), expectedAt(32764, 0));
}

TEST(ImageTexture, ValidateAndDestroyReleaseThePicture) {
    SearchDir tmp;
    tmp.file("p.bmp", pictureOf(3, 3));
    const long live = qvtest::liveBlocks();
    {
        ImageInstance img(tmp.paths);
        img.setFile("p.bmp");
        ASSERT_EQ(img.validate(), 0);
        const long loaded = qvtest::liveBlocks();
        EXPECT_EQ(loaded, live + 1 + 1 + 1 + 1); // block, map, row table, rows' region
        ASSERT_EQ(img.validate(), 0);             // the first picture goes before the second comes
        EXPECT_EQ(qvtest::liveBlocks(), loaded);
    }
    EXPECT_EQ(qvtest::liveBlocks(), live);
}

TEST(ImageTexture, EveryAllocationFailureOfValidateIsAFailedLoad) {
    SearchDir tmp;
    tmp.file("p.bmp", pictureOf(3, 2));
    ImageInstance img(tmp.paths);
    const long made = qvtest::forEachAllocationFailure([&](long failing) {
        const long live = qvtest::liveBlocks();
        img.setFile("p.bmp");
        EXPECT_EQ(img.validate(), failing == 0 ? 0 : -1) << "allocation " << failing;
        EXPECT_EQ(img.sample(0, 0, 0, 0), failing == 0 ? expectedAt(0, 0) : kWhite);
        // Only the picture outlives the call: map, row table, rows' region.
        EXPECT_EQ(qvtest::liveBlocks(), live + (failing == 0 ? 3 : 0)) << "allocation " << failing;
        img.setFile("");
        EXPECT_EQ(img.validate(), 0);
        EXPECT_EQ(qvtest::liveBlocks(), live);
    });
    EXPECT_GE(made, 5);
}

// Real files: every pixel of the picture shows up on the samples, the right
// way up (the picture's top row at the top of the square, y near 16383).
TEST(ImageTexture, RealPicturesShowUpTheRightWayUp) {
    const struct {
        const char *file, *reference;
    } cases[] = {
        {"pal8.bmp", "pal8.png"},
        {"pal8topdown.bmp", "pal8.png"},
        {"rgb24.bmp", "rgb24.png"},
        {"pal4.bmp", "pal4.png"},
    };
    // Copied to a short folder: the search directory entries hold 79 characters.
    SearchDir tmp;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        tmp.file(c.file, qvtest::readFile(qvtest::dataPath(std::string("bmpsuite/g/") + c.file)));
        qvtest::RgbPicture png;
        ASSERT_TRUE(qvtest::loadPng(qvtest::dataPath(std::string("bmpsuite/html/") + c.reference), &png));
        ImageInstance img(tmp.paths);
        img.setFile(c.file);
        ASSERT_EQ(img.validate(), 0);
        const int W = png.width, H = png.height;
        for (int row = 0; row < H; ++row) {
            for (int col = 0; col < W; ++col) {
                // The smallest u and v that reach this column and map row.
                const int u = (col * 16384 + W - 1) / W, v = (row * 16384 + H - 1) / H;
                const unsigned char *p = &png.rgb[3 * (static_cast<std::size_t>(row) * W + col)];
                ASSERT_EQ(img.sample(0, u, 16383 - v, 0), (Rgb{64 * p[0], 64 * p[1], 64 * p[2]})) << col << ", " << row;
            }
        }
    }
}

// Golden values of samples over the whole coordinate range, with noise and
// both mirrors: every build must produce exactly these.
TEST(ImageTexture, GoldenGrids) {
    SearchDir tmp;
    tmp.file("g.bmp", pictureOf(61, 47, 3));
    const struct {
        int vertical, horizontal, noise;
        std::uint32_t hash;
    } cases[] = {{0, 0, 0, 3102457333u}, {1, 1, 12000, 1745427722u}, {0, 1, -32768, 1479677482u}};
    for (const auto &c : cases) {
        ImageInstance img(tmp.paths);
        img.setFile("g.bmp");
        img.set<std::int16_t>(kVertical, static_cast<std::int16_t>(c.vertical));
        img.set<std::int16_t>(kHorizontal, static_cast<std::int16_t>(c.horizontal));
        img.set<std::int16_t>(kNoise, static_cast<std::int16_t>(c.noise));
        ASSERT_EQ(img.validate(), 0);
        EXPECT_EQ(qvtest::gridHash([&img](int x, int y, int z) { return img.sample(0, x, y, z); }, 97), c.hash)
            << "flags " << c.vertical << c.horizontal << " noise " << c.noise;
    }
}

// Picture loading keeps nothing process-wide: two instances may validate on
// two threads at once.
TEST(ImageTexture, TwoInstancesValidateOnTwoThreadsAtOnce) {
    SearchDir tmp;
    tmp.file("a.bmp", pictureOf(300, 40, 1));
    qvtest::TgaFields t;
    t.width = 300;
    t.height = 40;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 300; ++x) {
            const Rgb c = expectedAt(x, y, 2);
            t.data.push_back(static_cast<unsigned char>(c.blue / 64));
            t.data.push_back(static_cast<unsigned char>(c.green / 64));
            t.data.push_back(static_cast<unsigned char>(c.red / 64));
        }
    }
    tmp.file("b.tga", makeTga(t));
    auto work = [&tmp](const char *name, int tag, bool *ok) {
        ImageInstance img(tmp.paths);
        img.setFile(name);
        *ok = true;
        for (int round = 0; round < 20; ++round) {
            *ok = *ok && img.validate() == 0;
            for (int x = 0; x < 16384; x += 777) *ok = *ok && img.sample(0, x, 0, 0) == expectedAt(x * 300 >> 14, 0, tag);
        }
    };
    bool okA = false, okB = false;
    std::thread a(work, "a.bmp", 1, &okA);
    std::thread b(work, "b.tga", 2, &okB);
    a.join();
    b.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

} // namespace
