// The benchmark of record: qv001 side by side with its peers in one run,
// interleaved and repeated, printed at the end as a table of ratios. A
// measurement, not a test: nothing here asserts a time. Run it through
// scripts/bench.sh (see the README); `--pin=CPU` keeps the one-thread
// measurements on one core.
//
//   samples      every texture variant through the library's exported entry
//                points (loaded from its file, as a host does) against
//                stb_perlin_noise3, on random points and on a sweep along x
//   loading      loadRgbmap against stbi_load and against the floor (the file
//                read whole into a buffer kept between loads and plainly
//                converted into separately allocated rows), with fresh pages
//                (first load) and with a warm heap
//   saving       saveRgbmap against stbi_write_bmp / stbi_write_tga and one
//                write() of the same bytes
//   qvhost       a render to PNG end to end against its own sampling, today's
//                encoder (stb_image_write) beside it, and the renderer's
//                threads against a plain loop of as many threads
#include <benchmark/benchmark.h>

#include <stb_image.h>
#include <stb_image_write.h>
#include <stb_perlin.h>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/memory.h"
#include "frame/noise.h"
#include "host/picture.h"
#include "host/plugin.h"
#include "host/render.h"
#include "image/loading.h"
#include "image/rgbmap.h"
#include "image/saving.h"
#include "qv001.h"

namespace {

namespace fs = std::filesystem;

// ---- the run's setting ------------------------------------------------------

int pinCpu = -1;      // --pin=CPU
fs::path scratchDir;  // the pictures that the loads read and the saves write

// One-thread measurements run on the pinned core when one is asked for;
// the threaded ones on every core.
void placeThread(bool oneThread) {
    // A mask of 0 as the pid names the calling thread only. Threads started afterwards inherit its
    // mask, so renderPicture and plainLoop widen the mask before any pool exists; otherwise an
    // earlier pinned measurement would squeeze every worker onto one core.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (oneThread && pinCpu >= 0) {
        CPU_SET(pinCpu, &set);
    } else {
        // hardware_concurrency may return 0 when the count is unknown; the max keeps at least CPU
        // 0 in the mask, since an empty mask is refused. CPU_SETSIZE bounds the loop to what
        // cpu_set_t can hold.
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned c = 0; c < n && c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
    }
    sched_setaffinity(0, sizeof set, &set);
}

// How the C library's allocator hands out large blocks: fresh pages from
// the kernel for every picture (a first load), or the same heap pages again
// and again (a warm heap).
enum class Heap { Fresh, Warm };

// The settings are process-wide and stay in force after the call, so a benchmark that asks for
// Warm has to go back to Fresh when it ends. Call it before the blocks to be measured are
// allocated, as it doesn't move existing ones.
void useHeap(Heap heap) {
    if (heap == Heap::Fresh) {
        // Blocks of 256 KiB and more get their own mapping and go back to the kernel when freed,
        // so the next picture faults its pages in again. Naming the threshold also stops glibc
        // from raising it by itself after the first large free.
        mallopt(M_MMAP_MAX, 65536);
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        mallopt(M_TRIM_THRESHOLD, 256 * 1024);
        // Gives back what an earlier Warm run left on the heap; without it those pages would be
        // reused and a first load would look warm.
        malloc_trim(0);
    } else {
        // With no mappings allowed, large blocks come from the heap, and the huge trim threshold
        // keeps the heap's top from being returned on free. The first iteration still touches new
        // pages; later ones reuse them.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
    }
}

// ---- samples ------------------------------------------------------------------

constexpr int kPoints = 4096; // a batch of samples per iteration

struct Point {
    std::int16_t x, y, z;
};

// Built once, on the first call, which the benchmarks make before their timing loop. The fixed
// seed gives every variant and the Perlin peer the same points, so their times compare like with
// like.
const std::vector<Point> &randomPoints() {
    static const std::vector<Point> points = [] {
        std::mt19937 gen(2024);
        std::vector<Point> p(kPoints);
        for (Point &q : p) {
            // The casts keep the low 16 bits of each 32-bit draw, so coordinates cover the whole
            // int16 range, negative ones included.
            q = {static_cast<std::int16_t>(gen()), static_cast<std::int16_t>(gen()), static_cast<std::int16_t>(gen())};
        }
        return p;
    }();
    return points;
}

// Neighbouring points lie 3 apart in x, with y and z fixed: x runs from -6000 to 4095 * 3 - 6000 =
// 6285. With 1024 units to a lattice cell, about 341 samples in a row fall into the same cell,
// unlike the random points.
const std::vector<Point> &sweepPoints() {
    static const std::vector<Point> points = [] {
        std::vector<Point> p(kPoints);
        for (int i = 0; i < kPoints; ++i) p[i] = {static_cast<std::int16_t>(i * 3 - 6000), 1234, -777};
        return p;
    }();
    return points;
}

// One library object for the whole run, loaded on first use. Renders calls this while it is being
// constructed, so the library is finished first and therefore destroyed after the instance that
// depends on it.
qvhost::Library &library() {
    static qvhost::Library lib(QV_LIBRARY_FILE);
    return lib;
}

// Passed by value into the registered benchmark and used when it runs, long after registration;
// the texture and label pointers must stay valid until then.
struct Sampled {
    const qvhost::TextureInfo *texture;
    int variant;
    const char *noiseLabel; // set to kNoise before sampling, or null for the defaults
    bool sweep;
};

// The Brick row's text in printTable spells out this value, so the two have to change together.
constexpr int kNoise = 1000;

