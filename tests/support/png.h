// Reference pictures: PNG files decoded to 8-bit red, green, blue, top row
// first.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

struct RgbPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb; // 3 bytes a pixel, rows top first
};

// False when the file cannot be read or decoded.
bool loadPng(const std::string &path, RgbPicture *out);

} // namespace qvtest
