#include "image/rgbmap.h"

#include <cstring>

#include "frame/memory.h"

namespace qv {

namespace {

// Bytes of `count` Pixels; count is never negative here (callers' contract).
std::size_t pixelBytes(int count) { return static_cast<std::size_t>(count) * sizeof(Pixel); }

} // namespace

rgbmap::rgbmap(int w, int h) { status = allocate(w, h); }

rgbmap::~rgbmap() {
    if (rows != nullptr) {
        for (int y = 0; y < height; ++y) memFree(rows[y]);
        memFree(rows);
    }
    rows = nullptr;
    width = 0;
    height = 0;
}

int rgbmap::allocate(int w, int h) {
    status = -1;
    // A negative size has no rows to make; refusing keeps the sizes below
    // from wrapping.
    if (w < 0 || h < 0) return -1;
    auto **table = static_cast<Pixel **>(memAllocArray(static_cast<std::size_t>(h), sizeof(Pixel *)));
    if (table == nullptr) return -1;
    for (int y = 0; y < h; ++y) table[y] = nullptr;
    for (int y = 0; y < h; ++y) {
        table[y] = static_cast<Pixel *>(memAllocArray(static_cast<std::size_t>(w), sizeof(Pixel)));
        if (table[y] == nullptr) {
            for (int k = y - 1; k >= 0; --k) memFree(table[k]);
            memFree(table);
            rows = nullptr;
            return -1;
        }
    }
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
