// Simple: seven fixed patterns straight from the sample point, without
// parameters. Its block is never read, so the variants work without one.
#include <bit>
#include <cstdint>

#include "frame/fmath.h"
#include "frame/noise.h"
#include "frame/numeric.h"
#include "frame/protocol.h"

namespace qv {
namespace {

const std::int16_t kFull = 16383;

// Coordinates as colour.
void coordinates(SampleRecord &r, const unsigned char *) {
    writeColor(r, Color{r.x, r.y, r.z});
}

// Squared distance from the origin; the 32-bit sum wraps for large points.
void squaredDistance(SampleRecord &r, const unsigned char *) {
    const std::int32_t s = wrapAdd(wrapAdd(r.x * r.x, r.y * r.y), r.z * r.z);
    writeGrey(r, toI16((s >> 14) / 3));
}

// One sine period over about 32768 units per axis; the negative half-wave
// comes out as negative channels.
void sines(SampleRecord &r, const unsigned char *) {
    const double k = std::bit_cast<float>(0x39490FF9u); // 0.00019174804
    auto wave = [k](std::int16_t c) {
        return toI16(truncToI32(sine(static_cast<double>(c) * k) * 16383));
    };
    writeColor(r, Color{wave(r.x), wave(r.y), wave(r.z)});
}

void threshold(SampleRecord &r, const unsigned char *) {
    auto step = [](std::int16_t c) { return c > 8192 ? kFull : std::int16_t{0}; };
    writeColor(r, Color{step(r.x), step(r.y), step(r.z)});
}

// White dots around every point whose coordinates are multiples of 1000;
// the truncating remainder mirrors them on the negative side.
void dots(SampleRecord &r, const unsigned char *) {
    const std::int32_t rx = r.x % 1000, ry = r.y % 1000, rz = r.z % 1000;
    writeGrey(r, rx * rx + ry * ry + rz * rz < 500 ? kFull : std::int16_t{0});
}

void greyNoise(SampleRecord &r, const unsigned char *) {
    writeGrey(r, toI16(LatticeNoise(r.x, r.y, r.z)));
}

// Two noise fields: red, and green with blue (x and z exchanged).
void twoToneNoise(SampleRecord &r, const unsigned char *) {
    const std::int16_t other = toI16(LatticeNoise(r.z, r.y, r.x));
    writeColor(r, Color{toI16(LatticeNoise(r.x, r.y, r.z)), other, other});
}

void white(SampleRecord &r) { writeGrey(r, kFull); }

const VariantFn kVariants[] = {coordinates, squaredDistance, sines, threshold, dots, greyNoise, twoToneNoise};

const Texture kSimple = {
    .descriptors = nullptr,
    .count = 0,
    .blockSize = 4,
    .defaults = nullptr,
    .variants = kVariants,
    .variantCount = 7,
    .validate = nullptr,
    .prepare = nullptr,
    .release = nullptr,
    .other = white,
};

} // namespace
} // namespace qv

QV_ENTRY_POINT(QvSimple) { return qv::dispatch(qv::kSimple, command, record); }
