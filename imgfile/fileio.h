// The platform layer of the picture files: plain descriptors in binary mode
// and the splitting of a path into its parts, by Windows rules on Windows
// (drive letters, both separators) and by POSIX rules elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::fileio {

// A descriptor, or -1 when the file cannot be opened (created). Opening
// never blocks; reading refuses anything but a regular file (a FIFO, a
// device, a directory).
int openForReading(const char *path);
// Creates or truncates, with read and write permission.
int createForWriting(const char *path);

// Reads until n bytes have come or the file ends. Returns the count read
// (below n only at the end of the file), or -1 when a read fails.
std::int64_t readFully(int fd, void *dst, std::size_t n);
// Returns true when all n bytes were written.
bool writeFully(int fd, const void *src, std::size_t n);
// Moves the file position by `offset` bytes from where it stands; moving past
// the end is allowed (later reads find nothing there). False on failure.
bool seekRelative(int fd, std::int64_t offset);
// Moves the file position to `offset` bytes from the start. False on failure.
bool seekTo(int fd, std::int64_t offset);
// The size of the open file in bytes, or -1 when it cannot be told.
std::int64_t fileSize(int fd);
// Returns true when the descriptor closed cleanly.
bool closeFile(int fd);

// A piece of a path: `length` characters from `start`.
struct Span {
    std::size_t start = 0, length = 0;
};

// drive + directory + name + extension is the whole path. The extension is
// the last dot of the last component and what follows it; the name is the
// rest of that component.
struct PathParts {
    Span drive, directory, name, extension;
};

PathParts splitPath(const char *path);

} // namespace qv::fileio
