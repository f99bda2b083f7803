#include "imgfile/imgfile.h"

#include <cstring>

#include "frame/memory.h"
#include "imgfile/bmpfile.h"
#include "imgfile/fileio.h"
#include "imgfile/tgafile.h"

namespace qv {

filebuffer::~filebuffer() { memFree(ioBuffer); }

imgfile::~imgfile() {
    memFree(staging);
    memFree(path);
}

bool filebuffer::attachBuffer() {
    ioBuffer = static_cast<unsigned char *>(memAlloc(kBufferBytes));
    cursor = ioBuffer;
    pending = 0;
    return ioBuffer != nullptr;
}

bool imgfile::reserveStaging(std::size_t n) {
    memFree(staging);
    staging = static_cast<unsigned char *>(memAlloc(n));
    return staging != nullptr;
}

bool imgfile::openHandle(bool forWriting) {
    writing = forWriting ? 1 : 0;
    handle = forWriting ? fileio::createForWriting(path) : fileio::openForReading(path);
    created = forWriting && handle >= 0;
    return handle >= 0;
}

bool imgfile::readHeader(void *dst, std::size_t n) {
    return fileio::readFully(handle, dst, n) == static_cast<std::int64_t>(n);
}

bool imgfile::writeHeader(const void *src, std::size_t n) { return fileio::writeFully(handle, src, n); }

int imgfile::fail(int code) {
    if (handle >= 0) fileio::closeFile(handle);
    handle = -1;
    return code;
}

int imgfile::close() {
    if (handle < 0) return 0;
    int result = 0;
    if (writing != 0) {
        if (pending > 0 && !fileio::writeFully(handle, ioBuffer, pending)) result = ImgErrWrite;
        pending = 0;
        cursor = ioBuffer;
        // A failed close of a written file can mean lost data as well.
        if (!fileio::closeFile(handle)) result = ImgErrWrite;
    } else {
        // Nothing of a file that was only read can be lost at its close.
        fileio::closeFile(handle);
    }
    handle = -1;
    return result;
}

std::size_t filebuffer::refill() {
    const std::int64_t got = fileio::readFully(handle, ioBuffer, kBufferBytes);
    cursor = ioBuffer;
    pending = got > 0 ? static_cast<std::uint32_t>(got) : 0;
    return pending;
}

std::size_t filebuffer::readBytes(void *dst, std::size_t n) {
    if (n == 0) return 0;
    auto *out = static_cast<unsigned char *>(dst);
    if (pending == 0 && refill() == 0) return 0;
    std::size_t done = 0;
    for (;;) {
        const std::size_t k = pending < n - done ? pending : n - done;
        std::memcpy(out + done, cursor, k);
        cursor += k;
        pending -= static_cast<std::uint32_t>(k);
        done += k;
        if (done == n) return n;
        if (refill() == 0) return 0;
        // A rest that a buffer holds must come whole from this refill; what
        // came stays buffered. Rows longer than the buffer take several.
        if (n - done <= kBufferBytes && pending < n - done) return 0;
    }
}

std::int64_t filebuffer::writeBytes(const void *src, std::size_t n) {
    if (n > kBufferBytes - pending) {
        if (!fileio::writeFully(handle, ioBuffer, pending)) return ImgErrWrite;
        cursor = ioBuffer;
        pending = 0;
    }
    if (n > kBufferBytes) {
        // A row longer than the buffer goes to the file in one piece.
        if (!fileio::writeFully(handle, src, n)) return ImgErrWrite;
        return static_cast<std::int64_t>(n);
    }
    std::memcpy(cursor, src, n);
    cursor += n;
    pending += static_cast<std::uint32_t>(n);
    return static_cast<std::int64_t>(n);
}

int filebuffer::ensureBytes(std::size_t n) {
    if (pending >= n) return 0;
    std::memmove(ioBuffer, cursor, pending);
    cursor = ioBuffer;
    const std::int64_t got = fileio::readFully(handle, ioBuffer + pending, kBufferBytes - pending);
    if (got < 0) return ImgErrRead;
    pending += static_cast<std::uint32_t>(got);
    return pending == 0 ? 1 : 0;
}

namespace {

enum class Format { None, Bmp, Tga };

// ASCII case-insensitive comparison of `length` characters with `upper`.
bool sameExtension(const char *ext, std::size_t length, const char *upper) {
    if (length != std::strlen(upper)) return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = ext[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

Format formatOf(const char *path) {
    const fileio::PathParts parts = fileio::splitPath(path);
    if (parts.name.length == 0 || parts.extension.length == 0) return Format::None;
    const char *ext = path + parts.extension.start;
    const std::size_t length = parts.extension.length;
    if (sameExtension(ext, length, ".TGA")) return Format::Tga;
    if (sameExtension(ext, length, ".BMP") || sameExtension(ext, length, ".PRE") ||
        sameExtension(ext, length, ".SEL"))
        return Format::Bmp;
    return Format::None;
}

} // namespace

imgfile *openImgfile(const char *path) {
    if (path == nullptr) return nullptr;
    const Format format = formatOf(path);
    if (format == Format::None) return nullptr;
    const std::size_t length = std::strlen(path);
    auto *copy = static_cast<char *>(memAlloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, path, length + 1);
    imgfile *file = nullptr;
    if (format == Format::Tga) {
        file = memNew<tgafile>(copy);
    } else {
        file = memNew<bmpfile>(copy);
    }
    if (file == nullptr) {
        memFree(copy);
        return nullptr;
    }
    if (!file->attachBuffer()) {
        memDelete(file);
        return nullptr;
    }
    return file;
}

int readRowOrBlack(imgfile &file, Pixel *row) {
    std::memset(row, 0, static_cast<std::size_t>(file.width()) * sizeof(Pixel));
    return file.readRow(row);
}

} // namespace qv
