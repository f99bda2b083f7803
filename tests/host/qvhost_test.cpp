// qvhost from the outside: runs the program in a scratch directory, checks
// its exit codes, messages and files, and compares its pictures with
// samples of the library's entry points taken here.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "loader.h"
#include "process.h"
#include "qv001.h"
#include "support/catalog.h"

namespace {

namespace fs = std::filesystem;
using qvtest::RunResult;

#if defined(_WIN32)
constexpr const char *kProgram = "qvhost.exe";
constexpr const char *kLibrary = "qv001.dll";
// A plain constant instead of more preprocessor branches, so both sides of a platform choice are
// compiled on either system and a mistake in the Windows text also breaks the Linux build.
constexpr bool kWindows = true;
#else
constexpr const char *kProgram = "qvhost";
constexpr const char *kLibrary = "libqv001.so";
constexpr bool kWindows = false;
#endif

// The Windows test program cannot list or remove what lies deeper than a
// full path of 259 characters, so the scratch directories stay shorter there.
constexpr bool kLongPaths = !kWindows;

// What this test expects of each texture: the catalogue's rows with their
// parameter counts.
struct Expected {
    // name is the spelling that qvhost prints. symbol is the entry point's name on Linux and
    // exportName its name in the DLL; symbolOf picks between the two.
    const char *name, *symbol, *exportName;
    int ordinal, params, variants;
};

// Joins two tables by index: names, ordinals and variant counts come from qv::catalog, the
// parameter counts from the test catalogue. Both must list the textures in the same order, since
// nothing here compares their names. The result initialises a constexpr array, so an index past
// the end of either table stops the build instead of reading stray memory.
constexpr std::array<Expected, qv::catalog::kCount> makeExpected() {
    std::array<Expected, qv::catalog::kCount> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const qv::catalog::Entry &e = qv::catalog::kTextures[i];
        rows[i] = {e.name, e.symbol, e.exportName, e.ordinal, qvtest::kCatalog[i].paramCount, e.variants};
    }
    return rows;
}
constexpr std::array<Expected, qv::catalog::kCount> kTextures = makeExpected();

// The library's tests pin its exports to the catalog: what is there is
// exactly what the catalog lists.
bool inLibrary(const char *symbol) {
    // The name field of the test catalogue holds the undecorated entry point, so callers pass a
    // symbol such as "QVBrick" and not the display name "Brick", which would find nothing. Tests
    // use the answer to skip textures that the library under test was built without.
    return std::any_of(std::begin(qvtest::kCatalog), std::end(qvtest::kCatalog),
                       [&](const qvtest::CatalogEntry &e) { return std::strcmp(e.name, symbol) == 0; });
}

// The name under which the loader finds the texture and which qvhost prints in its messages: on
// Windows a decorated export such as @QVBrick$qipv, elsewhere the plain QVBrick.
const char *symbolOf(const Expected &t) { return kWindows ? t.exportName : t.symbol; }

// Names a file beside the test program. qvhost runs with the scratch directory as its working
// directory, so a bare file name would be looked up there instead.
std::string binFile(const char *name) { return (fs::path(qvtest::programDirectory()) / name).string(); }

// Binary mode keeps the bytes as they are; text mode on Windows would turn CR LF pairs into LF and
// spoil pictures and libraries. A file that cannot be opened gives an empty string, so a test that
// compares two files also has to check that one of them is not empty.
std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Three bytes a pixel without row padding: the red byte of pixel (x, y) is at 3 * (y * width + x).
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// A PNG, BMP or TGA file as RGB rows, top row first; empty when unreadable.
Image readPicture(const fs::path &p) {
    const std::string bytes = readFile(p);
    Image img;
    int channels = 0;
    // The last argument asks stb_image for three channels whatever the file holds, so pictures
    // from PNG, BMP and TGA files can be compared byte for byte. The channel count of the file
    // itself lands in channels and is not used.
    unsigned char *data = stbi_load_from_memory(reinterpret_cast<const unsigned char *>(bytes.data()),
                                                static_cast<int>(bytes.size()), &img.width, &img.height, &channels, 3);
    if (data == nullptr) return {};
    // The cast comes first so that the whole product is computed as size_t and not as int. The
    // bytes are copied because stb_image owns its buffer, which is released on the next line.
    img.rgb.assign(data, data + static_cast<std::size_t>(img.width) * img.height * 3);
    stbi_image_free(data);
    return img;
}

// Splits at line feeds and drops them. A final line feed adds no empty last entry, so "a\nb\n"
// gives two lines, while a blank line in the middle stays as an empty string. Empty text gives no
// lines at all, so calling back() on the result needs some output first.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // For a last line without a line feed, end is npos and end - start is still at least as
        // long as what remains; substr cuts it to the rest of the text.
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Lists the tree below dir by bare names, directories included, so a stray empty directory is
// noticed too. The order is by byte value, which puts "r.TGA" before "r.bmp". A directory that
// does not exist makes the iterator throw and fails the test.
std::vector<std::string> filesIn(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Qvhost : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // GoogleTest puts slashes into the names of parameterized tests; left in, they would
        // become further directory levels.
        std::replace(name.begin(), name.end(), '/', '_');
        // Under the build directory, wherever the tests are started from.
        scratch_ = fs::path(qvtest::programDirectory()).parent_path() / "scratch" / name;
        // What an earlier run left behind would show up in the filesIn checks or stand in for a
        // picture that this run failed to write. Since the directory carries the test's name,
        // tests running side by side do not clear each other's files.
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }

    // Runs qvhost in the scratch directory.
    RunResult run(const std::vector<std::string> &args) {
        // Relative names among the arguments, such as the one after -o, are resolved by the child
        // against scratch_, which is why the tests then look for the files there.
        return qvtest::runProgram(binFile(kProgram), args, scratch_.string());
    }

    // Set by SetUp and left in place after the test, so the files of a failed test can be looked
    // at until its next run.
    fs::path scratch_;
};

// ---- list -----------------------------------------------------------------------

TEST_F(Qvhost, ListShowsEveryTextureWithItsParameterCount) {
    const RunResult r = run({"list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string library = binFile(kLibrary);
    for (const Expected &t : kTextures) {
        SCOPED_TRACE(t.name);
        // The leading line feed ties the match to the start of a line, so a texture's name inside
        // other text does not count. The output gets one in front below so that its first line can
        // match as well.
        const std::string head = std::string("\n") + t.name + " (ordinal " + std::to_string(t.ordinal) + ", " +
                                 symbolOf(t) + "): ";
        if (!inLibrary(t.symbol)) {
            EXPECT_NE(("\n" + r.out).find(head + "unavailable, " + library + " has no entry point " + symbolOf(t) + "\n"),
                      std::string::npos)
                << r.out;
            // A texture that the library lacks is still listed, marked as unavailable together
            // with the reason, and the command succeeds all the same.
            continue;
        }
        const std::string counts = std::to_string(t.variants) + (t.variants == 1 ? " variant, " : " variants, ") +
                                   (t.params == 0 ? "no parameters" : std::to_string(t.params) + " parameters");
        EXPECT_NE(("\n" + r.out).find(head + counts + "\n"), std::string::npos) << r.out;
    }
}

TEST_F(Qvhost, ListShowsLabelTypeAndDefault) {
    struct Row {
        const char *symbol, *texture, *line;
    };
    // One row per parameter type, from textures whose defaults are known.
    const Row rows[] = {
        {"QVTile", "tile", R"(^    Brick +color +8192,8192,16320$)"},
        {"QVBrick", "brick", R"(^    B\. Width +int +4196$)"},
        {"QVMarble", "marble", R"(^    Noise +real +0\.02$)"},
        {"QVWood", "wood", R"(^    Rot Div +real +150$)"},
        {"QVImage", "image", R"(^    Vertical: +flag +0$)"},
        {"QVImage", "image", R"(^    File: +file *$)"},
        {"QvSimple", "simple", R"(^    6  two-tone noise$)"},
    };
    for (const Row &row : rows) {
        // Libraries that hold a part of the catalogue can be tested too: rows for a missing
        // texture are passed over instead of failing.
        if (!inLibrary(row.symbol)) continue;
        SCOPED_TRACE(row.line);
        const RunResult r = run({"list", row.texture});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto all = lines(r.out);
        // The pattern is tried on one line at a time, so ^ and $ mean the ends of that line and
        // the indentation of four spaces is checked as well. The runs of spaces between columns
        // are left open, so a change of column width does not break the test.
        EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                                [&](const std::string &l) { return std::regex_search(l, std::regex(row.line)); }))
            << r.out;
    }
}

