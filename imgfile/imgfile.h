// A picture file read or written one row of Pixels at a time. The factory
// picks the format by extension from the table of formats (imgfile/formats.cpp);
// the formats share the byte buffering between the file and the rows, close,
// and the words that say why a file was refused.
//
// Reading: open; width and height; readRow once per row; close; memDelete.
// When open fails the file is closed already. Writing: create; writeRow once
// per row; close; memDelete. When create fails the file is closed already.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "imgfile/pixel.h"

namespace qv {

// Results of the picture file operations; 0 is success.
constexpr int ImgErrOpen = -1;     // cannot be opened (reading) or created (writing)
constexpr int ImgErrFormat = -2;   // not of this format, or a variant or size not supported
constexpr int ImgErrRead = -3;     // a read failed or came up short
constexpr int ImgErrWrite = -4;    // a write came up short
constexpr int ImgErrNoMemory = -5; // an allocation failed
constexpr int ImgErrEnd = -6;      // the picture data ends before the row is complete

// Pictures larger than this are refused before anything is allocated: rows
// and maps stay addressable by 16-bit columns and rows, and well inside a
// 32-bit address space.
constexpr std::int64_t kMaxPictureSide = 32768;
constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 28;

// True for 1 <= width, height <= kMaxPictureSide and width x height <=
// kMaxPicturePixels.
constexpr bool plausiblePictureSize(std::int64_t width, std::int64_t height) {
    return width >= 1 && height >= 1 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           width * height <= kMaxPicturePixels;
}

// ceil(a / b) for a >= 0, b >= 1.
constexpr std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// Little-endian fields of the file headers.
inline std::uint32_t le16(const unsigned char *p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void putLe16(unsigned char *p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void putLe32(unsigned char *p, std::uint32_t v) {
    putLe16(p, v);
    putLe16(p + 2, v >> 16);
}

// The byte buffer between a picture file and its rows: one read or write
// of the file per buffer's worth rather than one per row.
class filebuffer {
public:
    static constexpr std::size_t kBufferBytes = 32000;
    // Writing: fewer, larger writes (the file system's cost per write
    // outweighs the copy), and room for the longest row a writer encodes.
    static constexpr std::size_t kWriteBufferBytes = std::size_t{1} << 18;

    filebuffer() = default;
    ~filebuffer();
    filebuffer(const filebuffer &) = delete;
    filebuffer &operator=(const filebuffer &) = delete;

    // Allocates ioBuffer of kBufferBytes; false when memory runs out.
    bool attachBuffer();
    // Exchanges ioBuffer (nothing buffered) for one of n bytes; false, with
    // the old one kept, when memory runs out.
    bool replaceBuffer(std::size_t n);

    // Hands out n bytes and returns n, or 0 when the file cannot supply them.
    std::size_t readBytes(void *dst, std::size_t n);
    // Buffers n bytes and returns n, or ImgErrWrite when a flush came up short
    // (the buffered bytes then stay pending). A piece is never split.
    std::int64_t writeBytes(const void *src, std::size_t n);
    // Room for n <= capacity bytes at cursor, for encoding straight into
    // ioBuffer: what is buffered is written first when they do not fit. Null
    // when that write came up short (the buffered bytes then stay pending).
    unsigned char *spaceFor(std::size_t n);
    // Takes the n bytes put at cursor after spaceFor(n) as buffered.
    void commitBytes(std::size_t n) {
        cursor += n;
        pending += static_cast<std::uint32_t>(n);
    }
    // Tops ioBuffer up for decoding straight from it: 0 (which does not
    // promise n bytes near the end of the file), 1 when nothing at all is
    // left, or ImgErrRead when the read fails.
    int ensureBytes(std::size_t n);
    // The next byte, or -1 at the end of the file (or a failed read).
    int nextByte() {
        if (pending == 0 && refill() == 0) return -1;
        --pending;
        return *cursor++;
    }
    // Up to n bytes, fewer only at the end of the file; the count.
    std::size_t readUpTo(void *dst, std::size_t n);
    // Passes over n bytes (buffered or not); false when the seek fails.
    bool skipBytes(std::int64_t n);
    // Forgets what is buffered, after the handle was moved.
    void dropBuffered() {
        cursor = ioBuffer;
        pending = 0;
    }

    int handle = -1; // negative while no file is open
    bool created = false;
    unsigned char *ioBuffer = nullptr;
    // Reading: the next byte to hand out; writing: the next free byte.
    unsigned char *cursor = nullptr;
    // Reading: bytes from cursor on not yet handed out; writing: bytes from
    // the start of ioBuffer not yet written.
    std::uint32_t pending = 0;
    std::size_t capacity = 0; // ioBuffer's bytes

private:
    // Reads up to a buffer's worth into ioBuffer from its start; the count
    // read, 0 at the end of the file or on a failed read.
    std::size_t refill();
};

class imgfile : protected filebuffer {
public:
    // Opens the file for reading, checks its header and prepares the rows.
    virtual int open() = 0;
    // Creates or truncates the file and writes the header of a 24-bit picture
    // of that size; the last two arguments are ignored. Formats that are
    // only read give ImgErrFormat and touch nothing.
    virtual int create(int width, int height, int bits, int flags);
    // Writes what is still buffered (when writing) and closes the file.
    // ImgErrWrite when that final write or the close came up short.
    virtual int close();
    // Fills width() Pixels with the next row.
    virtual int readRow(Pixel *row) = 0;
    // Appends a row of width() Pixels.
    virtual int writeRow(const Pixel *row);
    // 1 when the first row read is the picture's bottom row, 0 when it is
    // the top row.
    virtual int bottomUp() = 0;
    virtual int width() = 0;
    virtual int height() = 0;

    // Whether create got as far as creating (or truncating) the file: a
    // failed save removes only a file that it touched.
    bool createdFile() const { return created; }

    // Why the last open, create or row was refused, in words ("TGA image
    // type 32"); empty while nothing was refused.
    const char *refusal() const { return reason; }

    // After a readRow that failed: the pixels from the row's start that it
    // set all the same (a run-length row cut short); it left the rest as
    // they were.
    int pixelsSetByFailedRow() const { return failedRowPixels; }

    // Releases the path, the buffers and what the format owns; does not
    // close the file.
    virtual ~imgfile();

protected:
    // Takes ownership of `ownedPath` (from memAlloc).
    explicit imgfile(char *ownedPath) : path(ownedPath) {}

    // Opens `path`, for reading or writing; sets `writing` (and `created` when
    // a file was created for writing). False when the file cannot be opened.
    bool openHandle(bool forWriting);
    // Reads or writes exactly n bytes straight on the handle (headers).
    bool readHeader(void *dst, std::size_t n);
    bool writeHeader(const void *src, std::size_t n);
    // The one way out of a failed open or create: closes the file, keeps the
    // reason in words (pieces of text and numbers, in order), returns code.
    struct Words {
        Words(const char *t) : text(t) {} // NOLINT: text and numbers mix freely
        Words(std::int64_t n) : number(n), isNumber(true) {}
        Words(std::uint32_t n) : number(n), isNumber(true) {}
        Words(int n) : number(n), isNumber(true) {}
        const char *text = "";
        std::int64_t number = 0;
        bool isNumber = false;
    };
    int fail(int code, std::initializer_list<Words> why);
    // Keeps the reason of a refusal (a row, or a create that touched no
    // file) without closing anything; returns code.
    int refuse(int code, std::initializer_list<Words> why);
    // Refuses a size that plausiblePictureSize would not take, naming it.
    bool checkSize(std::int64_t width, std::int64_t height);
    // Refuses (ImgErrRead) a file of fewer than `needed` bytes: the bytes
    // that the header's picture needs at the least, before anything sized
    // by it is allocated. Unknown sizes pass.
    bool checkFileHolds(std::int64_t needed);
    // The file's size, found by openHandle when reading (-1 unknown).
    std::int64_t fileBytes = -1;
    // Makes the row staging area of n bytes; false when memory runs out.
    bool reserveStaging(std::size_t n);

    char *path;
    int writing = 0;
    // Set by the readers whose failed rows keep what they decoded.
    int failedRowPixels = 0;
    // One row's file bytes, sized to the row by open, for the rows that are
    // not decoded straight from ioBuffer (longer than it, or read out of
    // file order). Each object has its own, so pictures may be read on
    // several threads at once.
    unsigned char *staging = nullptr;

    static constexpr std::size_t kReasonBytes = 96;
    char reason[kReasonBytes] = {};

    friend imgfile *openImgfile(const char *path);
};

// Reads the next row into `row`, black wherever the file does not supply it
// (a row that cannot be read, or the rest of one that ends early), so that
// no unset memory reaches a picture; only such a row is blanked. Returns
// what readRow returned.
int readRowOrBlack(imgfile &file, Pixel *row);

// The picture file formats, one row each: a name, its extensions (upper
// case, with the dot) and the creator of its file object.
struct PictureFormat {
    const char *name;
    const char *extensions[3]; // unused places are null
    imgfile *(*make)(char *ownedPath);
};
// The table (imgfile/formats.cpp) and its length.
extern const PictureFormat kPictureFormats[];
extern const std::size_t kPictureFormatCount;

// A new file object of the format whose extension ends the path's last
// component, any case, not yet opened; null for an empty name, an unknown or
// empty extension, or when memory runs out. The file itself is not touched.
imgfile *openImgfile(const char *path);

} // namespace qv
