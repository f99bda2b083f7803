// ZigZag: a band of "Color 2", "Width" units either side of a curve in the
// x-y plane, on "Color 1": a sine, a tent, or the tent with its mirror image
// (a diamond). The noise shifts the point diagonally.
#include <cstddef>
#include <cstdint>

#include "frame/fmath.h"
#include "frame/noise.h"
#include "frame/numeric.h"
#include "frame/protocol.h"

namespace qv {
namespace {

#pragma pack(push, 1)
struct Block {
    Color background;
    Color band;
    std::int16_t width;  // half height of the band, 1 or more once validated
    float amplitude;     // swing about height 8192; 1 runs from 0 to 16384; no upper bound
    std::int16_t noise;
};
#pragma pack(pop)
static_assert(sizeof(Block) == 20);
static_assert(offsetof(Block, width) == 12 && offsetof(Block, amplitude) == 14 && offsetof(Block, noise) == 18);

const ParamDescriptor kDescriptors[] = {
    {ParamColor, "Color 1", offsetof(Block, background)},
    {ParamColor, "Color 2", offsetof(Block, band)},
    {ParamInt, "Width", offsetof(Block, width)},
    {ParamReal, "Amplitude", offsetof(Block, amplitude)},
    {ParamInt, "Noise", offsetof(Block, noise)},
};

const Block kDefaults = {
    .background = {0, 0, 0},
    .band = {16320, 16320, 16320},
    .width = 1024,
    .amplitude = 1.0f,
    .noise = 0,
};

int validate(unsigned char *bytes, SampleRecord &) {
    Block b = loadBlock<Block>(bytes);
    b.width = atLeast(b.width, 1);
    if (!(b.amplitude > 0)) b.amplitude = 0.001f; // NaN included
    storeBlock(bytes, b);
    return 0;
}

// The point shifted by the same displacement along x and y, in 32 bits.
struct Point {
    std::int32_t x, y;
};
Point displaced(const SampleRecord &r, const Block &b) {
    const std::int32_t n = NoiseDisplacement(r.x, r.y, r.z, b.noise);
    return {r.x + n, r.y + n};
}

// The height of a curve value c (-1 to 1 at amplitude 1) scaled about 8192.
// A large amplitude far from the middle saturates at the ends of the 32-bit
// range.
std::int32_t height(double c, float amplitude) { return truncToI32((c * amplitude + 1) * 0.5 * 16384); }

bool onCurve(std::int32_t curve, std::int32_t y, std::int16_t width) {
    const std::int64_t d = static_cast<std::int64_t>(curve) - y;
    return (d < 0 ? -d : d) <= width;
}

double sineCurve(std::int32_t x) { return sine(cyclePhase(x)); }

// Rises in a straight line from -1 at u = 0 to 1 at u = 0.5 and falls back
// to -1 at u = 1 (u = x / 16384); not periodic: outside 0..1 the lines
// continue. Every step is exact for the x that occur.
double tentCurve(std::int32_t x) {
    const double u = single(x / 16384.0);
    if (u < 0.5) return single(4 * u - 1);
    const double v = single(u - 0.5);
    return single(-(4 * v - 1));
}

// The band colour within Width of the curve (ends included), or with
// `mirrored` of the curve or its mirror image about 8192: the tent and its
// mirror draw a diamond, crossing at x = 4096 and 12288 (amplitude 1).
template <double (*curve)(std::int32_t), bool mirrored>
void band(SampleRecord &r, const unsigned char *bytes) {
    const Block b = loadBlock<Block>(bytes);
    const Point p = displaced(r, b);
    const double c = curve(p.x);
    bool inBand = onCurve(height(c, b.amplitude), p.y, b.width);
    if (mirrored && !inBand) inBand = onCurve(height(-c, b.amplitude), p.y, b.width);
    writeColor(r, inBand ? b.band : b.background);
}

const VariantFn kVariants[] = {band<sineCurve, false>, band<tentCurve, false>, band<tentCurve, true>};

constexpr Texture kZigZag = describedTexture(kDescriptors, kDefaults, kVariants, validate, nullptr);

} // namespace
} // namespace qv

QV_ENTRY_POINT(QVZigZag) { return qv::dispatch(qv::kZigZag, command, record); }
