// libFuzzer target of the picture file readers. The first byte picks the
// format (even: BMP, odd: TGA); the rest is the file. Every input goes
// through openImgfile, open, width, height, every readRow and close, and a
// picture that opens is written back in its format and read again, which
// must give the same colours.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame/memory.h"
#include "imgfile/imgfile.h"

namespace {

std::string tempDir;

void removeTempDir() {
    for (const char *name : {"/in.bmp", "/in.tga", "/out.bmp", "/out.tga"}) std::remove((tempDir + name).c_str());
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
    const char *ext = (data[0] & 1) != 0 ? ".tga" : ".bmp";
    const std::string in = tempDir + "/in" + ext;
    writeInput(in, data + 1, size - 1);
    const Rows rows = readAll(in);
    const bool whole = rows.pixels.size() == static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.height);
    if (rows.open == 0 && whole) roundTrip(rows, tempDir + "/out" + ext);
    return 0;
}
