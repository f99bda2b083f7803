#include "imgfile/decoded.h"

#include <cstring>

#include "frame/memory.h"
#include "imgfile/fileio.h"

namespace qv {
namespace {

// The decoder's blocks come zero-filled: it reads some fields of its own
// before it sets them (damaged files), which must not make the same file
// decode one way once and another way the next time.
void *decoderAlloc(std::size_t bytes) {
    void *p = memAlloc(bytes);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

// The decoder grows its buffers through this: a new block, the old bytes
// copied over (the rest zero), the old block freed; on failure the old
// block stays.
void *decoderRealloc(void *p, std::size_t oldBytes, std::size_t newBytes) {
    void *q = decoderAlloc(newBytes);
    if (q == nullptr) return nullptr;
    if (p != nullptr) std::memcpy(q, p, oldBytes < newBytes ? oldBytes : newBytes);
    memFree(p);
    return q;
}

} // namespace
} // namespace qv

// stb_image, PNG and JPEG only, reading through the callbacks below: its
// functions are local to this file, its memory comes from the library's
// allocator, and it keeps no state between calls (no failure strings, no
// thread-local variables; its settings that are process-wide are never set).
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#define STBI_NO_THREAD_LOCALS
#define STBI_MALLOC(bytes) qv::decoderAlloc(bytes)
#define STBI_REALLOC_SIZED(p, oldBytes, newBytes) \
    qv::decoderRealloc(p, static_cast<std::size_t>(oldBytes), static_cast<std::size_t>(newBytes))
#define STBI_FREE(p) qv::memFree(p)
#include <stb_image.h>

namespace qv {

decodedfile::~decodedfile() { memFree(pixels); }

int decodedfile::readCallback(void *user, char *data, int size) {
    auto *self = static_cast<decodedfile *>(user);
    if (size <= 0) return 0;
    return static_cast<int>(self->readUpTo(data, static_cast<std::size_t>(size)));
}

void decodedfile::skipCallback(void *user, int n) {
    auto *self = static_cast<decodedfile *>(user);
    // A failed seek shows as the end of the file at the next read.
    if (n > 0 && !self->skipBytes(n)) self->dropBuffered();
}

int decodedfile::eofCallback(void *user) {
    auto *self = static_cast<decodedfile *>(user);
    return self->ensureBytes(1) != 0 ? 1 : 0;
}

bool decodedfile::rewind() {
    dropBuffered();
    return fileio::seekTo(handle, 0);
}

int decodedfile::open() {
    if (!openHandle(false)) return ImgErrOpen;
    unsigned char head[kHeadBytes] = {};
    const std::size_t n = readUpTo(head, sizeof head);
    if (!hasSignature(head, n)) return fail(ImgErrFormat, {"not a ", name, " file"});
    if (!rewind()) return fail(ImgErrRead, {"the file cannot be read"});
    // Before the decoder reads anything, even the header.
    const int screened = screen();
    if (screened != 0) return screened;
    if (!rewind()) return fail(ImgErrRead, {"the file cannot be read"});
    const stbi_io_callbacks callbacks = {readCallback, skipCallback, eofCallback};
    int w = 0, h = 0, channels = 0;
    // The size from the header alone, before anything is decoded.
    if (stbi_info_from_callbacks(&callbacks, this, &w, &h, &channels) == 0) {
        return fail(ImgErrFormat, {name, " header that the decoder does not read"});
    }
    if (!checkSize(w, h)) return ImgErrFormat;
    if (!checkFileHolds(leastFileBytes(head, n, w, h))) return ImgErrRead;
    if (!rewind()) return fail(ImgErrRead, {"the file cannot be read"});
    int dw = 0, dh = 0;
    if (sixteenBits(head)) {
        stbi_us *wide = stbi_load_16_from_callbacks(&callbacks, this, &dw, &dh, &channels, 4);
        if (wide != nullptr && dw == w && dh == h) {
            const std::size_t samples = std::size_t{4} * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
            pixels = static_cast<unsigned char *>(memAlloc(samples));
            for (std::size_t i = 0; pixels != nullptr && i < samples; ++i) {
                pixels[i] = static_cast<unsigned char>(wide[i] >> 8);
            }
        }
        memFree(wide);
    } else {
        pixels = stbi_load_from_callbacks(&callbacks, this, &dw, &dh, &channels, 4);
    }
    if (pixels == nullptr) {
        // The decoder does not say which: both mean no picture.
        return fail(ImgErrRead, {name, " data that cannot be decoded (damaged or cut short), or no memory for it"});
    }
    if (dw != w || dh != h) return fail(ImgErrFormat, {name, " file whose size changed while it was read"});
    width_ = w;
    height_ = h;
    return 0;
}

int decodedfile::readRow(Pixel *row) {
    if (pixels == nullptr) return ImgErrRead;
    if (rowsRead >= height_) return refuse(ImgErrRead, {"the picture has ", height_, " rows"});
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * 4;
    std::memcpy(row, pixels + rowBytes * static_cast<std::size_t>(rowsRead), rowBytes);
    ++rowsRead;
    return 0;
}

} // namespace qv
