// 64-bit file offsets on 32-bit Linux too, so that relative seeks over a
// large gap do not overflow the position.
#define _FILE_OFFSET_BITS 64

#include "imgfile/fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qv::fileio {

namespace {

#if defined(_WIN32)
const bool kWindowsPaths = true;
#else
const bool kWindowsPaths = false;
#endif

// One call moves at most this much, a count that every runtime's read and
// write take and return without overflow.
const std::size_t kChunk = 1u << 30;

std::int64_t readSome(int fd, unsigned char *dst, std::size_t n) {
#if defined(_WIN32)
    return _read(fd, dst, static_cast<unsigned>(n));
#else
    return ::read(fd, dst, n);
#endif
}

std::int64_t writeSome(int fd, const unsigned char *src, std::size_t n) {
#if defined(_WIN32)
    return _write(fd, src, static_cast<unsigned>(n));
#else
    return ::write(fd, src, n);
#endif
}

#if !defined(_WIN32)
// A descriptor opened without blocking (O_NONBLOCK) that blocks from here on.
int blocking(int fd) {
    if (fd < 0) return fd;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
    closeFile(fd);
    return -1;
}
#endif

// Keeps a descriptor only when it is a regular file: a FIFO, a device or a
// directory is closed and refused as a file that cannot be opened.
int regularOnly(int fd) {
    if (fd < 0) return fd;
#if defined(_WIN32)
    struct _stat64 st;
    const bool regular = _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
#endif
    if (regular) return fd;
    closeFile(fd);
    return -1;
}

bool isSeparator(char c) { return c == '/' || (kWindowsPaths && c == '\\'); }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

int openForReading(const char *path) {
#if defined(_WIN32)
    return regularOnly(_open(path, _O_RDONLY | _O_BINARY));
#else
    // A FIFO without a writer would block the open.
    return blocking(regularOnly(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)));
#endif
}

int createForWriting(const char *path) {
#if defined(_WIN32)
    return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // A FIFO without a reader is refused (ENXIO) rather than waited for.
    return blocking(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
#endif
}

std::int64_t readFully(int fd, void *dst, std::size_t n) {
    auto *out = static_cast<unsigned char *>(dst);
    std::size_t done = 0;
    while (done < n) {
        const std::size_t want = n - done < kChunk ? n - done : kChunk;
        const std::int64_t got = readSome(fd, out + done, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool writeFully(int fd, const void *src, std::size_t n) {
    const auto *in = static_cast<const unsigned char *>(src);
    std::size_t done = 0;
    while (done < n) {
        const std::size_t want = n - done < kChunk ? n - done : kChunk;
        const std::int64_t put = writeSome(fd, in + done, want);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool seekRelative(int fd, std::int64_t offset) {
    if (offset == 0) return true;
#if defined(_WIN32)
    return _lseeki64(fd, offset, SEEK_CUR) >= 0;
#else
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_CUR) >= 0;
#endif
}

bool seekTo(int fd, std::int64_t offset) {
    if (offset < 0) return false;
#if defined(_WIN32)
    return _lseeki64(fd, offset, SEEK_SET) >= 0;
#else
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
}

std::int64_t fileSize(int fd) {
#if defined(_WIN32)
    struct _stati64 st;
    if (_fstati64(fd, &st) != 0) return -1;
#else
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
#endif
    return static_cast<std::int64_t>(st.st_size);
}

bool closeFile(int fd) {
#if defined(_WIN32)
    return _close(fd) == 0;
#else
    return ::close(fd) == 0;
#endif
}

PathParts splitPath(const char *path) {
    PathParts parts;
    const std::size_t length = std::strlen(path);
    std::size_t at = 0;
    // A drive letter and its colon ("C:"), on Windows only.
    if (kWindowsPaths && length >= 2 && isLetter(path[0]) && path[1] == ':') {
        parts.drive = {0, 2};
        at = 2;
    }
    // The directory runs up to and including the last separator.
    std::size_t componentStart = at;
    for (std::size_t i = at; i < length; ++i) {
        if (isSeparator(path[i])) componentStart = i + 1;
    }
    parts.directory = {at, componentStart - at};
    std::size_t dot = length;
    for (std::size_t i = componentStart; i < length; ++i) {
        if (path[i] == '.') dot = i;
    }
    parts.name = {componentStart, dot - componentStart};
    parts.extension = {dot, length - dot};
    return parts;
}

} // namespace qv::fileio
