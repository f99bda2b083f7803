#include "host/render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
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

const char *axisNames(Plane plane) {
    switch (plane) {
    case Plane::XZ: return "xzy";
    case Plane::YZ: return "yzx";
    case Plane::XY: break;
    }
    return "xyz";
}

int sampleCoordinate(int index, int count, int lo, int hi) {
    const std::int64_t span = std::int64_t{hi} - lo + 1;
    return lo + static_cast<int>((2 * std::int64_t{index} + 1) * span / (2 * std::int64_t{count}));
}

std::uint8_t channelByte(int channel) {
    const int c = std::clamp(channel, 0, QV_CHANNEL_MAX);
    return static_cast<std::uint8_t>((c * 255 + QV_CHANNEL_MAX / 2) / QV_CHANNEL_MAX);
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

} // namespace

void *allocatePictureMemory(std::size_t bytes) {
#if defined(__linux__)
    if (bytes >= kHugePage) {
        if (bytes > static_cast<std::size_t>(-1) - kHugePage) throw std::bad_alloc(); // no rounding up then
        const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        void *p = std::aligned_alloc(kHugePage, rounded);
        if (p == nullptr) throw std::bad_alloc();
        (void)madvise(p, rounded, MADV_HUGEPAGE); // advice only: declined, the picture works the same
        return p;
    }
#endif
    return ::operator new(bytes);
}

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
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min(n, 256u));
}

namespace {

// channelByte of every 16-bit channel value, indexed by its bits.
const std::uint8_t *channelByteTable() {
    static const auto table = [] {
        std::array<std::uint8_t, 65536> bytes{};
        for (int i = 0; i < 65536; ++i) bytes[static_cast<std::size_t>(i)] = channelByte(static_cast<std::int16_t>(i));
        return bytes;
    }();
    return table.data();
}

void placePoint(SampleRecord &rec, Plane plane, int u, int v, int depth) {
    const auto c = [](int value) { return static_cast<std::int16_t>(value); };
    switch (plane) {
    case Plane::XY: rec.x = c(u), rec.y = c(v), rec.z = c(depth); break;
    case Plane::XZ: rec.x = c(u), rec.z = c(v), rec.y = c(depth); break;
    case Plane::YZ: rec.y = c(u), rec.z = c(v), rec.x = c(depth); break;
    }
}

} // namespace

Picture render(const Instance &instance, int variant, const View &view, int threads, const std::string &progressLabel) {
    Picture picture;
    picture.width = view.width;
    picture.height = view.height;
    picture.rgb.resize(static_cast<std::size_t>(view.width) * view.height * 3);

    std::vector<int> us(view.width);
    for (int i = 0; i < view.width; ++i) us[i] = sampleCoordinate(i, view.width, view.u0, view.u1);

    const std::uint8_t *toByte = channelByteTable();
    std::atomic<int> nextRow{0};
    std::atomic<int> rowsDone{0};
    std::mutex doneLock;
    std::condition_variable allDone;
    const auto work = [&] {
        SampleRecord rec = instance.samplingRecord();
        const QvEntryPoint entry = instance.entry();
        for (int row; (row = nextRow.fetch_add(1)) < view.height;) {
            const int v = sampleCoordinate(view.height - 1 - row, view.height, view.v0, view.v1);
            std::uint8_t *out = picture.rgb.data() + static_cast<std::size_t>(row) * view.width * 3;
            for (int i = 0; i < view.width; ++i) {
                placePoint(rec, view.plane, us[i], v, view.depth);
                entry(variant, &rec);
                out[0] = toByte[static_cast<std::uint16_t>(rec.red)];
                out[1] = toByte[static_cast<std::uint16_t>(rec.green)];
                out[2] = toByte[static_cast<std::uint16_t>(rec.blue)];
                out += 3;
            }
            if (rowsDone.fetch_add(1) + 1 == view.height) {
                const std::lock_guard<std::mutex> guard(doneLock);
                allDone.notify_all();
            }
        }
    };

    {
        const int count = std::clamp(threads, 1, view.height);
        const bool drawBar = !progressLabel.empty();
        std::vector<std::thread> pool;
        // Joins whatever was started, also when starting a thread fails.
        struct Joiner {
            std::vector<std::thread> &threads;
            ~Joiner() {
                for (std::thread &t : threads) t.join();
            }
        } joiner{pool};
        // Without a bar this thread samples too; with one it draws the bar
        // while it waits for the last row.
        for (int t = drawBar ? 0 : 1; t < count; ++t) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error &e) {
                // The threads already started finish the picture's rows first.
                throw Failure("cannot start sampling thread " + std::to_string(t + 1) + " of " +
                              std::to_string(count) + ": " + e.code().message());
            }
        }
        if (drawBar) {
            Progress bar(progressLabel, view.height, true);
            std::unique_lock<std::mutex> guard(doneLock);
            while (!allDone.wait_for(guard, std::chrono::milliseconds(25),
                                     [&] { return rowsDone.load() == view.height; })) {
                bar.update(rowsDone.load());
            }
        } else {
            work();
        }
    } // every thread is joined here
    return picture;
}

} // namespace qvhost
