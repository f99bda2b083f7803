// qvhost: loads the qv001 library as a host program does and turns its
// textures into pictures.
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "host/error.h"
#include "host/files.h"
#include "host/gallery.h"
#include "host/picture.h"
#include "host/plugin.h"
#include "host/render.h"
#include "host/text.h"
#include "frame/memory.h"
#include "imgfile/imgfile.h"

namespace qvhost {
namespace {

const char *const kMainHelp = R"(usage: qvhost COMMAND [OPTIONS]

Loads the qv001 texture library and renders its textures.

commands:
  list [TEXTURE]      the textures with their variants and parameters
  render TEXTURE      renders one texture into a PNG, BMP or TGA picture
  gallery             every texture and variant, a contact sheet and index.html
  help [COMMAND]      this text, or a command's
  --version           qvhost's version and that of the library it loads

Every command takes --library FILE (default: the library next to qvhost)
and --help. Exit status: 0 done, 1 failed, 2 the command line was wrong.
)";

const char *const kListHelp = R"(usage: qvhost list [TEXTURE] [--library FILE]

Shows every texture (or one) with its ordinal and variants and its editing
form: each parameter's label, type and default value, as the library
describes them. A texture whose entry point the library lacks is shown as
unavailable.

types and how --set takes their values:
  color   red,green,blue  (-32768 to 32767 each; 0 to 16383 is none to full)
  int     a whole number from -32768 to 32767
  real    a real number such as 0.5
  flag    0 or 1
  file    a file name of at most 259 bytes
)";

const char *const kRenderHelp = R"(usage: qvhost render TEXTURE [OPTIONS]

Renders a texture (by name, in any case: brick, zigzag) into a picture.

options:
  --variant N           the variant to sample (default 0)
  --set "LABEL=VALUE"   sets a parameter by its label, any number of times:
                        "B. Width=4096", "Color 1=16383,0,0", "Vertical:=1";
                        a colour's channels take -32768 to 32767 (0 to 16383
                        is none to full); see qvhost list --help for the types
  --size WxH            the picture's size in pixels (default 512x512)
  --window U0,V0,U1,V1  the window of texture space to cover, both ends
                        included (default 0,0,16383,16383: one full repeat)
  --plane xy|xz|yz      the plane of texture space (default xy); the first
                        axis runs to the right, the second upwards
  --depth N             the fixed third coordinate (default 0)
  --dir DIR             a directory to search for the Image texture's
                        "File:", any number of times, in order; without
                        one the name is taken as it is
  --threads N           sampling threads (default: every core)
  -o FILE               the picture (default TEXTURE-VARIANT.png): PNG, or
                        BMP or TGA by the extension
  --library FILE        the library to load

The values are validated after the edits; every value that validation
changes is reported. Channels map to 8 bits as value x 255 / 16383,
rounded, after clamping to 0 .. 16383.
)";

const char *const kGalleryHelp = R"(usage: qvhost gallery [-o DIR] [OPTIONS]

Renders every texture and every variant at its defaults into DIR (default
gallery): one PNG each, contact-sheet.png with all of them, and index.html,
which shows every picture with its texture, variant and parameters. The
Image texture shows a picture that qvhost makes itself (qv001-sample.bmp).

options:
  -o DIR                the gallery's directory (made when missing)
  --size WxH            each picture's size in pixels (default 256x256)
  --threads N           sampling threads (default: every core)
  --library FILE        the library to load
)";

// The words after the command, read one option at a time. An option's value
// is the next word or follows a '=' ("--size=64x64").
class Options {
public:
    Options(std::string command, std::vector<std::string> words)
        : command_(std::move(command)), words_(std::move(words)) {}

    // Moves to the next word; false at the end.
    bool next() {
        if (pos_ >= words_.size()) return false;
        word_ = words_[pos_++];
        inline_.reset();
        if (word_.rfind("--", 0) == 0) {
            const std::size_t eq = word_.find('=');
            if (eq != std::string::npos) {
                inline_ = word_.substr(eq + 1);
                word_.resize(eq);
            }
        }
        return true;
    }
    bool is(const char *name) const { return word_ == name; }
    bool isOption() const { return word_.size() > 1 && word_[0] == '-'; }
    const std::string &word() const { return word_; }

