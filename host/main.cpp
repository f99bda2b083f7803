// qvhost: loads the qv001 library as a host program does and turns its
// textures into pictures.
#include <cstdio>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "host/error.h"
#include "host/files.h"
#include "host/gallery.h"
#include "host/json.h"
#include "host/progress.h"
#include "host/picture.h"
#include "host/plugin.h"
#include "host/render.h"
#include "host/serve.h"
#include "host/text.h"
#include "host/viewargs.h"
#include "frame/memory.h"
#include "imgfile/imgfile.h"

namespace qvhost {
namespace {

// The help texts are printed with fputs, not as a printf format, so a percent sign in them needs
// no doubling. A new command needs a line here as well as an entry in kCommands, and the messages
// in run() that list the commands are written out by hand too.
const char *const kMainHelp = R"(usage: qvhost COMMAND [OPTIONS]

Loads the qv001 texture library and renders its textures.

commands:
  list [TEXTURE]      the textures with their variants and parameters
  render TEXTURE      renders one texture into a PNG, BMP or TGA picture
  gallery             every texture and variant, a contact sheet and index.html
  serve               the editor: a local web page to edit and preview textures
  help [COMMAND]      this text, or a command's
  --version           qvhost's version and that of the library it loads

Every command takes --library FILE (default: the library next to qvhost)
and --help. Exit status: 0 done, 1 failed, 2 the command line was wrong.
)";

const char *const kListHelp = R"(usage: qvhost list [TEXTURE] [--json] [--library FILE]

Shows every texture (or one) with its ordinal and variants and its editing
form: each parameter's label, type and default value, as the library
describes them. A texture whose entry point the library lacks is shown as
unavailable.

  --json                the same as one JSON object on stdout: "library" and
                        "textures", each with "name", "symbol", "exportName",
                        "ordinal", "available" (and "reason" when it is not),
                        "variants" ({"variant", "name"}) and "parameters"
                        ({"label", "type", "default"}; null when unavailable);
                        a colour's default is [red, green, blue], a flag's
                        true or false

types and how --set takes their values:
  color   red,green,blue  (-32768 to 32767 each; 0 to 16383 is none to full)
  int     a whole number from -32768 to 32767
  real    a real number such as 0.5
  flag    0 or 1
  file    a file name of at most 259 bytes
)";

// Limits and defaults are spelled out in the text and do not follow the code. The 16 for
// --samples, for instance, has to be kept equal to kMaxSamples, and the range of --depth to the
// one that renderCommand passes to number().
const char *const kRenderHelp = R"(usage: qvhost render TEXTURE [OPTIONS]

Renders a texture (by name, in any case: brick, zigzag) into a picture.

options:
  --variant N           the variant to sample (default 0)
  --set "LABEL=VALUE"   sets a parameter by its label, any number of times:
                        "B. Width=4096", "Color 1=16383,0,0", "Vertical:=1";
                        a colour's channels take -32768 to 32767 (0 to 16383
                        is none to full); see qvhost list --help for the types
  --size WxH            the picture's size in pixels (default 512x512): each
                        side 1 to 16384, at most 67108864 pixels in all
                        (8192x8192)
  --samples N           N x N samples a pixel on a regular grid, averaged
                        (default 1, at most 16): anti-aliasing at N x N
                        times the sampling work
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
                        BMP or TGA by the extension; -o - writes it to
                        standard output, in the format that --format names
  --format png|bmp|tga  the picture's format, whatever the extension
  --quiet, -q           no progress bar and no "wrote" line
  --library FILE        the library to load
  --                    ends the options

Each option but --set and --dir is given at most once. Messages, the
progress bar and the "wrote" line go to stderr; stdout holds only the
picture when -o - asks for it. The values are validated after the edits;
every value that validation changes is reported. Channels map to 8 bits as
value x 255 / 16383, rounded, after clamping to 0 .. 16383; with --samples
the channels are averaged first.
)";

// The defaults named here, 256x256 and 4 samples, repeat the initial values in GalleryOptions and
// have to change together with them.
const char *const kGalleryHelp = R"(usage: qvhost gallery [-o DIR] [OPTIONS]

Renders every texture and every variant at its defaults into DIR (default
gallery): one PNG each, contact-sheet.png with all of them, and index.html,
which shows every picture with its texture, variant and parameters. The
Image texture shows a picture that qvhost makes itself (qv001-sample.bmp).

