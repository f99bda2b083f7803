// Reference pictures: PNG files decoded to 8-bit red, green, blue and
// alpha, top row first.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

struct RgbPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb; // 3 bytes a pixel, rows top first
    std::vector<unsigned char> alpha; // 1 byte a pixel (255 without alpha)
};

// False when the file cannot be read or decoded.
bool loadPng(const std::string &path, RgbPicture *out);

} // namespace qvtest