    std::string value() {
        if (inline_) return *inline_;
        if (pos_ >= words_.size()) throw UsageError(word_ + " needs a value" + seeHelp());
        return words_[pos_++];
    }
    long number(long lo, long hi) {
        const std::string text = value();
        const auto v = parseInteger(text, lo, hi);
        if (!v) {
            throw UsageError(word_ + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                             ", not \"" + text + "\"");
        }
        return *v;
    }
    [[noreturn]] void unknown() const {
        if (isOption()) throw UsageError("unknown option " + word_ + " for " + command_ + seeHelp());
        throw UsageError("unexpected argument \"" + word_ + "\" for " + command_ + seeHelp());
    }

private:
    std::string seeHelp() const { return " (see qvhost " + command_ + " --help)"; }

    std::string command_;
    std::vector<std::string> words_;
    std::size_t pos_ = 0;
    std::string word_;
    std::optional<std::string> inline_;
};

// Options that every rendering command shares.
struct Common {
    std::string library;
    int threads = defaultThreads();
    bool help = false;

    // Takes the option when it is one of these.
    bool take(Options &o) {
        if (o.is("--library")) {
            library = o.value();
        } else if (o.is("--threads")) {
            threads = static_cast<int>(o.number(1, 256));
        } else if (o.is("--help") || o.is("-h")) {
            help = true;
        } else {
            return false;
        }
        return true;
    }
    std::string libraryFile() const { return library.empty() ? defaultLibraryFile() : library; }
};

void parseSize(const std::string &text, int *width, int *height) {
    const std::size_t x = lowerCase(text).find('x');
    const auto w = parseInteger(text.substr(0, x), 1, 16384);
    const auto h = x == std::string::npos ? std::nullopt : parseInteger(text.substr(x + 1), 1, 16384);
    if (!w || !h) throw UsageError("--size takes WIDTHxHEIGHT, each 1 to 16384 pixels, not \"" + text + "\"");
    if (*w * *h > (1L << 26)) throw UsageError("--size " + text + " is too large: at most 67108864 pixels");
    *width = static_cast<int>(*w);
    *height = static_cast<int>(*h);
}

void parseWindow(const std::string &text, View *view) {
    const auto parts = split(text, ',');
    long v[4];
    bool ok = parts.size() == 4;
    for (int i = 0; ok && i < 4; ++i) {
        const auto n = parseInteger(parts[i], -32768, 32767);
        ok = n.has_value();
        if (ok) v[i] = *n;
    }
    if (!ok || v[0] > v[2] || v[1] > v[3]) {
        throw UsageError("--window takes U0,V0,U1,V1 with U0 <= U1 and V0 <= V1, each from -32768 to 32767, not \"" +
                         text + "\"");
    }
    view->u0 = static_cast<int>(v[0]), view->v0 = static_cast<int>(v[1]);
    view->u1 = static_cast<int>(v[2]), view->v1 = static_cast<int>(v[3]);
}

Plane parsePlane(const std::string &text) {
    const std::string p = lowerCase(text);
    if (p == "xy") return Plane::XY;
    if (p == "xz") return Plane::XZ;
    if (p == "yz") return Plane::YZ;
    throw UsageError("--plane takes xy, xz or yz, not \"" + text + "\"");
}

const TextureInfo &textureNamed(const std::string &name) {
    const TextureInfo *t = findTexture(name);
    if (t == nullptr) throw UsageError("unknown texture \"" + name + "\"; the textures are " + textureNames());
    return *t;
}

void say(const std::string &line) { std::fprintf(stderr, "qvhost: %s\n", line.c_str()); }

// ---- list ---------------------------------------------------------------------

