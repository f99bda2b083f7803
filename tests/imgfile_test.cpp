// The image file interface: the factory, path splitting, the byte buffer
// between a file and its rows, and the shared close.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#endif

#include "frame/memory.h"
#include "imgfile/fileio.h"
#include "imgfile/imgfile.h"
#include "support/failing_alloc.h"
#include "support/files.h"
#include "support/picture.h"

namespace {

using qv::filebuffer;
using qv::imgfile;
using qvtest::Bytes;
using qvtest::TempFiles;

// Bytes that differ from their neighbours and do not repeat every 256.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    // The i / 251 term breaks the period that i * 7 alone would have: byte 0 is 0, and byte 256 is
    // (1792 + 1) % 256 = 1. Data shifted by 256 bytes, or by a multiple such as 32000, therefore
    // compares unequal instead of matching by chance.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 7 + i / 251) % 256);
    return b;
}

using qvtest::exists;
using qvtest::fileSize;

// A filebuffer on an open file, closed at the end.
struct Buffered {
    filebuffer b;
    Buffered(const std::string &path, bool forWriting) {
        // EXPECT rather than ASSERT, because a fatal assertion returns a value expression, which a
        // constructor may not do. A failed attach or open is therefore recorded and the test goes
        // on.
        EXPECT_TRUE(b.attachBuffer());
        b.handle = forWriting ? qv::fileio::createForWriting(path.c_str()) : qv::fileio::openForReading(path.c_str());
        EXPECT_GE(b.handle, 0) << path;
    }
    ~Buffered() {
        // A negative handle means that the open failed and there is nothing to close. The handle
        // is read here, at the end, so a test may replace it and the replacement is what gets
        // closed. closeFile receives only the handle, so this call does not write out bytes still
        // pending in b.
        if (b.handle >= 0) qv::fileio::closeFile(b.handle);
    }
};

// ---- the factory ----------------------------------------------------------

enum class Kind { None, Bmp, Tga, ReadOnly };

// The kind of file that an object writes: the factory's choice, seen from
// outside.
Kind writtenKind(imgfile *f, const std::string &path) {
    // The object must have been made for the same `path`, since the result is judged from the
    // bytes found there. The caller keeps ownership of f and still has to delete it.
    EXPECT_EQ(f->create(1, 1, 24, 0), 0);
    const qv::Pixel p{1, 2, 3, 0};
    EXPECT_EQ(f->writeRow(&p), 0);
    EXPECT_EQ(f->close(), 0);
    // The file is read only after close, because a written row may wait in the object's buffer
    // until then.
    const Bytes b = qvtest::readFile(path);
    // A BMP file starts with the letters BM. The size test comes first so that the indexing stays
    // inside an empty or very short file.
    if (b.size() > 2 && b[0] == 'B' && b[1] == 'M') return Kind::Bmp;
    // The third byte of a TGA header is the image type, and 10 means run-length true colour. An
    // uncompressed TGA (type 2) would come out as None and fail the comparison in the caller.
    if (b.size() > 2 && b[2] == 10) return Kind::Tga;
    return Kind::None;
}

