#include "frame/fmath.h"

#include <bit>
#include <cstdint>

namespace qv {
namespace {

std::uint64_t bitsOf(double d) { return std::bit_cast<std::uint64_t>(d); }
double fromBits(std::uint64_t u) { return std::bit_cast<double>(u); }
double absOf(double d) { return fromBits(bitsOf(d) & 0x7FFFFFFFFFFFFFFFull); }

// Rounds to the nearest integer (ties to even) for |v| < 2^51.
double roundNearest(double v) {
    const double shifter = 0x1.8p52;
    return (v + shifter) - shifter;
}

// ---- double-double arithmetic ---------------------------------------------

struct DD {
    double hi, lo;
};

DD twoSum(double a, double b) {
    double s = a + b;
    double bb = s - a;
    double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

DD fastTwoSum(double a, double b) { // |a| >= |b|
    double s = a + b;
    return {s, b - (s - a)};
}

void split(double a, double *hi, double *lo) {
    double c = 134217729.0 * a; // 2^27 + 1
    *hi = c - (c - a);
    *lo = a - *hi;
}

DD twoProd(double a, double b) {
    double p = a * b;
    double ah, al, bh, bl;
    split(a, &ah, &al);
    split(b, &bh, &bl);
    double e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return {p, e};
}

DD ddAdd(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    DD t = twoSum(a.lo, b.lo);
    s = fastTwoSum(s.hi, s.lo + t.hi);
    return fastTwoSum(s.hi, s.lo + t.lo);
}

DD ddMul(DD a, DD b) {
    DD p = twoProd(a.hi, b.hi);
    return fastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// ---- sine ------------------------------------------------------------------

// Taylor coefficients 1/n! with alternating signs; the leading ones as
// double-double pairs, since their terms are too large for a double's error.
const DD sin3 = {-0x1.5555555555555p-3, -0x1.5555555555555p-57};
const DD sin5 = {0x1.1111111111111p-7, 0x1.1111111111111p-63};
const DD cos4 = {0x1.5555555555555p-5, 0x1.5555555555555p-59};
const DD cos6 = {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65};

// sin(x.hi + x.lo) for |x| <= pi/4 (slightly more after a reduction):
// x * (1 - z/3! + z^2/5! - ...), z = x^2, with the first two terms in
// double-double and the rest, below 5e-5 of the result, in double.
double kernelSin(DD x) {
    DD z = ddMul(x, x);
    double t = z.hi;
    double tail = t * t * t *
                  (-1.0 / 5040 + t * (1.0 / 362880 + t * (-1.0 / 39916800 + t * (1.0 / 6227020800 +
                  t * (-1.0 / 1307674368000 + t * (1.0 / 355687428096000))))));
    DD a = ddAdd(ddMul(z, sin3), ddMul(ddMul(z, z), sin5));
    a = ddAdd(a, DD{tail, 0.0});
    DD r = ddAdd(x, ddMul(x, a));
    return r.hi + r.lo;
}

// cos(x.hi + x.lo) for |x| <= pi/4: 1 - z/2! + z^2/4! - z^3/6! + ...
double kernelCos(DD x) {
    DD z = ddMul(x, x);
    double t = z.hi;
    double tail = t * t * t * t *
                  (1.0 / 40320 + t * (-1.0 / 3628800 + t * (1.0 / 479001600 + t * (-1.0 / 87178291200 +
                  t * (1.0 / 20922789888000 + t * (-1.0 / 6402373705728000))))));
    DD z2 = ddMul(z, z);
    DD b = ddAdd(DD{-0.5 * z.hi, -0.5 * z.lo}, ddMul(z2, cos4));
    b = ddAdd(b, ddAdd(ddMul(ddMul(z2, z), cos6), DD{tail, 0.0}));
    DD r = ddAdd(DD{1.0, 0.0}, b);
    return r.hi + r.lo;
}

// pi/2 in three pieces of 33 bits each with their tails, and 2/pi.
const double invPio2 = 6.36619772367581382433e-01;
const double pio2_1 = 1.57079632673412561417e+00, pio2_1t = 6.07710050650619224932e-11;
const double pio2_2 = 6.07710050630396597660e-11, pio2_2t = 2.02226624879595063154e-21;
const double pio2_3 = 2.02226624871116645580e-21, pio2_3t = 8.47842766036889956997e-32;

int exponentOf(double d) { return static_cast<int>((bitsOf(d) >> 52) & 0x7FF); }

// Reduces x by the nearest multiple n of pi/2: x - n * pi/2 = y0 + y1.
// Returns n modulo 4.
int reduceQuadrant(double x, double *y0, double *y1) {
    double t = x * invPio2;
    double fn = absOf(t) < 0x1p51 ? roundNearest(t) : t;
    std::int64_t n = static_cast<std::int64_t>(fn);
    double r = x - fn * pio2_1;
    double w = fn * pio2_1t;
    int j = exponentOf(x);
    double y = r - w;
    if (j - exponentOf(y) > 16) {
        // Cancellation: a second piece of pi/2 keeps the result exact enough.
        double u = r;
        w = fn * pio2_2;
        r = u - w;
        w = fn * pio2_2t - ((u - r) - w);
        y = r - w;
        if (j - exponentOf(y) > 49) {
            u = r;
            w = fn * pio2_3;
            r = u - w;
            w = fn * pio2_3t - ((u - r) - w);
            y = r - w;
        }
    }
    *y0 = y;
    *y1 = (r - y) - w;
    return static_cast<int>(static_cast<std::uint64_t>(n) & 3u);
}

// ln 2 with the low bits of the first piece clear, so k * ln2Hi is exact.
const double ln2Hi = 6.93147180369123816490e-01, ln2Lo = 1.90821492927058770002e-10;
const double invLn2 = 1.44269504088896338700e+00;

// log(x) as a double-double, for finite x > 0.
DD logDD(double x) {
    int k = 0;
    if (x < 0x1p-1022) { // subnormal: bring into the normal range
        x *= 0x1p54;
        k = -54;
    }
    std::uint64_t b = bitsOf(x);
    k += static_cast<int>((b >> 52) & 0x7FF) - 1023;
    double m = fromBits((b & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull); // [1, 2)
    if (m > 1.41421356237309504880) {
        m *= 0.5;
        k += 1;
    }
    // log(m) = 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.1716.
    double f = m - 1.0; // exact
    DD d = twoSum(m, 1.0);
    double sHi = f / d.hi;
    DD p = twoProd(sHi, d.hi);
    double sLo = (((f - p.hi) - p.lo) - sHi * d.lo) / d.hi;
    double z = sHi * sHi;
    double tail = z * (2.0 / 3 + z * (2.0 / 5 + z * (2.0 / 7 + z * (2.0 / 9 + z * (2.0 / 11 + z * (2.0 / 13 +
                  z * (2.0 / 15 + z * (2.0 / 17 + z * (2.0 / 19 + z * (2.0 / 21 + z * (2.0 / 23 +
                  z * (2.0 / 25 + z * (2.0 / 27)))))))))))));
    DD lm = fastTwoSum(2.0 * sHi, 2.0 * sLo + sHi * tail + 2.0 * z * sLo);
    double kd = static_cast<double>(k);
    DD a = twoSum(kd * ln2Hi, lm.hi);
    return fastTwoSum(a.hi, a.lo + lm.lo + kd * ln2Lo);
}

// exp(t.hi + t.lo) for -745 < t.hi < 709.8.
double expDD(DD t) {
    double kf = roundNearest(t.hi * invLn2);
    int k = static_cast<int>(kf);
    DD r = fastTwoSum(t.hi - kf * ln2Hi, t.lo - kf * ln2Lo); // |r| <= 0.35
    // e^r = 1 + r + r^2/2 + r^3 * (1/6 + r/24 + ...)
    double x = r.hi;
    DD sq = twoProd(x, x);
    double rest = x * x * x *
                  (1.0 / 6 + x * (1.0 / 24 + x * (1.0 / 120 + x * (1.0 / 720 + x * (1.0 / 5040 +
                  x * (1.0 / 40320 + x * (1.0 / 362880 + x * (1.0 / 3628800 + x * (1.0 / 39916800 +
                  x * (1.0 / 479001600 + x * (1.0 / 6227020800 + x * (1.0 / 87178291200 +
                  x * (1.0 / 1307674368000)))))))))))));
    DD s = fastTwoSum(1.0, x);
    double small = r.lo + 0.5 * sq.lo + rest + x * r.lo;
    DD h = twoSum(s.hi, 0.5 * sq.hi);
    double e = h.hi + ((h.lo + s.lo) + small);
    // Scale by 2^k in two steps so that neither factor leaves the double range.
    int k1 = k / 2;
    int k2 = k - k1;
    double f1 = fromBits(static_cast<std::uint64_t>(k1 + 1023) << 52);
    double f2 = fromBits(static_cast<std::uint64_t>(k2 + 1023) << 52);
    return e * f1 * f2;
}

} // namespace

double sine(double x) {
    double ax = absOf(x);
    if (!(ax <= 1.7976931348623157e308)) return x - x; // infinity or NaN
    if (ax < 0x1p-27) return x; // sin x rounds to x (keeps the sign of zero)
    if (ax <= 7.85398163397448278999e-01) return kernelSin(DD{x, 0.0});
    if (ax >= 0x1p60) return 0.0;
    double y0, y1;
    int quadrant = reduceQuadrant(x, &y0, &y1);
    DD y = fastTwoSum(y0, y1);
    switch (quadrant) {
    case 0: return kernelSin(y);
    case 1: return kernelCos(y);
    case 2: return -kernelSin(y);
    default: return -kernelCos(y);
    }
}

double power(double x, double y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    if (x != x || y != y) return x + y;
    if (x < 0.0) return (x - x) / (x - x);
    if (x == 0.0) return y > 0.0 ? 0.0 : 1.0 / x;
    if (x > 1.7976931348623157e308) return y > 0.0 ? x : 0.0; // +infinity
    if (absOf(y) > 1.7976931348623157e308) { // y infinite
        if (x < 1.0) return y > 0.0 ? 0.0 : -y;
        return y > 0.0 ? y : 0.0;
    }
    DD l = logDD(x);
    // Decide overflow and underflow on the plain product first: within the
    // range that remains, |y| is small enough for the exact product below.
    double p = y * l.hi;
    if (p > 709.79) return 1.7976931348623157e308 * 2.0;
    if (p < -745.2) return 0.0;
    DD t = twoProd(y, l.hi);
    t = fastTwoSum(t.hi, t.lo + y * l.lo);
    return expDD(t);
}

} // namespace qv
