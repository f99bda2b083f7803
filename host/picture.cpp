#include "host/picture.h"

#include <filesystem>

#include <stb_image_write.h>

#include "host/error.h"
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
    const auto append = [](void *context, void *data, int size) {
        static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<std::size_t>(size));
    };
    if (stbi_write_png_to_func(append, &bytes, picture.width, picture.height, 3, picture.rgb.data(),
                               picture.width * 3) == 0) {
        throw Failure("the PNG encoder failed on " + std::to_string(picture.width) + "x" +
                      std::to_string(picture.height) + " pixels");
    }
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
