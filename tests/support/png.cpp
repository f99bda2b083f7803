/*
 * Reads the whole file first, because stb_image is built here without stdio, then splits its
 * interleaved pixels into colour and alpha arrays.
 */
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
    // The final 4 forces four channels whatever the file stores, so the stride below is fixed.
    unsigned char *pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &out->width,
                                                  &out->height, &channels, 4);
    if (pixels == nullptr) return false;
    const std::size_t n = static_cast<std::size_t>(out->width) * out->height;
    out->rgb.resize(3 * n);
    out->alpha.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Pixel 2: bytes 8 to 10 go to rgb[6..8], byte 11 to alpha[2].
        for (int c = 0; c < 3; ++c) out->rgb[3 * i + c] = pixels[4 * i + c];
        out->alpha[i] = pixels[4 * i + 3];
    }
    stbi_image_free(pixels);
    return true;
}

} // namespace qvtest
