/*
 * Turns the texts of a size, a window and a plane into checked values for a View. Numbers go
 * through parseInteger, whose empty result becomes a UsageError quoting the text. Results are
 * stored after the checks have passed, so a failed call leaves the caller's values as they were.
 */
#include "host/viewargs.h"

#include <optional>

#include "host/error.h"
#include "host/text.h"

namespace qvhost {

void parseSize(const std::string &text, int *width, int *height, const std::string &name) {
    // Lower case lets "640X480" pass. Without an 'x' the height stays empty and the text is
    // refused.
    const std::size_t x = lowerCase(text).find('x');
    const auto w = parseInteger(text.substr(0, x), 1, kMaxSide);
    const auto h = x == std::string::npos ? std::nullopt : parseInteger(text.substr(x + 1), 1, kMaxSide);
    const std::string limits = "each side 1 to 16384 pixels and at most 67108864 pixels in all (8192x8192)";
    if (!w || !h) throw UsageError(name + " takes WIDTHxHEIGHT, " + limits + ", not \"" + text + "\"");
    const long pixelsWide = w.value(), pixelsHigh = h.value();
    // Sides within their limit can still be too many together: 16384x4096 is exactly 67108864 and
    // passes, 16384x8192 is refused.
    if (pixelsWide * pixelsHigh > kMaxPixels) {
        throw UsageError(name + " " + text + " is too large: " + std::to_string(pixelsWide * pixelsHigh) +
                         " pixels; " + limits);
    }
    *width = static_cast<int>(pixelsWide);
    *height = static_cast<int>(pixelsHigh);
}

void parseWindow(const std::string &text, View *view, const std::string &name) {
    const auto parts = split(text, ',');
    long v[4];
    bool ok = parts.size() == 4;
    for (int i = 0; ok && i < 4; ++i) {
        const auto n = parseInteger(parts[i], -32768, 32767);
        ok = n.has_value();
        if (ok) v[i] = *n;
    }
    // When a piece was missing or bad, v is partly unset; testing ok first keeps it from being
    // read. Equal ends pass, as a window includes both.
    if (!ok || v[0] > v[2] || v[1] > v[3]) {
        throw UsageError(name + " takes U0,V0,U1,V1 with U0 <= U1 and V0 <= V1, each from -32768 to 32767, not \"" +
                         text + "\"");
    }
    view->u0 = static_cast<int>(v[0]), view->v0 = static_cast<int>(v[1]);
    view->u1 = static_cast<int>(v[2]), view->v1 = static_cast<int>(v[3]);
}

Plane parsePlane(const std::string &text, const std::string &name) {
    const std::string p = lowerCase(text);
    if (p == "xy") return Plane::XY;
    if (p == "xz") return Plane::XZ;
    if (p == "yz") return Plane::YZ;
    throw UsageError(name + " takes xy, xz or yz, not \"" + text + "\"");
}

} // namespace qvhost