options:
  -o DIR                the gallery's directory (made when missing)
  --size WxH            each picture's size in pixels (default 256x256), as
                        for render; the contact sheet's thumbnails take the
                        same size up to 256 pixels a side
  --samples N           N x N samples a pixel, averaged (default 4, at most
                        16): N x N times the sampling work of one sample
  --threads N           sampling threads (default: every core)
  --quiet, -q           no progress bar and no "gallery written" line
  --library FILE        the library to load
)";

const char *const kServeHelp = R"(usage: qvhost serve [OPTIONS]

Serves the editor, a web page that is a host of the library: pick a texture
and variant, edit its parameters in the form that the library describes
(every edit is validated, and values that validation changed are marked),
and see the picture follow, zoomed and panned by mouse, tiled 3 x 3, with
--samples; download it as PNG and get the qvhost render command line that
makes it. Each browser tab has texture instances of its own. Open the
address that serve prints on stdout; Ctrl-C stops it.

options:
  --port N              the port (default 8741); 0 takes a free one
  --listen ADDR         the address to listen on (default 127.0.0.1, this
                        machine only); anything else lets other machines in
  --dir DIR             a directory of pictures for the Image texture's
                        "File:", any number of times; "File:" names only
                        pictures inside them (no "..", no absolute paths, no
                        links out of them)
  --session-timeout S   a tab's instances are destroyed S seconds after its
                        last request (default 120; an open page keeps them)
  --threads N           sampling threads per picture (default: every core)
  --quiet, -q           no lines on stderr but errors
  --library FILE        the library to load

The editor renders pictures of at most 4096 pixels a side and 134217728
samples (pixels x samples x samples); requests carry at most 64 KiB.
Only the 64-bit Linux build has serve.
)";

// The words after the command, read one option at a time. An option's value
// is the next word or follows a '=' ("--size=64x64").
class Options {
public:
    // `command` is the word the user typed for the command; it appears in the usage errors and in
    // the hint to its --help.
    Options(std::string command, std::vector<std::string> words)
        : command_(std::move(command)), words_(std::move(words)) {}

    // Moves to the next word; false at the end. After "--" every word is an
    // argument, never an option.
    bool next() {
        // Advances past the word before looking at it, so that value() finds the option's value at
        // pos_. The inline value of the previous option is dropped here; otherwise the next option
        // would take it as its own.
        if (pos_ >= words_.size()) return false;
        word_ = words_[pos_++];
        inline_.reset();
        if (!positional_ && word_ == "--") {
            positional_ = true;
            // The "--" itself is not handed out. The recursion is one level deep at most, since
            // positional_ is now set and a second "--" counts as an argument.
            return next();
        }
        if (!positional_ && word_.rfind("--", 0) == 0) {
            // The split is at the first '=', so "--set=Vertical:=1" gives the option "--set" and
            // the value "Vertical:=1". Only words with two dashes are split: "-o=x.png" stays
            // whole and matches no option.
            const std::size_t eq = word_.find('=');
            if (eq != std::string::npos) {
                inline_ = word_.substr(eq + 1);
                word_.resize(eq);
            }
        }
        return true;
    }
    bool is(const char *name) const { return !positional_ && word_ == name; }
    // A lone "-" is not an option, because it has only one character; it counts as an ordinary
    // argument.
    bool isOption() const { return !positional_ && word_.size() > 1 && word_[0] == '-'; }
    // For an option that takes one value: a second one is a usage error.
    // `name` is the option's one name for all its spellings.
    void once(const char *name) {
        // The set holds the common name, while the message shows the spelling used. "-o a --output
        // b" is refused this way, as both count as "-o".
        if (!seen_.insert(name).second) throw UsageError(word_ + " is given more than once" + seeHelp());
    }
    const std::string &word() const { return word_; }

    // To be called once for an option, after is() has matched: without an inline value each call
    // consumes a further word. The word is taken whatever it looks like, which lets "--depth -5"
    // and "-o -" work without a '='.
    std::string value() {
        if (inline_) return *inline_;
        if (pos_ >= words_.size()) throw UsageError(word_ + " needs a value" + seeHelp());
        return words_[pos_++];
    }
    // Both bounds are inclusive. Callers cast the result to int, so the bounds they pass have to
    // fit one.
    long number(long lo, long hi) {
        const std::string text = value();
        const auto v = parseInteger(text, lo, hi);
        if (!v) {
            throw UsageError(word_ + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                             ", not \"" + text + "\"");
        }
        return *v;
    }
    // Called for a word that no branch of a command's loop took. It doesn't return, so callers
    // need no code to skip the word.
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
    // Set only while the current word carried its value after a '='; an empty value, as in
    // "--size=", still counts as given.
    std::optional<std::string> inline_;
    bool positional_ = false;
    std::set<std::string> seen_;
};

