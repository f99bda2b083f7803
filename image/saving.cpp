#include "image/saving.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame/memory.h"
#include "imgfile/bmpfile.h"
#include "imgfile/imgfile.h"

namespace qv {

int saveRgbmap(const rgbmap &map, const char *path) {
    imgfile *file = openImgfile(path);
    if (file == nullptr) return ImgErrOpen;
    int result = file->create(map.width, map.height, 24, 0);
    if (result != 0) {
        // A header that could not be written leaves a file behind; a size or
        // memory refusal comes before the file is touched, and an existing
        // file of that name stays as it was.
        if (file->createdFile()) std::remove(path);
        memDelete(file);
        return result;
    }
    // The writers take the map's rows as they are.
    for (int y = map.height - 1; y >= 0 && result == 0; --y) {
        if (file->writeRow(map.rows[y]) != 0) result = ImgErrWrite;
    }
    if (file->close() != 0) result = ImgErrWrite;
    memDelete(file);
    if (result != 0) std::remove(path); // an incomplete file must not look complete
    return result;
}

namespace {

const std::size_t kDibHeader = bmp::kInfoHeaderBytes;

// The header and rows of the DIB into its locked bytes: its rows bottom
// first, whichever way the file delivers them. Of an odd number of rows
// the top one is left out.
void fillDib(imgfile &file, Pixel *row, unsigned char *bytes, std::uint32_t w, std::uint32_t h, std::size_t stride) {
    bmp::putInfoHeader(bytes, w, h, static_cast<std::uint32_t>(stride * h));
    // The padding bytes stay zero.
    const bool bottomFirst = file.bottomUp() != 0;
    const auto fileRows = static_cast<std::uint32_t>(file.height());
    for (std::uint32_t k = 0; k < (bottomFirst ? h : fileRows); ++k) {
        readRowOrBlack(file, row); // a row that cannot be read comes out black
        const std::uint32_t y = bottomFirst ? k : fileRows - 1 - k;
        if (y >= h) continue;
        unsigned char *out = bytes + kDibHeader + stride * y;
        for (std::uint32_t x = 0; x < w; ++x) {
            out[3 * x] = row[x].b;
            out[3 * x + 1] = row[x].g;
            out[3 * x + 2] = row[x].r;
        }
    }
}

} // namespace

GlobalHandle loadDib(const char *path) {
    imgfile *file = openImgfile(path);
    if (file == nullptr) return nullptr;
    if (file->open() != 0) {
        memDelete(file);
        return nullptr;
    }
    // The DIB keeps an even number of columns and rows.
    const std::uint32_t w = static_cast<std::uint32_t>(file->width()) & 0xFFFEu;
    const std::uint32_t h = static_cast<std::uint32_t>(file->height()) & 0xFFFEu;
    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~static_cast<std::size_t>(3);
    std::size_t pixelBytes = 0;
    GlobalHandle dib = nullptr;
    // Each call reads into its own row, sized to the picture.
    auto *row = static_cast<Pixel *>(memAllocArray(static_cast<std::size_t>(file->width()), sizeof(Pixel)));
    if (row != nullptr && mulSize(stride, h, &pixelBytes) && pixelBytes <= SIZE_MAX - kDibHeader) {
        dib = globalAlloc(kGlobalMoveable | kGlobalZeroInit, kDibHeader + pixelBytes);
    }
    auto *bytes = static_cast<unsigned char *>(globalLock(dib));
    if (bytes != nullptr) {
        fillDib(*file, row, bytes, w, h, stride);
        globalUnlock(dib);
    } else if (dib != nullptr) {
        dib = globalFree(dib); // a block that cannot be locked is of no use
    }
    file->close();
    memDelete(file);
    memFree(row);
    return dib;
}

} // namespace qv
