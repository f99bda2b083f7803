/*
 * Checks sine, power and single for exact results, without a tolerance, so a change in the last
 * bit fails. Tables of known values and special arguments pin single points and say which one
 * broke; the golden hashes then cover a million arguments each but only tell that something
 * changed. Doubles are compared by value, except where the sign of a zero counts or a hash is
 * taken, which go through bitsOf.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "frame/fmath.h"
#include "frame/numeric.h"

namespace {

using qv::power;
using qv::sine;

// The raw bits tell -0.0 from 0.0, which compare equal as doubles; memcpy reads them without
// breaking the aliasing rules.
std::uint64_t bitsOf(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// Correctly rounded values, from 300-bit arithmetic. The arguments include
// the extremes the textures reach (Wood's 1638390, Ripple's 46341).
struct Pair {
    // Hexadecimal literals name each double exactly, with no decimal rounding in between.
    double x, expected;
};
// The fourth entry is the double nearest to pi. Its sine is about 1.2e-16, the distance from that
// double to the real pi, so an argument reduction that uses pi only to double precision would fail
// here.
const Pair kSines[] = {
    {0x1.0000000000000p-1, 0x1.eaee8744b05f0p-2},  {0x1.0000000000000p+0, 0x1.aed548f090ceep-1},
    {0x1.921fb54442d18p+0, 0x1.0000000000000p+0},  {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},
    {0x1.921ff2e48e8a7p+1, -0x1.ed025dc749a7dp-18}, {0x1.921ff2e48e8a7p+2, 0x1.ed025dc710842p-17},
    {-0x1.0000000000000p+1, -0x1.d18f6ead1b446p-1}, {0x1.4000000000000p+3, -0x1.1689ef5f34f52p-1},
    {0x1.9000000000000p+6, -0x1.03425b78c4db8p-1}, {0x1.f440000000000p+9, 0x1.fd948c50a7a0dp-1},
    {0x1.4000000000000p+18, -0x1.41ff6e1419a62p-1}, {0x1.8fff600000000p+20, -0x1.7b503643720e7p-1},
    {0x1.4f8b588e368f1p-17, 0x1.4f8b588e1e8a2p-17}, {0x1.921fb54442d18p-1, 0x1.6a09e667f3bccp-1},
    {0x1.2d97c7f3321d2p+1, 0x1.6a09e667f3bcdp-1},  {0x1.6a09e66666666p+15, 0x1.433a3d4628a5fp-1},
};

TEST(Sine, CorrectlyRoundedAtKnownPoints) {
    for (const auto &c : kSines) EXPECT_EQ(sine(c.x), c.expected) << std::hexfloat << "sin " << c.x;
}

TEST(Sine, SpecialArguments) {
    EXPECT_EQ(bitsOf(sine(0.0)), bitsOf(0.0));
    EXPECT_EQ(bitsOf(sine(-0.0)), bitsOf(-0.0));
    // For so small an argument the cubic term is far below the last bit, so the sine is the
    // argument itself.
    EXPECT_EQ(sine(1e-300), 1e-300);
    EXPECT_TRUE(std::isnan(sine(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(sine(-std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(sine(std::numeric_limits<double>::quiet_NaN())));
    // A huge finite argument gives zero, unlike infinity, which gives NaN.
    EXPECT_EQ(sine(1e300), 0.0);
    // Odd symmetry holds exactly.
    for (double x = 0.001; x < 2e6; x *= 1.37) EXPECT_EQ(sine(-x), -sine(x)) << x;
}

struct Triple {
    double x, y, expected;
};
// The exponents 0x1.3333333333333p-2 and p-1 are the doubles for 0.3 and 0.6. The fifth entry,
// 1e-10 to the 0.3, ends in 9fd while 10 to the -3 ends in 9fc: the double 0.3 lies slightly below
// 0.3, which lifts the result by one last bit.
const Triple kPowers[] = {
    {0x1.0000000000000p-1, 0x1.3333333333333p-2, 0x1.9fdf8bcce533ep-1},
    {0x1.0000000000000p-2, 0x1.3333333333333p-1, 0x1.bdb8cdadbe120p-2},
    {0x1.aed548f090ceep-1, 0x1.3333333333333p-2, 0x1.e629abcaf9f3cp-1},
    {0x1.d76aa47848677p-1, 0x1.3333333333333p-1, 0x1.e73fb9b45b248p-1},
    {0x1.b7cdfd9d7bdbbp-34, 0x1.3333333333333p-2, 0x1.0624dd2f1a9fdp-10},
    {0x1.0000000000000p+1, 0x1.4000000000000p+3, 0x1.0000000000000p+10},
    {0x1.4000000000000p+3, -0x1.8000000000000p+1, 0x1.0624dd2f1a9fcp-10},
    {0x1.8000000000000p+1, 0x1.0000000000000p-1, 0x1.bb67ae8584caap+0},
};

TEST(Power, CorrectlyRoundedAtKnownPoints) {
    for (const auto &c : kPowers) EXPECT_EQ(power(c.x, c.y), c.expected) << std::hexfloat << c.x << " ^ " << c.y;
}

TEST(Power, SpecialArguments) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(power(0.0, 0.3), 0.0);
    EXPECT_EQ(power(0.0, -1.0), inf);
    EXPECT_EQ(power(5.0, 0.0), 1.0);
    // As with the C pow, a zero exponent or a base of 1 gives 1 even when the other argument is
    // NaN; elsewhere NaN passes through.
    EXPECT_EQ(power(nan, 0.0), 1.0);
    EXPECT_EQ(power(1.0, nan), 1.0);
    EXPECT_TRUE(std::isnan(power(nan, 0.5)));
    EXPECT_TRUE(std::isnan(power(-2.0, 0.5)));
    EXPECT_EQ(power(inf, 0.5), inf);
    EXPECT_EQ(power(inf, -0.5), 0.0);
    EXPECT_EQ(power(0.5, inf), 0.0);
    EXPECT_EQ(power(2.0, inf), inf);
    EXPECT_EQ(power(10.0, 400.0), inf);
    EXPECT_EQ(power(10.0, -400.0), 0.0);
    // The smallest subnormal must neither be flushed to zero as a result nor be taken for zero as
    // a base; its square root is 2^-537.
    EXPECT_EQ(power(2.0, -1074.0), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(power(std::numeric_limits<double>::denorm_min(), 0.5), 0x1p-537);
}

// The expected values are floats widened to double: 0.1 must come back as 0.1f, about
// 0.10000000149.
TEST(Single, RoundsAsIeeeDoesIncludingBeyondTheFloatRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const double maxFloat = std::numeric_limits<float>::max();
    const struct {
        double v, expected;
    } cases[] = {
        {0.1, static_cast<double>(0.1f)},
        {maxFloat, maxFloat},
        {0x1.fffffefffffffp127, maxFloat}, // just below halfway to 2^128: rounds down
        {0x1.ffffffp127, inf},             // halfway: ties to even, which is 2^128
        {1e300, inf},
        {-1e300, -inf},
        {-0x1.fffffefffffffp127, -maxFloat},
        {inf, inf},
    };
    for (const auto &c : cases) EXPECT_EQ(qv::single(c.v), c.expected) << std::hexfloat << c.v;
    EXPECT_TRUE(std::isnan(qv::single(std::numeric_limits<double>::quiet_NaN())));
}

// Golden hashes over many arguments: every build must give the same bits.
std::uint64_t hashOf(double (*f)(double), double from, double step, int n) {
    std::uint64_t h = 1469598103934665603ull;
    // The argument is computed afresh from i, so rounding errors do not add up over the steps. The
    // product wraps modulo 2^64, and the order of the results affects the hash.
    for (int i = 0; i < n; ++i) {
        h ^= bitsOf(f(from + step * i));
        h *= 1099511628211ull;
    }
    return h;
}

// The sine run spans about -1.7e6 to 1.697e6, past the largest argument in the table; the power
// runs cover bases from 0 and from 0.5 up to just below 1.
TEST(Fmath, GoldenHashes) {
    EXPECT_EQ(hashOf(sine, -1.7e6, 3.3971, 1000000), 3974151034455124626u);
    EXPECT_EQ(hashOf([](double a) { return power(a, 0.3); }, 0.0, 1e-6, 1000000), 12739742013520394205u);
    EXPECT_EQ(hashOf([](double a) { return power(a, 0.6); }, 0.5, 5e-7, 1000000), 11298785185697178263u);
}

} // namespace