// Options that every rendering command shares.
struct Common {
    std::string library;
    int threads = defaultThreads();
    bool help = false;
    bool quiet = false;

    // Takes the option when it is one of these.
    bool take(Options &o) {
        if (o.is("--library")) {
            o.once("--library");
            library = o.value();
        } else if (o.is("--threads")) {
            o.once("--threads");
            threads = static_cast<int>(o.number(1, 256));
        } else if (o.is("--quiet") || o.is("-q")) {
            quiet = true;
        } else if (o.is("--help") || o.is("-h")) {
            // Only noted here; the command prints its help after the loop. A wrong option
            // elsewhere on the line is thus still a usage error, but a missing texture name is
            // not, and no library is loaded.
            help = true;
        } else {
            return false;
        }
        return true;
    }
    // An empty name counts as not given and selects the default library.
    std::string libraryFile() const { return library.empty() ? defaultLibraryFile() : library; }
};

// Turns a failed lookup into a usage error, so callers get a reference and need no null check.
// listCommand and texturesJson compare its address with the table's entries, so it must not be
// replaced by a copy.
const TextureInfo &textureNamed(const std::string &name) {
    const TextureInfo *t = findTexture(name);
    if (t == nullptr) throw UsageError("unknown texture \"" + name + "\"; the textures are " + textureNames());
    return *t;
}

