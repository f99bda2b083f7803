// Picture bombs: small files whose headers claim pictures far larger than
// they can hold are refused before anything of the claimed size is set
// aside, checked by the largest allocation and, on Linux, under an
// address-space limit that the claimed picture would not fit in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "frame/memory.h"
#include "image/loading.h"
#include "imgfile/imgfile.h"
#include "support/failing_alloc.h"
#include "support/files.h"
#include "support/picture.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_TEST_ASAN 1
#endif
#endif

namespace {

using qvtest::Bytes;

struct Bomb {
    const char *name;
    Bytes file;
};

Bytes be32(std::uint32_t v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v)};
}

// Each claims 2^28 pixels (a map of 1 GiB) in a few dozen bytes.
std::vector<Bomb> bombs() {
    std::vector<Bomb> out;
    // A 54-byte BMP: the headers alone.
    qvtest::BmpFields bmp;
    bmp.width = 32768;
    bmp.height = 8192;
    out.push_back({"bomb.bmp", qvtest::makeBmp(bmp)});
    // Run-length BMP and TGA streams of a few packets.
    qvtest::BmpFields rle = bmp;
    rle.bits = 8;
    rle.compression = 1;
    rle.colorsUsed = 1;
    rle.palette = {{1, 2, 3, 0}};
    rle.rows = {255, 0, 255, 0, 0, 0, 0, 1};
    out.push_back({"bomb-rle.bmp", qvtest::makeBmp(rle)});
    qvtest::TgaFields tga;
    tga.imageType = 10;
    tga.width = 32768;
    tga.height = 8192;
    tga.data = {0xFF, 1, 2, 3, 0xFF, 1, 2, 3};
    out.push_back({"bomb-rle.tga", qvtest::makeTga(tga)});
    // A PNG of its signature and header: 8-bit RGBA, 16384 x 16384.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {16384u, 16384u}) {
        const Bytes b = be32(v);
        png.insert(png.end(), b.begin(), b.end());
    }
    png.insert(png.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    out.push_back({"bomb.png", png});
    // A JPEG of its start and frame header: 32768 x 8192, three components.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0x20, 0x00, 0x80, 0x00, 3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0};
    out.push_back({"bomb.jpg", jpeg});
    return out;
}

TEST(PictureBombs, AreRefusedBeforeTheClaimedSizeIsSetAside) {
    qvtest::TempFiles tmp;
    for (const Bomb &b : bombs()) {
        SCOPED_TRACE(b.name);
        EXPECT_LT(b.file.size(), 100u);
        const std::string path = tmp.file(b.name, b.file);
        qv::imgfile *f = qv::openImgfile(path.c_str());
        ASSERT_NE(f, nullptr);
        qvtest::resetLargestAllocationSize();
        EXPECT_EQ(f->open(), qv::ImgErrRead);
        EXPECT_NE(std::string(f->refusal()).find("file holds"), std::string::npos) << f->refusal();
        qv::memDelete(f);
        int status = 77;
        EXPECT_EQ(qv::loadRgbmap(path.c_str(), &status, -1, -1), nullptr);
        EXPECT_EQ(status, qv::ImgErrRead);
        // Nothing beyond the I/O buffer and the fixed tables.
        EXPECT_LE(qvtest::largestAllocationSize(), 64u * 1024);
    }
}

#if !defined(_WIN32) && !defined(QV_TEST_ASAN)
// The address space the process uses now, in bytes (Linux).
std::uint64_t addressSpaceInUse() {
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long pages = 0;
    const int got = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    return got == 1 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

TEST(PictureBombs, LoadUnderAnAddressSpaceLimitTheMapWouldNotFitIn) {
    qvtest::TempFiles tmp;
    std::vector<std::string> paths;
    for (const Bomb &b : bombs()) paths.push_back(tmp.file(b.name, b.file));
    const std::uint64_t inUse = addressSpaceInUse();
    ASSERT_GT(inUse, 0u);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 256 MiB more than now: the 1 GiB map cannot be had.
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = inUse + (std::uint64_t{256} << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
        void *map = qv::memAlloc(std::size_t{1} << 30);
        if (map != nullptr) _exit(11); // the limit does not bite
        for (const std::string &p : paths) {
            int status = 77;
            qv::rgbmap *m = qv::loadRgbmap(p.c_str(), &status, -1, -1);
            if (m != nullptr || status != qv::ImgErrRead) _exit(12);
        }
        // A picture that does fit still loads.
        int status = 77;
        qv::rgbmap *m = qv::loadRgbmap(qvtest::dataPath("pictures/rgb8.png").c_str(), &status, -1, -1);
        if (m == nullptr || status != 0) _exit(13);
        qv::memDelete(m);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: the limit does not bite, 12: a bomb loaded, "
                                         "13: a real picture did not";
}
#endif

} // namespace
