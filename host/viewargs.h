// The view of a picture as the command line and the editor's requests write
// it: "WIDTHxHEIGHT", "U0,V0,U1,V1", "xy". Each parser throws UsageError
// naming the option (or request field) `name`.
#pragma once

#include <string>

#include "host/render.h"

namespace qvhost {

// The limits of a picture: each side, and the pixels in all (8192 x 8192).
constexpr long kMaxSide = 16384, kMaxPixels = 1L << 26;

void parseSize(const std::string &text, int *width, int *height, const std::string &name = "--size");
void parseWindow(const std::string &text, View *view, const std::string &name = "--window");
Plane parsePlane(const std::string &text, const std::string &name = "--plane");

} // namespace qvhost