void sampleEntryPoint(benchmark::State &state, Sampled s) {
    placeThread(true);
    // Everything up to the loop is setup and stays outside the measured time: the instance, its
    // edited parameters, their validation and the point list.
    qvhost::Instance instance(*s.texture, library().require(*s.texture));
    if (s.noiseLabel != nullptr) instance.apply({{s.noiseLabel, std::to_string(kNoise)}});
    std::vector<qvhost::Instance::Change> changes;
    instance.validate(&changes);
    const QvEntryPoint entry = instance.entry();
    const std::vector<Point> &points = s.sweep ? sweepPoints() : randomPoints();
    // One record serves all samples. Only x, y and z are rewritten for each point, and the colour
    // is read back from the same record after the call.
    SampleRecord rec = instance.samplingRecord();
    std::int32_t sum = 0;
    for (auto _ : state) {
        for (const Point &p : points) {
            rec.x = p.x, rec.y = p.y, rec.z = p.z;
            entry(s.variant, &rec);
            sum += rec.red;
        }
        benchmark::DoNotOptimize(sum);
    }
    // Feeds the items-per-second figure on the console. The final table doesn't use it: it divides
    // by the count given to add(), which must be kPoints as well.
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void perlin(benchmark::State &state, bool sweep) {
    placeThread(true);
    const std::vector<Point> &points = sweep ? sweepPoints() : randomPoints();
    // Scales the points so that both noises cross cells at the same rate: x = 2048 becomes 2.0,
    // two cells from the origin. Without it each step of 1 would be a whole Perlin cell.
    const float k = 1.0f / 1024; // one lattice cell of qv001's noise
    float sum = 0;
    for (auto _ : state) {
        for (const Point &p : points) sum += stb_perlin_noise3(p.x * k, p.y * k, p.z * k, 0, 0, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// The noise function alone, inlined into the loop (no entry point).
void latticeNoiseInline(benchmark::State &state) {
    placeThread(true);
    const std::vector<Point> &points = randomPoints();
    std::int32_t sum = 0;
    for (auto _ : state) {
        for (const Point &p : points) sum += qv::LatticeNoise(p.x, p.y, p.z);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// ---- picture files --------------------------------------------------------------

struct Format {
    const char *name; // "bmp8", "tga24rle", ...
    // Also selects the code path: a first letter of b means BMP and anything else TGA, in
    // writePictures and floorLoad alike.
    const char *ext;
    int bits;
    bool rle;
};

// These names become part of the file names and benchmark names, and printTable compares them as
// text to choose its targets, so renaming one here silently drops its target there.
const Format kFormats[] = {
    {"bmp8", "bmp", 8, false},      {"bmp24", "bmp", 24, false},   {"tga24", "tga", 24, false},
    {"tga32", "tga", 32, false},    {"tga24rle", "tga", 24, true}, {"tga32rle", "tga", 32, true},
};
// Only the 2048 size has targets in the table; 4096 is reported without one.
const int kSizes[] = {2048, 4096};

// Low byte first, so 0x1234 is appended as 34 12. Bits above the lowest 16 are dropped.
void le16(std::string &s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes first, which with le16's order gives four little-endian bytes: 0x01020304
// becomes 04 03 02 01.
void le32(std::string &s, std::uint32_t v) {
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
}

// A picture with smooth areas, edges and some grain, so that run-length
// files hold runs and literals: pixel (x, y) as four bytes b, g, r, a.
void pixelAt(int x, int y, int n, unsigned char out[4]) {
    // Tiles of 64 x 64 pixels are numbered 0 to 3 along diagonals, and each number holds a
    // different channel apart from the ramps. At x = 64, y = 0, n = 2048 the cell is 1, so the
    // pixel is b = 64 * 255 / 2048 = 7, g = 200, r = 64, a = 128.
    const int cell = ((x / 64) + (y / 64)) & 3;
    // The unsigned products wrap by definition; the shift leaves the top four bits, 0 to 15, so
    // the grainy channel stays between 90 and 105. The result depends on x and y alone, which
    // makes the pictures identical in every run.
    const unsigned grain = static_cast<unsigned>(x * 2654435761u ^ y * 40503u) >> 28;
    out[0] = static_cast<unsigned char>(cell == 0 ? 40 : (x * 255 / n));
    out[1] = static_cast<unsigned char>(cell == 1 ? 200 : (y * 255 / n));
    out[2] = static_cast<unsigned char>(cell == 2 ? (90 + grain) : ((x + y) & 255));
    out[3] = static_cast<unsigned char>(cell == 3 ? 255 : 128);
}

// Grey levels for the 8-bit BMP: its palette is a grey ramp.
unsigned char greyAt(int x, int y, int n) {
    // Alpha is left out of the mean. The bytes 7, 200, 64 give 271 / 3 = 90, which serves directly
    // as the palette index because entry i of the ramp is grey level i.
    unsigned char p[4];
    pixelAt(x, y, n, p);
    return static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
}

// Builds the whole file in memory: 14 bytes of file header, 40 of info header, the palette for 8
// bits, then the rows. The fields are appended in file order, so none may be moved or skipped.
std::string bmpFile(int n, int bits) {
    // BMP rows are padded to a multiple of four bytes: 5 pixels of 3 bytes make 15, and (15 + 3) &
    // ~3 = 16. Both sizes used here need no padding, but floorLoad computes the same stride and
    // must agree.
    const std::uint32_t stride = (static_cast<std::uint32_t>(n) * (bits / 8) + 3) & ~3u;
    const std::uint32_t palette = bits == 8 ? 1024 : 0;
    std::string s = "BM";
    le32(s, 54 + palette + stride * n);
    le32(s, 0);
    // Where the pixels start: 54 for 24 bits, 54 + 1024 = 1078 for 8 bits. floorLoad uses the same
    // two offsets without reading this field.
    le32(s, 54 + palette);
    le32(s, 40);
    le32(s, static_cast<std::uint32_t>(n));
    // A positive height means that the bottom row is stored first, which is why floorLoad fills
    // its rows from the last one backwards.
    le32(s, static_cast<std::uint32_t>(n));
    le16(s, 1);
    le16(s, static_cast<unsigned>(bits));
    le32(s, 0);
    le32(s, stride * n);
    le32(s, 2835);
    le32(s, 2835);
    le32(s, bits == 8 ? 256 : 0);
    le32(s, 0);
    // Four bytes per entry in the order blue, green, red, zero: i = 0x80 gives 80 80 80 00.
    for (unsigned i = 0; i < palette / 4; ++i) le32(s, i * 0x010101u);
    for (int y = 0; y < n; ++y) {
        std::string row;
        for (int x = 0; x < n; ++x) {
            if (bits == 8) {
                row.push_back(static_cast<char>(greyAt(x, y, n)));
            } else {
                unsigned char p[4];
                pixelAt(x, y, n, p);
                row.append(reinterpret_cast<const char *>(p), 3);
            }
        }
        row.resize(stride, 0);
        s += row;
    }
    return s;
}

// Writes an 18-byte header without an id or a colour map, so the pixels start right at byte 18,
// where floorLoad expects them.
std::string tgaFile(int n, int bits, bool rle) {
    std::string s(18, '\0');
    s[2] = static_cast<char>(rle ? 10 : 2);
    // Width and height are little-endian 16-bit fields: 2048 = 0x0800 is stored as 00 08.
    s[12] = static_cast<char>(n & 0xFF), s[13] = static_cast<char>(n >> 8);
    s[14] = static_cast<char>(n & 0xFF), s[15] = static_cast<char>(n >> 8);
    s[16] = static_cast<char>(bits);
    s[17] = static_cast<char>(bits == 32 ? 8 : 0); // attribute bits; bottom row first
    const int bpp = bits / 8;
    for (int y = 0; y < n; ++y) {
        // Each pixel becomes a string of its stored bytes, so the packet search below compares
        // whole pixels, alpha included at 32 bits. The list is made anew for each row, and thus no
        // packet spans two rows.
        std::vector<std::string> pixels(static_cast<std::size_t>(n));
        for (int x = 0; x < n; ++x) {
            unsigned char p[4];
            pixelAt(x, y, n, p);
            pixels[static_cast<std::size_t>(x)].assign(reinterpret_cast<const char *>(p), static_cast<std::size_t>(bpp));
        }
        if (!rle) {
            for (const std::string &p : pixels) s += p;
            continue;
        }
        // Each turn writes one packet and moves x past the pixels it covers. For a row A B B B,
        // the first packet is a literal of A B, since the search stops when two neighbours are
        // equal, and the second is a run of the remaining two B.
        for (int x = 0; x < n;) {
            int run = 1;
            while (x + run < n && run < 128 && pixels[x + run] == pixels[x]) ++run;
            if (run > 1) {
                // The top bit marks a repeat packet and the low seven bits hold the length less
                // one, hence the limit of 128: a run of 5 is written as 0x84 and followed by a
                // single pixel.
                s.push_back(static_cast<char>(0x80 | (run - 1)));
                s += pixels[x];
                x += run;
                continue;
            }
            int lit = 1;
            while (x + lit < n && lit < 128 && pixels[x + lit] != pixels[x + lit - 1]) ++lit;
            // The top bit is clear for a literal packet: 3 pixels are written as 0x02 and followed
            // by all three of them.
            s.push_back(static_cast<char>(lit - 1));
            for (int i = 0; i < lit; ++i) s += pixels[x + i];
            x += lit;
        }
    }
    return s;
}

// The one place that names the pictures, for example bmp8-2048.bmp, so the writer and the loads
// agree on the file.
fs::path pictureFile(const Format &f, int n) {
    return scratchDir / (std::string(f.name) + "-" + std::to_string(n) + "." + f.ext);
}

void writePictures() {
    for (const Format &f : kFormats) {
        for (int n : kSizes) {
            const std::string bytes = f.ext[0] == 'b' ? bmpFile(n, f.bits) : tgaFile(n, f.bits, f.rle);
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before any benchmark reads it.
            std::ofstream(pictureFile(f, n), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
}

// ---- the floor: read whole, convert plainly into separate rows -----------------

struct FloorPicture {
    // Owns its rows, which come from malloc; the destructor frees them inside floorLoad, so the
    // cost of releasing a picture counts in the floor as it does for the other two loaders.
    std::vector<qv::Pixel *> rows;
    ~FloorPicture() {
        for (qv::Pixel *r : rows) std::free(r);
    }
};

// Returns false if the file can't be opened or sized, or if one read() delivers fewer bytes than
// fstat reported; the descriptor is closed in either of the latter cases.
bool readWhole(const fs::path &path, std::vector<unsigned char> &bytes) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok) {
        // For a file of the same size as the last one this neither allocates nor clears, so
        // repeated loads cost just the copy from the page cache.
        bytes.resize(static_cast<std::size_t>(st.st_size));
        ok = read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    close(fd);
    return ok;
}

// `bytes` is the caller's, kept from one load to the next: only the rows
// are fresh, as a map's are.
void floorLoad(const Format &f, const fs::path &path, int n, std::vector<unsigned char> &bytes) {
    if (!readWhole(path, bytes)) std::abort();
    FloorPicture pic;
    pic.rows.resize(static_cast<std::size_t>(n));
    // One allocation per row instead of one block, to pay what a map with separate rows pays. The
    // size counts on a Pixel of four bytes.
    for (qv::Pixel *&r : pic.rows) r = static_cast<qv::Pixel *>(std::malloc(static_cast<std::size_t>(n) * 4));
    const unsigned char *src = bytes.data();
    if (f.ext[0] == 'b') {
        const std::size_t stride = (static_cast<std::size_t>(n) * (f.bits / 8) + 3) & ~std::size_t{3};
        const unsigned char *palette = src + 54;
        src += f.bits == 8 ? 54 + 1024 : 54;
        for (int y = 0; y < n; ++y, src += stride) {
            // The files hold the bottom row first, so file row 0 goes to rows[n - 1] and the last
            // one to rows[0].
            qv::Pixel *row = pic.rows[static_cast<std::size_t>(n - 1 - y)];
            for (int x = 0; x < n; ++x) {
                // Both cases end with p on a blue, green, red triple, in the palette or in the
                // pixel data, so one assignment turns either into a Pixel.
                const unsigned char *p = f.bits == 8 ? palette + 4 * src[x] : src + 3 * x;
                row[x] = {p[2], p[1], p[0], 0};
            }
        }
    } else {
        const int bpp = f.bits / 8;
        src += 18;
        const unsigned char *end = bytes.data() + bytes.size();
        // Declared outside the row loop, so a packet could run on into the next row. Header 0x82
        // sets repeat and count = 3: the first pixel is read and src moves past it, and for the
        // other two src steps back and reads it again. It thus ends just after the stored pixel,
        // at the next header.
        int count = 0, repeat = 0; // pixels left of the packet, and whether it repeats
        for (int y = 0; y < n; ++y) {
            qv::Pixel *row = pic.rows[static_cast<std::size_t>(n - 1 - y)];
            for (int x = 0; x < n; ++x) {
                if (f.rle) {
                    if (count == 0) {
                        if (src >= end) std::abort();
                        repeat = *src & 0x80;
                        count = (*src++ & 0x7F) + 1;
                    } else if (repeat) {
                        src -= bpp; // the same pixel again
                    }
                    --count;
                }
                // At 24 bits there is no fourth byte to read and the last channel becomes 0; at 32
                // bits the stored one is kept.
                row[x] = {src[2], src[1], src[0], bpp == 4 ? src[3] : std::uint8_t{0}};
                src += bpp;
            }
        }
    }
    benchmark::DoNotOptimize(pic.rows.data());
}

// who picks the loader: 0 is loadRgbmap, 1 stbi_load, 2 the floor. The order matches whoName in
// loadName, where the same number becomes the label that printTable looks up.
void loadPicture(benchmark::State &state, const Format &f, int n, Heap heap, int who) {
    placeThread(true);
    useHeap(heap);
    const fs::path path = pictureFile(f, n);
    const std::string name = path.string();
    // Lives outside the timing loop so that the file buffer is allocated once, even on a fresh
    // heap; only the rows are new in each iteration.
    std::vector<unsigned char> fileBytes;
    for (auto _ : state) {
        if (who == 0) {
            int status = 0;
            qv::rgbmap *map = qv::loadRgbmap(name.c_str(), &status, -1, -1);
            if (map == nullptr) {
                state.SkipWithError("loadRgbmap failed");
                break;
            }
            benchmark::DoNotOptimize(map->rows);
            // Freed within the timed loop, as in the other two branches. On a fresh heap that is
            // what returns the pages, so that the next iteration faults them in again.
            qv::memDelete(map);
        } else if (who == 1) {
            int w = 0, h = 0, c = 0;
            // Asking for 4 channels makes stb deliver four bytes per pixel for each format, the
            // same amount as the rows of the other two loaders.
            unsigned char *data = stbi_load(name.c_str(), &w, &h, &c, 4);
            if (data == nullptr) {
                state.SkipWithError("stbi_load failed");
                break;
            }
            benchmark::DoNotOptimize(data);
            stbi_image_free(data);
        } else {
            floorLoad(f, path, n, fileBytes);
        }
    }
    // Reached after a failed load too, because the error branches break out of the loop instead of
    // returning.
    useHeap(Heap::Fresh);
}

// ---- saving --------------------------------------------------------------------

constexpr int kSaveSize = 2048;

struct SaveSource {
    std::unique_ptr<qv::rgbmap> map;
    std::vector<unsigned char> rgb; // the same picture top row first, for stb
};

// Filled once and shared by all the saves. The first call comes before the timing loop, so making
// the picture isn't measured.
SaveSource &saveSource() {
    static SaveSource s = [] {
        SaveSource src;
        src.map.reset(new qv::rgbmap(kSaveSize, kSaveSize));
        src.rgb.resize(static_cast<std::size_t>(kSaveSize) * kSaveSize * 3);
        for (int y = 0; y < kSaveSize; ++y) {
            for (int x = 0; x < kSaveSize; ++x) {
                unsigned char p[4];
                pixelAt(x, y, kSaveSize, p);
                src.map->rows[y][x] = {p[2], p[1], p[0], 0};
                // The rows are turned over for stb: map row 0 goes to row 2047 of rgb and row 2047
                // to row 0, while x keeps its place. The bytes change from blue first to red
                // first.
                unsigned char *q = &src.rgb[(static_cast<std::size_t>(kSaveSize - 1 - y) * kSaveSize + x) * 3];
                q[0] = p[2], q[1] = p[1], q[2] = p[0];
            }
        }
        return src;
    }();
    return s;
}

void savePicture(benchmark::State &state, const char *ext, int who) {
    placeThread(true);
    useHeap(Heap::Warm);
    SaveSource &src = saveSource();
    const std::string out = (scratchDir / (std::string("saved-") + std::to_string(who) + "." + ext)).string();
    std::vector<unsigned char> same; // for write(): what saveRgbmap writes
    // The reference is saved and read back before timing starts, so the plain write() puts out
    // exactly as many bytes as saveRgbmap does, run-length packets included for TGA. Any failure
    // ends the program, as there would be nothing to compare.
    if (who == 2) {
        const std::string ref = (scratchDir / (std::string("reference.") + ext)).string();
        if (qv::saveRgbmap(*src.map, ref.c_str()) != 0 || !readWhole(ref, same)) std::abort();
    }
    for (auto _ : state) {
        int ok = 1;
        if (who == 0) {
            ok = qv::saveRgbmap(*src.map, out.c_str()) == 0;
        } else if (who == 1) {
            ok = ext[0] == 'b' ? stbi_write_bmp(out.c_str(), kSaveSize, kSaveSize, 3, src.rgb.data())
                               : stbi_write_tga(out.c_str(), kSaveSize, kSaveSize, 3, src.rgb.data());
        } else {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ok = fd >= 0 && write(fd, same.data(), same.size()) == static_cast<ssize_t>(same.size());
            // close() comes first in the expression so that it runs even after a short write; its
            // own failure counts as a failed save.
            if (fd >= 0) ok = close(fd) == 0 && ok;
        }
        if (!ok) {
            state.SkipWithError("the save failed");
            break;
        }
    }
    useHeap(Heap::Fresh);
}

// ---- qvhost ----------------------------------------------------------------------

struct Renders {
    // A single instance shared by the render and plain-loop benchmarks, so both sample with the
    // same parameters.
    qvhost::Instance marble{*qvhost::findTexture("marble"), library().require(*qvhost::findTexture("marble"))};
};

Renders &renders() {
    static Renders r;
    return r;
}

qvhost::View squareView(int n) {
    qvhost::View v;
    v.width = v.height = n;
    return v;
}

int allThreads() { return qvhost::defaultThreads(); }

// 0: qvhost's render and PNG file; 1: its sampling alone; 2: its sampling
// and today's encoder, stb_image_write, into a file. On `threads` threads
// (0: every core).
void renderPicture(benchmark::State &state, int n, int what, int threads) {
    placeThread(false);
    useHeap(Heap::Fresh);
    const std::string out = (scratchDir / ("render-" + std::to_string(what) + ".png")).string();
    for (auto _ : state) {
        // The picture belongs to one iteration, so its allocation, page faults and release are
        // part of every case, the sampling alone included. That keeps png and stb-png comparable
        // with sampling.
        const qvhost::Picture picture =
            qvhost::render(renders().marble, 0, squareView(n), threads == 0 ? allThreads() : threads);
        if (what == 0) {
            qvhost::savePicture(out, picture);
        } else if (what == 2) {
            std::FILE *f = std::fopen(out.c_str(), "wb");
            const auto put = [](void *file, void *data, int size) {
                std::fwrite(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE *>(file));
            };
            // The null test comes first, so the encoder never gets a null file. The last argument
            // is the distance between rows in bytes, n * 3, as the rows are packed.
            const int ok = f != nullptr && stbi_write_png_to_func(put, f, n, n, 3, picture.rgb.data(), n * 3);
            if (f != nullptr) std::fclose(f);
            if (!ok) {
                state.SkipWithError("stbi_write_png failed");
                break;
            }
        }
        benchmark::DoNotOptimize(picture.rgb.data());
    }
}

// The same samples as the renderer takes, on `threads` threads (0: every
// core) as plainly as it goes: thread t takes rows t, t + threads, ...;
// no shared counter, no progress, the picture allocated once.
void plainLoop(benchmark::State &state, int n, int threads) {
    placeThread(false);
    useHeap(Heap::Fresh);
    // Resolved here because 0 as the row step in the workers would never end their loops.
    if (threads == 0) threads = allThreads();
    qvhost::Instance &instance = renders().marble;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(n) * n * 3);
    std::vector<std::int16_t> us(static_cast<std::size_t>(n));
    // The horizontal coordinates are the same for each row, so they are computed once, before
    // timing.
    for (int i = 0; i < n; ++i) us[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(qvhost::sampleCoordinate(i, n, 0, 16383));
    std::vector<std::uint8_t> toByte(65536);
    // One entry for each 16-bit pattern, filled through the same cast that the lookup reverses:
    // red = -1 is looked up at 65535, which holds channelByte(-1). Channels outside the nominal
    // range therefore need no test in the loop.
    for (int c = 0; c < 65536; ++c) toByte[static_cast<std::size_t>(c)] = qvhost::channelByte(static_cast<std::int16_t>(c));
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop goes on changing it while the worker runs;
            // the rest is captured by reference and outlives the workers, which are joined before
            // the iteration ends.
            pool.emplace_back([&, t] {
                // Each worker has its own record, as the entry point writes the colour into it; a
                // shared one would mix up the samples of different threads.
                SampleRecord rec = instance.samplingRecord();
                const QvEntryPoint entry = instance.entry();
                // With 4 threads, worker 1 takes rows 1, 5, 9 and so on. No row belongs to two
                // workers, so they write to rgb without a lock.
                for (int row = t; row < n; row += threads) {
                    std::uint8_t *out = &rgb[static_cast<std::size_t>(row) * n * 3];
                    // Rows count downward in the picture while v counts upward, so row 0 gets the
                    // coordinate of index n - 1.
                    const auto v = static_cast<std::int16_t>(qvhost::sampleCoordinate(n - 1 - row, n, 0, 16383));
                    for (int i = 0; i < n; ++i) {
                        rec.x = us[static_cast<std::size_t>(i)];
                        rec.y = v;
                        rec.z = 0;
                        entry(0, &rec);
                        out[0] = toByte[static_cast<std::uint16_t>(rec.red)];
                        out[1] = toByte[static_cast<std::uint16_t>(rec.green)];
                        out[2] = toByte[static_cast<std::uint16_t>(rec.blue)];
                        out += 3;
                    }
                }
            });
        }
        for (std::thread &t : pool) t.join();
        benchmark::DoNotOptimize(rgb.data());
    }
}

// ---- registration and the table ---------------------------------------------------

std::map<std::string, double> itemsPerIteration; // names whose time is per item

// The name must be the one the benchmark was registered with, because Recorder finds the item
// count by it. Wall time is the default, since CPU time of the main thread would miss the work of
// the other threads.
void add(const std::string &name, benchmark::internal::Benchmark *b, double items = 1, bool realTime = true) {
    b->Unit(benchmark::kMillisecond);
    if (realTime) b->UseRealTime();
    itemsPerIteration[name] = items;
}

std::string sampleName(const std::string &texture, int variant, const char *how) {
    return "samples/" + texture + "/" + std::to_string(variant) + "/" + how;
}

std::string loadName(const Format &f, int n, Heap heap, int who) {
    static const char *whoName[] = {"qv001", "stb", "floor"};
    return "load/" + std::string(f.name) + "/" + std::to_string(n) + "/" + (heap == Heap::Fresh ? "first" : "warm") +
           "/" + whoName[who];
}

// Only registers; nothing is measured until RunSpecifiedBenchmarks. printTable looks results up by
// the names built here, and a name that differs makes its row vanish without a message.
void registerAll() {
    for (const qvhost::TextureInfo &t : qvhost::textures()) {
        for (int v = 0; v < t.variants; ++v) {
            const std::string name = sampleName(t.name, v, "random");
            add(name, benchmark::RegisterBenchmark(name.c_str(), sampleEntryPoint, Sampled{&t, v, nullptr, false}), kPoints);
        }
    }
    const qvhost::TextureInfo *simple = qvhost::findTexture("simple");
    const qvhost::TextureInfo *brick = qvhost::findTexture("brick");
    add(sampleName("Simple", 5, "sweep"),
        benchmark::RegisterBenchmark(sampleName("Simple", 5, "sweep").c_str(), sampleEntryPoint, Sampled{simple, 5, nullptr, true}),
        kPoints);
    add(sampleName("Brick", 0, "noise"),
        benchmark::RegisterBenchmark(sampleName("Brick", 0, "noise").c_str(), sampleEntryPoint, Sampled{brick, 0, "Noise", false}),
        kPoints);
    add("samples/LatticeNoise/inline", benchmark::RegisterBenchmark("samples/LatticeNoise/inline", latticeNoiseInline), kPoints);
    add("samples/stb_perlin_noise3/random", benchmark::RegisterBenchmark("samples/stb_perlin_noise3/random", perlin, false), kPoints);
    add("samples/stb_perlin_noise3/sweep", benchmark::RegisterBenchmark("samples/stb_perlin_noise3/sweep", perlin, true), kPoints);

    for (const Format &f : kFormats) {
        for (int n : kSizes) {
            for (Heap heap : {Heap::Fresh, Heap::Warm}) {
                for (int who = 0; who < 3; ++who) {
                    const std::string name = loadName(f, n, heap, who);
                    auto *b = benchmark::RegisterBenchmark(name.c_str(), loadPicture, f, n, heap, who);
                    b->MinTime(0.2);
                    add(name, b);
                }
            }
        }
    }
    static const char *saver[] = {"qv001", "stb", "write"};
    for (const char *ext : {"bmp", "tga"}) {
        for (int who = 0; who < 3; ++who) {
            const std::string name = std::string("save/") + ext + "/" + saver[who];
            auto *b = benchmark::RegisterBenchmark(name.c_str(), savePicture, ext, who);
            b->MinTime(0.2);
            add(name, b);
        }
    }
    static const char *renderWhat[] = {"png", "sampling", "stb-png"};
    for (int n : {4096, 8192}) {
        for (int what = 0; what < 3; ++what) {
            // The table compares with stb's encoder at 8192 only, so the smaller size skips it.
            if (n == 4096 && what == 2) continue;
            const std::string name = "qvhost/marble/" + std::to_string(n) + "/" + renderWhat[what];
            auto *b = benchmark::RegisterBenchmark(name.c_str(), renderPicture, n, what, 0);
            // A fixed count replaces the library's own search for one, which would repeat these
            // long renders.
            b->Iterations(n == 8192 ? 1 : 3);
            add(name, b);
        }
    }
    // Scaling: one thread and every core, the renderer and the plain loop.
    for (int threads : {1, 0}) {
        const std::string suffix = threads == 1 ? "-1" : "";
        const std::string sampling = "qvhost/marble/4096/sampling" + suffix, plain = "qvhost/marble/4096/plain-loop" + suffix;
        // The every-core sampling at 4096 was already registered by the loop above, so only the
        // one-thread case is added here; the plain loop needs both.
        if (threads == 1) {
            auto *b = benchmark::RegisterBenchmark(sampling.c_str(), renderPicture, 4096, 1, 1);
            b->Iterations(1);
            add(sampling, b);
        }
        auto *p = benchmark::RegisterBenchmark(plain.c_str(), plainLoop, 4096, threads);
        p->Iterations(threads == 1 ? 1 : 3);
        add(plain, p);
    }
}

// Keeps each benchmark's median (or its only run) in nanoseconds per item.
class Recorder : public benchmark::ConsoleReporter {
public:
    Recorder() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        // Keeps the usual console output; what follows only collects numbers for the table.
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // With repetitions the library reports each run and then the aggregates, and only the
            // median is kept. Without them there is no median, so the single run stands in for it.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            if (!median && !single) continue;
            // The bare registered name, without the suffixes such as /real_time that the library
            // adds to the full one; itemsPerIteration and printTable use it as their key.
            const std::string name = r.run_name.function_name;
            // The reported time is per iteration in the benchmark's unit. 8.192 ms divided by 1000
            // is 0.008192 s, or 8192000 ns, and over 4096 items that leaves 2000 ns per sample.
            const double ns = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
            const auto items = itemsPerIteration.find(name);
            times[name] = ns / (items == itemsPerIteration.end() ? 1 : items->second);
        }
    }
    std::map<std::string, double> times;
};

// Picks the unit by size and keeps one decimal: 950 gives 950.0 ns, 2345678 gives 2.3 ms. Seconds
// aren't used, so long renders show as thousands of ms.
std::string duration(double ns) {
    char text[32];
    if (ns < 1e3) {
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    } else if (ns < 1e6) {
        std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f ms", ns / 1e6);
    }
    return text;
}

// One row: the work, qv001's time, the peer's and the ratio, with the
// target when there is one. `higherIsBetter`: the ratio is peer / qv001
// ("x faster"); otherwise qv001 / peer ("x the floor").
struct Row {
    std::string work, mine, peer, peerLabel;
    // Also decides the direction of the target: with true the ratio must reach it, with false it
    // must not exceed it.
    bool faster;
    double target; // 0: none
};

// The first line of a file, or of the /proc/cpuinfo entry `key`.
std::string firstLine(const char *path, const char *key = nullptr) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (key == nullptr) return line;
        // Skips the colon and the blank after it, so a cpuinfo line yields just its value. The
        // prefix test takes the first matching entry, that of the first processor listed.
        if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 2);
    }
    // Reached when the file can't be read or holds no line that starts with the key, so the
    // machine line still prints.
    return "?";
}

std::string machine() {
    return "Machine: " + firstLine("/proc/cpuinfo", "model name") + ", " + std::to_string(allThreads()) +
           " cores, Linux " + firstLine("/proc/sys/kernel/osrelease") + ", transparent huge pages " +
           firstLine("/sys/kernel/mm/transparent_hugepage/enabled") +
           (pinCpu >= 0 ? ", one-thread work pinned to CPU " + std::to_string(pinCpu) : ", not pinned") + ".";
}

void printTable(const std::map<std::string, double> &t) {
    std::vector<Row> rows;
    const std::string perlinRandom = "samples/stb_perlin_noise3/random";
    rows.push_back({"grey noise (Simple 5) through the entry point, random points", "samples/Simple/5/random",
                    perlinRandom, "stb_perlin_noise3", true, 5.0});
    rows.push_back({"grey noise, a sweep along x", "samples/Simple/5/sweep", "samples/stb_perlin_noise3/sweep",
                    "stb_perlin_noise3", true, 2.2});
    rows.push_back({"LatticeNoise alone, inlined in the loop, random points", "samples/LatticeNoise/inline", perlinRandom,
                    "stb_perlin_noise3", true, 0});
    // The peer here is another qv001 measurement, not an outside library: the row limits a Brick
    // sample with noise to twice the cost of a bare noise sample.
    rows.push_back({"a noise-displaced Brick sample (Noise 1000) / a bare noise sample", "samples/Brick/0/noise",
                    "samples/Simple/5/random", "Simple 5", false, 2.0});
    for (const qvhost::TextureInfo &tex : qvhost::textures()) {
        for (int v = 0; v < tex.variants; ++v) {
            rows.push_back({std::string(tex.name) + " " + std::to_string(v) + " (" + tex.variantNames[v] + "), random points",
                            sampleName(tex.name, v, "random"), perlinRandom, "stb_perlin_noise3", true, 0});
        }
    }
    for (int n : kSizes) {
        for (Heap heap : {Heap::Fresh, Heap::Warm}) {
            for (const Format &f : kFormats) {
                const std::string what = std::string("load ") + std::to_string(n) + "² " + f.name + ", " +
                                         (heap == Heap::Fresh ? "first load" : "warm heap");
                double stbTarget = 0;
                // Only three formats at 2048 on a fresh heap have a target against stb. At the
                // same size the floor target of 1.3 applies to those three as first loads and to
                // all formats on a warm heap.
                if (n == 2048 && heap == Heap::Fresh) {
                    stbTarget = std::string(f.name) == "bmp24" || std::string(f.name) == "tga24rle" ? 4.0
                                : std::string(f.name) == "tga24"                                  ? 2.0
                                                                                                  : 0;
                }
                rows.push_back({what, loadName(f, n, heap, 0), loadName(f, n, heap, 1), "stbi_load", true, stbTarget});
                const bool floorTarget = n == 2048 && (heap == Heap::Warm || stbTarget != 0);
                rows.push_back({what, loadName(f, n, heap, 0), loadName(f, n, heap, 2), "floor", false,
                                floorTarget ? 1.3 : 0});
            }
        }
    }
    for (const char *ext : {"bmp", "tga"}) {
        const std::string base = std::string("save/") + ext + "/";
        const std::string what = std::string("save 2048² ") + (ext[0] == 'b' ? "BMP" : "TGA RLE");
        rows.push_back({what, base + "qv001", base + "stb", ext[0] == 'b' ? "stbi_write_bmp" : "stbi_write_tga", true, 0});
        rows.push_back({what, base + "qv001", base + "write", "one write()", false, 1.3});
    }
    rows.push_back({"qvhost render marble 4096² PNG, every core", "qvhost/marble/4096/png", "qvhost/marble/4096/sampling",
                    "its own sampling", false, 2.5});
    rows.push_back({"qvhost render marble 8192² PNG, every core", "qvhost/marble/8192/png", "qvhost/marble/8192/sampling",
                    "its own sampling", false, 0});
    rows.push_back({"qvhost render marble 8192² PNG against today's encoder", "qvhost/marble/8192/png",
                    "qvhost/marble/8192/stb-png", "sampling + stbi_write_png", true, 6.0});
    rows.push_back({"qvhost's sampling on every core against a plain loop of as many threads",
                    "qvhost/marble/4096/sampling", "qvhost/marble/4096/plain-loop", "plain loop", false, 0});

    std::printf("\n%s\n\n| work | qv001 | peer or floor | peer | ratio | target | met |\n|---|---|---|---|---|---|---|\n",
                machine().c_str());
    for (const Row &r : rows) {
        const auto mine = t.find(r.mine), peer = t.find(r.peer);
        if (mine == t.end() || peer == t.end()) continue; // filtered out of this run
        // For a peer at 10 ns and qv001 at 2 ns, a faster row shows 10 / 2 = 5, which just meets a
        // target of 5; a floor row would show 2 / 10 = 0.2.
        const double ratio = r.faster ? peer->second / mine->second : mine->second / peer->second;
        std::string target = "—", met = "—";
        if (r.target != 0) {
            char text[32];
            std::snprintf(text, sizeof text, r.faster ? "≥ %.2g× faster" : "≤ %.2g×", r.target);
            target = text;
            met = (r.faster ? ratio >= r.target : ratio <= r.target) ? "yes" : "**no**";
        }
        std::printf("| %s | %s | %s | %s | %.2f× %s | %s | %s |\n", r.work.c_str(), duration(mine->second).c_str(),
                    r.peerLabel.c_str(), duration(peer->second).c_str(), ratio, r.faster ? "faster" : "the peer",
                    target.c_str(), met.c_str());
    }
    // Scaling: each one's speed-up from one thread to every core, qvhost's
    // renderer over the plain loop's.
    const char *names[] = {"qvhost/marble/4096/sampling-1", "qvhost/marble/4096/sampling", "qvhost/marble/4096/plain-loop-1",
                           "qvhost/marble/4096/plain-loop"};
    // The line needs four measurements, and a filter may have left some out; at() below would
    // throw for a missing name, so all are checked first.
    bool all = true;
    for (const char *n : names) all = all && t.count(n) != 0;
    if (all) {
        // If the renderer drops from 800 ms to 100 ms and the plain loop from 800 ms to 80 ms, the
        // speed-ups are 8 and 10 and their quotient 0.8 misses the target of 0.9.
        const double mine = t.at(names[0]) / t.at(names[1]), plain = t.at(names[2]) / t.at(names[3]);
        std::printf("| sampling 4096² on %d threads: speed-up over one thread, the renderer's against a plain loop's | "
                    "%.2f× | plain loop | %.2f× | %.2f× | ≥ 0.9 | %s |\n",
                    allThreads(), mine, plain, mine / plain, mine / plain >= 0.9 ? "yes" : "**no**");
    }
}

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        // Taken out of the arguments before the library sees them, as it would reject the option
        // as unrecognized.
        if (std::strncmp(argv[i], "--pin=", 6) == 0) {
            pinCpu = std::atoi(argv[i] + 6);
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    // Removes the library's own flags from args and lowers count to match, so whatever is left
    // beyond the program name is an error and ends the run with status 2.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the X
    // characters.
    char pattern[] = "/tmp/qv001-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    scratchDir = pattern;
    // The pictures must exist before the run, since the load benchmarks only read them.
    writePictures();
    registerAll();
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    // A missed target shows up only as no in the table; the exit status stays 0.
    printTable(recorder.times);
    std::error_code ec;
    // The error_code form doesn't throw, so a failed cleanup can't end the program abnormally
    // after the results are printed.
    fs::remove_all(scratchDir, ec);
    benchmark::Shutdown();
    return 0;
}
