// The picture file formats that the factory knows: one row per format.
#include "imgfile/bmpfile.h"
#include "imgfile/imgfile.h"
#include "imgfile/jpegfile.h"
#include "imgfile/pngfile.h"
#include "imgfile/tgafile.h"

namespace qv {

const PictureFormat kPictureFormats[] = {
    {"BMP", {".BMP", ".PRE", ".SEL"}, makeBmpfile},
    {"TGA", {".TGA", nullptr, nullptr}, makeTgafile},
    {"PNG", {".PNG", nullptr, nullptr}, makePngfile},
    {"JPEG", {".JPG", ".JPEG", nullptr}, makeJpegfile},
};

const std::size_t kPictureFormatCount = sizeof kPictureFormats / sizeof kPictureFormats[0];

} // namespace qv
