/*
 * Samples a texture instance over a window of one coordinate plane and returns packed 8-bit RGB
 * rows, top row first. The calling thread and its helpers claim rows from one atomic counter; each
 * has its own SampleRecord, while the parameter block is shared, and writes only the rows it
 * claimed. Integer helpers turn pixel positions into coordinates and channel values into bytes,
 * the latter through a table built once. The picture memory functions here are a pair that must
 * agree on the size.
 */
#include "host/render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

#include "host/error.h"
#include "host/progress.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qvhost {

const char *planeName(Plane plane) {
    switch (plane) {
    case Plane::XZ: return "xz";
    case Plane::YZ: return "yz";
    case Plane::XY: break;
    }
    return "xy";
}

// Horizontal axis, vertical axis, then the fixed depth axis, matching the assignments in
// placePoint.
const char *axisNames(Plane plane) {
    switch (plane) {
    case Plane::XZ: return "xzy";
    case Plane::YZ: return "yzx";
    case Plane::XY: break;
    }
    return "xyz";
}

// The middle of cell `index` when the inclusive range lo..hi is cut into `count` equal cells,
// rounded down to an offset from lo. For 0..99 and 4 cells, index 0 gives 100 / 8 = 12 and index 3
// gives 700 / 8 = 87. With index in 0..count-1 and lo <= hi the result stays within the range; 64
// bits keep the products from overflowing.
int sampleCoordinate(int index, int count, int lo, int hi) {
    const std::int64_t span = std::int64_t{hi} - lo + 1;
    return lo + static_cast<int>((2 * std::int64_t{index} + 1) * span / (2 * std::int64_t{count}));
}

// Negative channels become 0 and those above the maximum 255; adding half the divisor rounds to
// the nearest byte.
std::uint8_t channelByte(int channel) {
    const int c = std::clamp(channel, 0, QV_CHANNEL_MAX);
    return static_cast<std::uint8_t>((c * 255 + QV_CHANNEL_MAX / 2) / QV_CHANNEL_MAX);
}

// Rounds the mean to the nearest integer, exact halves upward. For sum -7 and count 4, shifted is
// -5, which C++ divides to -1 with a remainder, so the step down gives -2.
int averageChannel(std::int64_t sum, int count) {
    const std::int64_t n = count, shifted = sum + n / 2;
    // Division toward minus infinity, also for negative sums.
    std::int64_t q = shifted / n;
    if (shifted % n != 0 && shifted < 0) --q;
    return static_cast<int>(q);
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

} // namespace

void *allocatePictureMemory(std::size_t bytes) {
#if defined(__linux__)
    if (bytes >= kHugePage) {
        if (bytes > static_cast<std::size_t>(-1) - kHugePage) throw std::bad_alloc(); // no rounding up then
        // aligned_alloc wants a multiple of the alignment, so 3 MiB becomes 4 MiB.
        const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        void *p = std::aligned_alloc(kHugePage, rounded);
        if (p == nullptr) throw std::bad_alloc();
        (void)madvise(p, rounded, MADV_HUGEPAGE); // advice only: declined, the picture works the same
        return p;
    }
#endif
    return ::operator new(bytes);
}

// `bytes` must be the size that was asked for: it alone decides, by the same threshold as the
// allocation, whether free or operator delete gets the pointer.
void freePictureMemory(void *p, std::size_t bytes) {
#if defined(__linux__)
    if (bytes >= kHugePage) {
        std::free(p);
        return;
    }
#endif
    ::operator delete(p, bytes);
}

int defaultThreads() {
    // The standard library may return 0 when it cannot tell the number.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min(n, 256u));
}

namespace {

// channelByte of every 16-bit channel value, indexed by its bits.
const std::uint8_t *channelByteTable() {
    // A static local is initialised once even with concurrent callers. Index 65535 stands for -1
    // and so holds 0.
    static const auto table = [] {
        std::array<std::uint8_t, 65536> bytes{};
        for (int i = 0; i < 65536; ++i) bytes[static_cast<std::size_t>(i)] = channelByte(static_cast<std::int16_t>(i));
        return bytes;
    }();
    return table.data();
}

// u runs across the picture, v up it, and depth stays fixed. The values have to fit in 16 bits,
// since they are narrowed here.
void placePoint(SampleRecord &rec, Plane plane, int u, int v, int depth) {
    const auto c = [](int value) { return static_cast<std::int16_t>(value); };
    switch (plane) {
    case Plane::XY: rec.x = c(u), rec.y = c(v), rec.z = c(depth); break;
    case Plane::XZ: rec.x = c(u), rec.z = c(v), rec.y = c(depth); break;
    case Plane::YZ: rec.y = c(u), rec.z = c(v), rec.x = c(depth); break;
    }
}

} // namespace

