// libFuzzer target of the picture file readers. The first byte picks the
// format by its low two bits (0: BMP, 1: TGA, 2: PNG, 3: JPEG); the rest is
// the file. Every input goes through openImgfile, open, width, height, every
// readRow and close, and a picture that opens is written back (in its format,
// or as BMP when its format is only read) and read again, which must give
// the same colours. A picture that opens also goes through the
// Image texture (found through a search directory at CmdValidate, then
// sampled), the resampling loader, reduceRgbmap and loadDib.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame/memory.h"
#include "image/globalmem.h"
#include "image/loading.h"
#include "image/saving.h"
#include "imgfile/imgfile.h"
#include "qv001.h"

namespace {

std::string tempDir;

void removeTempDir() {
    for (const char *name : {"/in.bmp", "/in.tga", "/in.png", "/in.jpg", "/out.bmp", "/out.tga"}) {
        std::remove((tempDir + name).c_str());
    }
    rmdir(tempDir.c_str());
}

void check(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

bool isResult(int code) { return code <= 0 && code >= qv::ImgErrEnd; }

void writeInput(const std::string &path, const std::uint8_t *data, std::size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot write the input file");
    check(size == 0 || std::fwrite(data, 1, size, f) == size, "cannot write the input file");
    std::fclose(f);
}

// The rows of a picture, read as the loader reads them.
struct Rows {
    int open = 0, width = 0, height = 0;
    std::vector<qv::Pixel> pixels; // kept for small pictures only
};

const std::int64_t kKeptPixels = 1 << 16;
// Pictures up to this size also go through the Image texture and the loaders.
const std::int64_t kWholePathPixels = 1 << 18;
// Reading stops after this many failed rows in a row: the rest take the
// same path, and a file that claims 32768 rows would only slow the search.
const int kFailedRowsInARow = 16;

Rows readAll(const std::string &path) {
    Rows r;
    qv::imgfile *f = qv::openImgfile(path.c_str());
    check(f != nullptr, "no file object for a known extension");
    r.open = f->open();
    check(isResult(r.open), "open gave no result code");
    if (r.open == 0) {
        r.width = f->width();
        r.height = f->height();
        check(r.width >= 1 && r.height >= 1 && r.width <= 32768 && r.height <= 32768, "size out of range");
        check(std::int64_t{r.width} * r.height <= (std::int64_t{1} << 28), "too many pixels");
        const bool keep = std::int64_t{r.width} * r.height <= kKeptPixels;
        // Exactly one row, so that the sanitizer sees any write past it.
        std::vector<qv::Pixel> row(static_cast<std::size_t>(r.width));
        int failed = 0;
        for (int y = 0; y < r.height && failed < kFailedRowsInARow; ++y) {
            std::memset(row.data(), 0x5A, row.size() * sizeof(qv::Pixel));
            const int code = f->readRow(row.data());
            check(isResult(code), "readRow gave no result code");
            failed = code == 0 ? 0 : failed + 1;
            if (keep) r.pixels.insert(r.pixels.end(), row.begin(), row.end());
        }
        check(f->close() == 0, "close after reading failed");
    } else {
        check(f->refusal()[0] != '\0', "a refusal without a reason");
    }
    qv::memDelete(f);
    return r;
}

void roundTrip(const Rows &in, const std::string &path) {
    qv::imgfile *f = qv::openImgfile(path.c_str());
    check(f != nullptr, "no file object for writing");
    check(f->create(in.width, in.height, 24, 0) == 0, "create failed");
    for (int y = 0; y < in.height; ++y) check(f->writeRow(&in.pixels[std::size_t(y) * in.width]) == 0, "writeRow failed");
    check(f->close() == 0, "close after writing failed");
    qv::memDelete(f);
    const Rows back = readAll(path);
    check(back.open == 0 && back.width == in.width && back.height == in.height, "written file does not open");
    for (std::size_t i = 0; i < in.pixels.size(); ++i) {
        const qv::Pixel a = in.pixels[i], b = back.pixels[i];
        check(a.r == b.r && a.g == b.g && a.b == b.b, "written file reads back otherwise");
    }
}

// The Image texture on the input file, as a host drives it; the flags and
// the noise come from the input's first bytes.
void imageTexture(const std::string &name, const std::uint8_t *data, std::size_t size) {
    HostPaths paths;
    std::memset(&paths, 0, sizeof paths);
    const std::string dir = tempDir + "/";
    check(dir.size() < sizeof paths.paths[0], "temporary folder name too long");
    std::memcpy(paths.paths[0], dir.c_str(), dir.size() + 1);
    paths.pathCount = 1;
    SampleRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.host = &paths;
    check(QVImage(CmdCreate, &rec) == 0, "CmdCreate failed");
    auto *block = static_cast<unsigned char *>(rec.params);
    std::memcpy(block, name.c_str(), name.size() + 1);
    const std::uint8_t flags = size > 1 ? data[1] : 0;
    const std::int16_t vertical = flags & 1, horizontal = (flags >> 1) & 1;
    const std::int16_t noise = static_cast<std::int16_t>(size > 3 ? data[2] | data[3] << 8 : 0);
    std::memcpy(block + 260, &vertical, 2);
    std::memcpy(block + 262, &horizontal, 2);
    std::memcpy(block + 264, &noise, 2);
    check(QVImage(CmdValidate, &rec) == 0, "a picture that opens did not load");
    for (int i = 0; i < 64; ++i) {
        SampleRecord s = rec;
        s.x = static_cast<std::int16_t>(i * 1031 - 32768);
        s.y = static_cast<std::int16_t>(i * 2053);
        s.z = static_cast<std::int16_t>(i * 97);
        check(QVImage(0, &s) == 0, "a sample failed");
        check(s.red % 64 == 0 && s.red >= 0 && s.red <= 16320, "a channel is not a byte times 64");
    }
    check(QVImage(CmdDestroy, &rec) == 0 && rec.params == nullptr, "CmdDestroy failed");
}

// The other readers of whole pictures.
void loaders(const std::string &path, const Rows &rows) {
    int status = 1;
    qv::rgbmap *half = qv::loadRgbmap(path.c_str(), &status, rows.width / 2 + 1, rows.height / 3 + 1);
    check(half != nullptr && status == 0, "the resampling loader failed on a picture that opens");
    qv::rgbmap *reduced = qv::reduceRgbmap(*half, half->width / 3 + 1, half->height / 2 + 1);
    check(reduced != nullptr, "reduceRgbmap failed");
    qv::memDelete(reduced);
    qv::memDelete(half);
    qv::GlobalHandle dib = qv::loadDib(path.c_str());
    check(dib != nullptr, "loadDib failed on a picture that opens");
    check(qv::globalSize(dib) == 40 + ((static_cast<std::size_t>(rows.width & 0xFFFE) * 3 + 3) & ~std::size_t{3}) *
                                         static_cast<std::size_t>(rows.height & 0xFFFE),
          "the DIB has the wrong size");
    qv::globalFree(dib);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/qv001-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    check(mkdtemp(name.data()) != nullptr, "cannot make a temporary folder");
    tempDir = name.data();
    std::atexit(removeTempDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    static const char *const kExtensions[4] = {".bmp", ".tga", ".png", ".jpg"};
    const char *ext = kExtensions[data[0] & 3];
    const std::string in = tempDir + "/in" + ext;
    writeInput(in, data + 1, size - 1);
    const Rows rows = readAll(in);
    const bool whole = rows.pixels.size() == static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.height);
    const bool written = (data[0] & 3) < 2;
    if (rows.open == 0 && whole) roundTrip(rows, tempDir + "/out" + (written ? ext : ".bmp"));
    // Whatever the rows gave (a truncated file included), a picture that
    // opens goes through the texture and the loaders, which read it again.
    if (rows.open == 0 && std::int64_t{rows.width} * rows.height <= kWholePathPixels) {
        imageTexture(std::string("in") + ext, data, size);
        loaders(in, rows);
    }
    return 0;
}
