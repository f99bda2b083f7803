/*
 * Renders the variants of each texture that the library offers into a directory, with a contact
 * sheet and an HTML page that shows them. A small RGB canvas draws the sample picture, the
 * thumbnails and the sheet. The work runs over a list of sections, one per texture: the first pass
 * finds entry points and sets up instances, the second renders and saves, and the sheet and page
 * are then built from what the sections hold. The index page is removed first and written last, so
 * its presence marks a finished gallery.
 */
#include "host/gallery.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <stb_easy_font.h>

#include "host/error.h"
#include "host/picture.h"
#include "host/progress.h"
#include "host/text.h"

namespace qvhost {

namespace fs = std::filesystem;

// ---- drawing ------------------------------------------------------------------

Canvas::Canvas(int width, int height, std::uint8_t grey) {
    picture.width = width;
    picture.height = height;
    // Three bytes a pixel, rows from the top. The cast makes the whole product a size_t rather
    // than an int.
    picture.rgb.assign(static_cast<std::size_t>(width) * height * 3, grey);
}

// Clips to the picture, so callers may draw over any edge: x = -2 with w = 5 fills columns 0 to 2.
// A width or height of zero or less draws nothing.
void Canvas::box(int x, int y, int w, int h, const std::uint8_t rgb[3]) {
    const int x0 = std::max(x, 0), x1 = std::min(x + w, picture.width);
    const int y0 = std::max(y, 0), y1 = std::min(y + h, picture.height);
    for (int row = y0; row < y1; ++row) {
        for (int col = x0; col < x1; ++col) {
            std::uint8_t *p = &picture.rgb[(static_cast<std::size_t>(row) * picture.width + col) * 3];
            p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
        }
    }
}

// Draws one line of text with its top left corner at x, y; each font unit becomes a square of
// scale by scale pixels.
void Canvas::text(int x, int y, const std::string &s, int scale, const std::uint8_t rgb[3]) {
    // The font builds letters from axis-aligned quads of whole units.
    std::string printable = s;
    for (char &c : printable) {
        // A line break becomes '?' too, and a UTF-8 letter gives one '?' for each of its bytes.
        // The two tests together catch bytes above 126 whether char is signed or not.
        if (c < 32 || c > 126) c = '?';
    }
    // The layout that stb_easy_font writes: three floats and four colour bytes, 16 bytes a vertex.
    // The colour is ignored here.
    struct Vertex {
        float x, y, z;
        unsigned char color[4];
    };
    // Room for 16 quads a character and 16 to spare; the font stops at the end of the buffer, so
    // too small a buffer would cut the text off.
    std::vector<Vertex> quads(printable.size() * 64 + 64);
    const int count = stb_easy_font_print(0, 0, printable.data(), nullptr, quads.data(),
                                          static_cast<int>(quads.size() * sizeof(Vertex)));
    for (int q = 0; q < count; ++q) {
        // Corners 0 and 2 of a quad are its top left and bottom right. At scale 2, a quad at (3,
        // 2) of 1 by 4 units becomes a box at (x + 6, y + 4) of 2 by 8 pixels.
        const Vertex &a = quads[4 * q], &c = quads[4 * q + 2];
        const int qx = static_cast<int>(a.x), qy = static_cast<int>(a.y);
        box(x + qx * scale, y + qy * scale, static_cast<int>(c.x - a.x) * scale, static_cast<int>(c.y - a.y) * scale,
            rgb);
    }
}

void Canvas::paste(int x, int y, int w, int h, const Picture &source) {
    // Each target pixel averages the source pixels that fall into it.
    for (int ty = 0; ty < h; ++ty) {
        // Shrinking 512 rows to 256 gives target row 10 the source rows 20 and 21. When enlarging,
        // the range could be empty; the max keeps one row in it, so the pixel count below is not
        // zero.
        const int sy0 = ty * source.height / h, sy1 = std::max(sy0 + 1, (ty + 1) * source.height / h);
        for (int tx = 0; tx < w; ++tx) {
            const int sx0 = tx * source.width / w, sx1 = std::max(sx0 + 1, (tx + 1) * source.width / w);
            unsigned sum[3] = {0, 0, 0};
            for (int sy = sy0; sy < sy1; ++sy) {
                for (int sx = sx0; sx < sx1; ++sx) {
                    const std::uint8_t *p = &source.rgb[(static_cast<std::size_t>(sy) * source.width + sx) * 3];
                    for (int k = 0; k < 3; ++k) sum[k] += p[k];
                }
            }
            const unsigned n = static_cast<unsigned>((sy1 - sy0) * (sx1 - sx0));
            // Adding n / 2 rounds to the nearest value: a sum of 6 over 4 pixels gives 2, where
            // plain division would give 1.
            const std::uint8_t rgb[3] = {static_cast<std::uint8_t>((sum[0] + n / 2) / n),
                                         static_cast<std::uint8_t>((sum[1] + n / 2) / n),
                                         static_cast<std::uint8_t>((sum[2] + n / 2) / n)};
            box(x + tx, y + ty, 1, 1, rgb);
        }
    }
}

Picture samplePicture(int width, int height) {
    Canvas canvas(width, height, 0);
    // Hue across, light upwards: the field tells left from right and top
    // from bottom, and the letters show whether the picture is mirrored.
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            // Falls from 255 in the top row to 56 in the last of 256 rows, so the bottom stays
            // bright enough to show its hue.
            const int light = 255 - row * 200 / height;
            // At width 256 a column is 6 steps: column 100 gives 600, which is sector 2 with f =
            // 88, a green with some blue. The value stays below 1536, so the default case below is
            // sector 5.
            const int hue = col * 6 * 256 / width; // six sectors of 256 steps
            const int sector = hue / 256, f = hue % 256;
            int r = 0, g = 0, b = 0;
            switch (sector) {
            case 0: r = 255, g = f; break;
            case 1: r = 255 - f, g = 255; break;
            case 2: g = 255, b = f; break;
            case 3: g = 255 - f, b = 255; break;
            case 4: r = f, b = 255; break;
            default: r = 255, b = 255 - f; break;
            }
            const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(r * light / 255),
                                         static_cast<std::uint8_t>(g * light / 255),
                                         static_cast<std::uint8_t>(b * light / 255)};
            canvas.box(col, row, 1, 1, rgb);
        }
    }
    const std::uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    const int scale = std::max(1, width / 40);
    // White bars along the top and left edges only, so a flip or a turn of the picture shows by
    // where they end up.
    canvas.box(0, 0, width, scale, white);
    canvas.box(0, 0, scale, height, white);
    // The offsets are in font units and grow with the scale: at 256 by 256 the scale is 6 and the
    // text starts at (44, 104).
    canvas.text(width / 2 - 14 * scale, height / 2 - 4 * scale, "qv001", scale, black);
    return canvas.picture;
}

