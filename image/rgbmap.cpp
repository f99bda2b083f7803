#include "image/rgbmap.h"

#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "frame/memory.h"

namespace qv {

namespace {

// Bytes of `count` Pixels; count is never negative here (callers' contract).
std::size_t pixelBytes(int count) { return static_cast<std::size_t>(count) * sizeof(Pixel); }

// Regions of this size and more are laid out for transparent huge pages:
// the first touch of each 2 MiB piece then costs one fault instead of 512.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::uintptr_t roundUp(std::uintptr_t v, std::size_t to) { return (v + (to - 1)) & ~static_cast<std::uintptr_t>(to - 1); }

// Room for `bytes` of rows: with huge pages, enough to start them on a
// 2 MiB boundary and to advise whole pieces up to the end.
bool regionBytes(std::size_t bytes, std::size_t *out) {
    if (bytes < kHugePage) {
        *out = bytes;
        return true;
    }
    if (bytes > SIZE_MAX - 2 * kHugePage) return false;
    *out = bytes + 2 * kHugePage;
    return true;
}

// Where the rows start in a region made for `bytes` of them.
Pixel *firstRow(void *region, std::size_t bytes) {
    if (bytes < kHugePage) return static_cast<Pixel *>(region);
    const auto address = reinterpret_cast<std::uintptr_t>(region);
    unsigned char *start = static_cast<unsigned char *>(region) + (roundUp(address, kHugePage) - address);
#if defined(__linux__)
    // Advice only: a kernel that declines it leaves the map working the same.
    (void)madvise(start, roundUp(bytes, kHugePage), MADV_HUGEPAGE);
#endif
    return reinterpret_cast<Pixel *>(start);
}

} // namespace

rgbmap::rgbmap(int w, int h) { status = allocate(w, h); }

rgbmap::~rgbmap() {
    memFree(region_);
    memFree(rows);
    region_ = nullptr;
    rows = nullptr;
    width = 0;
    height = 0;
}

int rgbmap::allocate(int w, int h) {
    status = -1;
    // A negative size has no rows to make; refusing keeps the sizes below
    // from wrapping.
    if (w < 0 || h < 0) return -1;
    std::size_t rowBytes = 0, bytes = 0, room = 0;
    if (!mulSize(static_cast<std::size_t>(w), sizeof(Pixel), &rowBytes) ||
        !mulSize(rowBytes, static_cast<std::size_t>(h), &bytes) || !regionBytes(bytes, &room)) {
        return -1;
    }
    auto **table = static_cast<Pixel **>(memAllocArray(static_cast<std::size_t>(h), sizeof(Pixel *)));
    if (table == nullptr) return -1;
    void *region = memAlloc(room);
    if (region == nullptr) {
        memFree(table);
        return -1;
    }
    Pixel *row = firstRow(region, bytes);
    for (int y = 0; y < h; ++y, row += w) table[y] = row;
    region_ = region;
    rows = table;
    width = w;
    height = h;
    status = 0;
    return 0;
}

void rgbmap::fill(Pixel value) {
    if (rows == nullptr || height == 0) return;
    for (int x = 0; x < width; ++x) rows[0][x] = value;
    for (int y = 1; y < height; ++y) std::memcpy(rows[y], rows[0], pixelBytes(width));
}

void rgbmap::getRow(Pixel *dst, int x, int y, int count) const {
    std::memcpy(dst, rows[y] + x, pixelBytes(count));
}

void rgbmap::putRow(int x, int y, int count, const Pixel *src) {
    std::memcpy(rows[y] + x, src, pixelBytes(count));
}

rgbmap *duplicateRgbmap(const rgbmap &source) {
    rgbmap *copy = memNew<rgbmap>();
    if (copy == nullptr) return nullptr;
    if (copy->allocate(source.width, source.height) != 0) {
        memDelete(copy);
        return nullptr;
    }
    for (int y = source.height - 1; y >= 0; --y) std::memcpy(copy->rows[y], source.rows[y], pixelBytes(source.width));
    return copy;
}

} // namespace qv
