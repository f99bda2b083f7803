// Marble: bands of four colours, 1024 units wide across x and repeating
// every 4096, whose edges are displaced by the noise times a real factor.
#include <cstddef>
#include <cstdint>

#include "frame/noise.h"
#include "frame/protocol.h"

namespace qv {
namespace {

#pragma pack(push, 1)
struct Block {
    Color colors[4];
    float noise; // factor on the raw noise value; no lower bound
};
#pragma pack(pop)
static_assert(sizeof(Block) == 28);
static_assert(offsetof(Block, noise) == 24);

const ParamDescriptor kDescriptors[] = {
    {ParamColor, "Color 1", offsetof(Block, colors[0])},
    {ParamColor, "Color 2", offsetof(Block, colors[1])},
    {ParamColor, "Color 3", offsetof(Block, colors[2])},
    {ParamColor, "Color 4", offsetof(Block, colors[3])},
    {ParamReal, "Noise", offsetof(Block, noise)},
};

const Block kDefaults = {
    .colors = {{16383, 16383, 16383}, {7000, 7000, 16383}, {2000, 0, 5000}, {7000, 3000, 7000}},
    .noise = 0.02f,
};

// Only an upper bound: negative factors (of any size), infinities below and
// NaN stay as they are.
int validate(unsigned char *bytes, SampleRecord &) {
    Block b = loadBlock<Block>(bytes);
    if (b.noise > 1.0f) b.noise = 1.0f;
    storeBlock(bytes, b);
    return 0;
}

// The displacement v * Noise truncated toward zero, or 0 when the product is
// not a finite value within the int64 range (a Noise of -inf, NaN or of
// enormous negative size): such a sample keeps the band of its x.
std::int64_t displacement(std::int32_t v, float factor) {
    const double t = v * static_cast<double>(factor);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return 0;
    return static_cast<std::int64_t>(t);
}

// The band is bits 10 and 11 of T + x, so the sum may wrap in 32 bits; the
// bands continue evenly through zero. A factor of zero displaces nothing.
void bands(SampleRecord &r, const unsigned char *bytes) {
    const Block b = loadBlock<Block>(bytes);
    const std::int64_t t = b.noise == 0.0f ? 0 : displacement(LatticeNoise(r.x, r.y, r.z), b.noise);
    const std::uint32_t sum = static_cast<std::uint32_t>(t) + static_cast<std::uint32_t>(r.x);
    writeColor(r, b.colors[(sum >> 10) & 3]);
}

const VariantFn kVariants[] = {bands};

constexpr Texture kMarble = describedTexture(kDescriptors, kDefaults, kVariants, validate, nullptr);

} // namespace
} // namespace qv

QV_ENTRY_POINT(QVMarble) { return qv::dispatch(qv::kMarble, command, record); }
