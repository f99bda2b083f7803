// Ripple: a blend of two colours driven by a wave height: damped circular
// waves from up to four fixed centres, or a plane wave along x. No noise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "frame/fmath.h"
#include "frame/numeric.h"
#include "frame/protocol.h"

namespace qv {
namespace {

#pragma pack(push, 1)
struct Block {
    std::int16_t waves;      // circular waves summed, 1 to 4 once validated
    std::int16_t wavelength; // in Coord units, 10 or more once validated
    std::int16_t damping;    // wavelengths from a centre at which a wave dies out
    float amplitude;         // 0.001 to 1 once validated
    Color color1;            // at wave height 1
    Color color2;            // at wave height 0
};
#pragma pack(pop)
static_assert(sizeof(Block) == 22);
static_assert(offsetof(Block, amplitude) == 6 && offsetof(Block, color1) == 10 && offsetof(Block, color2) == 16);

const ParamDescriptor kDescriptors[] = {
    {ParamInt, "Number Waves", offsetof(Block, waves)},
    {ParamInt, "Wavelength", offsetof(Block, wavelength)},
    {ParamInt, "Damping", offsetof(Block, damping)},
    {ParamReal, "Amplitude", offsetof(Block, amplitude)},
    {ParamColor, "Color1", offsetof(Block, color1)},
    {ParamColor, "Color2", offsetof(Block, color2)},
};

const Block kDefaults = {
    .waves = 1,
    .wavelength = 2048,
    .damping = 4,
    .amplitude = 1.0f,
    .color1 = {16383, 16383, 16383},
    .color2 = {0, 0, 0},
};

struct Centre {
    std::int16_t x, y;
};
constexpr Centre kWaveCentres[] = {{8192, 8192}, {9216, 9216}, {6168, 11216}, {5168, 6168}};
constexpr int kMaxWaves = static_cast<int>(std::size(kWaveCentres));

int validate(unsigned char *bytes, SampleRecord &) {
    Block b = loadBlock<Block>(bytes);
    b.wavelength = atLeast(b.wavelength, 10);
    // Compared in double: the single 0.001 lies just above the double 0.001,
    // so a second validation keeps it.
    if (b.amplitude > 1.0f) {
        b.amplitude = 1.0f;
    } else if (!(static_cast<double>(b.amplitude) >= 0.001)) {
        b.amplitude = 0.001f; // NaN included
    }
    b.waves = atLeast(b.waves, 1);
    if (b.waves > kMaxWaves) b.waves = kMaxWaves;
    storeBlock(bytes, b);
    return 0;
}

// The height H clamped to 0..1 (NaN to 0), then Color1 * H + Color2 * (1 - H).
void blend(SampleRecord &r, const Block &b, double h) {
    if (h > 1) {
        h = 1;
    } else if (!(h >= 0)) {
        h = 0;
    }
    const double g = single(1 - h);
    auto mix = [h, g](std::int16_t c1, std::int16_t c2) { return toI16(truncToI32(c1 * h + c2 * g)); };
    writeColor(r, Color{mix(b.color1.red, b.color2.red), mix(b.color1.green, b.color2.green),
                        mix(b.color1.blue, b.color2.blue)});
}

// Each wave is at half height at its centre, rises and falls once per
// wavelength of distance and is weighted by the square of what remains of
// its damping distance. The distances wrap in 16 bits per axis.
//
// A block that was never validated uses at most the four centres, and a
// wavelength of 0 or below silences every wave (the sample is Color2), as a
// Damping of 0 or below does.
void circular(SampleRecord &r, const unsigned char *bytes) {
    const Block b = loadBlock<Block>(bytes);
    const int waves = b.wavelength > 0 ? (b.waves < kMaxWaves ? b.waves : kMaxWaves) : 0;
    const double wavelength = b.wavelength;
    double sum = 0;
    for (int i = 0; i < waves; ++i) {
        const std::int64_t dx = toI16(r.x - kWaveCentres[i].x), dy = toI16(r.y - kWaveCentres[i].y);
        const std::int64_t d2 = dx * dx + dy * dy; // up to 2^31
        const double dist = d2 > 0 ? single(std::sqrt(static_cast<double>(d2))) : 0.0;
        const double phase = single((6.2832 / wavelength) * dist);
        const double h = single((sine(phase) + 1) * 0.5 * b.amplitude);
        const double k = single(dist / wavelength);
        if (b.damping > k) {
            const double f = single(1 - k / b.damping);
            const double f2 = single(f * f);
            sum = single(h * f2 + sum);
        }
    }
    blend(r, b, sum);
}

// One period about every 4096 units of x; only the amplitude and the colours
// take part.
void plane(SampleRecord &r, const unsigned char *bytes) {
    const Block b = loadBlock<Block>(bytes);
    const double phase = single(cyclePhase(r.x) * 4);
    blend(r, b, single((sine(phase) + 1) * 0.5 * b.amplitude));
}

void red255(SampleRecord &r) { writeColor(r, Color{255, 0, 0}); }

const VariantFn kVariants[] = {circular, plane};

constexpr Texture kRipple = describedTexture(kDescriptors, kDefaults, kVariants, validate, red255);

} // namespace
} // namespace qv

QV_ENTRY_POINT(QVRipple) { return qv::dispatch(qv::kRipple, command, record); }
