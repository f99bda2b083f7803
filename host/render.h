// Rendering a texture instance into a picture, on every core: each thread
// samples whole rows with a SampleRecord of its own on the shared, read-only
// parameter block, so the picture does not depend on the thread count.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin.h"

namespace qvhost {

// The plane of texture space that the picture shows: u runs to the right,
// v upwards, and the third axis stays at `depth`.
enum class Plane { XY, XZ, YZ };

struct View {
    Plane plane = Plane::XY;
    // The window of texture space, both ends included: one full repeat.
    int u0 = 0, v0 = 0, u1 = 16383, v1 = 16383;
    int depth = 0;
    int width = 512, height = 512;
    // Samples per pixel along each axis: samples x samples on a regular grid
    // inside the pixel's share of the window, averaged (1: the centre only).
    int samples = 1;
};

// The most samples per pixel along each axis that qvhost takes.
constexpr int kMaxSamples = 16;

// "xy", "xz", "yz".
const char *planeName(Plane plane);
// Names of the axes of u, v and the third coordinate: "x", "y", "z".
const char *axisNames(Plane plane);

// Pixel `index` of `count` across lo .. hi samples the centre of its equal
// share of the lo .. hi range, rounded down: with as many pixels as units
// each pixel samples its own unit. Pixel columns run along u from u0;
// picture rows run down from v1, so that v points up.
int sampleCoordinate(int index, int count, int lo, int hi);

// A channel as the picture holds it: clamped to 0 .. 16383, then scaled to
// 0 .. 255 and rounded.
std::uint8_t channelByte(int channel);

// The average of `count` channel values summed in `sum`, rounded to the
// nearest with halves upwards: floor((sum + floor(count / 2)) / count).
int averageChannel(std::int64_t sum, int count);

// Memory for large pictures: on Linux aligned to and advised for
// transparent huge pages, so that first touching it costs a fault per 2 MiB
// rather than per 4 KiB. Throws std::bad_alloc.
void *allocatePictureMemory(std::size_t bytes);
void freePictureMemory(void *p, std::size_t bytes);

// An allocator whose containers leave new bytes unset when they grow: a
// picture's bytes are first written by the threads that sample them, which
// also take the page faults, in parallel.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
    using value_type = T;
    UnfilledAllocator() = default;
    template <class U>
    UnfilledAllocator(const UnfilledAllocator<U> &) noexcept {}
    template <class U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    T *allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(allocatePictureMemory(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept { freePictureMemory(p, n * sizeof(T)); }
    template <class U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const UnfilledAllocator<U> &) const noexcept {
        return true;
    }
};

// Top row first, three bytes red, green, blue per pixel.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>> rgb;
};

// The number of threads that renders use by default: every core.
int defaultThreads();

class JobProgress;

// Samples `variant` at every pixel of the view. With `progress` given, each
// row rendered adds one unit to it.
Picture render(const Instance &instance, int variant, const View &view, int threads,
               JobProgress *progress = nullptr);

} // namespace qvhost