// Maps ASCII letters only, whatever the locale; other bytes stay as they are.
std::string upperCase(std::string s) {
    for (char &c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Messages go to stderr so that they never mix with a picture or JSON on stdout.
void say(const std::string &line) { std::fprintf(stderr, "qvhost: %s\n", line.c_str()); }

// ---- list ---------------------------------------------------------------------

// "1 variant", "7 variants".
std::string count(int n, const char *noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

// The list is collected in one string and printed at the end. An instance that cannot be created
// ends the command with an exception, and then no partial list has reached stdout.
int listCommand(Options &o) {
    Common common;
    std::string only;
    bool json = false;
    while (o.next()) {
        if (common.take(o)) continue;
        if (o.is("--json")) {
            json = true;
            continue;
        }
        // One bare word is taken as the texture; a second one is refused as unexpected.
        if (o.isOption() || !only.empty()) o.unknown();
        only = o.word();
    }
    // The comma operator prints the help and returns 0, whatever fputs gives; main checks
    // afterwards whether the output arrived.
    if (common.help) return std::fputs(kListHelp, stdout), 0;
    const TextureInfo *selected = only.empty() ? nullptr : &textureNamed(only);
    Library library(common.libraryFile());
    if (json) return std::fputs(texturesJson(library, selected).c_str(), stdout), 0;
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
        // A missing entry point is part of the answer and not an error: the texture gets its line
        // with the reason, and the list goes on.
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
        // Labels are padded to the longest one of this texture plus two spaces, so the columns
        // line up within a texture but not across textures. With labels of 5 and 8 characters, the
        // types start 10 characters after the indent.
        std::size_t width = 0;
        for (const Param &p : params) width = std::max(width, p.label.size());
        for (const Param &p : params) {
            std::string label = p.label;
            label.resize(width + 2, ' ');
            std::string type = typeName(p.type);
            // Seven columns hold the longest type name in the help, "color", and two spaces.
            // resize would cut a longer name, so a new type may need a wider column.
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
                // A format with fewer extensions than slots has null pointers in the rest.
                if (e == nullptr) continue;
                std::string lower = e;
                for (char &c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                extensions.push_back(lower);
            }
        }
        return "its extension is none of the picture files that the library reads (" + joinList(extensions) + ")";
    }
    const int code = file->open();
    // The reason is copied into a string before the file object is deleted. Only a file that
    // opened is closed; the object is released in both cases, with memDelete as its counterpart to
    // openImgfile.
    std::string why = code != 0 ? file->refusal() : "";
    if (code == 0) file->close();
    qv::memDelete(file);
    // The file opens here without complaint although validation refused it, so no finer reason is
    // available.
    if (code == 0) return "the library could not load it";
    // A refusal without text falls back to the number, for example "result 3".
    return "the library refuses it: " + (why.empty() ? "result " + std::to_string(code) : why);
}

// What is wrong when validation refused: a file found that is no picture
// the library reads, the picture that no directory yields, or the values
// as such.
std::string refusal(const Instance &instance, const SearchPaths &paths) {
    for (const Param &p : instance.params()) {
        if (p.type != ParamFile) continue;
        for (const std::string &dir : paths.entries()) {
            // Directory and name are joined with nothing between them, so an entry has to bring
            // its own separator. The empty entry leaves the name as it is.
            const std::string path = dir + formatValue(p, instance.block());
            const std::string notRegular = notARegularFile(path);
            if (notRegular.empty()) {
                return "found " + path + ", but " + pictureRefusal(path);
            }
            // A directory or other special file under that name ends the search with its own
            // message, and only a missing one moves on to the next entry. The comparison relies on
            // the exact text from notARegularFile; if that wording changed, missing files would be
            // reported as found.
            if (notRegular != "no such file") return "found " + path + ", but " + notRegular + ", not a picture file";
        }
        const std::string name = "\"" + formatValue(p, instance.block()) + "\"";
        // One empty entry is what the search list holds when no --dir was given, so the message
        // doesn't speak of directories searched.
        if (paths.entries() == std::vector<std::string>{""}) {
            return "no picture " + name + " is there (without --dir the name is taken as it is)";
        }
        return "no search directory yields the picture " + name + " (searched " + joinList(paths.entries()) + ")";
    }
    return std::string("the library refused the ") + instance.texture().name + " texture's parameters";
}

// Shared by render and gallery, so that both accept the same range and refuse a second --samples
// alike.
int parseSamples(Options &o) {
    o.once("--samples");
    return static_cast<int>(o.number(1, kMaxSamples));
}

// Works in stages: the whole command line is read and checked first, then the library is loaded
// and the output prepared, then the edits are validated, and only then is anything sampled. Usage
// errors thus come before the library is touched, and a refused parameter before any rendering
// time is spent.
int renderCommand(Options &o) {
    Common common;
    std::string name, output;
    // Stays empty while no --format is given, which the checks below tell apart from a format that
    // was asked for.
    std::optional<PictureFormat> format;
    int variant = 0;
    std::vector<Setting> settings;
    std::vector<std::string> dirs;
    View view;
    while (o.next()) {
        if (common.take(o)) continue;
        if (o.is("--variant")) {
            o.once("--variant");
            const std::string text = o.value();
            // The upper bound only keeps the number within an int. The real limit depends on the
            // texture, whose name may come later on the line, as in "--variant 2 brick", and is
            // checked after the loop.
            const auto v = parseInteger(text, 0, 1 << 20);
            if (!v) throw UsageError("--variant takes a variant number 0, 1, 2 ..., not \"" + text + "\"");
            variant = static_cast<int>(*v);
        } else if (o.is("--set")) {
            // Settings are kept in the order given and applied together once the instance exists.
            settings.push_back(parseSetting(o.value()));
        } else if (o.is("--size")) {
            o.once("--size");
            parseSize(o.value(), &view.width, &view.height);
        } else if (o.is("--samples")) {
            view.samples = parseSamples(o);
        } else if (o.is("--window")) {
            o.once("--window");
            parseWindow(o.value(), &view);
        } else if (o.is("--plane")) {
            o.once("--plane");
            view.plane = parsePlane(o.value());
        } else if (o.is("--depth")) {
            o.once("--depth");
            view.depth = static_cast<int>(o.number(-32768, 32767));
        } else if (o.is("--dir")) {
            dirs.push_back(o.value());
        } else if (o.is("-o") || o.is("--output")) {
            o.once("-o");
            output = o.value();
            if (output.empty()) throw UsageError(o.word() + " needs a file name");
        } else if (o.is("--format")) {
            o.once("--format");
            const std::string text = o.value();
            format = formatNamed(text);
            if (!format) throw UsageError("--format takes png, bmp or tga, not \"" + text + "\"");
        } else if (o.isOption() || !name.empty()) {
            o.unknown();
        } else {
            name = o.word();
        }
    }
    if (common.help) return std::fputs(kRenderHelp, stdout), 0;
    if (name.empty()) throw UsageError("render needs a texture: one of " + textureNames());
    const TextureInfo &texture = textureNamed(name);
    // Variants count from 0, so a texture with 7 of them takes 0 to 6.
    if (variant >= texture.variants) {
        throw UsageError(std::string(texture.name) + " has variants 0 to " + std::to_string(texture.variants - 1) +
                         ", not " + std::to_string(variant));
    }
    const bool toStdout = output == "-";
    if (toStdout) {
        if (!format) throw UsageError("-o - writes the picture to standard output and needs --format png, bmp or tga");
        // Checked before the library is loaded, so the refusal comes at once and no picture bytes
        // reach the screen.
        if (stdoutIsTerminal()) {
            throw UsageError("-o - would write the picture to a terminal: redirect standard output or pipe it");
        }
    } else if (output.empty()) {
        output = pictureName(texture, variant);
        // Replaces what follows the last dot and keeps the dot: with --format bmp, "brick-0.png"
        // becomes "brick-0.bmp".
        if (format) output = output.substr(0, output.rfind('.') + 1) + formatName(*format);
    } else if (format) {
        // An extension that names another format is a contradiction.
        const auto named = formatOfExtension(output);
        // Only a known extension can contradict --format. One that names no format is accepted,
        // and --format decides.
        if (named && *named != *format) {
            throw UsageError("-o " + output + " names a " + formatName(*named) + " picture, but --format says " +
                             formatName(*format));
        }
    } else {
        format = pictureFormatOf(output);
    }
    SearchPaths paths(dirs);

    Library library(common.libraryFile());
    // Declared after `paths` and `library` and therefore destroyed before them. The order matters,
    // because the instance is given a pointer to the paths and an entry point inside the library.
    Instance instance(texture, library.require(texture));
    instance.setSearchPaths(&paths);
    instance.apply(settings);
    std::optional<OutputPicture> picture;
    // Made before validation and rendering, so an output that is refused here costs no sampling.
    // For standard output it stays empty, and the write below takes the other branch.
    if (!toStdout) picture.emplace(output, *format);

    std::vector<Instance::Change> changes;
    const int validated = instance.validate(&changes);
    // Reported before the result is looked at, so the user also sees the changed values when
    // validation then refuses.
    for (const Instance::Change &c : changes) say(c.text());
    if (validated != 0) throw Failure(refusal(instance, paths));
    for (const Param &p : instance.params()) {
        // Validation has passed by now, so an empty file name is no error; the note explains a
        // white picture and rendering goes on.
        if (p.type == ParamFile && formatValue(p, instance.block()).empty()) {
            say(std::string(texture.name) + " has no picture and renders white: name one with --set \"" + p.label +
                "=NAME\"");
        }
    }

    // The bar follows the rows twice: sampled, then encoded and written.
    const std::int64_t work = std::int64_t{view.width} * view.height * view.samples * view.samples;
    // Small jobs show no bar. The limit is 1048576: the default 512x512 picture with one sample
    // makes 262144 and stays below, while the same size with --samples 2 reaches it exactly.
    const bool large = work >= (1L << 20) || std::int64_t{view.width} * view.height >= (1L << 20);
    {
        // Each row counts twice, so a picture 512 rows high makes 1024 steps. Both render() and
        // the writing take the bar and have to add one step a row for it to end full.
        JobProgress bar("rendering", 2L * view.height, large && !common.quiet);
        bar.stage("sampling");
        const Picture pixels = render(instance, variant, view, common.threads, &bar);
        if (toStdout) {
            writePictureToStdout(pixels, *format, &bar);
        } else {
            picture->write(pixels, &bar);
        }
    }
    if (!common.quiet) {
        const std::string samples = view.samples == 1 ? std::string()
                                                      : ", " + std::to_string(view.samples) + "x" +
                                                            std::to_string(view.samples) + " samples a pixel";
        say("wrote " + (toStdout ? "a " + upperCase(formatName(*format)) + " picture to standard output" : output) +
            ": " + texture.name + " variant " + std::to_string(variant) + ", " + std::to_string(view.width) + "x" +
            std::to_string(view.height) + " pixels" + samples);
    }
    return 0;
}

// ---- gallery ------------------------------------------------------------------

int galleryCommand(Options &o) {
    Common common;
    GalleryOptions options;
    while (o.next()) {
        if (common.take(o)) continue;
        if (o.is("-o") || o.is("--output")) {
            o.once("-o");
            options.directory = o.value();
            if (options.directory.empty()) throw UsageError(o.word() + " needs a directory name");
        } else if (o.is("--size")) {
            o.once("--size");
            parseSize(o.value(), &options.width, &options.height);
        } else if (o.is("--samples")) {
            options.samples = parseSamples(o);
        } else {
            o.unknown();
        }
    }
    if (common.help) return std::fputs(kGalleryHelp, stdout), 0;
    // Copied after the loop, when the shared options have been read wherever they stood on the
    // line.
    options.threads = common.threads;
    options.quiet = common.quiet;
    Library library(common.libraryFile());
    const std::string index = writeGallery(library, options);
    if (!common.quiet) say("gallery written: open " + index);
    return 0;
}

// ---- serve --------------------------------------------------------------------

int serveCommand(Options &o) {
    Common common;
    ServeOptions options;
    while (o.next()) {
        if (common.take(o)) continue;
        if (o.is("--port")) {
            o.once("--port");
            options.port = static_cast<int>(o.number(0, 65535));
        } else if (o.is("--listen")) {
            o.once("--listen");
            options.listen = o.value();
            if (options.listen.empty()) throw UsageError("--listen needs an address");
        } else if (o.is("--dir")) {
            options.dirs.push_back(o.value());
        } else if (o.is("--session-timeout")) {
            o.once("--session-timeout");
            options.sessionTimeout = static_cast<int>(o.number(1, 86400));
        } else {
            o.unknown();
        }
    }
    if (common.help) return std::fputs(kServeHelp, stdout), 0;
    // A non-null text says why this build cannot serve. It is asked after --help, so the help can
    // be read in such a build too.
    if (serverMissing() != nullptr) throw UsageError(serverMissing());
    SearchPaths check(options.dirs); // the directories as the library takes them
    for (const std::string &dir : options.dirs) {
        std::error_code ec;
        // With the error code, a directory that is missing or cannot be examined gives false and
        // so a usage error, instead of a filesystem exception.
        if (!std::filesystem::is_directory(dir, ec)) throw UsageError("--dir " + dir + " is not a directory");
    }
    // The option as typed, empty when the default applies; the file actually loaded is resolved
    // separately below.
    options.libraryArgument = common.library;
    options.threads = common.threads;
    options.quiet = common.quiet;
    Library library(common.libraryFile());
    return serve(library, options);
}

// ---- the commands ---------------------------------------------------------------

struct Command {
    const char *name;
    int (*run)(Options &);
    const char *help;
};

// Stands apart from the other help texts but is reached the same ways, by "qvhost --version
// --help" and "qvhost help --version".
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
    // Printed before the library is looked for, so qvhost's own version appears even when the
    // library is missing and the command then fails.
    std::printf("qvhost %s\n", QVHOST_VERSION);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) throw Failure("no library " + file + ": no such file");
    const std::string version = libraryVersion(file);
    std::printf("library %s %s\n", file.c_str(), version.empty() ? "carries no version" : version.c_str());
    return 0;
}

