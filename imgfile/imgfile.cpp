/*
 * Moves the bytes of picture files through one buffer in either direction, picks a format object
 * by a path's extension, and turns failures into a code plus a readable reason. openImgfile gives
 * the object its path and buffer but touches no file; open or create follows, then the rows, then
 * close. While reading, cursor points at the next unread byte and pending counts the bytes left
 * from there. While writing, pending counts the bytes that wait at the start of ioBuffer and
 * cursor stands just behind them, so close has to write them out before the descriptor goes.
 */
#include "imgfile/imgfile.h"

#include <cstring>

#include "frame/memory.h"
#include "imgfile/fileio.h"

namespace qv {

filebuffer::~filebuffer() { memFree(ioBuffer); }

imgfile::~imgfile() {
    memFree(staging);
    memFree(path);
}

// Expects an object without a buffer, since an earlier block is not freed here. On failure
// capacity is 0.
bool filebuffer::attachBuffer() {
    ioBuffer = static_cast<unsigned char *>(memAlloc(kBufferBytes));
    cursor = ioBuffer;
    pending = 0;
    capacity = ioBuffer != nullptr ? kBufferBytes : 0;
    return ioBuffer != nullptr;
}

// The new block is allocated before the old one goes, so a failure leaves the buffer and its bytes
// as they were. Success discards whatever was pending, so call it only when nothing buffered is
// still needed.
bool filebuffer::replaceBuffer(std::size_t n) {
    auto *bigger = static_cast<unsigned char *>(memAlloc(n));
    if (bigger == nullptr) return false;
    memFree(ioBuffer);
    ioBuffer = cursor = bigger;
    pending = 0;
    capacity = n;
    return true;
}

// The old contents are not carried over, and after a failure staging is null.
bool imgfile::reserveStaging(std::size_t n) {
    memFree(staging);
    staging = static_cast<unsigned char *>(memAlloc(n));
    return staging != nullptr;
}

bool imgfile::openHandle(bool forWriting) {
    reason[0] = '\0';
    writing = forWriting ? 1 : 0;
    handle = forWriting ? fileio::createForWriting(path) : fileio::openForReading(path);
    created = forWriting && handle >= 0;
    if (handle < 0) {
        fail(ImgErrOpen, {forWriting ? "the file cannot be created" : "the file cannot be opened"});
        return false;
    }
    // -1 stands for an unknown size, which checkFileHolds lets pass.
    fileBytes = forWriting ? -1 : fileio::fileSize(handle);
    return true;
}

// Goes straight to the descriptor, past the buffer, so it belongs before the first buffered read.
// A file that ends early fails just like a read error.
bool imgfile::readHeader(void *dst, std::size_t n) {
    return fileio::readFully(handle, dst, n) == static_cast<std::int64_t>(n);
}

bool imgfile::writeHeader(const void *src, std::size_t n) { return fileio::writeFully(handle, src, n); }

namespace {

// Appends text to a zero-ended reason of `size` bytes, cutting it short
// rather than past the end.
void append(char *reason, std::size_t size, const char *text) {
    // One byte stays reserved for the ending zero: with size 4, "ab" and then "cde" give "abc".
    std::size_t at = std::strlen(reason);
    for (; *text != '\0' && at + 1 < size; ++text) reason[at++] = *text;
    reason[at] = '\0';
}

void appendNumber(char *reason, std::size_t size, std::int64_t n) {
    char digits[24];
    // Digits are filled in from the back. The longest value needs 19 digits, a sign and the zero,
    // 21 of the 24 bytes.
    std::size_t k = sizeof digits;
    digits[--k] = '\0';
    // Through unsigned arithmetic, so that the most negative value is fine too.
    std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    do {
        digits[--k] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (n < 0) digits[--k] = '-';
    append(reason, size, digits + k);
}

} // namespace

// Closes the descriptor as well, so a later close() finds nothing to do and returns 0; refuse
// leaves the file open.
int imgfile::fail(int code, std::initializer_list<Words> why) {
    if (handle >= 0) fileio::closeFile(handle);
    handle = -1;
    return refuse(code, why);
}

int imgfile::refuse(int code, std::initializer_list<Words> why) {
    reason[0] = '\0';
    for (const Words &w : why) {
        if (w.isNumber) {
            appendNumber(reason, sizeof reason, w.number);
        } else {
            append(reason, sizeof reason, w.text);
        }
    }
    return code;
}

bool imgfile::checkSize(std::int64_t w, std::int64_t h) {
    if (plausiblePictureSize(w, h)) return true;
    if (w < 1) {
        fail(ImgErrFormat, {"picture claims ", w, " columns"});
    } else if (h < 1) {
        fail(ImgErrFormat, {"picture claims ", h, " rows"});
    } else if (w > kMaxPictureSide) {
        fail(ImgErrFormat, {"picture claims ", w, " columns, the limit is ", kMaxPictureSide});
    } else if (h > kMaxPictureSide) {
        fail(ImgErrFormat, {"picture claims ", h, " rows, the limit is ", kMaxPictureSide});
    } else {
        // Both sides are within their limits by now, so only the product can be too large.
        fail(ImgErrFormat, {"picture claims ", w * h, " pixels, the limit is ", kMaxPicturePixels});
    }
    return false;
}

bool imgfile::checkFileHolds(std::int64_t needed) {
    if (fileBytes < 0 || fileBytes >= needed) return true;
    fail(ImgErrRead, {"file holds ", fileBytes, " bytes, the header claims ", needed});
    return false;
}

int imgfile::create(int, int, int, int) {
    writing = 1;
    return refuse(ImgErrFormat, {"the library reads this format but does not write it"});
}

int imgfile::writeRow(const Pixel *) { return ImgErrWrite; }

// May be called again: the second call returns 0. A failed write of the pending bytes still lets
// the descriptor close, and the error is kept.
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

// Overwrites the buffer from its start, so pending bytes would be lost. A read error and the end
// of the file both give 0.
std::size_t filebuffer::refill() {
    const std::int64_t got = fileio::readFully(handle, ioBuffer, capacity);
    cursor = ioBuffer;
    pending = got > 0 ? static_cast<std::uint32_t>(got) : 0;
    return pending;
}

std::size_t filebuffer::readUpTo(void *dst, std::size_t n) {
    auto *out = static_cast<unsigned char *>(dst);
    std::size_t done = 0;
    while (done < n) {
        if (pending == 0 && refill() == 0) break;
        const std::size_t k = pending < n - done ? pending : n - done;
        std::memcpy(out + done, cursor, k);
        cursor += k;
        pending -= static_cast<std::uint32_t>(k);
        done += k;
    }
    return done;
}

bool filebuffer::skipBytes(std::int64_t n) {
    if (n < 0) return false;
    if (n <= pending) {
        cursor += n;
        pending -= static_cast<std::uint32_t>(n);
        return true;
    }
    // The descriptor already stands behind the buffered bytes, so they count towards the skip:
    // with 100 pending, skipping 250 seeks only 150.
    const std::int64_t rest = n - pending;
    dropBuffered();
    return fileio::seekRelative(handle, rest);
}

// Returns n or 0, never a part, though after a 0 some bytes may already be in dst and used up.
// With a capacity of 100, 30 pending and n of 250, the copies are 30, 100, 100 and 20.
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
        if (n - done <= capacity && pending < n - done) return 0;
    }
}

