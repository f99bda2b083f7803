// Degrade: "Color 1" at y = 0 blending linearly into "Color 2" at
// y = 16383, the y coordinate optionally displaced by the noise.
#include <cstddef>
#include <cstdint>

#include "frame/noise.h"
#include "frame/numeric.h"
#include "frame/protocol.h"

namespace qv {
namespace {

#pragma pack(push, 1)
struct Block {
    Color first;
    Color second;
    std::int16_t noise;
};
#pragma pack(pop)
static_assert(sizeof(Block) == 14);
static_assert(offsetof(Block, second) == 6 && offsetof(Block, noise) == 12);

const ParamDescriptor kDescriptors[] = {
    {ParamColor, "Color 1", offsetof(Block, first)},
    {ParamColor, "Color 2", offsetof(Block, second)},
    {ParamInt, "Noise", offsetof(Block, noise)},
};

const Block kDefaults = {
    .first = {0, 0, 16320},
    .second = {0, 0, 0},
    .noise = 0,
};

// The weights sum to 16383 while the shift divides by 16384, so y = 0 gives
// one less than "Color 1" for most values. y is not clamped: beyond 0 and
// 16383 the blend runs on past the colours and wraps in 16 bits.
void gradient(SampleRecord &r, const unsigned char *bytes) {
    const Block b = loadBlock<Block>(bytes);
    const std::int32_t t = r.y + NoiseDisplacement(r.x, r.y, r.z, b.noise);
    const std::int32_t u = 16383 - t;
    auto mix = [t, u](std::int16_t c1, std::int16_t c2) { return toI16(wrapAdd(wrapMul(c1, u), wrapMul(c2, t)) >> 14); };
    writeColor(r, Color{mix(b.first.red, b.second.red), mix(b.first.green, b.second.green),
                        mix(b.first.blue, b.second.blue)});
}

const VariantFn kVariants[] = {gradient};

constexpr Texture kDegrade = describedTexture(kDescriptors, kDefaults, kVariants, nullptr, nullptr);

} // namespace
} // namespace qv

QV_ENTRY_POINT(QVDegrade) { return qv::dispatch(qv::kDegrade, command, record); }