// "1 variant", "7 variants".
std::string count(int n, const char *noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

int listCommand(Options &o) {
    Common common;
    std::string only;
    while (o.next()) {
        if (common.take(o)) continue;
        if (o.isOption() || !only.empty()) o.unknown();
        only = o.word();
    }
    if (common.help) return std::fputs(kListHelp, stdout), 0;
    const TextureInfo *selected = only.empty() ? nullptr : &textureNamed(only);
    Library library(common.libraryFile());
    std::string out;
    for (const TextureInfo &t : textures()) {
        if (selected != nullptr && selected != &t) continue;
#if defined(_WIN32)
        const char *symbol = t.exportName;
#else
        const char *symbol = t.symbol;
#endif
        out += std::string(t.name) + " (ordinal " + std::to_string(t.ordinal) + ", " + symbol + "): ";
        std::string why;
        const QvEntryPoint entry = library.find(t, &why);
        if (entry == nullptr) {
            out += "unavailable, " + why + "\n";
            continue;
        }
        Instance instance(t, entry);
        const auto &params = instance.params();
        out += count(t.variants, "variant") + ", " +
               (params.empty() ? std::string("no parameters") : count(static_cast<int>(params.size()), "parameter")) +
               "\n  variants:\n";
        for (int v = 0; v < t.variants; ++v) out += "    " + std::to_string(v) + "  " + t.variantNames[v] + "\n";
        if (!params.empty()) out += "  parameters:\n";
        std::size_t width = 0;
        for (const Param &p : params) width = std::max(width, p.label.size());
        for (const Param &p : params) {
            std::string label = p.label;
            label.resize(width + 2, ' ');
            std::string type = typeName(p.type);
            type.resize(7, ' ');
            out += "    " + label + type + formatValue(p, instance.block()) + "\n";
        }
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

// ---- render -------------------------------------------------------------------

// Why the library's picture files refuse the file at `path`, in words.
std::string pictureRefusal(const std::string &path) {
    qv::imgfile *file = qv::openImgfile(path.c_str());
    if (file == nullptr) {
        std::vector<std::string> extensions;
        for (std::size_t i = 0; i < qv::kPictureFormatCount; ++i) {
            for (const char *e : qv::kPictureFormats[i].extensions) {
                if (e == nullptr) continue;
                std::string lower = e;
                for (char &c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                extensions.push_back(lower);
            }
        }
        return "its extension is none of the picture files that the library reads (" + joinList(extensions) + ")";
    }
    const int code = file->open();
    std::string why = code != 0 ? file->refusal() : "";
    if (code == 0) file->close();
    qv::memDelete(file);
    if (code == 0) return "the library could not load it";
    return "the library refuses it: " + (why.empty() ? "result " + std::to_string(code) : why);
}

// What is wrong when validation refused: a file found that is no picture
// the library reads, the picture that no directory yields, or the values
// as such.
std::string refusal(const Instance &instance, const SearchPaths &paths) {
    for (const Param &p : instance.params()) {
        if (p.type != ParamFile) continue;
        for (const std::string &dir : paths.entries()) {
            const std::string path = dir + formatValue(p, instance.block());
            const std::string notRegular = notARegularFile(path);
            if (notRegular.empty()) {
                return "found " + path + ", but " + pictureRefusal(path);
            }
            if (notRegular != "no such file") return "found " + path + ", but " + notRegular + ", not a picture file";
        }
        const std::string name = "\"" + formatValue(p, instance.block()) + "\"";
        if (paths.entries() == std::vector<std::string>{""}) {
            return "no picture " + name + " is there (without --dir the name is taken as it is)";
        }
        return "no search directory yields the picture " + name + " (searched " + joinList(paths.entries()) + ")";
    }
    return std::string("the library refused the ") + instance.texture().name + " texture's parameters";
}

int renderCommand(Options &o) {
    Common common;
    std::string name, output;
    int variant = 0;
    std::vector<Setting> settings;
    std::vector<std::string> dirs;
    View view;
    while (o.next()) {
        if (common.take(o)) continue;
        if (o.is("--variant")) {
            const std::string text = o.value();
            const auto v = parseInteger(text, 0, 1 << 20);
            if (!v) throw UsageError("--variant takes a variant number 0, 1, 2 ..., not \"" + text + "\"");
            variant = static_cast<int>(*v);
        } else if (o.is("--set")) {
            settings.push_back(parseSetting(o.value()));
        } else if (o.is("--size")) {
            parseSize(o.value(), &view.width, &view.height);
        } else if (o.is("--window")) {
            parseWindow(o.value(), &view);
        } else if (o.is("--plane")) {
            view.plane = parsePlane(o.value());
        } else if (o.is("--depth")) {
            view.depth = static_cast<int>(o.number(-32768, 32767));
        } else if (o.is("--dir")) {
            dirs.push_back(o.value());
        } else if (o.is("-o") || o.is("--output")) {
            output = o.value();
            if (output.empty()) throw UsageError(o.word() + " needs a file name");
        } else if (o.isOption() || !name.empty()) {
            o.unknown();
        } else {
            name = o.word();
        }
    }
    if (common.help) return std::fputs(kRenderHelp, stdout), 0;
    if (name.empty()) throw UsageError("render needs a texture: one of " + textureNames());
    const TextureInfo &texture = textureNamed(name);
    if (variant >= texture.variants) {
        throw UsageError(std::string(texture.name) + " has variants 0 to " + std::to_string(texture.variants - 1) +
                         ", not " + std::to_string(variant));
    }
    if (output.empty()) output = pictureName(texture, variant);
    pictureFormatOf(output);
    SearchPaths paths(dirs);

    Library library(common.libraryFile());
    Instance instance(texture, library.require(texture));
    instance.setSearchPaths(&paths);
    instance.apply(settings);
    OutputPicture picture(output);

    std::vector<Instance::Change> changes;
    const int validated = instance.validate(&changes);
    for (const Instance::Change &c : changes) say(c.text());
    if (validated != 0) throw Failure(refusal(instance, paths));
    for (const Param &p : instance.params()) {
        if (p.type == ParamFile && formatValue(p, instance.block()).empty()) {
            say(std::string(texture.name) + " has no picture and renders white: name one with --set \"" + p.label +
                "=NAME\"");
        }
    }

    const bool large = static_cast<long>(view.width) * view.height >= (1L << 20);
    picture.write(render(instance, variant, view, common.threads, large ? "rendering" : ""));
    std::printf("wrote %s: %s variant %d, %dx%d pixels\n", output.c_str(), texture.name, variant, view.width,
                view.height);
    return 0;
}

// ---- gallery ------------------------------------------------------------------

int galleryCommand(Options &o) {
    Common common;
    GalleryOptions options;
    while (o.next()) {
        if (common.take(o)) continue;
        if (o.is("-o") || o.is("--output")) {
            options.directory = o.value();
            if (options.directory.empty()) throw UsageError(o.word() + " needs a directory name");
        } else if (o.is("--size")) {
            parseSize(o.value(), &options.width, &options.height);
        } else {
            o.unknown();
        }
    }
    if (common.help) return std::fputs(kGalleryHelp, stdout), 0;
    options.threads = common.threads;
    Library library(common.libraryFile());
    const std::string index = writeGallery(library, options);
    std::printf("gallery written: open %s\n", index.c_str());
    return 0;
}

// ---- the commands ---------------------------------------------------------------

struct Command {
    const char *name;
    int (*run)(Options &);
    const char *help;
};

const char *const kVersionHelp = R"(usage: qvhost --version [--library FILE]

Prints qvhost's version and the version that the library file carries (its
file name and soname on Linux, its version resource on Windows), read from
the file without calling it.
)";

int versionCommand(Options &o) {
    Common common;
    while (o.next()) {
        if (!common.take(o)) o.unknown();
    }
    if (common.help) return std::fputs(kVersionHelp, stdout), 0;
    const std::string file = common.libraryFile();
    std::printf("qvhost %s\n", QVHOST_VERSION);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) throw Failure("no library " + file + ": no such file");
    const std::string version = libraryVersion(file);
    std::printf("library %s %s\n", file.c_str(), version.empty() ? "carries no version" : version.c_str());
    return 0;
}

const Command kCommands[] = {
    {"list", listCommand, kListHelp},
    {"render", renderCommand, kRenderHelp},
    {"gallery", galleryCommand, kGalleryHelp},
    {"--version", versionCommand, kVersionHelp},
};

int run(const std::vector<std::string> &args) {
    if (args.empty()) throw UsageError("which command? list, render or gallery (see qvhost --help)");
    const std::string &command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        if (args.size() > 1 && command == "help") {
            for (const Command &c : kCommands) {
                if (args[1] == c.name) return std::fputs(c.help, stdout), 0;
            }
            throw UsageError("no command \"" + args[1] + "\": the commands are list, render and gallery");
        }
        return std::fputs(kMainHelp, stdout), 0;
    }
    for (const Command &c : kCommands) {
        if (command == c.name) {
            Options options(command, std::vector<std::string>(args.begin() + 1, args.end()));
            return c.run(options);
        }
    }
    throw UsageError("unknown command \"" + command + "\": the commands are list, render and gallery");
}

} // namespace
} // namespace qvhost

int main(int argc, char **argv) {
    try {
        const int code = qvhost::run(std::vector<std::string>(argv + 1, argv + argc));
        // Help, lists and reports that did not arrive are a failure too.
        qvhost::finishStandardOutput();
        return code;
    } catch (const qvhost::Error &e) {
        std::fprintf(stderr, "qvhost: %s\n", e.what());
        return e.exitCode();
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "qvhost: out of memory\n");
        return qvhost::kExitFailure;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qvhost: %s\n", e.what());
        return qvhost::kExitFailure;
    }
}