// The library's version comes from the file itself: its file name and soname
// on Linux, its version resource on Windows; a build without one says so.
TEST_F(Qvhost, VersionNamesQvhostsAndTheLibrarysVersions) {
    const RunResult r = run({"--version"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto all = lines(r.out);
    // Exactly two lines, the program's and the library's; the accesses to all[0] and all[1] below
    // depend on it.
    ASSERT_EQ(all.size(), 2u) << r.out;
    EXPECT_EQ(all[0], "qvhost " QV001_VERSION_STRING);
    // The tail expected on the library's line. The path printed before it depends on where the
    // build lies, so the test checks the word "library " at the front and this text at the end,
    // and leaves the middle open.
    const std::string carried = kWindows ? " " QV001_VERSION_STRING " (version resource of qv001.dll)"
                                         : " " QV001_VERSION_STRING " (libqv001.so." QV001_VERSION_STRING
                                           ", soname libqv001.so." + std::to_string(QV001_VERSION_MAJOR) + ")";
    EXPECT_EQ(all[1].substr(0, 8), "library ") << all[1];
    // The length is compared first because the sizes are unsigned: on a line shorter than carried
    // the subtraction would wrap to a huge position and compare would throw.
    EXPECT_TRUE(all[1].size() > carried.size() && all[1].compare(all[1].size() - carried.size(), carried.size(), carried) == 0)
        << all[1];

    // A library without a version is no error here: the command says so on stdout and still exits
    // with 0. The missing file further down gives exit code 1 and a message on stderr.
    const RunResult partial = run({"--version", "--library", binFile(QV_PARTIAL_LIBRARY)});
    ASSERT_EQ(partial.exitCode, 0) << partial.err;
    EXPECT_NE(partial.out.find(binFile(QV_PARTIAL_LIBRARY) + " carries no version"), std::string::npos) << partial.out;

    const RunResult missing = run({"--version", "--library", binFile("no-such-library")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
}

TEST_F(Qvhost, PartialLibraryMarksWhatItLacks) {
    const RunResult r = run({"list", "--library", binFile(QV_PARTIAL_LIBRARY)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Simple is the texture that this library does hold, so its line has to look the same as with
    // the whole library.
    EXPECT_NE(r.out.find("Simple (ordinal 2, " + std::string(kWindows ? "@QvSimple$qipv" : "QvSimple") + "): 7 variants"),
              std::string::npos)
        << r.out;
    const std::string lacks = binFile(QV_PARTIAL_LIBRARY) + " has no entry point ";
    EXPECT_NE(r.out.find(lacks + (kWindows ? "@QVBrick$qipv" : "QVBrick")), std::string::npos) << r.out;
    // Ordinals exist in a DLL's export table but not among ELF symbols, so an entry point exported
    // under the wrong number can be told on Windows alone.
    if (kWindows) {
        EXPECT_NE(r.out.find("exports @QvSquares$qipv at another ordinal than 3"), std::string::npos) << r.out;
    }

    const RunResult render = run({"render", "brick", "--library", binFile(QV_PARTIAL_LIBRARY)});
    EXPECT_EQ(render.exitCode, 1);
    // The message is compared whole. list marks a missing texture and goes on with exit code 0,
    // whereas render was asked for that very texture and has to fail, before it creates a file.
    EXPECT_EQ(render.err, "qvhost: " + lacks + (kWindows ? "@QVBrick$qipv" : "QVBrick") + " (the Brick texture)\n");
    EXPECT_EQ(filesIn(scratch_), std::vector<std::string>{});
}

TEST_F(Qvhost, FilesThatAreNoLibraryAreNamed) {
    // Copies of the library cut short: the loader would map pages past the
    // file's end (SIGBUS on Linux).
    const std::string whole = readFile(binFile(kLibrary));
    // Makes sure that the longest cut below, 72000 bytes, really does shorten the file; a smaller
    // library would be copied whole and load without complaint.
    ASSERT_GT(whole.size(), 80000u);
    const char *ext = kWindows ? ".dll" : ".so";
    struct Case {
        std::string file;
        std::string reason; // a regular expression
    };
    // The Windows loader's own words, without a placeholder left in them.
    const std::string windowsReason = "(?!.*%1).+";
    std::vector<Case> cases;
    for (std::size_t cut : {1000, 8000, 40000, 72000}) {
        const std::string name = "cut" + std::to_string(cut) + ext;
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete on disk before qvhost opens it.
        std::ofstream(scratch_ / name, std::ios::binary) << whole.substr(0, cut);
        cases.push_back({name, kWindows ? windowsReason : "it is cut short: " + std::to_string(cut) +
                                                            " bytes, where its headers ask for [0-9]+"});
    }
    std::ofstream(scratch_ / (std::string("text") + ext)) << "not a library\n";
    cases.push_back({std::string("text") + ext, kWindows ? windowsReason : "it is not an ELF shared object"});
    if (!kWindows) {
        std::string other = whole;
        // Byte 4 of an ELF file is its class, 1 for 32-bit and 2 for 64-bit. Writing the class
        // that this build does not have leaves the rest of the headers intact, so the refusal must
        // come from the class check and not from a damaged file.
        other[4] = sizeof(void *) == 8 ? 1 : 2; // the other ELF class
        std::ofstream(scratch_ / "class.so", std::ios::binary) << other;
        cases.push_back({"class.so", sizeof(void *) == 8 ? "it is not a 64-bit ELF file, as this qvhost is"
                                                         : "it is not a 32-bit ELF file, as this qvhost is"});
    }
    fs::create_directories(scratch_ / (std::string("dir") + ext));
    cases.push_back({std::string("dir") + ext, "it is a directory"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = run({"list", "--library", c.file});
        EXPECT_EQ(r.exitCode, 1);
        // regex_match has to cover the whole of stderr, and the dot does not match a line feed, so
        // the pattern also proves that there is exactly one line. The file name goes into the
        // pattern unescaped; its dot then matches one character of whatever kind, which includes
        // the dot itself.
        EXPECT_TRUE(std::regex_match(r.err, std::regex("qvhost: cannot load the library " + c.file + ": " + c.reason +
                                                       "\n")))
            << r.err;
    }

    // A library that loads but holds no texture: a failure for every command.
    const std::string none = binFile(QV_NONE_LIBRARY);
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"list"}, {"render", "simple", "-o", "n.png"}, {"gallery", "-o", "g"}}) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> a = args;
        // The option goes at the end so that one list of commands serves without repeating the
        // path. The three commands must give the same message and exit code, and the two checks
        // after the loop show that neither render nor gallery wrote its file first.
        a.insert(a.end(), {"--library", none});
        const RunResult r = run(a);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "qvhost: cannot use the library " + none + ": it holds none of the texture entry points\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(scratch_ / "n.png"));
    EXPECT_FALSE(fs::exists(scratch_ / "g" / "index.html"));
}

TEST_F(Qvhost, CommandsFollowTheLibrarysCallingOrder) {
    // The stub reports each call on stderr as it comes, so qvhost's own lines
    // show where they fall: after the block is destroyed.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> err;
    };
    // The calls that each command on the stub's Brick texture starts with: make the block, ask for
    // the number of parameters, then describe them, counting from 1.
    const std::vector<std::string> form = {"stub: create", "stub: count", "stub: describe 1", "stub: describe 2"};
    // Puts the opening calls in front of what a case adds. The copy leaves form itself unchanged
    // for the next case.
    const auto then = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = form;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    // The first case is 2x1 pixels at one sample each, hence two sample calls, with --threads 1 to
    // keep them in order. An unknown label stops before validation with exit code 2; a block that
    // the library refuses fails with 1 after validation. In the failing cases the block is
    // destroyed before qvhost reports the error, so a forgotten destroy or an early message
    // changes the sequence.
    const Case cases[] = {
        {{"render", "brick", "--set", "Width=7", "--set", "Shade=1,2,3", "--variant", "1", "--size", "2x1", "--threads",
          "1", "-o", "o.png"},
         0,
         then({"stub: validate Width=7 Shade=1,2,3", "stub: sample 1", "stub: sample 1",
               "qvhost: wrote o.png: Brick variant 1, 2x1 pixels", "stub: destroy"})},
        {{"list", "brick"}, 0, then({"stub: destroy"})},
        {{"render", "brick", "--set", "Depth=1"},
         2,
         then({"stub: destroy", "qvhost: Brick has no parameter \"Depth\"; its parameters are \"Width\" and \"Shade\""})},
        {{"render", "brick", "--set", "Width=-1"},
         1,
         then({"stub: validate Width=-1 Shade=0,0,0", "stub: destroy",
               "qvhost: the library refused the Brick texture's parameters"})},
        // A form that cannot be read: the block made before it is given back.
        {{"render", "tile"},
         1,
         {"stub: create", "stub: count", "stub: destroy", "qvhost: the library reports 65 parameters"}},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += " " + a;
        SCOPED_TRACE("qvhost" + shown);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--library", binFile(QV_LOGGING_LIBRARY)});
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Comparing the whole list catches a call too many as well as one missing or out of place.
        EXPECT_EQ(lines(r.err), c.err) << r.err;
    }
}

TEST_F(Qvhost, ColourChannelsTakeEveryInt16Value) {
    // The stub shows the block as validation gets it: the channels unchanged.
    const std::string stub = binFile(QV_LOGGING_LIBRARY);
    // The values lie outside the visible range of 0 to 16383, and -32768 is the lowest value of
    // the type, so clamping or rejecting them while parsing would show in the stub's line.
    const RunResult r =
        run({"render", "brick", "--set", "Shade=20000,-5,-32768", "--size", "1x1", "--library", stub, "-o", "c.png"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("stub: validate Width=0 Shade=20000,-5,-32768\n"), std::string::npos) << r.err;

    // 32768 is one more than a 16-bit channel can hold. It has to be refused as bad usage, exit
    // code 2, and not wrap round to -32768.
    const RunResult over = run({"render", "brick", "--set", "Shade=0,32768,0", "--library", stub});
    EXPECT_EQ(over.exitCode, 2);
    // The stub writes its own lines to the same stderr before this, so qvhost's message is looked
    // for in the last line.
    EXPECT_EQ(lines(over.err).back(), "qvhost: \"Shade\" takes a colour red,green,blue (whole numbers from -32768 to "
                                      "32767 each; 0 to 16383 is none to full), not \"0,32768,0\"");
    // With the real library the same kind of colour must pass silently: empty stderr means that
    // validation changed nothing, as a change would be reported even with --quiet.
    if (inLibrary("QVBrick")) {
        const RunResult brick =
            run({"render", "brick", "--set", "Brick=20000,-5,0", "--size", "8x8", "-o", "b.png", "--quiet"});
        EXPECT_EQ(brick.exitCode, 0);
        EXPECT_EQ(brick.err, "");
    }
}

// ---- render ---------------------------------------------------------------------

// The points a picture samples: pixel i of n across lo .. hi takes the
// centre of its share, rounded down; rows run from the top (v1) down.
int coordinate(int i, int n, int lo, int hi) {
    // Both ends belong to the window, hence the + 1. The work is done in long long so that the
    // products below cannot overflow an int.
    const long long span = static_cast<long long>(hi) - lo + 1;
    // For two pixels across 0 .. 16383 the span is 16384, which gives 1 * 16384 / 4 = 4096 and 3 *
    // 16384 / 4 = 12288. When n equals the span, the quotient is i + 1/2 rounded down, so pixel i
    // lands exactly on lo + i; the channel mapping test relies on that.
    return lo + static_cast<int>((2LL * i + 1) * span / (2LL * n));
}

// Clamps first and rounds afterwards. Channel 8191 scales to 127.49 and gives 127, while 8192
// scales to 127.51 and gives 128; a negative channel gives 0, and one above 16383 gives 255.
unsigned char toByte(int channel) {
    return static_cast<unsigned char>(std::lround(std::clamp(channel, 0, 16383) * 255.0 / 16383.0));
}

// One picture described once and used twice: renderArgs turns it into qvhost's options,
// directSamples computes it in this process. The window u0 .. u1, v0 .. v1 includes both ends.
// samples stays last so that the cases with one sample a pixel can leave it out.
struct RenderCase {
    const char *texture; // as typed
    const char *symbol;
    int variant;
    std::vector<std::string> sets; // "LABEL=VALUE"
    int width, height;
    int u0, v0, u1, v1;
    const char *plane;
    int depth;
    int samples = 1; // along each axis
};

// Stores "VALUE" in the block by the parameter's type, as this test reads
// the types; returns false for a label the texture does not have.
bool storeByLabel(QvEntryPoint entry, unsigned char *block, const std::string &setting) {
    // The first equals sign divides the setting, so a colon at the end of a label stays with the
    // label: "File:=pic.bmp" gives "File:" and "pic.bmp".
    const std::string label = setting.substr(0, setting.find('='));
    const std::string value = setting.substr(setting.find('=') + 1);
    SampleRecord rec{};
    const int n = entry(CmdParamCount, &rec);
    // Parameters are numbered from 1 to n. The library's own descriptions are searched for the
    // label, so the test carries no table of offsets that could go out of date.
    for (int k = 1; k <= n; ++k) {
        SampleRecord r{};
        entry(QV_CMD_DESCRIBE(k), &r);
        ParamDescriptor d;
        // The describe command answers in the bytes of the sample record itself. Copying them out
        // reads them as a descriptor without casting between unrelated types.
        std::memcpy(&d, &r, sizeof d);
        // The comparison is exact, unlike qvhost's, which takes "rept. x" for "Rept. X". The
        // settings of a RenderCase therefore have to spell a label just as the library does.
        if (label != d.label) continue;
        // The offset counts bytes from the start of the block. The stores below go through memcpy,
        // which needs no alignment of that address.
        unsigned char *p = block + d.offset;
        if (d.type == ParamReal) {
            const float f = std::stof(value);
            std::memcpy(p, &f, sizeof f);
        } else if (d.type == ParamFile) {
            // Clears the whole field before the name goes in, so that no rest of an earlier name
            // follows it and the zero after it ends the string. The name has to be shorter than
            // QV_FILE_NAME_SIZE, which is not checked here.
            std::memset(p, 0, QV_FILE_NAME_SIZE);
            std::memcpy(p, value.data(), value.size());
        } else {
            std::size_t at = 0;
            // A colour is three 16-bit numbers in a row, red first; the remaining types take a
            // single one. In "0,8000,16383" the numbers start at 0, 2 and 7, and stoi stops at
            // each comma. After the last number find gives npos and at wraps to 0, which is not
            // used again.
            for (int i = 0; i < (d.type == ParamColor ? 3 : 1); ++i) {
                const std::int16_t v = static_cast<std::int16_t>(std::stoi(value.substr(at)));
                std::memcpy(p + 2 * i, &v, sizeof v);
                at = value.find(',', at) + 1;
            }
        }
        return true;
    }
    return false;
}

// The picture the case should give, sampled here point by point.
Image directSamples(const RenderCase &c, HostPaths *host) {
    const qvtest::LoadedLibrary library(binFile(kLibrary));
    // The case names the texture by its Linux symbol; the table row found here supplies the name
    // that the library exports on this platform.
    const Expected *t = std::find_if(std::begin(kTextures), std::end(kTextures),
                                     [&](const Expected &e) { return std::strcmp(e.symbol, c.symbol) == 0; });
    const QvEntryPoint entry = t == std::end(kTextures) ? nullptr : library.find(symbolOf(*t));
    // Returns an empty picture after recording the failure, so a test goes on to report the
    // difference instead of calling through a null pointer.
    if (entry == nullptr) {
        ADD_FAILURE() << binFile(kLibrary) << (library.loaded() ? " has no entry point " : " does not load; wanted ")
                      << c.symbol;
        return {};
    }
    SampleRecord owner{};
    EXPECT_EQ(entry(CmdCreate, &owner), 0);
    // Has to be in place before validation and before sampling, since the search directories reach
    // the library through this pointer. It may be null for textures that read no file.
    owner.host = host;
    for (const std::string &s : c.sets) {
        // The settings are stored over the block that create made, so parameters which a case does
        // not mention keep the values that create gave them.
        EXPECT_TRUE(storeByLabel(entry, static_cast<unsigned char *>(owner.params), s)) << s;
    }
    // Validation may change the block, for instance raise a width of 0 to 1, so it has to come
    // after the settings and before the first sample, as it does in qvhost.
    EXPECT_EQ(entry(CmdValidate, &owner), 0);
    // With n x n samples a pixel: sample column i*n+s of width*n, sample
    // row (from the bottom) (height-1-row)*n + (n-1-t) of height*n, the
    // channels averaged, rounded half up, then mapped to bytes.
    const int n = c.samples;
    Image img{c.width, c.height, {}};
    for (int row = 0; row < c.height; ++row) {
        for (int col = 0; col < c.width; ++col) {
            long long sum[3] = {0, 0, 0};
            for (int t = 0; t < n; ++t) {
                // Rows are stored from the top but v grows upwards, so the index is turned round,
                // for the sub-rows as well. With height 2 and n = 2, row 0 takes the sample rows 3
                // and 2 and row 1 takes 1 and 0.
                const int v = coordinate((c.height - 1 - row) * n + (n - 1 - t), c.height * n, c.v0, c.v1);
                for (int s = 0; s < n; ++s) {
                    const int u = coordinate(col * n + s, c.width * n, c.u0, c.u1);
                    // Each sample gets a fresh record that shares just the block and the host with
                    // the owner, so no coordinate or colour left from the previous point can reach
                    // the next one.
                    SampleRecord r{};
                    r.params = owner.params;
                    r.host = owner.host;
                    const std::string plane = c.plane;
                    const auto at = [](int value) { return static_cast<std::int16_t>(value); };
                    // The first letter of the plane takes u, the second takes v, and the axis that
                    // is not named gets the depth. With "xz" that is x = u, z = v and y = depth.
                    if (plane == "xy") r.x = at(u), r.y = at(v), r.z = at(c.depth);
                    if (plane == "xz") r.x = at(u), r.z = at(v), r.y = at(c.depth);
                    if (plane == "yz") r.y = at(u), r.z = at(v), r.x = at(c.depth);
                    // A variant's number is itself the command that samples it; the colour comes
                    // back in the red, green and blue of the same record.
                    entry(c.variant, &r);
                    sum[0] += r.red, sum[1] += r.green, sum[2] += r.blue;
                }
            }
            for (const long long channel : sum) {
                // Rounding down with floor matters for negative sums. With n = 3 and a sum of -5,
                // (-5 + 4) / 9 is -0.11 and floor gives -1, the nearest whole number to -0.56,
                // where integer division would give 0. With n = 1 the value passes through
                // unchanged.
                const double mean = std::floor((static_cast<double>(channel) + n * n / 2) / (n * n));
                // Clamping happens here, on the mean. Clamping the samples first would lift the
                // average wherever some of them are negative, and pixels at the edge of the range
                // would come out different.
                img.rgb.push_back(toByte(static_cast<int>(mean)));
            }
        }
    }
    // Gives back the block that create made, after the last sample has read it and while the
    // library object is still in scope.
    entry(CmdDestroy, &owner);
    return img;
}

std::vector<std::string> renderArgs(const RenderCase &c, const std::string &output) {
    std::vector<std::string> args = {"render", c.texture, "--variant", std::to_string(c.variant)};
    for (const std::string &s : c.sets) args.insert(args.end(), {"--set", s});
    args.insert(args.end(), {"--size", std::to_string(c.width) + "x" + std::to_string(c.height), "--window",
                             std::to_string(c.u0) + "," + std::to_string(c.v0) + "," + std::to_string(c.u1) + "," +
                                 std::to_string(c.v1),
                             "--plane", c.plane, "--depth", std::to_string(c.depth), "-o", output});
    // Left out for one sample a pixel, so those cases also check that this is what qvhost does
    // without the option.
    if (c.samples != 1) args.insert(args.end(), {"--samples", std::to_string(c.samples)});
    return args;
}

// The first differing pixel, for the failure message.
std::string firstDifference(const Image &a, const Image &b) {
    // Stops at the shorter picture so that two sizes can be compared. In a picture 40 pixels wide,
    // byte 130 is channel 1 of pixel 43, which is reported as (3, 1).
    for (std::size_t i = 0; i < std::min(a.rgb.size(), b.rgb.size()); ++i) {
        if (a.rgb[i] != b.rgb[i]) {
            const std::size_t pixel = i / 3;
            return "pixel (" + std::to_string(pixel % a.width) + ", " + std::to_string(pixel / a.width) + ") channel " +
                   std::to_string(i % 3) + ": " + std::to_string(a.rgb[i]) + " vs " + std::to_string(b.rgb[i]);
        }
    }
    // Reached when the common part agrees, so the lengths are what differs.
    return "sizes " + std::to_string(a.rgb.size()) + " vs " + std::to_string(b.rgb.size());
}

TEST_F(Qvhost, RenderedPixelsAreDirectSamples) {
    // Simple's variant 0 writes the coordinates themselves as the colour, so
    // it shows the window, the plane, the depth, the row order and the
    // clamping (negative and above 16383) at once.
    const RenderCase cases[] = {
        {"simple", "QvSimple", 0, {}, 40, 30, -1000, -500, 20000, 16383, "xy", 7777},
        {"SIMPLE", "QvSimple", 0, {}, 17, 9, 0, 100, 16, 108, "xz", -5},
        {"Simple", "QvSimple", 0, {}, 23, 31, 300, 16000, 16383, 16383, "yz", 12000},
        {"simple", "QvSimple", 6, {}, 64, 48, 0, 0, 16383, 16383, "xy", 0},
        {"brick", "QVBrick", 0, {"Brick=16383,0,0", "B. Width=3000", "Noise=4000"}, 48, 32, 0, 0, 16383, 16383, "xy", 0},
        {"ripple", "QVRipple", 0, {"Amplitude=0.5", "Number Waves=3"}, 40, 40, 0, 0, 16383, 16383, "xy", 0},
        {"zigzag", "QVZigZag", 2, {"Width=300", "Color 1=0,8000,16383"}, 50, 30, -8192, 0, 24575, 16383, "xy", 0},
        {"wood", "QVWood", 1, {}, 30, 30, 0, 0, 999, 999, "xz", 50},
        // Anti-aliased: the window past both ends of the channel range, so
        // that averages of negative values and clamping after averaging show.
        {"simple", "QvSimple", 0, {}, 21, 13, -300, -200, 16500, 16600, "xy", 9000, 3},
        {"simple", "QvSimple", 0, {}, 7, 5, -40, -17, 20, 3, "yz", -3, 4},
        {"ripple", "QVRipple", 0, {"Number Waves=3"}, 24, 20, 0, 0, 16383, 16383, "xy", 0, 4},
        {"zigzag", "QVZigZag", 1, {"Width=200"}, 16, 24, -8192, 100, 8191, 9000, "xz", 77, 2},
    };
    for (const RenderCase &c : cases) {
        if (!inLibrary(c.symbol)) continue;
        SCOPED_TRACE(std::string(c.texture) + " variant " + std::to_string(c.variant) + " " + c.plane + " samples " +
                     std::to_string(c.samples));
        const RunResult r = run(renderArgs(c, "out.png"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Image got = readPicture(scratch_ / "out.png");
        // The size is settled first: the direct samples are computed at the size of the case, and
        // a difference named by pixel means little between pictures of different widths.
        ASSERT_EQ(got.width, c.width);
        ASSERT_EQ(got.height, c.height);
        const Image want = directSamples(c, nullptr);
        EXPECT_TRUE(got.rgb == want.rgb) << firstDifference(got, want);
    }
}

TEST_F(Qvhost, ChannelsMapToBytesRoundedAfterClamping) {
    // Simple's variant 0 writes x as the red channel; one unit per pixel.
    struct Window {
        int from, to;
    };
    struct Pin {
        int channel;
        unsigned char byte;
    };
    // Written as plain numbers beside the comparison with toByte, so that a mistake made alike in
    // qvhost and in toByte is still noticed. The pairs sit on both sides of a rounding step: 32
    // scales to 0.498 and 33 to 0.514, 16350 to 254.49 and 16351 to 254.50.
    const Pin pins[] = {{-3, 0}, {0, 0}, {32, 0}, {33, 1}, {96, 1}, {97, 2}, {8191, 127}, {8192, 128},
                        {16350, 254}, {16351, 255}, {16383, 255}, {16384, 255}, {16388, 255}};
    for (const Window w : {Window{-3, 100}, Window{8188, 8195}, Window{16348, 16388}}) {
        SCOPED_TRACE(w.from);
        // As many pixels as there are whole numbers in the window, 104 for -3 .. 100, so that
        // pixel i samples x = from + i and its red byte shows how that one value is mapped.
        const int n = w.to - w.from + 1;
        const RunResult r = run({"render", "simple", "--size", std::to_string(n) + "x1", "--window",
                                 std::to_string(w.from) + ",0," + std::to_string(w.to) + ",0", "-o", "c.png"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Image img = readPicture(scratch_ / "c.png");
        // The loops below index the bytes directly, so a picture that is missing or too small has
        // to end the test here.
        ASSERT_EQ(img.rgb.size(), 3u * n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(img.rgb[3 * i], toByte(w.from + i)) << "x " << w.from + i;
        for (const Pin &p : pins) {
            // A pin belongs to the window that contains it and is passed over in the others; its
            // distance from the start of the window is its pixel.
            if (p.channel >= w.from && p.channel <= w.to) EXPECT_EQ(img.rgb[3 * (p.channel - w.from)], p.byte);
        }
    }
}

TEST_F(Qvhost, DefaultRenderCoversOneRepeatAt512) {
    // With neither -o nor --size given, the file is named after the texture and the variant, and
    // the sizes, window, plane and depth spelled out in the case below are what qvhost has to
    // choose on its own.
    const RunResult r = run({"render", "simple", "--variant", "4"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The "wrote" line goes to stderr: stdout is for data.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qvhost: wrote simple-4.png: Simple variant 4, 512x512 pixels\n");
    const Image got = readPicture(scratch_ / "simple-4.png");
    const Image want = directSamples({"simple", "QvSimple", 4, {}, 512, 512, 0, 0, 16383, 16383, "xy", 0}, nullptr);
    EXPECT_TRUE(got.rgb == want.rgb) << firstDifference(got, want);
}

TEST_F(Qvhost, ValidationChangesAreReported) {
    struct Case {
        const char *symbol, *texture, *set, *report;
    };
    // Each value can be stored in its parameter but is one that the library's validation replaces.
    // The last row types the label in lower case, and the report is expected to use the library's
    // spelling.
    const Case cases[] = {
        {"QVBrick", "brick", "B. Width=0", "validation changed \"B. Width\" from 0 to 1"},
        {"QVRipple", "ripple", "Number Waves=9", "validation changed \"Number Waves\" from 9 to 4"},
        {"QVWood", "wood", "Rot Div=0.5", "validation changed \"Rot Div\" from 0.5 to 1"},
        {"QvSquares", "squares", "rept. x=-4", "validation changed \"Rept. X\" from -4 to 2"},
    };
    for (const Case &c : cases) {
        if (!inLibrary(c.symbol)) continue;
        SCOPED_TRACE(c.set);
        // --quiet drops the "wrote" line but not what validation did.
        const RunResult r = run({"render", c.texture, "--set", c.set, "--size", "8x8", "-o", "v.png", "--quiet"});
        // A corrected value is worth a message but is no failure: the picture is drawn with the
        // new value and the exit code stays 0.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, std::string("qvhost: ") + c.report + "\n");
    }
    // Values that validation keeps are not reported.
    if (inLibrary("QVBrick")) {
        const RunResult r = run({"render", "brick", "--set", "B. Width=5", "--size", "8x8", "-o", "v.png", "-q"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Qvhost, ThreadCountDoesNotChangeThePicture) {
    // Takes Marble where the library has it and otherwise the noise variant of Simple, which the
    // list test shows to be number 6.
    const char *texture = inLibrary("QVMarble") ? "marble" : "simple";
    const char *variant = inLibrary("QVMarble") ? "0" : "6";
    std::string first;
    for (const char *samples : {"1", "3"}) {
        // Pictures with one and with three samples a pixel may differ, so each sample count needs
        // its own reference. The file made with one thread provides it.
        first.clear();
        for (const char *threads : {"1", "3", "16"}) {
            SCOPED_TRACE(std::string(threads) + " threads, samples " + samples);
            const std::string out = std::string("t") + threads + ".png";
            // 23 rows divide evenly by neither 3 nor 16, so the threads cannot all get equal
            // shares and a mistake at the borders between them would show.
            const RunResult r = run({"render", texture, "--variant", variant, "--size", "37x23", "--threads", threads,
                                     "--samples", samples, "-o", out});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const std::string bytes = readFile(scratch_ / out);
            // Without this check, files that could not be read would count as equal, since
            // readFile gives the same empty string for them.
            ASSERT_FALSE(bytes.empty());
            if (first.empty()) first = bytes;
            EXPECT_TRUE(bytes == first);
        }
    }
    // One sample a pixel is the picture without --samples, byte for byte.
    ASSERT_EQ(run({"render", texture, "--variant", variant, "--size", "37x23", "-o", "plain.png"}).exitCode, 0);
    ASSERT_EQ(run({"render", texture, "--variant", variant, "--size", "37x23", "--samples", "1", "-o", "one.png"}).exitCode,
              0);
    EXPECT_TRUE(readFile(scratch_ / "plain.png") == readFile(scratch_ / "one.png"));
}

TEST_F(Qvhost, BmpAndTgaHoldThePngsPixels) {
    // A row of 45 pixels is 135 bytes, which BMP pads to 136. With a width whose rows need no
    // padding, a mistake in that step would go unnoticed.
    const std::vector<std::string> args = {"render", "ripple", "--set", "Number Waves=3", "--size", "45x31", "-o"};
    Image png;
    for (const char *name : {"r.png", "r.bmp", "r.TGA"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> a = args;
        a.push_back(name);
        const RunResult r = run(a);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Image img = readPicture(scratch_ / name);
        ASSERT_EQ(img.width, 45);
        ASSERT_EQ(img.height, 31);
        // The PNG comes first and becomes the reference for the other two. The upper-case
        // extension of the last name shows that the format is recognised whatever its case.
        if (png.rgb.empty()) png = img;
        EXPECT_TRUE(img.rgb == png.rgb) << firstDifference(img, png);
    }
    EXPECT_EQ(filesIn(scratch_), (std::vector<std::string>{"r.TGA", "r.bmp", "r.png"}));
}

TEST_F(Qvhost, ImageTextureShowsThePictureFromTheSearchDirectories) {
    if (!inLibrary("QVImage")) GTEST_SKIP() << "the library has no Image texture";
    fs::create_directories(scratch_ / "pics");
    // qvhost makes the test picture itself, so the test needs no data file.
    const RunResult made = run({"render", "squares", "--variant", "3", "--size", "50x30", "-o", "pics/pic.bmp"});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const RenderCase c = {"image", "QVImage", 0, {"File:=pic.bmp", "Vertical:=1", "Noise:=3000"},
                          40, 36, -4000, 0, 16383, 20000, "xy", 0};
    std::vector<std::string> args = renderArgs(c, "shown.png");
    // The first directory does not exist, so the search has to pass over it and find the picture
    // in the second one.
    args.insert(args.end(), {"--dir", "elsewhere", "--dir", "pics", "--quiet"});
    const RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The same directories, relative to the scratch directory as qvhost saw them.
    HostPaths paths{};
    // Entries are joined directly with the file name, so they carry their closing slash here,
    // while on the command line the directories were given without one.
    paths.pathCount = 2;
    std::strcpy(paths.paths[0], "elsewhere/");
    std::strcpy(paths.paths[1], "pics/");
    // The search entries are relative. The library now runs inside the test process, whose working
    // directory has to match the child's for pic.bmp to be found, and it is put back as soon as
    // the samples are taken.
    const fs::path here = fs::current_path();
    fs::current_path(scratch_);
    const Image want = directSamples(c, &paths);
    fs::current_path(here);
    const Image got = readPicture(scratch_ / "shown.png");
    EXPECT_TRUE(got.rgb == want.rgb) << firstDifference(got, want);
    // Two pictures that both lack the file would also compare equal. Pure white is taken as the
    // sign of a texture without its picture, so it must not fill the result.
    EXPECT_FALSE(std::all_of(got.rgb.begin(), got.rgb.end(), [](unsigned char b) { return b == 255; }));
}

TEST_F(Qvhost, ImageTextureJoinsTheLongestDirectoryAndName) {
    if (!inLibrary("QVImage")) GTEST_SKIP() << "the library has no Image texture";
    // The library joins a search entry of up to 79 characters and a name of
    // up to 259 bytes; the name may hold directories of its own.
    struct Place {
        std::string dir, name;
    };
    // The second place fills both limits: 78 characters and a slash make 79, and 100 + 1 + 154 + 4
    // make 259. The first one is long but stays within what Windows allows for a full path.
    const Place places[] = {
        {std::string(70, 'd'), std::string(70, 'f') + ".bmp"},
        {std::string(78, 'd'), std::string(100, 's') + "/" + std::string(154, 'f') + ".bmp"}, // 79 + 259
    };
    const std::vector<std::string> picture = {"render", "squares", "--variant", "3", "--size", "50x30", "-o"};
    // Takes the arguments by value, so the common list can be used again with another last word.
    const auto runWith = [&](std::vector<std::string> args, const std::string &last) {
        args.push_back(last);
        return run(args);
    };
    ASSERT_EQ(runWith(picture, "pic.bmp").exitCode, 0);
    const std::vector<std::string> image = {"render", "image", "--quiet", "--size", "24x16", "--set"};
    // The reference picture: the same file content read under a short name and without --dir.
    // However the path is composed, the result has to be identical to it.
    ASSERT_EQ(runWith(image, "File:=pic.bmp").exitCode, 0);
    const std::string want = readFile(scratch_ / "image-0.png");
    ASSERT_FALSE(want.empty());
    for (const Place &p : places) {
        // With 78 + 259 characters the second place is skipped on Windows, while the first, with
        // 70 + 74, is tried on both systems.
        if (p.dir.size() + p.name.size() > 200 && !kLongPaths) continue;
        SCOPED_TRACE(p.dir.size() + 1 + p.name.size());
        fs::create_directories(scratch_ / p.dir / fs::path(p.name).parent_path());
        ASSERT_EQ(runWith(picture, p.dir + "/" + p.name).exitCode, 0);
        // Without this, a run that wrote nothing would be compared with the picture of the run
        // before and pass.
        fs::remove(scratch_ / "image-0.png");
        std::vector<std::string> args = image;
        args.insert(args.end(), {"File:=" + p.name, "--dir"});
        const RunResult r = runWith(args, p.dir);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(readFile(scratch_ / "image-0.png") == want);
    }
}

TEST_F(Qvhost, PictureThatDoesNotLoadIsExplained) {
    if (!inLibrary("QVImage")) GTEST_SKIP() << "the library has no Image texture";
    fs::create_directories(scratch_ / "pics");
    std::ofstream(scratch_ / "photo.bmp") << "this is not a picture, only a few words";
    std::ofstream(scratch_ / "pics" / "photo.gif") << "GIF89a";
    ASSERT_EQ(run({"render", "simple", "--size", "4x4", "-o", "pics/photo.png"}).exitCode, 0);
    // A BMP header claiming 40000 rows.
    std::string tall = "BM";
    // Completes the 14 bytes of the BMP file header. The 40-byte info header follows, and no pixel
    // data after it, so the refusal has to come from the size that the header claims.
    tall += std::string(12, '\0');
    for (unsigned v : {40u, 2u, 40000u}) {
        // BMP numbers are stored with the low byte first: 40000 is 0x9C40 and becomes 40 9C 00 00.
        // The three values are the header's length, the width and the height.
        for (int i = 0; i < 4; ++i) tall += static_cast<char>(v >> (8 * i) & 255);
    }
    // The length is passed explicitly because the text contains zero bytes and would otherwise end
    // at the first of them. The bytes are one plane and 24 bits a pixel; 24 zero bytes then fill
    // the header up to 40.
    tall += std::string("\1\0\x18\0", 4) + std::string(24, '\0');
    std::ofstream(scratch_ / "tall.bmp", std::ios::binary) << tall;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--set", "File:=photo.bmp"}, R"(found photo\.bmp, but the library refuses it: not a BMP file \(no BM signature\))"},
        {{"--set", "File:=tall.bmp"},
         R"(found tall\.bmp, but the library refuses it: picture claims 40000 rows, the limit is 32768)"},
        {{"--set", "File:=photo.gif", "--dir", "elsewhere", "--dir", "pics"},
         R"(found pics[/\\]photo\.gif, but its extension is none of the picture files that the library reads )"
         R"(\(\.bmp, \.pre, \.sel, \.tga, \.png, \.jpg and \.jpeg\))"},
        // photo.bmp is there, but not where the library looks.
        {{"--set", "File:=photo.bmp", "--dir", "pics"},
         R"(no search directory yields the picture "photo\.bmp" \(searched pics[/\\]\))"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"render", "image", "-o", "i.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[1]);
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(std::regex_match(r.err, std::regex("qvhost: " + c.message + "\n"))) << r.err;
        // The picture is looked for before the output is written, so a failed render must not
        // leave a file of plain background behind.
        EXPECT_FALSE(fs::exists(scratch_ / "i.png"));
    }
    // The PNG that qvhost wrote is a picture the library reads.
    const RunResult png = run({"render", "image", "-o", "i.png", "--set", "File:=photo.png", "--dir", "pics"});
    EXPECT_EQ(png.exitCode, 0) << png.err;
}

// ---- bad input ------------------------------------------------------------------

TEST_F(Qvhost, BadInputGetsOneLineAndNoFile) {
    struct Case {
        const char *needs; // the entry point the case needs, or null
        std::vector<std::string> args;
        int exitCode;
        std::string message; // a regular expression for the one line after "qvhost: "
    };
    // One character more than fits once the separator is added: 79 and a slash make the 80 that
    // the message reports. The name is likewise one byte beyond the 259 that "File:" holds.
    const std::string longDir(79, 'd');
    const std::string longName(260, 'n');
    const Case cases[] = {
        {nullptr, {"render", "nosuch"}, 2,
         R"(unknown texture "nosuch"; the textures are Tile, Simple, .*, ZigZag and Degrade)"},
        {nullptr, {"render"}, 2, "render needs a texture: one of Tile, .*"},
        {nullptr, {"render", "simple", "--variant", "7"}, 2, "Simple has variants 0 to 6, not 7"},
        {nullptr, {"render", "simple", "--variant", "-1"}, 2, R"(--variant takes a variant number 0, 1, 2 \.\.\., not "-1")"},
        {nullptr, {"render", "simple", "--set", "Colour=1"}, 2, "Simple has no parameters to --set"},
        {nullptr, {"render", "simple", "--set", "no equals sign"}, 2, R"(--set takes "LABEL=VALUE", not "no equals sign")"},
        {"QVBrick", {"render", "brick", "--set", "Grout=1"}, 2,
         R"(Brick has no parameter "Grout"; its parameters are "Brick", "Mortar", "B\. Width", .* and "Noise")"},
        {"QVBrick", {"render", "brick", "--set", "B. Width=40000"}, 2,
         R"("B\. Width" takes a whole number from -32768 to 32767, not "40000")"},
        {"QVBrick", {"render", "brick", "--set", "Brick=1,2"}, 2, R"("Brick" takes a colour red,green,blue .*, not "1,2")"},
        {"QVRipple", {"render", "ripple", "--set", "Amplitude=big"}, 2, R"("Amplitude" takes a real number .*, not "big")"},
        {"QVRipple", {"render", "ripple", "--set", "Amplitude=1e39"}, 2, R"("Amplitude" takes a real number .*)"},
        {"QVRipple", {"render", "ripple", "--set", "Amplitude=0x1p3"}, 2, R"("Amplitude" takes a real number .*, not "0x1p3")"},
        {"QVImage", {"render", "image", "--set", "Vertical:=2"}, 2, R"("Vertical:" takes a switch, 0 or 1, not "2")"},
        {"QVImage", {"render", "image", "--set", "File:=" + longName}, 2, R"("File:" takes a file name of at most 259 bytes.*)"},
        {"QVImage", {"render", "image", "--set", "File:=missing.bmp", "--dir", "pics", "--dir", "more/"}, 1,
         R"(no search directory yields the picture "missing\.bmp" \(searched pics[/\\] and more/\))"},
        {"QVImage", {"render", "image", "--set", "File:=missing.bmp"}, 1,
         R"(no picture "missing\.bmp" is there \(without --dir the name is taken as it is\))"},
        {nullptr, {"render", "simple", "--size", "0x10"}, 2, "--size takes WIDTHxHEIGHT, .*\"0x10\""},
        {nullptr, {"render", "simple", "--size", "64"}, 2, "--size takes WIDTHxHEIGHT, .*"},
        {nullptr, {"render", "simple", "--window", "10,0,5,100"}, 2, "--window takes U0,V0,U1,V1 .*"},
        {nullptr, {"render", "simple", "--window", "0,0,40000,1"}, 2, "--window takes U0,V0,U1,V1 .*"},
        {nullptr, {"render", "simple", "--plane", "xw"}, 2, R"(--plane takes xy, xz or yz, not "xw")"},
        {nullptr, {"render", "simple", "--dir", longDir}, 2, "the search directory d+. is 80 characters long .*at most 79 fit"},
        {nullptr, {"render", "simple", "--threads", "0"}, 2, "--threads takes a whole number from 1 to 256, not \"0\""},
        {nullptr, {"render", "simple", "-o", ""}, 2, "-o needs a file name"},
        {nullptr, {"render", "simple", "--output="}, 2, "--output needs a file name"},
        {nullptr, {"gallery", "-o", ""}, 2, "-o needs a directory name"},
        {nullptr, {"render", "simple", "-o", "picture.jpg"}, 2, "cannot tell the picture format of picture\\.jpg: .*"},
        {nullptr, {"render", "simple", "-o", "no-such-dir/simple.png"}, 1, "cannot write no-such-dir/simple\\.png: .*"},
        {nullptr, {"render", "simple", "--library", "missing.so"}, 1, "cannot load the library missing\\.so: no such file"},
        {nullptr, {"render", "simple", "--frobnicate"}, 2, R"(unknown option --frobnicate for render \(see qvhost render --help\))"},
        {nullptr, {"render", "simple", "brick"}, 2, "unexpected argument \"brick\" for render .*"},
        {nullptr, {"render", "simple", "--size"}, 2, "--size needs a value .*"},
        {nullptr, {"frobnicate"}, 2, R"(unknown command "frobnicate": the commands are list, render, gallery and serve)"},
        {nullptr, {}, 2, "which command\\? .*"},
        {nullptr, {"list", "nosuch"}, 2, R"(unknown texture "nosuch"; .*)"},
        {nullptr, {"render", "simple", "--size", "16384x16384"}, 2,
         R"(--size 16384x16384 is too large: 268435456 pixels; each side 1 to 16384 pixels and at most 67108864 pixels in all \(8192x8192\))"},
        {nullptr, {"render", "simple", "--size", "8x8", "--size=9x9"}, 2,
         R"(--size is given more than once \(see qvhost render --help\))"},
        {nullptr, {"render", "simple", "-o", "a.png", "--output", "b.png"}, 2, "--output is given more than once .*"},
        {nullptr, {"render", "simple", "--variant", "1", "--variant", "1"}, 2, "--variant is given more than once .*"},
        {nullptr, {"gallery", "--samples", "2", "--samples", "2"}, 2, "--samples is given more than once .*"},
        {nullptr, {"list", "--library", "a", "--library", "a"}, 2, "--library is given more than once .*"},
        {nullptr, {"render", "simple", "--samples", "0"}, 2, R"(--samples takes a whole number from 1 to 16, not "0")"},
        {nullptr, {"gallery", "--samples", "17"}, 2, R"(--samples takes a whole number from 1 to 16, not "17")"},
        {nullptr, {"render", "simple", "-o", "-"}, 2,
         "-o - writes the picture to standard output and needs --format png, bmp or tga"},
        {nullptr, {"render", "simple", "--format", "jpg"}, 2, R"(--format takes png, bmp or tga, not "jpg")"},
        {nullptr, {"render", "simple", "-o", "x.BMP", "--format", "png"}, 2,
         R"(-o x\.BMP names a bmp picture, but --format says png)"},
        // After "--" every word is an argument.
        {nullptr, {"render", "--", "--size"}, 2, R"(unknown texture "--size"; .*)"},
        {nullptr, {"render", "simple", "--", "-o", "x.png"}, 2, R"(unexpected argument "-o" for render .*)"},
        {nullptr, {"list", "--quiet", "--json", "--", "--json"}, 2, R"(unknown texture "--json"; .*)"},
    };
    for (const Case &c : cases) {
        if (c.needs != nullptr && !inLibrary(c.needs)) continue;
        std::string shown;
        for (const std::string &a : c.args) shown += " " + a.substr(0, 40);
        SCOPED_TRACE("qvhost" + shown);
        // The directory is emptied for each case, so a file found at the end belongs to the
        // arguments named in the trace. This matters because the cases share one fixture and SetUp
        // runs just once for them.
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
        const RunResult r = run(c.args);
        // The table separates two kinds of failure: 2 for a command line that is wrong in itself,
        // 1 for one that reads well but cannot be carried out, such as a missing picture, library
        // or directory.
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(std::regex_match(r.err, std::regex("qvhost: " + c.message + "\n"))) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(filesIn(scratch_), std::vector<std::string>{});
    }
}

TEST_F(Qvhost, DashOutputWritesThePictureToStdoutInTheFormatAsked) {
    const std::vector<std::string> args = {"render", "ripple", "--size", "23x17", "--samples", "2"};
    for (const char *format : {"png", "bmp", "tga"}) {
        SCOPED_TRACE(format);
        const std::string file = std::string("r.") + format;
        std::vector<std::string> toFile = args, toStdout = args;
        toFile.insert(toFile.end(), {"-o", file, "--quiet"});
        toStdout.insert(toStdout.end(), {"--format", format, "-o", "-"});
        ASSERT_EQ(run(toFile).exitCode, 0);
        const RunResult r = run(toStdout);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Uses outBytes because a picture may contain bytes that look like line endings; they have
        // to arrive exactly as they were written to the file.
        EXPECT_TRUE(r.outBytes == readFile(scratch_ / file)) << r.outBytes.size() << " bytes on stdout";
        std::string upper = format;
        // toupper is defined for values of unsigned char, so the character is converted before the
        // call.
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(r.err, "qvhost: wrote a " + upper +
                             " picture to standard output: Ripple variant 0, 23x17 pixels, 2x2 samples a pixel\n");
        fs::remove(scratch_ / file);
        // Nothing is left behind, scratch files included.
        EXPECT_EQ(filesIn(scratch_), std::vector<std::string>{});
    }
}

TEST_F(Qvhost, FormatNamesThePictureWhateverItsName) {
    struct Case {
        std::vector<std::string> args;
        const char *file;
        const char *magic; // the file's first bytes
    };
    const Case cases[] = {
        {{"--format", "tga", "-o", "picture.out"}, "picture.out", nullptr},
        {{"--format", "BMP", "-o", "picture"}, "picture", "BM"},
        {{"--format", "png"}, "simple-0.png", "\x89PNG"},
        {{"--format", "bmp"}, "simple-0.bmp", "BM"},
        {{"--format", "png", "-o", "same.PNG"}, "same.PNG", "\x89PNG"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"render", "simple", "--size", "9x7", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string bytes = readFile(scratch_ / c.file);
        // TGA has no signature at the start of the file, hence the null entry. For that format,
        // the width read back in the next check shows that the picture decodes.
        if (c.magic != nullptr) EXPECT_EQ(bytes.substr(0, std::strlen(c.magic)), c.magic);
        EXPECT_EQ(readPicture(scratch_ / c.file).width, 9);
        // Several runs here write simple-0.png, so each file goes once it has been checked and
        // cannot be mistaken for the output of a later run.
        fs::remove(scratch_ / c.file);
    }
    // "--" ends the options; the texture may come after it.
    const RunResult r = run({"render", "-q", "--size", "5x5", "--", "simple"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readPicture(scratch_ / "simple-0.png").width, 5);
}

TEST_F(Qvhost, ServeIsThereOrSaysWhyNot) {
    const RunResult help = run({"serve", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    // rfind with position 0 looks at the start of the text and nowhere else, so this is a test for
    // a prefix. The help has to be there even in a build that cannot serve.
    EXPECT_EQ(help.out.rfind("usage: qvhost serve", 0), 0u) << help.out;
#if !QV_HOST_HAS_SERVE
    // The Windows and 32-bit builds have no server library.
    const RunResult r = run({"serve", "--port", "0"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "qvhost: this build of qvhost has no serve command: the editor's server library (Debian's "
                     "cpp-httplib) is there for 64-bit Linux only; run qvhost serve of the Linux x86-64 build\n");
    EXPECT_EQ(r.out, "");
#endif
}

TEST_F(Qvhost, PictureThatCannotBeWrittenLeavesNothing) {
    // A directory where the picture should go.
    fs::create_directories(scratch_ / "taken.png");
    const RunResult r = run({"render", "simple", "-o", "taken.png"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "qvhost: cannot write taken.png: it is a directory\n");
    // The directory itself is the one entry left, so neither a picture nor a temporary file was
    // placed in it or beside it.
    EXPECT_EQ(filesIn(scratch_), std::vector<std::string>{"taken.png"});

    // A file where the gallery's directory should go.
    std::ofstream(scratch_ / "g") << "x";
    const RunResult g = run({"gallery", "-o", "g"});
    EXPECT_EQ(g.exitCode, 1);
    // The reason after the colon is left open because its wording may differ between systems.
    EXPECT_TRUE(std::regex_match(g.err, std::regex("qvhost: cannot make the gallery directory g: .*\n"))) << g.err;
}

TEST_F(Qvhost, HelpForEveryCommand) {
    const std::vector<std::vector<std::string>> asks = {
        {"--help"}, {"help"}, {"list", "--help"}, {"render", "--help"}, {"gallery", "-h"}, {"help", "render"}};
    for (const auto &ask : asks) {
        SCOPED_TRACE(ask.front() + (ask.size() > 1 ? " " + ask[1] : ""));
        const RunResult r = run(ask);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind("usage: qvhost", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    const RunResult render = run({"render", "--help"});
    for (const char *option : {"--variant", "--set", "--size", "--window", "--plane", "--depth", "--dir", "--threads", "-o"}) {
        // The two spaces in front and the one behind mark the option's own entry in the help, so a
        // mention inside a sentence or a longer option does not count.
        EXPECT_NE(render.out.find(std::string("  ") + option + " "), std::string::npos) << option;
    }
}

// ---- gallery --------------------------------------------------------------------

TEST_F(Qvhost, GalleryHasEveryTextureAndVariant) {
    const RunResult r = run({"gallery", "-o", "g", "--size", "24x16"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("qvhost: gallery written: open g") + (kWindows ? "\\" : "/") + "index.html\n");
    const std::string index = readFile(scratch_ / "g" / "index.html");
    int pictures = 0;
    for (const Expected &t : kTextures) {
        SCOPED_TRACE(t.name);
        // File names use the texture's name in lower case followed by the variant, so Tile gives
        // tile-0.png. The lambda is called on the spot, which lets the result be const.
        const std::string base = [&] {
            std::string s = t.name;
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
            return s;
        }();
        if (!inLibrary(t.symbol)) {
            EXPECT_NE(r.err.find(std::string("qvhost: gallery: leaving out ") + t.name + ": "), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(scratch_ / "g" / (base + "-0.png")));
            // A texture that is left out is named on stderr and has no picture, and it adds
            // nothing to the count of files below.
            continue;
        }
        EXPECT_NE(index.find("<h2>" + std::string(t.name) + " "), std::string::npos);
        for (int v = 0; v < t.variants; ++v) {
            const std::string file = base + "-" + std::to_string(v) + ".png";
            const Image img = readPicture(scratch_ / "g" / file);
            EXPECT_EQ(img.width, 24) << file;
            EXPECT_EQ(img.height, 16) << file;
            EXPECT_NE(index.find("<img src=\"" + file + "\""), std::string::npos) << file;
            ++pictures;
        }
    }
    if (inLibrary("QVImage")) {
        // The picture that qvhost made is what the Image texture shows.
        EXPECT_TRUE(fs::exists(scratch_ / "g" / "qv001-sample.bmp"));
        const Image shown = readPicture(scratch_ / "g" / "image-0.png");
        ASSERT_FALSE(shown.rgb.empty());
        EXPECT_FALSE(std::all_of(shown.rgb.begin(), shown.rgb.end(), [](unsigned char b) { return b == 255; }))
            << "the Image texture has no picture";
    }
    const Image sheet = readPicture(scratch_ / "g" / "contact-sheet.png");
    EXPECT_GT(sheet.width, 0);
    EXPECT_GT(pictures, 0);
    // Nothing but the pictures, the sheet, the page and the sample picture.
    const auto files = filesIn(scratch_ / "g");
    // The 2 stands for the contact sheet and the page; the sample picture is there when the
    // library has the Image texture. A temporary file left behind would make the count too high.
    EXPECT_EQ(files.size(), static_cast<std::size_t>(pictures) + 2 + (inLibrary("QVImage") ? 1 : 0));
}

TEST_F(Qvhost, GalleryShowsTheImageTextureFromAnyDirectoryThatFileCanName) {
    if (!inLibrary("QVImage")) GTEST_SKIP() << "the library has no Image texture";
    // The directory "g" fits a search entry, so this run gives the picture that the longer path
    // has to reproduce.
    ASSERT_EQ(run({"gallery", "-o", "g", "--size", "24x16"}).exitCode, 0);
    const std::string want = readFile(scratch_ / "g" / "image-0.png");
    ASSERT_FALSE(want.empty());

    // Too long for a search entry of 79 characters: "File:" names the
    // picture by its path.
    const std::string dir = "long/" + std::string(90, 'g');
    const RunResult r = run({"gallery", "-o", dir, "--size", "24x16", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(readFile(scratch_ / dir / "image-0.png") == want);
    // The page shows the setting that the picture was made with, so the full path has to appear in
    // it.
    EXPECT_NE(readFile(scratch_ / dir / "index.html").find((fs::path(dir) / "qv001-sample.bmp").string()),
              std::string::npos);

    // Not even "File:" holds the path: refused before any picture is made.
    if (!kLongPaths) return;
    // 120 + 1 + 120 + 1 + 10 make 252 characters. A separator and the 16 of qv001-sample.bmp bring
    // the path to the 269 bytes in the message.
    const std::string deep = std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(10, 'c');
    const RunResult refused = run({"gallery", "-o", deep, "--size", "24x16"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(std::regex_match(refused.err, std::regex("qvhost: the Image texture cannot be shown from the gallery "
                                                         "directory a+.b+.c+: the sample picture's path a+.b+.c+.qv001-"
                                                         "sample\\.bmp is 269 bytes long; \"File:\" holds at most 259\n")))
        << refused.err;
    // filesIn throws for a directory that does not exist, so this asks for two things: the gallery
    // directory was made, and nothing was put into it.
    EXPECT_EQ(filesIn(scratch_ / deep), std::vector<std::string>{});
}

TEST_F(Qvhost, GalleryPicturesAreRendersAtFourByFourSamples) {
    // The gallery's pictures are what render makes at its defaults, 4 x 4
    // samples unless --samples says otherwise.
    ASSERT_EQ(run({"gallery", "-o", "g4", "--size", "20x12", "-q"}).exitCode, 0);
    ASSERT_EQ(run({"gallery", "-o", "g1", "--size", "20x12", "--samples", "1", "-q"}).exitCode, 0);
    ASSERT_EQ(run({"render", "squares", "--variant", "3", "--size", "20x12", "--samples", "4", "-o", "s4.png", "-q"}).exitCode, 0);
    ASSERT_EQ(run({"render", "squares", "--variant", "3", "--size", "20x12", "-o", "s1.png", "-q"}).exitCode, 0);
    EXPECT_TRUE(readFile(scratch_ / "g4" / "squares-3.png") == readFile(scratch_ / "s4.png"));
    EXPECT_TRUE(readFile(scratch_ / "g1" / "squares-3.png") == readFile(scratch_ / "s1.png"));
    // Shows that the comparisons above mean something: if this variant looked the same at 1 and at
    // 16 samples a pixel, they would pass with the wrong number of samples.
    EXPECT_FALSE(readFile(scratch_ / "s1.png") == readFile(scratch_ / "s4.png"));
}

TEST_F(Qvhost, ContactSheetThumbnailsFollowTheSizeUpTo256) {
    // Makes one gallery for each size in a directory of its own and returns its contact sheet. A
    // failed run yields an empty picture, whose zero sizes then fail the comparisons.
    const auto sheet = [&](const std::string &size) {
        const std::string dir = "g" + size;
        const RunResult r = run({"gallery", "-o", dir, "--size", size, "--samples", "1", "-q"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readPicture(scratch_ / dir / "contact-sheet.png");
    };
    const Image small = sheet("100x60"), medium = sheet("200x120"), large = sheet("300x180"), larger = sheet("512x307");
    // Each row of the sheet grows by the thumbnail's height, each column by its width.
    EXPECT_GT(medium.height, small.height);
    EXPECT_GT(medium.width, small.width);
    EXPECT_GT(large.height, medium.height);
    // Past 256 pixels a side the thumbnails stay 256 wide.
    EXPECT_EQ(large.width, larger.width);
    EXPECT_EQ(large.height, larger.height);
    // The Simple row of seven thumbnails of 100 x 60 pixels: the sheet is
    // wider than seven of them, and less than seven of the next size.
    EXPECT_GT(small.width, 7 * 100);
    EXPECT_LT(small.width, 7 * 200);
}

TEST_F(Qvhost, GalleryOfAPartialLibraryLeavesTheRestOut) {
    const RunResult r =
        run({"gallery", "-o", "g", "--size", "8x8", "--library", binFile(QV_PARTIAL_LIBRARY), "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // --quiet does not silence the notes about textures left out, and they are the one thing on
    // stderr here, so nine lines stand for nine missing textures.
    EXPECT_EQ(lines(r.err).size(), 9u) << r.err;
    EXPECT_NE(r.err.find("qvhost: gallery: leaving out Image: "), std::string::npos) << r.err;
    // The seven variants of Simple with the sheet and the page. The sample picture is absent
    // because the Image texture, which would have shown it, is left out.
    EXPECT_EQ(filesIn(scratch_ / "g"),
              (std::vector<std::string>{"contact-sheet.png", "index.html", "simple-0.png", "simple-1.png", "simple-2.png",
                                        "simple-3.png", "simple-4.png", "simple-5.png", "simple-6.png"}));
}

} // namespace