// Lets a caller build up to capacity bytes in place and count them with commitBytes afterwards, as
// writeBytes does. A larger n is not caught here, since flushing frees no more than capacity.
unsigned char *filebuffer::spaceFor(std::size_t n) {
    if (n > capacity - pending) {
        if (!fileio::writeFully(handle, ioBuffer, pending)) return nullptr;
        cursor = ioBuffer;
        pending = 0;
    }
    return cursor;
}

std::int64_t filebuffer::writeBytes(const void *src, std::size_t n) {
    // Flushing first also keeps the file in order when the new bytes bypass the buffer below.
    if (n > capacity - pending) {
        if (!fileio::writeFully(handle, ioBuffer, pending)) return ImgErrWrite;
        cursor = ioBuffer;
        pending = 0;
    }
    if (n > capacity) {
        // A row longer than the buffer goes to the file in one piece.
        if (!fileio::writeFully(handle, src, n)) return ImgErrWrite;
        return static_cast<std::int64_t>(n);
    }
    std::memcpy(cursor, src, n);
    commitBytes(n);
    return static_cast<std::int64_t>(n);
}

// Returns 0 as soon as anything is buffered, even fewer than n bytes near the end of the file, so
// callers must still look at pending. 1 means the end with nothing left.
int filebuffer::ensureBytes(std::size_t n) {
    if (pending >= n) return 0;
    // The unread bytes move to the front to make room behind them; the two ranges may overlap,
    // hence memmove.
    std::memmove(ioBuffer, cursor, pending);
    cursor = ioBuffer;
    const std::int64_t got = fileio::readFully(handle, ioBuffer + pending, capacity - pending);
    if (got < 0) return ImgErrRead;
    pending += static_cast<std::uint32_t>(got);
    return pending == 0 ? 1 : 0;
}

namespace {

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

const PictureFormat *formatOf(const char *path) {
    const fileio::PathParts parts = fileio::splitPath(path);
    // A bare ".bmp" has an empty name and is refused; "a.old.bmp" counts as ".bmp".
    if (parts.name.length == 0 || parts.extension.length == 0) return nullptr;
    const char *ext = path + parts.extension.start;
    for (std::size_t i = 0; i < kPictureFormatCount; ++i) {
        for (const char *known : kPictureFormats[i].extensions) {
            if (known != nullptr && sameExtension(ext, parts.extension.length, known)) return &kPictureFormats[i];
        }
    }
    return nullptr;
}

} // namespace

imgfile *openImgfile(const char *path) {
    if (path == nullptr) return nullptr;
    const PictureFormat *format = formatOf(path);
    if (format == nullptr) return nullptr;
    const std::size_t length = std::strlen(path);
    auto *copy = static_cast<char *>(memAlloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, path, length + 1);
    imgfile *file = format->make(copy);
    if (file == nullptr) {
        // No object took the copy over, so it is freed here; below, the object owns it and its
        // destructor frees it.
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
    const int code = file.readRow(row);
    if (code != 0) {
        const int w = file.width();
        int set = file.pixelsSetByFailedRow();
        // Clamped so that the cleared length stays within the row: at width 10, a count of 4
        // blanks pixels 4 to 9, and 12 blanks none.
        set = set < 0 ? 0 : (set > w ? w : set);
        std::memset(row + set, 0, static_cast<std::size_t>(w - set) * sizeof(Pixel));
    }
    return code;
}

} // namespace qv