// The extension runs from the last dot of the file name, is compared without regard to case and
// must match as a whole: "a.b.tga" is a TGA, while "photo.tgax" and "photo.jpe" are nothing. A
// bare ".tga" has an extension but an empty name and is refused too.
TEST(Imgfile, FactoryChoosesTheFormatByExtension) {
    const struct {
        const char *name;
        Kind kind;
    } cases[] = {
        {"photo.tga", Kind::Tga},       {"photo.Tga", Kind::Tga},       {"PHOTO.TGA", Kind::Tga},
        {"photo.bmp", Kind::Bmp},       {"photo.pre", Kind::Bmp},       {"photo.SEL", Kind::Bmp},
        {"a.b.tga", Kind::Tga},         {"photo.png", Kind::ReadOnly},  {"photo.JPG", Kind::ReadOnly},
        {"photo.jpeg", Kind::ReadOnly}, {"photo.gif", Kind::None},      {"photo.", Kind::None},
        {"photo", Kind::None},          {".tga", Kind::None},           {"photo.tgax", Kind::None},
        {"photo.bm", Kind::None},       {"photo.tga.", Kind::None},     {"photo.jpe", Kind::None},
    };
    TempFiles tmp;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.path(c.name);
        // Counted before the factory runs, so that a block left behind by a refused name shows up
        // as well as one left by a deleted object.
        const long live = qvtest::liveBlocks();
        imgfile *f = qv::openImgfile(path.c_str());
        if (c.kind == Kind::None) {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(qvtest::liveBlocks(), live);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(exists(path)); // the factory does not touch the file
        if (c.kind == Kind::ReadOnly) {
            // Read, never written: create refuses and makes nothing.
            EXPECT_EQ(f->create(1, 1, 24, 0), qv::ImgErrFormat);
            // The object must also be able to say in words why it refused; the text itself is left
            // open here.
            EXPECT_STRNE(f->refusal(), "");
            EXPECT_FALSE(exists(path));
            qv::memDelete(f);
            continue;
        }
        EXPECT_EQ(writtenKind(f, path), c.kind);
        std::remove(path.c_str()); // names that differ in case only are one file on Windows
        qv::memDelete(f);
        EXPECT_EQ(qvtest::liveBlocks(), live);
    }
    // A dot in a directory and none in the file name.
    EXPECT_EQ(qv::openImgfile("dir.x/photo"), nullptr);
    // The extension is looked for behind the last separator only. Here nothing follows it, so the
    // ".tga" of the directory does not count.
    EXPECT_EQ(qv::openImgfile("dir.tga/"), nullptr);
    EXPECT_EQ(qv::openImgfile(""), nullptr);
    // A null path is valid input and gets the same answer as an unknown extension.
    EXPECT_EQ(qv::openImgfile(nullptr), nullptr);
}

// The callback runs once for each allocation that is made to fail, with its number in `failing`,
// and once with 0, where nothing fails. The named files need not exist, because the factory works
// from the path alone.
TEST(Imgfile, FactoryFailsCleanlyWhenMemoryRunsOut) {
    for (const char *name : {"x.bmp", "x.tga", "x.png", "x.jpg"}) {
        SCOPED_TRACE(name);
        const long total = qvtest::forEachAllocationFailure([&](long failing) {
            const long live = qvtest::liveBlocks();
            imgfile *f = qv::openImgfile(name);
            EXPECT_EQ(f == nullptr, failing != 0);
            // In the failing runs f is null here, so memDelete has to accept null. The block count
            // below then shows whether the factory itself gave back what it had obtained before
            // the failure.
            qv::memDelete(f);
            EXPECT_EQ(qvtest::liveBlocks(), live);
        });
        EXPECT_EQ(total, 3); // the path copy, the object, the I/O buffer
    }
}