// ---- the gallery --------------------------------------------------------------

namespace {

// Used for the file that is saved, for the texture's "File:" value and for the link on the page,
// which must agree.
constexpr const char *kSampleFile = "qv001-sample.bmp";
constexpr const char *kSheetFile = "contact-sheet.png";

// One saved picture. Only its thumbnail is kept for the contact sheet, so the full pictures need
// not stay in memory together.
struct Shot {
    int variant;
    std::string file;
    Picture thumbnail;
};

// What the gallery gathers about one texture. A texture that was left out has no instance and no
// shots, and the later steps go by that.
struct Section {
    const TextureInfo *texture = nullptr;
    QvEntryPoint entry = nullptr;
    std::string missing; // why the texture is left out
    std::unique_ptr<Instance> instance;
    // The instance is given the bare pointer; holding the object on the heap keeps its address the
    // same when the section is moved into the list. Also tells the page whether this texture uses
    // the sample picture.
    std::unique_ptr<SearchPaths> paths; // the Image texture's
    std::vector<Param> params;
    // Runs parallel to params: the page reads both with the same index.
    std::vector<std::string> values;
    std::vector<Shot> shots;
};

void note(const std::string &text) { std::fprintf(stderr, "qvhost: gallery: %s\n", text.c_str()); }

// Escapes text for element content and for attributes in double quotes. Single quotes pass
// unchanged, so an attribute built with this must not be delimited by them.
std::string html(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

bool needsPicture(const std::vector<Param> &params) {
    return std::any_of(params.begin(), params.end(), [](const Param &p) { return p.type == ParamFile; });
}

// Where the Image texture finds the sample picture in the gallery's
// directory (written as short as it can be): the directory as the search
// entry and the picture's name as "File:" when the directory fits an entry,
// else the empty entry and the picture's path as "File:". Throws Failure
// when even "File:" cannot hold the path.
struct SampleLocation {
    std::string directory, name;
};

SampleLocation sampleLocation(const std::string &directory) {
    std::error_code ec;
    const std::string relative = fs::relative(directory, ec).string();
    // The relative form is taken only when it is shorter: /srv/a/out becomes "out" when run from
    // /srv/a. It holds as long as the current directory stays the same.
    const std::string dir = !ec && !relative.empty() && relative.size() < directory.size() ? relative : directory;
    // The entry gets a separator added.
    if (dir.size() < SearchPaths::kMaxLength) return {dir, kSampleFile};
    const std::string path = (fs::path(dir) / kSampleFile).string();
    // Strictly less, because the terminating zero takes one of the bytes.
    if (path.size() < QV_FILE_NAME_SIZE) return {"", path};
    throw Failure("the Image texture cannot be shown from the gallery directory " + dir + ": the sample picture's path " +
                  path + " is " + std::to_string(path.size()) + " bytes long; \"File:\" holds at most " +
                  std::to_string(QV_FILE_NAME_SIZE - 1));
}

// Readies the Image texture: writes the sample picture and points the
// texture at it. Throws Failure when it cannot.
void prepareSample(Section &s, const GalleryOptions &options, std::vector<std::string> &written) {
    // Comes before the save, so a directory whose path does not fit fails with nothing written.
    const SampleLocation at = sampleLocation(options.directory);
    savePicture((fs::path(options.directory) / kSampleFile).string(), samplePicture(256, 256));
    // Recorded after the save has returned: the list goes into the error message as what was
    // really written.
    written.push_back(kSampleFile);
    s.paths = std::make_unique<SearchPaths>(
        at.directory.empty() ? std::vector<std::string>{} : std::vector<std::string>{at.directory});
    s.instance->setSearchPaths(s.paths.get());
    for (const Param &p : s.instance->params()) {
        if (p.type == ParamFile) s.instance->apply({{p.label, at.name}});
    }
}

// Sheet measures in pixels: the largest thumbnail side, the outer margin, the gap between cells,
// the column on the left for texture names, and the strip under a thumbnail for its caption.
constexpr int kMaxThumb = 256, kMargin = 16, kGap = 8, kLabelWidth = 112, kCaption = 14;

// The thumbnail of a picture of the gallery's size: the same size, scaled
// down to fit 256 x 256 when larger.
struct ThumbSize {
    int width, height;
};

ThumbSize thumbSize(const GalleryOptions &options) {
    const int longer = std::max(options.width, options.height);
    if (longer <= kMaxThumb) return {options.width, options.height};
    const auto scaled = [&](int side) {
        // Rounds to the nearest pixel: 1024 by 300 becomes 256 by 75. A very thin picture such as
        // 2000 by 2 would round to a height of 0, which the max raises to 1.
        return std::max(1, static_cast<int>((static_cast<long>(side) * kMaxThumb + longer / 2) / longer));
    };
    return {scaled(options.width), scaled(options.height)};
}

std::string caption(const Section &s, const Shot &shot) {
    return std::to_string(shot.variant) + " " + s.texture->variantNames[shot.variant];
}

// Goes over the sections twice, first to measure and then to draw. Both passes must skip the same
// sections, or the rows drawn would not match the height reserved.
Picture contactSheet(const std::vector<Section> &sections, const ThumbSize &thumb) {
    // Starting at one column keeps the canvas width positive when no section has a picture.
    int columns = 1, rows = 0;
    int widest = thumb.width; // a column holds its thumbnails and their captions
    for (const Section &s : sections) {
        if (s.shots.empty()) continue;
        columns = std::max(columns, static_cast<int>(s.shots.size()));
        ++rows;
        for (const Shot &shot : s.shots) {
            std::string text = caption(s, shot);
            // The font measures in its own units, which are pixels here because captions are drawn
            // at scale 1.
            widest = std::max(widest, stb_easy_font_width(text.data()));
        }
    }
    const int thumbW = thumb.width, thumbH = thumb.height;
    // At least 34 pixels, so that the name and the ordinal line under it fit beside a low
    // thumbnail. A thumbnail 256 high gives rows of 256 + 14 + 8 = 278.
    const int cell = widest + kGap, rowHeight = std::max(thumbH, 34) + kCaption + kGap;
    // The last column needs no gap after it. Three columns of 264 give a width of 32 + 112 + 792 -
    // 8 = 928; the 24 in the height is the heading.
    Canvas canvas(kMargin * 2 + kLabelWidth + columns * cell - kGap, kMargin * 2 + 24 + rows * rowHeight, 32);
    const std::uint8_t ink[3] = {230, 230, 230}, dim[3] = {150, 150, 150};
    canvas.text(kMargin, kMargin, "qv001 gallery", 2, ink);
    int y = kMargin + 24;
    for (const Section &s : sections) {
        if (s.shots.empty()) continue;
        canvas.text(kMargin, y + 4, s.texture->name, 2, ink);
        canvas.text(kMargin, y + 24, "ordinal " + std::to_string(s.texture->ordinal), 1, dim);
        int x = kMargin + kLabelWidth;
        for (const Shot &shot : s.shots) {
            // The thumbnail already has this size, so each target pixel takes exactly one source
            // pixel.
            canvas.paste(x, y, thumbW, thumbH, shot.thumbnail);
            canvas.text(x, y + thumbH + 3, caption(s, shot), 1, dim);
            x += cell;
        }
        y += rowHeight;
    }
    return canvas.picture;
}

// Builds the page as one string. Pictures are linked by file name alone, relative to the page, so
// the directory can be moved as a whole.
std::string indexPage(const std::vector<Section> &sections, const GalleryOptions &options) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>qv001 gallery</title>\n"
        "<style>\n"
        "body { font-family: sans-serif; background: #202020; color: #e6e6e6; margin: 2em; }\n"
        "a { color: #9cf; }\n"
        "section { margin-top: 2.5em; }\n"
        "table { border-collapse: collapse; margin: 0.5em 0 1em; }\n"
        "td, th { border: 1px solid #555; padding: 0.2em 0.6em; text-align: left; }\n"
        "td.value { font-family: monospace; }\n"
        "figure { display: inline-block; margin: 0 1em 1em 0; }\n"
        "figcaption { color: #aaa; }\n"
        ".missing { color: #f99; }\n"
        "</style>\n</head>\n<body>\n<h1>qv001 gallery</h1>\n";
    page += "<p>Every texture and every variant at its default parameters, " + std::to_string(options.width) + " by " +
            std::to_string(options.height) +
            " pixels over one full repeat of texture space: x and y from 0 to 16383 (x to the right, y upwards), "
            "z = 0; " +
            (options.samples == 1 ? std::string("one sample a pixel")
                                  : std::to_string(options.samples) + " x " + std::to_string(options.samples) +
                                        " samples a pixel, averaged") +
            ".</p>\n";
    page += "<p><a href=\"" + std::string(kSheetFile) + "\"><img src=\"" + kSheetFile +
            "\" alt=\"contact sheet of all pictures\" style=\"max-width: 100%\"></a></p>\n";
    for (const Section &s : sections) {
        const std::string id = lowerCase(s.texture->name);
        page += "<section id=\"" + id + "\">\n<h2>" + html(s.texture->name) + " <small>(ordinal " +
                std::to_string(s.texture->ordinal) + ")</small></h2>\n";
        // A left-out texture still gets its heading and the reason; the section is closed here
        // because the rest of the loop is skipped.
        if (!s.missing.empty()) {
            page += "<p class=\"missing\">Not in this gallery: " + html(s.missing) + ".</p>\n</section>\n";
            continue;
        }
        if (s.params.empty()) {
            page += "<p>No parameters.</p>\n";
        } else {
            page += "<table>\n<tr><th>Parameter</th><th>Type</th><th>Value</th></tr>\n";
            for (std::size_t i = 0; i < s.params.size(); ++i) {
                page += "<tr><td>" + html(s.params[i].label) + "</td><td>" + typeName(s.params[i].type) +
                        "</td><td class=\"value\">" + html(s.values[i]) + "</td></tr>\n";
            }
            page += "</table>\n";
        }
        if (s.paths) {
            // Needs at least one entry in the search paths. An empty one means that "File:" holds
            // the picture's path itself.
            const std::string &dir = s.paths->entries().front();
            page += "<p>The picture, made by qvhost and found " +
                    (dir.empty() ? std::string("by its path") : "in the search directory " + html(dir)) + ": <a href=\"" +
                    kSampleFile + "\">" + kSampleFile + "</a></p>\n";
        }
        for (const Shot &shot : s.shots) {
            const std::string caption = "variant " + std::to_string(shot.variant) + ": " +
                                        s.texture->variantNames[shot.variant];
            page += "<figure><img src=\"" + html(shot.file) + "\" width=\"" + std::to_string(options.width) +
                    "\" height=\"" + std::to_string(options.height) + "\" alt=\"" + html(s.texture->name) + " " +
                    html(caption) + "\"><figcaption>" + html(caption) + "</figcaption></figure>\n";
        }
        page += "</section>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

} // namespace

namespace {

// Declared ahead so that writeGallery can wrap it. The list is the caller's, so what was written
// is still known when this throws.
std::string writeGalleryFiles(const Library &library, const GalleryOptions &options, std::vector<std::string> &written);

} // namespace

std::string writeGallery(const Library &library, const GalleryOptions &options) {
    std::error_code ec;
    fs::create_directories(options.directory, ec);
    // Checked separately from the error code, since the path must end up as a directory and not
    // merely exist.
    if (ec || !fs::is_directory(options.directory)) {
        throw Failure("cannot make the gallery directory " + options.directory + ": " +
                      (ec ? ec.message() : std::string("a file of that name is in the way")));
    }
    // The page of an earlier gallery goes first: until the new page is
    // written, nothing claims that the pictures there are complete.
    const fs::path index = fs::path(options.directory) / "index.html";
    // is_regular_file follows links and would miss a dangling one, hence the separate link test.
    // remove takes away the link itself, not what it points to.
    if (fs::is_symlink(index, ec) || fs::is_regular_file(index, ec)) {
        // A false result without an error means that the file was already gone, which is as good
        // as removed.
        if (!fs::remove(index, ec) && ec) {
            throw Failure("cannot replace " + index.string() + ": " + ec.message());
        }
    }
    std::vector<std::string> written;
    try {
        return writeGalleryFiles(library, options, written);
    } catch (const Error &e) {
        // With nothing written the error passes on unchanged, exit code included; otherwise it
        // becomes a Failure, and so kExitFailure, whatever its kind was.
        if (written.empty()) throw;
        throw Failure(std::string(e.what()) + "; the gallery in " + options.directory +
                      " is not complete and has no index.html: written were " + joinList(written));
    }
}

namespace {

std::string writeGalleryFiles(const Library &library, const GalleryOptions &options, std::vector<std::string> &written) {

    // Which textures there are, and the sample picture, before the progress
    // bar starts.
    std::vector<Section> sections;
    long pictures = 0;
    for (const TextureInfo &t : textures()) {
        Section s;
        s.texture = &t;
        s.entry = library.find(t, &s.missing);
        // A missing texture is noted and skipped, but it keeps its section so that the page can
        // give the reason.
        if (s.entry == nullptr) {
            note("leaving out " + std::string(t.name) + ": " + s.missing);
        } else {
            s.instance = std::make_unique<Instance>(t, s.entry);
            if (needsPicture(s.instance->params())) prepareSample(s, options, written);
            pictures += t.variants;
        }
        sections.push_back(std::move(s));
    }

    View view;
    view.width = options.width;
    view.height = options.height;
    view.samples = options.samples;
    const ThumbSize thumbnail = thumbSize(options);
    // Each picture sampled and written, then the contact sheet.
    JobProgress bar("gallery", pictures + 1, !options.quiet);
    for (Section &s : sections) {
        if (!s.instance) continue;
        Instance &instance = *s.instance;
        std::vector<Instance::Change> changes;
        // A refusal ends the whole gallery, unlike an entry point that is not found.
        if (instance.validate(&changes) != 0) {
            throw Failure(std::string("the library refused the ") + s.texture->name + " texture's parameters" +
                          (s.paths ? " (the sample picture " + std::string(kSampleFile) + " did not load)" : ""));
        }
        for (const Instance::Change &c : changes) note(std::string(s.texture->name) + ": " + c.text());
        // Taken after validate(), which can report changed values, so that the page shows what the
        // pictures are rendered with.
        s.params = instance.params();
        s.values = formatAll(s.params, instance.block());
        for (int v = 0; v < s.texture->variants; ++v) {
            Shot shot{v, pictureName(*s.texture, v), {}};
            bar.stage(shot.file);
            const Picture picture = render(instance, v, view, options.threads);
            savePicture((fs::path(options.directory) / shot.file).string(), picture);
            written.push_back(shot.file);
            // Reduced right after the save; the full picture is released at the end of this round.
            Canvas thumb(thumbnail.width, thumbnail.height, 0);
            thumb.paste(0, 0, thumbnail.width, thumbnail.height, picture);
            shot.thumbnail = std::move(thumb.picture);
            s.shots.push_back(std::move(shot));
            bar.add(1);
        }
    }

    bar.stage(kSheetFile);
    savePicture((fs::path(options.directory) / kSheetFile).string(), contactSheet(sections, thumbnail));
    written.push_back(kSheetFile);
    bar.add(1);
    const std::string index = (fs::path(options.directory) / "index.html").string();
    // Last of all, and by a rename of a complete file: if anything above throws, there is no page,
    // as the message in writeGallery says.
    writeWholeFile(index, indexPage(sections, options));
    return index;
}

} // namespace

} // namespace qvhost
