// The gallery: every texture and every variant at its defaults, one PNG
// each, a contact sheet of all of them and an index.html that shows every
// picture with its texture, variant and parameters.
#pragma once

#include <string>

#include "host/plugin.h"
#include "host/render.h"

namespace qvhost {

struct GalleryOptions {
    std::string directory = "gallery";
    int width = 256, height = 256;
    int samples = 4; // along each axis
    int threads = 1;
    bool quiet = false; // no progress bar
};

// Writes the gallery; returns the path of its index.html. Textures that the
// library lacks are left out with a note on stderr. Throws Error.
std::string writeGallery(const Library &library, const GalleryOptions &options);

// The Image texture's picture in the gallery, made by qvhost itself: a
// colour field with the letters "qv001", so that the picture's way up shows.
Picture samplePicture(int width, int height);

// A picture to draw on: text in stb_easy_font's letters, filled boxes, and
// other pictures pasted in.
struct Canvas {
    Picture picture;
    Canvas(int width, int height, std::uint8_t grey);
    void box(int x, int y, int w, int h, const std::uint8_t rgb[3]);
    // Text with its top left corner at (x, y); each font unit is `scale` pixels.
    void text(int x, int y, const std::string &s, int scale, const std::uint8_t rgb[3]);
    // `source` scaled to w x h by averaging, its top left corner at (x, y).
    void paste(int x, int y, int w, int h, const Picture &source);
};

} // namespace qvhost