// Two tables share one check: `common` holds for every platform, `platform` is chosen at compile
// time, since a drive letter and the backslash mean something on Windows only.
TEST(Imgfile, PathSplitsByThePlatformsRules) {
    struct Case {
        const char *path;
        const char *drive, *directory, *name, *extension;
    };
    const Case common[] = {
        {"photo.tga", "", "", "photo", ".tga"},
        {"/pics/dir.x/photo", "", "/pics/dir.x/", "photo", ""},
        {"pics/a.b.c", "", "pics/", "a.b", ".c"},
        {"pics/.tga", "", "pics/", "", ".tga"},
        {"photo.", "", "", "photo", "."},
        {"dir/", "", "dir/", "", ""},
        {"", "", "", "", ""},
    };
#if defined(_WIN32)
    // A drive is one letter and a colon, so "1:x.tga" has none and its colon stays in the name.
    // Both kinds of slash separate directories, even mixed in one path.
    const Case platform[] = {
        {"C:photo.bmp", "C:", "", "photo", ".bmp"},
        {"z:\\pics\\photo.bmp", "z:", "\\pics\\", "photo", ".bmp"},
        {"pics\\dir.x\\photo", "", "pics\\dir.x\\", "photo", ""},
        {"a/b\\c.d/e.f", "", "a/b\\c.d/", "e", ".f"},
        {"1:x.tga", "", "", "1:x", ".tga"},
    };
#else
    // Colon and backslash are ordinary characters here. In "pics\dir.x\photo" the last dot
    // therefore starts the extension, which takes in the rest of the string, backslash included.
    const Case platform[] = {
        {"C:photo.bmp", "", "", "C:photo", ".bmp"},
        {"pics\\dir.x\\photo", "", "", "pics\\dir", ".x\\photo"},
        {"dir\\.tga", "", "", "dir\\", ".tga"},
    };
#endif
    auto check = [](const Case &c) {
        SCOPED_TRACE(c.path);
        const qv::fileio::PathParts p = qv::fileio::splitPath(c.path);
        const std::string s = c.path;
        // The parts are start and length pairs into the original string. Even an empty part needs
        // a start no greater than the string's length, because substr throws beyond that.
        EXPECT_EQ(s.substr(p.drive.start, p.drive.length), c.drive);
        EXPECT_EQ(s.substr(p.directory.start, p.directory.length), c.directory);
        EXPECT_EQ(s.substr(p.name.start, p.name.length), c.name);
        EXPECT_EQ(s.substr(p.extension.start, p.extension.length), c.extension);
        // Nothing may be lost or counted twice between the parts: "pics/a.b.c" gives 0 + 5 + 3 + 2
        // = 10, its full length.
        EXPECT_EQ(p.drive.length + p.directory.length + p.name.length + p.extension.length, s.size());
    };
    for (const auto &c : common) check(c);
    for (const auto &c : platform) check(c);
}

// ---- the byte buffer ------------------------------------------------------

TEST(Imgfile, ReadBytesStraddlesARefillAndReportsAShortRest) {
    TempFiles tmp;
    // 40000 bytes are 13 requests of 3000 and a rest of 1000. With 32000 bytes to a buffer load,
    // the 11th request (bytes 30000 to 32999) takes its data from two loads.
    const Bytes file = pattern(40000);
    Buffered f(tmp.file("bytes.bin", file), false);
    Bytes got(3000);
    for (int request = 1; request <= 13; ++request) {
        ASSERT_EQ(f.b.readBytes(got.data(), 3000), 3000u) << request;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + (request - 1) * 3000)) << request;
    }
    // `pending` counts the bytes already read from the file and not yet handed out: 40000 - 39000.
    EXPECT_EQ(f.b.pending, 1000u);
    // An empty request succeeds and hands out nothing.
    EXPECT_EQ(f.b.readBytes(got.data(), 0), 0u);
    EXPECT_EQ(f.b.pending, 1000u);
    // A request is met in full or not at all. The result is 0 and not 1000, so a caller needs to
    // compare it only with the size it asked for.
    EXPECT_EQ(f.b.readBytes(got.data(), 3000), 0u); // the 14th finds only 1000 bytes
}

TEST(Imgfile, ReadBytesLongerThanTheBufferComeWhole) {
    TempFiles tmp;
    const Bytes file = pattern(100000);
    Buffered f(tmp.file("bytes.bin", file), false);
    Bytes got(70000);
    // This small read leaves the buffer partly used. The long request after it must first take
    // what is buffered and then go on in the file from the right place.
    ASSERT_EQ(f.b.readBytes(got.data(), 10), 10u);
    ASSERT_EQ(f.b.readBytes(got.data(), 70000), 70000u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + 10));
    ASSERT_EQ(f.b.readBytes(got.data(), 19990), 19990u);
    // 10 + 70000 bytes are gone, so this piece starts at 70010. A byte lost or repeated where the
    // long read ended would shift it and fail the comparison.
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 19990, file.begin() + 70010));
    // Only 100000 - 90000 = 10000 bytes are left, so a request longer than the buffer also fails
    // as a whole.
    EXPECT_EQ(f.b.readBytes(got.data(), 40000), 0u);
}