// "--version" is an entry like the others, so it gets its options parsed by the same class and its
// hints read "see qvhost --version --help".
const Command kCommands[] = {
    {"list", listCommand, kListHelp},
    {"render", renderCommand, kRenderHelp},
    {"gallery", galleryCommand, kGalleryHelp},
    {"serve", serveCommand, kServeHelp},
    {"--version", versionCommand, kVersionHelp},
};

// Picks the command by an exact, case-sensitive match of the first word. Command lines it cannot
// use end in a UsageError, which main turns into a message and an exit status.
int run(const std::vector<std::string> &args) {
    if (args.empty()) throw UsageError("which command? list, render, gallery or serve (see qvhost --help)");
    const std::string &command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        // Only the word "help" looks at what follows it: "help render" prints the help of render,
        // while "--help render" prints the general one.
        if (args.size() > 1 && command == "help") {
            for (const Command &c : kCommands) {
                if (args[1] == c.name) return std::fputs(c.help, stdout), 0;
            }
            throw UsageError("no command \"" + args[1] + "\": the commands are list, render, gallery and serve");
        }
        return std::fputs(kMainHelp, stdout), 0;
    }
    for (const Command &c : kCommands) {
        if (command == c.name) {
            // The command word itself is left out. Adding 1 to begin() is valid because an empty
            // list was refused above.
            Options options(command, std::vector<std::string>(args.begin() + 1, args.end()));
            return c.run(options);
        }
    }
    throw UsageError("unknown command \"" + command + "\": the commands are list, render, gallery and serve");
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
