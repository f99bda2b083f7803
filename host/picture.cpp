/*
 * Encodes a picture as PNG, BMP or TGA and delivers it to a named file, a byte string or standard
 * output. PNG is built in memory through writePng, while BMP and TGA go through writeWithImgfile,
 * which needs a file path and so a scratch file when only bytes are wanted. OutputPicture::write
 * fills the temporary file of its PendingFile and commits it last. Progress is optional on these
 * routes: a stage is named first, then the rows are counted.
 */
#include "host/picture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "host/error.h"
#include "host/pngwrite.h"
#include "host/progress.h"
#include "host/text.h"

namespace qvhost {

// A path without an extension gives an empty string here and ends in the UsageError like an
// unknown one.
PictureFormat pictureFormatOf(const std::string &path) {
    const std::string ext = lowerCase(std::filesystem::path(path).extension().string());
    if (ext == ".png") return PictureFormat::Png;
    if (ext == ".bmp") return PictureFormat::Bmp;
    if (ext == ".tga") return PictureFormat::Tga;
    throw UsageError("cannot tell the picture format of " + path + ": give it the extension .png, .bmp or .tga");
}

std::optional<PictureFormat> formatNamed(const std::string &name) {
    const std::string n = lowerCase(name);
    if (n == "png") return PictureFormat::Png;
    if (n == "bmp") return PictureFormat::Bmp;
    if (n == "tga") return PictureFormat::Tga;
    return std::nullopt;
}

std::optional<PictureFormat> formatOfExtension(const std::string &path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    // extension() keeps its dot, so "shot." yields just "." and counts as no extension, while
    // "shot.PNG" passes "PNG" on.
    return ext.size() > 1 ? formatNamed(ext.substr(1)) : std::nullopt;
}

const char *formatName(PictureFormat format) {
    switch (format) {
    case PictureFormat::Bmp: return "bmp";
    case PictureFormat::Tga: return "tga";
    case PictureFormat::Png: break;
    }
    return "png";
}

std::string encodePng(const Picture &picture) {
    std::string bytes;
    // Gathers the encoded pieces in one string. It can return true each time because a failed
    // append throws instead.
    const auto append = [&bytes](const std::uint8_t *data, std::size_t size) {
        bytes.append(reinterpret_cast<const char *>(data), size);
        return true;
    };
    writePng(append, picture.rgb.data(), picture.width, picture.height, defaultThreads());
    return bytes;
}

namespace {

// A random name for a scratch file of the system's temporary directory.
std::string scratchName(PictureFormat format) {
    // The extension has to match the format, since writeWithImgfile receives only a path and no
    // format.
    return (std::filesystem::temp_directory_path() / ("qvhost-" + randomToken() + "." + formatName(format))).string();
}

} // namespace

void OutputPicture::write(const Picture &picture, JobProgress *progress) {
    try {
        if (format_ == PictureFormat::Png) {
            if (progress != nullptr) progress->stage("encoding PNG");
            writeBytes(file_.tempPath(), encodePng(picture));
            // The encoding runs as one step, so all rows are counted together once the bytes are
            // written.
            if (progress != nullptr) progress->add(picture.height);
        } else if (formatOfExtension(file_.target()) != format_) {
            // A name whose extension is not the format's (--format).
            writeBytes(file_.tempPath(), pictureBytes(picture, format_, progress));
        } else {
            if (progress != nullptr) progress->stage(std::string("writing ") + (format_ == PictureFormat::Bmp ? "BMP" : "TGA"));
            // writeWithImgfile counts the rows itself; adding the height here as well would count
            // them twice.
            writeWithImgfile(file_.tempPath(), picture, progress);
        }
    } catch (const Failure &reason) {
        // Rethrown so that the message names the target the user asked for, whatever path the
        // inner reason mentions.
        throw Failure("cannot write " + file_.target() + ": " + reason.what());
    }
    // Reached only when the temporary file was written without an exception. It stands outside the
    // try, so a failure of the commit keeps its own message.
    file_.commit();
}


std::string pictureBytes(const Picture &picture, PictureFormat format, JobProgress *progress) {
    if (format == PictureFormat::Png) {
        if (progress != nullptr) progress->stage("encoding PNG");
        std::string bytes = encodePng(picture);
        if (progress != nullptr) progress->add(picture.height);
        return bytes;
    }
    // The picture file writers write files named by their format: through a
    // scratch file that is never committed and goes with the PendingFile.
    if (progress != nullptr) progress->stage(std::string("writing ") + (format == PictureFormat::Bmp ? "BMP" : "TGA"));
    PendingFile scratch(scratchName(format));
    writeWithImgfile(scratch.tempPath(), picture, progress);
    std::ifstream in(scratch.tempPath(), std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Failure("cannot read back the scratch file " + scratch.tempPath());
    return bytes;
}

void writePictureToStdout(const Picture &picture, PictureFormat format, JobProgress *progress) {
    // All bytes exist before the first one is sent, so a failed encoding writes no part of a
    // picture to the output.
    const std::string bytes = pictureBytes(picture, format, progress);
#if defined(_WIN32)
    // In text mode Windows would expand each 0x0A byte to 0x0D 0x0A and corrupt the picture.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Cleared so that an old error is not reported for this write, and saved right after it before
    // another call can change it. If the write fails without setting it, EIO stands in.
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    const int err = errno;
    if (!written) {
        throw Failure("cannot write to standard output: " + std::generic_category().message(err != 0 ? err : EIO));
    }
    // A full fwrite count may only mean that the bytes reached the stream's buffer, so the write
    // is not complete before this call.
    finishStandardOutput();
}

} // namespace qvhost