TEST(Imgfile, WriteBytesFlushesWhenThePieceDoesNotFit) {
    TempFiles tmp;
    const std::string path = tmp.path("bytes.bin");
    const Bytes row = pattern(3000);
    {
        Buffered f(path, true);
        for (int n = 1; n <= 11; ++n) {
            ASSERT_EQ(f.b.writeBytes(row.data(), row.size()), 3000);
            // 30000 buffered and 3000 more do not fit: the 11th row flushes.
            EXPECT_EQ(fileSize(path), n < 11 ? 0 : 30000) << n;
        }
        // The 11th row pushed out the ten before it and was then buffered itself; it is not part
        // of that flush.
        EXPECT_EQ(f.b.pending, 3000u);
        // A piece longer than the buffer goes out behind what was pending.
        const Bytes big = pattern(45000);
        ASSERT_EQ(f.b.writeBytes(big.data(), big.size()), 45000);
        // 30000 from the first flush, the pending 3000 and the 45000 of the long piece. The
        // pending row must go first, or the file would hold the pieces out of order.
        EXPECT_EQ(fileSize(path), 78000);
        // The long piece leaves nothing in the buffer. The scope can therefore end with just a
        // closed handle and the file is complete.
        EXPECT_EQ(f.b.pending, 0u);
    }
    const Bytes b = qvtest::readFile(path);
    // This has to be an ASSERT: the comparisons below use fixed offsets up to 78000 and would run
    // past the end of a shorter file.
    ASSERT_EQ(b.size(), 78000u);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), b.begin() + 30000));
    EXPECT_TRUE(std::equal(b.begin() + 33000, b.end(), pattern(45000).begin()));
}

