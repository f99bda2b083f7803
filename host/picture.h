// Writing pictures: PNG through the host's own encoder (pngwrite.h), BMP
// and TGA through the project's own picture file writers, the format chosen
// by the extension.
// A picture file appears whole or not at all: it is written under a
// temporary name next to the target and renamed when complete.
#pragma once

#include <string>

#include "host/files.h"
#include "host/render.h"

namespace qvhost {

enum class PictureFormat { Png, Bmp, Tga };

// By the extension, ignoring case. Throws UsageError for any other.
PictureFormat pictureFormatOf(const std::string &path);

// A picture file to be: opening it checks the format (UsageError) and that
// the place can be written (Failure) before any rendering is done.
class OutputPicture {
public:
    explicit OutputPicture(const std::string &path) : format_(pictureFormatOf(path)), file_(path) {}

    // Writes the picture and gives the file its name. Throws Failure, and
    // nothing is left behind then.
    void write(const Picture &picture);

private:
    PictureFormat format_;
    PendingFile file_;
};

inline void savePicture(const std::string &path, const Picture &picture) { OutputPicture(path).write(picture); }

// The PNG file's bytes, encoded on every core.
std::string encodePng(const Picture &picture);

// BMP and TGA through the picture file writers (imgwrite.cpp); throws
// Failure with the reason.
void writeWithImgfile(const std::string &path, const Picture &picture);

} // namespace qvhost
