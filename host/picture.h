// Writing pictures: PNG through the host's own encoder (pngwrite.h), BMP
// and TGA through the project's own picture file writers, the format chosen
// by the extension.
// A picture file appears whole or not at all: it is written under a
// temporary name next to the target and renamed when complete.
#pragma once

#include <optional>
#include <string>

#include "host/files.h"
#include "host/render.h"

namespace qvhost {

enum class PictureFormat { Png, Bmp, Tga };

// By the extension, ignoring case. Throws UsageError for any other.
PictureFormat pictureFormatOf(const std::string &path);
// "png", "bmp", "tga" (any case); nothing for any other name.
std::optional<PictureFormat> formatNamed(const std::string &name);
// The format that the path's extension names, if any.
std::optional<PictureFormat> formatOfExtension(const std::string &path);
// "png", "bmp", "tga".
const char *formatName(PictureFormat format);

class JobProgress;

// A picture file to be: opening it checks the format (UsageError) and that
// the place can be written (Failure) before any rendering is done.
class OutputPicture {
public:
    explicit OutputPicture(const std::string &path) : format_(pictureFormatOf(path)), file_(path) {}
    // In the given format, whatever the extension.
    OutputPicture(const std::string &path, PictureFormat format) : format_(format), file_(path) {}

    // Writes the picture and gives the file its name. Throws Failure, and
    // nothing is left behind then. With `progress`, adds the picture's
    // height in units to it as the rows are written.
    void write(const Picture &picture, JobProgress *progress = nullptr);

private:
    PictureFormat format_;
    PendingFile file_;
};

inline void savePicture(const std::string &path, const Picture &picture) { OutputPicture(path).write(picture); }

// The PNG file's bytes, encoded on every core.
std::string encodePng(const Picture &picture);

// BMP and TGA through the picture file writers (imgwrite.cpp); throws
// Failure with the reason. With `progress`, adds one unit a row.
void writeWithImgfile(const std::string &path, const Picture &picture, JobProgress *progress = nullptr);

// The picture file's bytes in the format. Throws Failure.
std::string pictureBytes(const Picture &picture, PictureFormat format, JobProgress *progress = nullptr);

// The picture file's bytes on standard output (in binary mode), checked to
// the last flush. Throws Failure.
void writePictureToStdout(const Picture &picture, PictureFormat format, JobProgress *progress = nullptr);

} // namespace qvhost
