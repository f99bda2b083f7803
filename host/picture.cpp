#include "host/picture.h"

#include <filesystem>

#include "host/error.h"
#include "host/pngwrite.h"
#include "host/text.h"

namespace qvhost {

PictureFormat pictureFormatOf(const std::string &path) {
    const std::string ext = lowerCase(std::filesystem::path(path).extension().string());
    if (ext == ".png") return PictureFormat::Png;
    if (ext == ".bmp") return PictureFormat::Bmp;
    if (ext == ".tga") return PictureFormat::Tga;
    throw UsageError("cannot tell the picture format of " + path + ": give it the extension .png, .bmp or .tga");
}

std::string encodePng(const Picture &picture) {
    std::string bytes;
    const auto append = [&bytes](const std::uint8_t *data, std::size_t size) {
        bytes.append(reinterpret_cast<const char *>(data), size);
        return true;
    };
    writePng(append, picture.rgb.data(), picture.width, picture.height, defaultThreads());
    return bytes;
}

void OutputPicture::write(const Picture &picture) {
    try {
        if (format_ == PictureFormat::Png) {
            writeBytes(file_.tempPath(), encodePng(picture));
        } else {
            writeWithImgfile(file_.tempPath(), picture);
        }
    } catch (const Failure &reason) {
        throw Failure("cannot write " + file_.target() + ": " + reason.what());
    }
    file_.commit();
}

} // namespace qvhost