// ensureBytes returns 0 when there is something to read, 1 at the end of the file and an error
// code when reading fails. A 0 does not promise the number asked for, so the caller still has to
// look at `pending`.
TEST(Imgfile, EnsureBytesMovesTheRestAndReadsBehindIt) {
    TempFiles tmp;
    Bytes got(31980);
    {
        // 20 bytes left at the end of the buffer, 500 more in the file.
        const Bytes file = pattern(32500);
        Buffered f(tmp.file("more.bin", file), false);
        ASSERT_EQ(f.b.readBytes(got.data(), 31980), 31980u);
        EXPECT_EQ(f.b.ensureBytes(500), 0);
        // The 20 remaining bytes now sit at the front of the buffer, which makes room behind them.
        // A pointer into the buffer taken before the call is no longer good afterwards.
        EXPECT_EQ(f.b.cursor, f.b.ioBuffer);
        // The whole rest of the file came in, 32500 - 31980 = 520 bytes, not just the 500 asked
        // for.
        ASSERT_EQ(f.b.pending, 520u);
        EXPECT_TRUE(std::equal(f.b.ioBuffer, f.b.ioBuffer + 520, file.begin() + 31980));
        EXPECT_EQ(f.b.ensureBytes(520), 0); // enough buffered: nothing done
        EXPECT_EQ(f.b.pending, 520u);
    }
    {
        // 20 bytes left and the file at its end.
        const Bytes file = pattern(32000);
        Buffered f(tmp.file("end.bin", file), false);
        ASSERT_EQ(f.b.readBytes(got.data(), 31980), 31980u);
        // The file has no more to give, yet 20 buffered bytes are enough for success. Treating
        // this as an error would cut off the tail of a file.
        EXPECT_EQ(f.b.ensureBytes(500), 0);
        EXPECT_EQ(f.b.pending, 20u);
        EXPECT_TRUE(std::equal(f.b.ioBuffer, f.b.ioBuffer + 20, file.begin() + 31980));
        ASSERT_EQ(f.b.readBytes(got.data(), 20), 20u);
        EXPECT_EQ(f.b.ensureBytes(500), 1); // nothing at all left
    }
#if !defined(_WIN32)
    {
        // A descriptor that cannot be read: a directory (which openForReading
        // refuses, so opened here).
        Buffered f(tmp.file("any.bin", pattern(10)), false);
        // The first descriptor is closed by hand because its number is overwritten next; the
        // destructor of f closes the directory's.
        qv::fileio::closeFile(f.b.handle);
        f.b.handle = ::open(QV_TEST_TMP_DIR, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(f.b.handle, 0);
        // A read error must stay distinct from the 1 that marks the end of the file.
        EXPECT_EQ(f.b.ensureBytes(10), qv::ImgErrRead);
        // readBytes has no error code of its own: a failed read gives 0, just as a short rest
        // does.
        EXPECT_EQ(f.b.readBytes(got.data(), 10), 0u);
    }
#endif
}

// ---- open, create and close -----------------------------------------------

TEST(Imgfile, OpenOfAMissingFileIsErrOpenAndCreateInAMissingDirectoryToo) {
    TempFiles tmp;
    for (const char *name : {"missing.bmp", "missing.tga"}) {
        SCOPED_TRACE(name);
        // The factory succeeds for a file that does not exist. Whether it can be opened is known
        // only once open is called, which is why the two results are checked separately.
        imgfile *f = qv::openImgfile(tmp.path(name).c_str());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->open(), qv::ImgErrOpen);
        // No close comes before this: an object whose open or create failed can be deleted
        // directly.
        qv::memDelete(f);
        const std::string nowhere = tmp.path("no-such-dir") + "/" + name;
        f = qv::openImgfile(nowhere.c_str());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->create(2, 2, 24, 0), qv::ImgErrOpen);
        qv::memDelete(f);
    }
}

TEST(Imgfile, CreateRefusesSizesThatOpenWouldRefuse) {
    TempFiles tmp;
    // Zero, negative and oversized sides, then a pair whose sides are each below 32768. 16385 x
    // 16384 has to be refused for the two together, being one column more than 16384 x 16384 =
    // 268435456 pixels.
    const struct {
        int width, height;
    } cases[] = {{0, 1}, {1, 0}, {-1, 5}, {5, -1}, {32769, 1}, {1, 32769}, {16385, 16384}};
    for (const char *name : {"x.bmp", "x.tga"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(c.width) + " x " + std::to_string(c.height));
            const std::string path = tmp.path(name);
            imgfile *f = qv::openImgfile(path.c_str());
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->create(c.width, c.height, 24, 0), qv::ImgErrFormat);
            EXPECT_FALSE(exists(path));
            qv::memDelete(f);
        }
    }
}

