#include "host/render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "host/error.h"
#include "host/progress.h"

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

int defaultThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min(n, 256u));
}

namespace {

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

    std::atomic<int> nextRow{0};
    std::atomic<int> rowsDone{0};
    const auto work = [&] {
        SampleRecord rec = instance.samplingRecord();
        const QvEntryPoint entry = instance.entry();
        for (int row; (row = nextRow.fetch_add(1)) < view.height;) {
            const int v = sampleCoordinate(view.height - 1 - row, view.height, view.v0, view.v1);
            std::uint8_t *out = picture.rgb.data() + static_cast<std::size_t>(row) * view.width * 3;
            for (int i = 0; i < view.width; ++i) {
                placePoint(rec, view.plane, us[i], v, view.depth);
                entry(variant, &rec);
                *out++ = channelByte(rec.red);
                *out++ = channelByte(rec.green);
                *out++ = channelByte(rec.blue);
            }
            rowsDone.fetch_add(1);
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
        // Without a bar this thread samples too; with one it draws the bar.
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
            while (rowsDone.load() < view.height) {
                bar.update(rowsDone.load());
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        } else {
            work();
        }
    } // every thread has finished its rows here
    return picture;
}

} // namespace qvhost
