// Image: a picture file mapped onto the x-y plane, one square of 16384 units
// repeating in x and y. The picture is found and loaded at CmdValidate; each
// sample reads one pixel of it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/memory.h"
#include "frame/noise.h"
#include "frame/numeric.h"
#include "frame/protocol.h"
#include "image/loading.h"
#include "image/rgbmap.h"

namespace qv {
namespace {

#pragma pack(push, 1)
struct ImageBlock {
    char file[QV_FILE_NAME_SIZE]; // "File:", appended to each search directory
    std::int16_t vertical;        // "Vertical:", mirrors along y
    std::int16_t horizontal;      // "Horizontal:", mirrors along x
    std::int16_t noise;           // "Noise:"
    rgbmap *map;                  // the picture of the last CmdValidate, owned by the block
};
// What a sample reads: the block from "Vertical:" on, without the file name.
struct SampleView {
    std::int16_t vertical, horizontal, noise;
    rgbmap *map;
};
#pragma pack(pop)
static_assert(offsetof(ImageBlock, vertical) == 260 && offsetof(ImageBlock, noise) == 264);
static_assert(sizeof(SampleView) == sizeof(ImageBlock) - offsetof(ImageBlock, vertical));
static_assert(offsetof(ImageBlock, map) == 266 && sizeof(ImageBlock) == 266 + sizeof(void *));

const ParamDescriptor kDescriptors[] = {
    {ParamFile, "File:", offsetof(ImageBlock, file)},
    {ParamFlag, "Vertical:", offsetof(ImageBlock, vertical)},
    {ParamFlag, "Horizontal:", offsetof(ImageBlock, horizontal)},
    {ParamInt, "Noise:", offsetof(ImageBlock, noise)},
};

const ImageBlock kDefaults = {};

rgbmap *mapOf(const unsigned char *block) { return loadBlock<ImageBlock>(block).map; }

void setMap(unsigned char *block, rgbmap *map) {
    std::memcpy(block + offsetof(ImageBlock, map), &map, sizeof map);
}

void prepare(unsigned char *block) {
    block[offsetof(ImageBlock, file)] = '\0';
    setMap(block, nullptr);
}

void release(unsigned char *block) {
    memDelete(mapOf(block));
    setMap(block, nullptr);
}

// Drops the picture it had, then tries each search directory in turn with
// the file name appended; the first that yields a picture wins.
int validate(unsigned char *block, SampleRecord &rec) {
    release(block);
    const ImageBlock b = loadBlock<ImageBlock>(block);
    const std::size_t nameLength = strnlen(b.file, sizeof b.file);
    if (nameLength == 0) return 0;
    const auto *paths = static_cast<const unsigned char *>(rec.host);
    if (paths == nullptr) return -1; // no search directories to try
    // Sized to the longest directory entry and name: no path is cut short.
    char path[QV_HOSTPATHS_ENTRY_SIZE + QV_FILE_NAME_SIZE + 1];
    // The count is read again before each attempt.
    for (int i = 0; i < static_cast<std::int8_t>(paths[QV_HOSTPATHS_COUNT_OFFSET]); ++i) {
        const char *entry = reinterpret_cast<const char *>(paths + QV_HOSTPATHS_PATHS_OFFSET +
                                                           static_cast<std::size_t>(i) * QV_HOSTPATHS_ENTRY_SIZE);
        // An entry without its terminating zero ends with its 80 bytes.
        const std::size_t dirLength = strnlen(entry, QV_HOSTPATHS_ENTRY_SIZE);
        std::memcpy(path, entry, dirLength);
        std::memcpy(path + dirLength, b.file, nameLength);
        path[dirLength + nameLength] = '\0';
        int status = 0;
        rgbmap *map = loadRgbmap(path, &status, -1, -1);
        if (map != nullptr) {
            setMap(block, map);
            return 0;
        }
    }
    return -1;
}

void sample(SampleRecord &rec, const unsigned char *block) {
    const SampleView b = loadBlock<SampleView>(block + offsetof(ImageBlock, vertical));
    if (b.map == nullptr) {
        writeGrey(rec, 16383);
        return;
    }
    const std::int16_t d = b.noise == 0 ? std::int16_t{0} : toI16((LatticeNoise(rec.x, rec.y, rec.z) * b.noise) >> 14);
    std::int32_t u = toI16(rec.x + d) & 16383;
    if (b.horizontal != 0) u = 16383 - u;
    std::int32_t v = toI16(rec.y + d) & 16383;
    if (b.vertical == 0) v = 16383 - v;
    // 32-bit products: columns and rows of the largest maps fit.
    const std::int32_t column = static_cast<std::int32_t>((static_cast<std::int64_t>(u) * b.map->width) >> 14);
    const std::int32_t row = static_cast<std::int32_t>((static_cast<std::int64_t>(v) * b.map->height) >> 14);
    const Pixel p = b.map->getPixel(column, row);
    writeColor(rec, Color{static_cast<std::int16_t>(p.r * 64), static_cast<std::int16_t>(p.g * 64),
                          static_cast<std::int16_t>(p.b * 64)});
}

const VariantFn kVariants[] = {sample};

const Texture kImage = {
    .descriptors = kDescriptors,
    .count = 4,
    .blockSize = sizeof(ImageBlock),
    .defaults = &kDefaults,
    .variants = kVariants,
    .variantCount = 1,
    .validate = validate,
    .prepare = prepare,
    .release = release,
    .other = nullptr,
};

} // namespace
} // namespace qv

QV_ENTRY_POINT(QVImage) { return qv::dispatch(qv::kImage, command, record); }