TEST(Imgfile, OpenAndCreateFailCleanlyWhenMemoryRunsOut) {
    TempFiles tmp;
    // Every depth and kind of both formats, as small valid files.
    std::vector<std::string> files;
    for (int bits : {4, 8, 24}) {
        qvtest::BmpFields s;
        s.bits = bits;
        s.width = 3;
        s.height = 2;
        s.colorsUsed = bits == 24 ? 0 : 2;
        if (bits != 24) s.palette = {{1, 2, 3, 0}, {4, 5, 6, 0}};
        // Rows are padded to 4 bytes. At 24 bits, 3 pixels take 9 bytes, padded to 12, and two
        // rows make 24; at 4 and 8 bits a row takes 2 or 3 bytes, padded to 4, which makes 8.
        s.rows = Bytes(bits == 24 ? 24 : 8, 0);
        files.push_back(tmp.file("d.bmp", qvtest::makeBmp(s)));
    }
    for (int type : {2, 10}) {
        qvtest::TgaFields s;
        s.imageType = type;
        s.width = 2;
        // Type 2 holds two plain pixels of 3 bytes. Type 10 holds one run packet: 0x81 has the top
        // bit set and a count of 1 + 1, so the colour after it stands for both pixels.
        s.data = type == 2 ? Bytes(6, 9) : Bytes{0x81, 1, 2, 3};
        files.push_back(tmp.file("d.tga", qvtest::makeTga(s)));
    }
    {
        // Run-length 8 bits, and 16-bit bit fields.
        qvtest::BmpFields rle;
        rle.bits = 8;
        rle.compression = 1;
        rle.width = 3;
        rle.colorsUsed = 2;
        rle.palette = {{1, 2, 3, 0}, {4, 5, 6, 0}};
        // A run of 3 pixels with palette index 1, then the pair 0, 1 that ends the bitmap.
        rle.rows = {3, 1, 0, 1};
        files.push_back(tmp.file("d.bmp", qvtest::makeBmp(rle)));
        qvtest::BmpFields bits16;
        bits16.bits = 16;
        bits16.compression = 3;
        bits16.width = 3;
        // Masks for 5 bits of red, 6 of green and 5 of blue. Three such pixels take 6 bytes,
        // padded to 8.
        bits16.masks = std::array<std::uint32_t, 4>{0xF800, 0x07E0, 0x001F, 0};
        bits16.rows = Bytes(8, 7);
        files.push_back(tmp.file("d.bmp", qvtest::makeBmp(bits16)));
        // Colour-mapped, and run-length grey.
        qvtest::TgaFields mapped;
        mapped.imageType = 1;
        mapped.colorMapType = 1;
        mapped.depth = 8;
        mapped.width = 3;
        mapped.mapLength = 2;
        mapped.mapEntryBits = 24;
        mapped.map = Bytes(6, 5);
        mapped.data = {0, 1, 2};
        files.push_back(tmp.file("d.tga", qvtest::makeTga(mapped)));
        qvtest::TgaFields grey;
        grey.imageType = 11;
        grey.depth = 8;
        grey.width = 3;
        // A run packet again: 0x82 stands for 2 + 1 = 3 pixels, here of the grey value 9.
        grey.data = {0x82, 9};
        files.push_back(tmp.file("d.tga", qvtest::makeTga(grey)));
    }
    // Allocations of open: the palette (up to 8 bits) or colour map, and the
    // row staging area (all but run-length files, which decode from the I/O
    // buffer).
    const long openAllocations[] = {2, 2, 1, 1, 0, 1, 1, 2, 0};
    // Taken before the first open, as the level that every run must come back to, whether it
    // failed or not.
    const int descriptors = qvtest::openDescriptors();
    // openAllocations is matched to the files by position. A file added above needs its count at
    // the same place in that array.
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        long noMemory = 0;
        const long total = qvtest::forEachAllocationFailure([&](long failing) {
            const long live = qvtest::liveBlocks();
            imgfile *f = qv::openImgfile(files[i].c_str());
            // The 1 stands for a factory that gave no object. It differs from ImgErrNoMemory, so
            // noMemory counts only failures inside open.
            const int result = f != nullptr ? f->open() : 1;
            if (failing != 0) {
                EXPECT_TRUE(f == nullptr || result == qv::ImgErrNoMemory) << result;
                noMemory += result == qv::ImgErrNoMemory;
            } else {
                ASSERT_EQ(result, 0);
                // Three pixels are enough because no file in the list is wider than 3.
                qv::Pixel row[3];
                EXPECT_EQ(f->readRow(row), 0);
                EXPECT_EQ(f->close(), 0);
            }
            // In a failing run close was not called, so deleting the object is the last chance to
            // release its blocks and its descriptor before both are counted.
            qv::memDelete(f);
            EXPECT_EQ(qvtest::liveBlocks(), live);
            EXPECT_EQ(qvtest::openDescriptors(), descriptors);
        });
        // The factory's three and those of open account for the whole total, which leaves no room
        // for an allocation in readRow or close.
        EXPECT_EQ(total, 3 + openAllocations[i]);
        EXPECT_EQ(noMemory, openAllocations[i]);
    }
    for (const char *name : {"w.bmp", "w.tga"}) {
        SCOPED_TRACE(name);
        const std::string path = tmp.path(name);
        long noMemory = 0;
        const long total = qvtest::forEachAllocationFailure([&](long failing) {
            const long live = qvtest::liveBlocks();
            imgfile *f = qv::openImgfile(path.c_str());
            const int result = f != nullptr ? f->create(4, 4, 24, 0) : 1;
            if (failing != 0) {
                EXPECT_TRUE(f == nullptr || result == qv::ImgErrNoMemory) << result;
                noMemory += result == qv::ImgErrNoMemory;
                EXPECT_FALSE(exists(path)); // refused before the file is made
            } else {
                ASSERT_EQ(result, 0);
                EXPECT_EQ(f->close(), 0);
                // The file must be gone again, or the check that a failing run makes none could
                // find this one.
                std::remove(path.c_str());
            }
            qv::memDelete(f);
            EXPECT_EQ(qvtest::liveBlocks(), live);
        });
        EXPECT_EQ(total, 4); // the factory's three and the write buffer
        EXPECT_EQ(noMemory, 1);
    }
}

