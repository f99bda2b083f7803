#include "image/loading.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "frame/memory.h"
#include "frame/numeric.h"
#include "imgfile/imgfile.h"

namespace qv {
namespace {

// The sums of one destination pixel's box. The sums are 64 bits wide so that
// a box of any size the picture files allow averages correctly.
struct BoxCell {
    std::uint64_t sumR, sumG, sumB;
    std::uint32_t count;
};

// (height + 1) rows of (width + 1) cells, all zero; the extra row and column
// take positions that round one past the last destination pixel.
class BoxTable {
public:
    ~BoxTable() {
        if (rows_ == nullptr) return;
        for (std::size_t i = rowCount_; i-- > 0;) memFree(rows_[i]);
        memFree(rows_);
    }

    bool make(int width, int height) {
        rowCount_ = 0;
        cells_ = static_cast<std::size_t>(width) + 1;
        const std::size_t rowsWanted = static_cast<std::size_t>(height) + 1;
        rows_ = static_cast<BoxCell **>(memAllocArray(rowsWanted, sizeof(BoxCell *)));
        if (rows_ == nullptr) return false;
        for (; rowCount_ < rowsWanted; ++rowCount_) {
            auto *row = static_cast<BoxCell *>(memAllocArray(cells_, sizeof(BoxCell)));
            if (row == nullptr) return false;
            std::memset(row, 0, cells_ * sizeof(BoxCell));
            rows_[rowCount_] = row;
        }
        return true;
    }

    // Adds a pixel at 16.16 positions (rounded to the nearest index).
    void add(std::int64_t row, std::int64_t column, Pixel p) {
        BoxCell &c = rows_[clampIndex(row, rowCount_)][clampIndex(column, cells_)];
        c.sumR += p.r;
        c.sumG += p.g;
        c.sumB += p.b;
        ++c.count;
    }

    const BoxCell *row(int index) const { return rows_[index]; }

private:
    // Float ratios can push a rounded position one step further than the
    // exact one; such positions land in the last cell instead of past it.
    static std::size_t clampIndex(std::int64_t index, std::size_t size) {
        if (index < 0) return 0;
        return std::min(static_cast<std::size_t>(index), size - 1);
    }

