// BMP and TGA output through the project's picture file writers.
#include <cerrno>
#include <memory>
#include <vector>

#include "frame/memory.h"
#include "host/error.h"
#include "host/files.h"
#include "host/picture.h"
#include "host/progress.h"
#include "imgfile/imgfile.h"

namespace qvhost {

namespace {

std::string resultText(int code) {
    switch (code) {
    case qv::ImgErrOpen: return "the file cannot be created";
    case qv::ImgErrFormat: return "the picture's size is beyond what the format takes";
    case qv::ImgErrWrite: return "a write came up short";
    case qv::ImgErrNoMemory: return "out of memory";
    default: return "the picture writer failed (" + std::to_string(code) + ")";
    }
}

// The reason of the call that failed: the system's, read right after it,
// when it gave one.
std::string failureText(int code, int err) {
    if (err != 0 && code != qv::ImgErrFormat && code != qv::ImgErrNoMemory) return errnoText(err);
    return resultText(code);
}

struct Release {
    void operator()(qv::imgfile *file) const { qv::memDelete(file); }
};

} // namespace

void writeWithImgfile(const std::string &path, const Picture &picture, JobProgress *progress) {
    std::unique_ptr<qv::imgfile, Release> file(qv::openImgfile(path.c_str()));
    if (!file) throw Failure("the picture writers take no file of this name");
    // A failed create has closed the file already.
    errno = 0;
    if (const int rc = file->create(picture.width, picture.height, 24, 0); rc != 0) {
        throw Failure(failureText(rc, errno));
    }
    // Both formats store the bottom row first.
    std::vector<qv::Pixel> row(static_cast<std::size_t>(picture.width));
    int rc = 0, err = 0;
    for (int y = picture.height - 1; y >= 0 && rc == 0; --y) {
        const std::uint8_t *src = &picture.rgb[static_cast<std::size_t>(y) * picture.width * 3];
        for (qv::Pixel &p : row) {
            p = {src[0], src[1], src[2], 0};
            src += 3;
        }
        errno = 0;
        rc = file->writeRow(row.data());
        err = errno;
        if (progress != nullptr) progress->add(1);
    }
    // The close writes what is still buffered, and its result is checked.
    errno = 0;
    const int closed = file->close();
    if (rc == 0) rc = closed, err = errno;
    if (rc != 0) throw Failure(failureText(rc, rc == qv::ImgErrWrite ? writeError(path, err) : err));
}

} // namespace qvhost