// A row of distinct colours: raw packets in a TGA file.
std::vector<qv::Pixel> distinctRow(int width) {
    std::vector<qv::Pixel> row(static_cast<std::size_t>(width));
    // x is split into its low and high byte, so colours repeat only after 65536 columns: 300 gives
    // 44 and 1. Neighbouring pixels always differ, which leaves run-length coding nothing to
    // shorten.
    for (int x = 0; x < width; ++x) row[x] = qv::Pixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), 7, 0};
    return row;
}

TEST(Imgfile, RowsReachTheFileAtFlushesAndAtClose) {
    TempFiles tmp;
    const std::string path = tmp.path("rows.bmp");
    imgfile *f = qv::openImgfile(path.c_str());
    ASSERT_NE(f, nullptr);
    // Rows of 3000 bytes: the write buffer holds `fits` of them, the next
    // one flushes them.
    const int fits = static_cast<int>(qv::filebuffer::kWriteBufferBytes / 3000);
    ASSERT_EQ(f->create(1000, fits + 1, 24, 0), 0);
    // The two BMP headers, 14 + 40 bytes, are in the file as soon as create returns; they do not
    // wait for the first flush.
    EXPECT_EQ(fileSize(path), 54);
    const std::vector<qv::Pixel> row = distinctRow(1000);
    for (int n = 1; n <= fits + 1; ++n) {
        ASSERT_EQ(f->writeRow(row.data()), 0);
        // The row that does not fit sends out the `fits` rows before it and stays pending itself.
        // Only close brings it to the file.
        EXPECT_EQ(fileSize(path), n <= fits ? 54 : 54 + 3000 * fits) << n;
    }
    EXPECT_EQ(f->close(), 0);
    EXPECT_EQ(fileSize(path), 54 + 3000 * (fits + 1));
    qv::memDelete(f);
}