    BoxCell **rows_ = nullptr;
    std::size_t rowCount_ = 0;
    std::size_t cells_ = 0;
};

// The 16.16 step between the source pixels of one axis: the destination
// span (source - 1) x ratio, spread over the source pixels.
std::int64_t stepOf(int sourceSize, float ratio) {
    const std::int64_t span = truncToI64(static_cast<double>(sourceSize - 1) * static_cast<double>(ratio));
    return span * 65536 / sourceSize;
}

float ratioOf(int to, int from) { return static_cast<float>(static_cast<double>(to) / static_cast<double>(from)); }

Pixel averageOf(const BoxCell &c, bool roundHalfUp) {
    Pixel p{0, 0, 0, 0};
    if (c.count == 0) return p;
    const std::uint64_t n = c.count;
    auto mean = [n, roundHalfUp](std::uint64_t sum) {
        return static_cast<std::uint8_t>(roundHalfUp ? (2 * sum + n) / (2 * n) : sum / n);
    };
    p.r = mean(c.sumR);
    p.g = mean(c.sumG);
    p.b = mean(c.sumB);
    return p;
}

// Box-averages the file's rows into `map` (W x H), the picture's bottom rows
// going to the last map rows. Boxes are placed by the row's place from the
// bottom, so that a picture stored top row first gives the same map as when
// stored bottom row first. False when memory runs out.
bool resample(imgfile &file, rgbmap &map, Pixel *buffer) {
    const bool bottomFirst = file.bottomUp() != 0;
    const int srcW = file.width(), srcH = file.height();
    const int W = map.width, H = map.height;
    auto *source = static_cast<Pixel *>(memAllocArray(static_cast<std::size_t>(srcW), sizeof(Pixel)));
    if (source == nullptr) return false;
    BoxTable table;
    if (!table.make(W, H)) {
        memFree(source);
        return false;
    }
    const std::int64_t dy = stepOf(srcH, ratioOf(H, srcH));
    const std::int64_t dx = stepOf(srcW, ratioOf(W, srcW));
    for (int k = 0; k < srcH; ++k) {
        const std::int64_t py = std::int64_t{bottomFirst ? k : srcH - 1 - k} * dy;
        readRowOrBlack(file, source); // a short row stays (partly) black; loading goes on
        std::int64_t px = 0;
        for (int sx = 0; sx < srcW; ++sx, px += dx) table.add((py + 32768) >> 16, (px + 32768) >> 16, source[sx]);
    }
    for (int ty = 0; ty < H; ++ty) {
        const BoxCell *cells = table.row(ty);
        for (int x = 0; x < W; ++x) buffer[x] = averageOf(cells[x], true);
        map.putRow(0, H - 1 - ty, W, buffer);
    }
    memFree(source);
    return true;
}

} // namespace

rgbmap *loadRgbmap(const char *path, int *status, int width, int height) {
    imgfile *file = openImgfile(path);
    if (file == nullptr) return nullptr;
    *status = file->open();
    if (*status != 0) {
        memDelete(file);
        return nullptr;
    }
    const int fileW = file->width(), fileH = file->height();
    if (width == -1) width = fileW;
    if (height == -1) height = fileH;

    rgbmap *map = nullptr;
    Pixel *buffer = nullptr;
    bool ok = width >= 1 && height >= 1;
    if (ok) {
        map = memNew<rgbmap>();
        const std::size_t bufferPixels = static_cast<std::size_t>(std::max(fileW + 2, width));
        buffer = static_cast<Pixel *>(memAllocArray(bufferPixels, sizeof(Pixel)));
        ok = map != nullptr && buffer != nullptr && map->allocate(width, height) == 0;
    }
    if (ok) {
        if (width == fileW && height == fileH) {
            // Map row 0 is the picture's top row; each row is decoded in place.
            const bool bottomFirst = file->bottomUp() != 0;
            for (int k = 0; k < height; ++k) readRowOrBlack(*file, map->rows[bottomFirst ? height - 1 - k : k]);
        } else {
            ok = resample(*file, *map, buffer);
        }
    }
    file->close(); // a reader's close has nothing to write
    memDelete(file);
    memFree(buffer);
    if (!ok) {
        memDelete(map);
        return nullptr;
    }
    return map;
}

rgbmap *reduceRgbmap(const rgbmap &source, int width, int height) {
    if (width < 1 || height < 1 || source.width < 1 || source.height < 1) return nullptr;
    const std::size_t scratchPixels = static_cast<std::size_t>(std::max(source.width + 4, width));
    auto *scratch = static_cast<Pixel *>(memAllocArray(scratchPixels, sizeof(Pixel)));
    rgbmap *map = scratch != nullptr ? memNew<rgbmap>() : nullptr;
    BoxTable table;
    if (map == nullptr || map->allocate(width, height) != 0 || !table.make(width, height)) {
        memDelete(map);
        memFree(scratch);
        return nullptr;
    }
    // Shrinking by three or more samples every second column and row.
    const int s = source.width / width >= 3 ? 2 : 1;
    const std::int64_t dx = stepOf(source.width, ratioOf(width, source.width)) * s;
    const std::int64_t dy = stepOf(source.height, ratioOf(height, source.height)) * s;
    std::int64_t py = 0;
    for (int sy = 0; sy < source.height; sy += s, py += dy) {
        source.getRow(scratch, 0, sy, source.width);
        std::int64_t px = 32768;
        for (int sx = 0; sx < source.width; sx += s, px += dx) table.add((py + 32768) >> 16, px >> 16, scratch[sx]);
    }
    for (int ty = 0; ty < height; ++ty) {
        const BoxCell *cells = table.row(ty);
        for (int x = 0; x < width; ++x) scratch[x] = averageOf(cells[x], false);
        map->putRow(0, ty, width, scratch);
    }
    memFree(scratch);
    return map;
}

} // namespace qv
