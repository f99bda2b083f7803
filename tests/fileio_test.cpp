// The platform layer of the picture files: what it opens for reading. Only a
// regular file is read as a picture; anything else is refused at once with
// the open error, and the open itself never waits (a FIFO without a writer).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "frame/memory.h"
#include "imgfile/fileio.h"
#include "imgfile/imgfile.h"
#include "support/files.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using qvtest::TempFiles;

// openForReading on another thread, so that an open that blocks fails the
// test instead of hanging it: after two seconds `unblock` releases it.
int openWithin(const std::string &path, void (*unblock)(const std::string &)) {
    auto result = std::async(std::launch::async, [&] { return qv::fileio::openForReading(path.c_str()); });
    if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        ADD_FAILURE() << "opening " << path << " blocks";
        unblock(path);
    }
    return result.get();
}

void nothingToRelease(const std::string &) {}

TEST(FileIo, OnlyRegularFilesAreOpenedForReading) {
    TempFiles tmp;
    const std::string regular = tmp.file("picture.bmp", qvtest::Bytes(16, 1));
    const int fd = openWithin(regular, nothingToRelease);
    EXPECT_GE(fd, 0);
    if (fd >= 0) EXPECT_TRUE(qv::fileio::closeFile(fd));

    EXPECT_EQ(openWithin(QV_TEST_TMP_DIR, nothingToRelease), -1) << "a directory";
#if defined(_WIN32)
    EXPECT_EQ(openWithin("NUL", nothingToRelease), -1) << "the null device";
#else
    EXPECT_EQ(openWithin("/dev/null", nothingToRelease), -1) << "a device";
    const std::string fifo = tmp.path("fifo.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer that an open which waits for one needs.
    const auto openWriter = [](const std::string &p) { close(open(p.c_str(), O_WRONLY | O_NONBLOCK)); };
    EXPECT_EQ(openWithin(fifo, openWriter), -1) << "a FIFO";
    // Through the picture file object, as the Image texture reads it.
    qv::imgfile *f = qv::openImgfile(fifo.c_str());
    ASSERT_NE(f, nullptr);
    auto opened = std::async(std::launch::async, [f] { return f->open(); });
    if (opened.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        ADD_FAILURE() << "imgfile::open of a FIFO blocks";
        openWriter(fifo);
    }
    EXPECT_EQ(opened.get(), qv::ImgErrOpen);
    qv::memDelete(f);
    unlink(fifo.c_str());
#endif
}

} // namespace