TEST(Imgfile, TwoPicturesReadOnTwoThreadsAtOnce) {
    // Each file object stages its rows in its own area: two readers at once
    // get the same rows as one reader alone.
    TempFiles tmp;
    std::vector<std::string> paths;
    for (const char *name : {"a.bmp", "b.bmp"}) {
        paths.push_back(tmp.path(name));
        imgfile *f = qv::openImgfile(paths.back().c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->create(3000, 40, 24, 0), 0);
        std::vector<qv::Pixel> row = distinctRow(3000);
        for (int y = 0; y < 40; ++y) {
            // The row is not reset between rounds, so the shifts add up modulo 256: in a.bmp rows
            // 0 to 3 are shifted by 0, 1, 3 and 6. In b.bmp each round adds 100 more, so the two
            // pictures differ in every row and a mix-up between the readers is noticed.
            for (auto &p : row) p.b = static_cast<std::uint8_t>(p.b + y + (name[0] == 'b' ? 100 : 0));
            ASSERT_EQ(f->writeRow(row.data()), 0);
        }
        ASSERT_EQ(f->close(), 0);
        qv::memDelete(f);
    }
    // Decoded one after the other before a thread exists. The threads afterwards only read these
    // results, which needs no lock.
    const qvtest::Decoded alone[2] = {qvtest::decodeFile(paths[0]), qvtest::decodeFile(paths[1])};
    bool same[2] = {true, true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // t is copied because the loop goes on changing it while the thread runs; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int n = 0; n < 20; ++n) {
                const qvtest::Decoded d = qvtest::decodeFile(paths[t]);
                // Each thread writes only its own element, and the elements are read after the
                // joins. A single mismatch in 20 rounds sticks.
                same[t] = same[t] && d.rows == alone[t].rows;
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}


TEST(Imgfile, ShortWritesAreReported) {
#if defined(_WIN32)
    GTEST_SKIP() << "no file size limit here to cut writes short";
#else
    // `limit` is the largest file size in bytes; the last three fields are the results expected
    // from each call. Where create is to fail, the other two are not looked at. 30 and 10 bytes
    // are less than the headers of 54 and 18.
    const struct {
        const char *name;
        rlim_t limit;
        int width, rows;
        int create, writeRow, close;
    } cases[] = {
        {"header.bmp", 30, 4, 1, qv::ImgErrWrite, 0, 0},
        {"header.tga", 10, 4, 1, qv::ImgErrWrite, 0, 0},
        // The rows wait in the buffer: only the final flush finds the limit,
        // and close reports it rather than success.
        {"flush.bmp", 100, 100, 1, 0, 0, qv::ImgErrWrite},
        {"flush.tga", 100, 100, 1, 0, 0, qv::ImgErrWrite},
        // Long rows fill the buffer within a few: the row that flushes it
        // reports the limit, and so does close (the rows stay pending).
        {"long.bmp", 1000, 12000, 12, 0, qv::ImgErrWrite, qv::ImgErrWrite},
        {"long.tga", 1000, 12000, 12, 0, qv::ImgErrWrite, qv::ImgErrWrite},
    };
    TempFiles tmp;
    const int descriptors = qvtest::openDescriptors();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        imgfile *f = qv::openImgfile(tmp.path(c.name).c_str());
        ASSERT_NE(f, nullptr);
        // The colours must differ for the TGA cases: 100 equal pixels would shrink to one packet
        // of 4 bytes, and the file would stay under its limit of 100.
        const std::vector<qv::Pixel> row = distinctRow(c.width);
        {
            // The limit covers close as well, since the last flush happens there and must run into
            // it.
            qvtest::FileSizeLimit limit(c.limit);
            EXPECT_EQ(f->create(c.width, c.rows, 24, 0), c.create);
            if (c.create == 0) {
                int written = 0;
                // The loop stops at the first failing row and keeps its code. In the flush cases
                // no row fails, and the 0 of the last one remains.
                for (int y = 0; y < c.rows && written == 0; ++y) written = f->writeRow(row.data());
                EXPECT_EQ(written, c.writeRow);
                EXPECT_EQ(f->close(), c.close);
            }
        }
        // After a failed create there was no close, so here too deletion alone must leave no
        // descriptor open.
        qv::memDelete(f);
        EXPECT_EQ(qvtest::openDescriptors(), descriptors);
    }
#endif
}

} // namespace