// The view needs a width and height of at least 1. The caller's thread returns only when all rows
// are done.
Picture render(const Instance &instance, int variant, const View &view, int threads, JobProgress *progress) {
    Picture picture;
    picture.width = view.width;
    picture.height = view.height;
    picture.rgb.resize(static_cast<std::size_t>(view.width) * view.height * 3);

    // Sample column j of width x n (n samples a pixel along each axis) takes
    // sub-column j of the window; pixel i holds columns i*n .. i*n+n-1.
    const int n = std::max(1, view.samples);
    const int nn = n * n;
    // Computed once and then only read by the threads. With width 2 and n 2 there are four
    // sub-columns, and pixel 1 uses numbers 2 and 3.
    std::vector<int> us(static_cast<std::size_t>(view.width) * n);
    for (int j = 0; j < view.width * n; ++j) us[j] = sampleCoordinate(j, view.width * n, view.u0, view.u1);

    // The average of 16-bit values is a 16-bit value: one table serves both.
    const std::uint8_t *toByte = channelByteTable();
    std::atomic<int> nextRow{0};
    const auto work = [&] {
        // One record per thread, because every call takes its point from the record and leaves its
        // colour there.
        SampleRecord rec = instance.samplingRecord();
        const QvEntryPoint entry = instance.entry();
        std::vector<int> vs(n);
        // fetch_add gives each row to exactly one thread, so the writes into the picture need no
        // lock.
        for (int row; (row = nextRow.fetch_add(1)) < view.height;) {
            std::uint8_t *out = picture.rgb.data() + static_cast<std::size_t>(row) * view.width * 3;
            if (n == 1) {
                // v grows upward while rows run down, so row 0 takes the highest index.
                const int v = sampleCoordinate(view.height - 1 - row, view.height, view.v0, view.v1);
                for (int i = 0; i < view.width; ++i) {
                    placePoint(rec, view.plane, us[i], v, view.depth);
                    entry(variant, &rec);
                    out[0] = toByte[static_cast<std::uint16_t>(rec.red)];
                    out[1] = toByte[static_cast<std::uint16_t>(rec.green)];
                    out[2] = toByte[static_cast<std::uint16_t>(rec.blue)];
                    out += 3;
                }
            } else {
                // Sub-rows top down within the pixel, as the picture's rows run.
                for (int t = 0; t < n; ++t) {
                    // For height 4 and n 2, row 0 takes sub-rows 7 and 6 of the 8, row 3 takes 1
                    // and 0.
                    vs[t] = sampleCoordinate((view.height - 1 - row) * n + (n - 1 - t), view.height * n, view.v0,
                                             view.v1);
                }
                for (int i = 0; i < view.width; ++i) {
                    std::int64_t sum[3] = {0, 0, 0};
                    for (int t = 0; t < n; ++t) {
                        for (int s = 0; s < n; ++s) {
                            placePoint(rec, view.plane, us[i * n + s], vs[t], view.depth);
                            entry(variant, &rec);
                            sum[0] += rec.red;
                            sum[1] += rec.green;
                            sum[2] += rec.blue;
                        }
                    }
                    // The raw channels are averaged first and clamped only by the table, so
                    // out-of-range samples still weigh on the mean.
                    for (const std::int64_t c : sum) *out++ = toByte[static_cast<std::uint16_t>(averageChannel(c, nn))];
                }
            }
            // One unit a finished row, whatever the sample count.
            if (progress != nullptr) progress->add(1);
        }
    };

    {
        const int count = std::clamp(threads, 1, view.height);
        std::vector<std::thread> pool;
        // Joins whatever was started, also when starting a thread fails.
        struct Joiner {
            std::vector<std::thread> &threads;
            // Runs before the destructor of pool, which would end the program if a thread were
            // still joinable.
            ~Joiner() {
                for (std::thread &t : threads) t.join();
            }
        } joiner{pool};
        // This thread samples too.
        for (int t = 1; t < count; ++t) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error &e) {
                // The threads already started finish the picture's rows first.
                throw Failure("cannot start sampling thread " + std::to_string(t + 1) + " of " +
                              std::to_string(count) + ": " + e.code().message());
            }
        }
        work();
    } // every thread has finished its rows here
    return picture;
}

} // namespace qvhost
