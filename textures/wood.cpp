// Wood: rings around the z axis in two colours, and a shaded variant from
// nested sines and powers of the point and the raw noise.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/fmath.h"
#include "frame/noise.h"
#include "frame/numeric.h"
#include "frame/protocol.h"
#include "textures/wood.h"

namespace qv {

// Every single() is a rounding of the result.
Color woodShade(double noise, std::int16_t x, std::int16_t y, std::int16_t z) {
    const double a = std::fabs(single(sine(sine(8 * noise + 7.0 * x + 3.0 * y))));
    const double b = std::fabs(single(sine(40 * noise + 50.0 * z)));
    const double c1 = single(0.6 * b + 0.3);
    const double c2 = single(0.2 * b + 0.8);
    const double c3 = single(0.15 * b + 0.85);
    const double w = single(0.5 * power(a, 0.3));
    const double bigP = power((a + 1) * 0.5, 0.6);
    const double p = single(bigP * c1);
    const double q = single(bigP * c2);
    const double red = single(((0.5 * p + 0.35 * q) * 2) * w);
    const double blue = single(((0.25 * p + 0.35 * q) * 2) * w);
    const double green = single(((p > q ? p : q) * c3) * w);
    // The terms stay below 0.8, 0.5 and 0.6: no clamping.
    return Color{toI16(truncToI32(red * 16383)), toI16(truncToI32(green * 16383)), toI16(truncToI32(blue * 16383))};
}

namespace {

#pragma pack(push, 1)
struct Block {
    Color first;
    Color second;
    float rotation; // described and kept, read by no variant
    float rotDiv;   // described, validated and kept, read by no variant
    std::int16_t modulos; // ring width in units of radius
    std::int16_t grain;   // the first `grain` units of a ring take the first colour
    std::int16_t noise;
    unsigned char unused[4]; // zero; no parameter
};
#pragma pack(pop)
static_assert(sizeof(Block) == 30);
static_assert(offsetof(Block, rotation) == 12 && offsetof(Block, rotDiv) == 16);
static_assert(offsetof(Block, modulos) == 20 && offsetof(Block, grain) == 22 && offsetof(Block, noise) == 24);

const ParamDescriptor kDescriptors[] = {
    {ParamColor, "Color 1", offsetof(Block, first)},
    {ParamColor, "Color 2", offsetof(Block, second)},
    {ParamReal, "Rotation", offsetof(Block, rotation)},
    {ParamReal, "Rot Div", offsetof(Block, rotDiv)},
    {ParamInt, "Modulos", offsetof(Block, modulos)},
    {ParamInt, "Grain", offsetof(Block, grain)},
    {ParamInt, "Noise", offsetof(Block, noise)},
};

const Block kDefaults = {
    .first = {14272, 4288, 0},
    .second = {1920, 640, 0},
    .rotation = 20.0f,
    .rotDiv = 150.0f,
    .modulos = 60,
    .grain = 40,
    .noise = 0,
    .unused = {0, 0, 0, 0},
};

int validate(unsigned char *bytes, SampleRecord &) {
    Block b = loadBlock<Block>(bytes);
    if (!(b.rotDiv >= 1.0f)) b.rotDiv = 1.0f; // NaN included
    b.modulos = atLeast(b.modulos, 1);
    storeBlock(bytes, b);
    return 0;
}

// The radius, shifted by the noise, cut into rings of "Modulos" units. The
// squared radius and the shifted radius are each rounded to single
// precision. A point on the axis keeps ring value 0 whatever the noise. A
// negative ring value has a negative remainder, which is below any Grain
// above it.
void rings(SampleRecord &r, const unsigned char *bytes) {
    const Block b = loadBlock<Block>(bytes);
    const std::int32_t n = NoiseDisplacement(r.x, r.y, r.z, b.noise);
    const std::int64_t x = r.x, y = r.y;
    const double s = single(static_cast<double>(x * x + y * y)); // up to 2^31
    const double l = s > 0 ? single(std::sqrt(s) + n) : 0.0;
    // A block that was never validated may hold a Modulos below 1: taken as 1.
    const std::int32_t ring = truncToI32(l) % atLeast(b.modulos, 1);
    writeColor(r, ring >= b.grain ? b.second : b.first);
}

// Reads nothing of the block: the colour depends on the point and the raw
// noise only.
void shaded(SampleRecord &r, const unsigned char *) {
    writeColor(r, woodShade(LatticeNoise(r.x, r.y, r.z) / 16384.0, r.x, r.y, r.z)); // the quotient is exact
}

const VariantFn kVariants[] = {rings, shaded};

constexpr Texture kWood = describedTexture(kDescriptors, kDefaults, kVariants, validate, nullptr);

} // namespace
} // namespace qv

QV_ENTRY_POINT(QVWood) { return qv::dispatch(qv::kWood, command, record); }
