#include "support/png.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#include "support/files.h"

namespace qvtest {

bool loadPng(const std::string &path, RgbPicture *out) {
    const Bytes bytes = readFile(path);
    if (bytes.empty()) return false;
    int channels = 0;
    unsigned char *pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &out->width,
                                                  &out->height, &channels, 3);
    if (pixels == nullptr) return false;
    out->rgb.assign(pixels, pixels + 3 * static_cast<std::size_t>(out->width) * out->height);
    stbi_image_free(pixels);
    return true;
}

} // namespace qvtest
