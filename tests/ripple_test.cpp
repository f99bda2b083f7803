// Ripple: damped circular waves from fixed centres, and a plane wave.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "qv001.h"
#include "support/record.h"
#include "support/texture_checks.h"

namespace {

using qvtest::Instance;
using qvtest::Rgb;

enum Offset { Waves = 0, Wavelength = 2, Damping = 4, Amplitude = 6, Color1 = 10, Color2 = 16 };

Rgb grey(int v) { return {v, v, v}; }

TEST(Ripple, Params) {
    qvtest::expectParams(QVRipple, {{ParamInt, "Number Waves", Waves},
                                    {ParamInt, "Wavelength", Wavelength},
                                    {ParamInt, "Damping", Damping},
                                    {ParamReal, "Amplitude", Amplitude},
                                    {ParamColor, "Color1", Color1},
                                    {ParamColor, "Color2", Color2}});
}

TEST(Ripple, Validate) {
    qvtest::expectCorrections<std::int16_t>(QVRipple, {{Waves, 0, 1},
                                                       {Waves, -3, 1},
                                                       {Waves, 9, 4},
                                                       {Waves, 4, 4},
                                                       {Wavelength, 5, 10},
                                                       {Wavelength, -2048, 10},
                                                       {Wavelength, 10, 10},
                                                       {Damping, -3, -3}});
    // The single-precision 0.001 is just above the double 0.001, so it stays.
    qvtest::expectCorrections<float>(QVRipple, {{Amplitude, 3.0f, 1.0f},
                                                {Amplitude, std::numeric_limits<float>::infinity(), 1.0f},
                                                {Amplitude, 1.0f, 1.0f},
                                                {Amplitude, 0.0f, 0.001f},
                                                {Amplitude, -2.0f, 0.001f},
                                                {Amplitude, 0.0009999f, 0.001f},
                                                {Amplitude, 0.001f, 0.001f},
                                                {Amplitude, std::numeric_limits<float>::quiet_NaN(), 0.001f}});
}

struct WaveCase {
    int waves, damping;
    float amplitude;
    int x, y;
    Rgb expected;
};

// Wavelength 2048, Color1 white, Color2 black.
const WaveCase kCircular[] = {
    {1, 4, 1.0f, 8192, 8192, grey(8191)},   // the first centre: h = 0.5
    {1, 4, 1.0f, 8704, 8192, grey(14399)},  // a quarter wavelength out: H = 0.87890625
    {1, 4, 1.0f, 8192, 8704, grey(14399)},
    {1, 4, 1.0f, 9216, 8192, grey(6271)},   // half a wavelength out
    {1, 4, 1.0f, 16384, 8192, grey(0)},     // k = 4 is not below Damping
    {1, 4, 1.0f, 16383, 8192, grey(0)},     // weight about 1.5e-8
    {4, 4, 1.0f, 8192, 8192, grey(8463)},   // four waves sum to about 0.5166
    {2, 4, 1.0f, 8704, 8704, grey(16383)},  // about 1.49, clamped to 1
    {1, 4, 0.5f, 8192, 8192, grey(4095)},
    {1, 4, 1.0f, -24576, -24576, grey(0)},  // differences of -32768: r about 46341
    {1, 20, 1.0f, -30000, 8192, grey(1632)}, // 27344 units out along x, not 38192
    {1, 0, 1.0f, 8192, 8192, grey(0)},      // Damping 0 or below silences every wave
    {1, -4, 1.0f, 8192, 8192, grey(0)},
};

TEST(Ripple, CircularWaves) {
    for (const auto &c : kCircular) {
        Instance t(QVRipple);
        t.set<std::int16_t>(Waves, static_cast<std::int16_t>(c.waves));
        t.set<std::int16_t>(Damping, static_cast<std::int16_t>(c.damping));
        t.set<float>(Amplitude, c.amplitude);
        ASSERT_EQ(t.validate(), 0);
        for (int z : {0, -31000}) {
            EXPECT_EQ(t.sample(0, c.x, c.y, z), c.expected)
                << c.waves << " waves, Damping " << c.damping << ", Amplitude " << c.amplitude << " at (" << c.x << ", "
                << c.y << ", " << z << ")";
        }
    }
}

TEST(Ripple, BlendPerChannel) {
    Instance t(QVRipple);
    t.setColor(Color1, 16383, 0, 1000);
    t.setColor(Color2, 0, 16383, 5000);
    qvtest::expectSamples(t, {{0, 8192, 8192, 0, {8191, 8191, 3000}}, // H = 0.5
                              {0, 16384, 8192, 0, {0, 16383, 5000}},  // H = 0: Color2 exactly
                              {1, 1024, 0, 0, {16383, 0, 1000}}});    // H = 1: Color1 exactly
}

TEST(Ripple, PlaneWave) {
    Instance t(QVRipple);
    t.set<std::int16_t>(Waves, 3);
    t.set<std::int16_t>(Wavelength, 99);
    t.set<std::int16_t>(Damping, 0); // none of these take part
    for (int yz : {0, 12345, -32768}) {
        qvtest::expectSamples(t, {{1, 0, yz, -yz, grey(8191)},
                                  {1, 1024, yz, yz, grey(16383)},
                                  {1, 2048, yz, 0, grey(8191)},
                                  {1, 3072, yz, 0, grey(0)},
                                  {1, -1024, 0, yz, grey(0)},
                                  {1, 4096, yz, 0, grey(8191)}});
    }
}

// A block that was never validated: "Number Waves" above 4 uses the four
// centres, 0 or below none; a wavelength of 0 or below silences every wave.
// Either way the colour is defined and nothing past the centres is read.
TEST(Ripple, UnvalidatedBlocks) {
    for (int waves : {9, 32767}) {
        Instance t(QVRipple);
        t.set<std::int16_t>(Waves, static_cast<std::int16_t>(waves));
        EXPECT_EQ(t.sample(0, 8192, 8192, 0), grey(8463)) << waves << " waves, as four";
    }
    const struct {
        int waves, wavelength;
    } kSilent[] = {{0, 2048}, {-5, 2048}, {1, 0}, {4, -2048}, {9, -1}};
    for (const auto &c : kSilent) {
        Instance t(QVRipple);
        t.set<std::int16_t>(Waves, static_cast<std::int16_t>(c.waves));
        t.set<std::int16_t>(Wavelength, static_cast<std::int16_t>(c.wavelength));
        t.setColor(Color2, 100, 200, 300);
        for (int x : {8192, 8193, -32768}) {
            EXPECT_EQ(t.sample(0, x, 8192, 0), (Rgb{100, 200, 300}))
                << c.waves << " waves, Wavelength " << c.wavelength << " at x " << x;
        }
    }
}

TEST(Ripple, GoldenGrids) {
    Instance t(QVRipple);
    ASSERT_EQ(t.validate(), 0);
    EXPECT_EQ(qvtest::variantHash(t, 0), 378601372u);
    EXPECT_EQ(qvtest::variantHash(t, 1), 2474505877u);
    t.set<std::int16_t>(Waves, 4);
    t.set<std::int16_t>(Wavelength, 700);
    t.set<std::int16_t>(Damping, 20);
    t.set<float>(Amplitude, 0.3f);
    ASSERT_EQ(t.validate(), 0);
    EXPECT_EQ(qvtest::variantHash(t, 0), 1913761377u);
    EXPECT_EQ(qvtest::variantHash(t, 1), 2248456485u);
}

} // namespace
