// The library's own sine and power.
//
// The C runtimes that the builds link disagree in the last bit: glibc on
// x86-64, glibc on i386 (x87 code) and the Windows runtime each round some
// arguments differently, and a last bit can move a truncated channel or a
// band edge. The textures call these functions instead, which use only IEEE
// double arithmetic in a fixed order and so give the same bits on every
// build. Both stay within one unit in the last place of the exact value over
// the ranges the textures use and round correctly in nearly all cases.
#pragma once

namespace qv {

// sin(x). Accurate for |x| below 2^20 * pi/2 (about 1.6e6, beyond every
// argument the textures form); larger finite arguments are reduced with the
// same constants and lose accuracy but stay deterministic; from 2^60 on the
// result is 0. Infinity and NaN give NaN.
double sine(double x);

// x raised to the power y for x >= 0 (the only bases the textures form):
// pow(0, y) is 0 for y > 0 and infinity for y < 0; pow(x, 0) and pow(1, y)
// are 1; a negative base or a NaN gives NaN; results beyond the double range
// overflow to infinity or underflow to 0.
double power(double x, double y);

// The phase of a wave with one period about every 16384 units of v:
// v * (1/16384) * 3.1416 * 2, multiplied in that order. 3.1416 is a little
// above pi, so the period is a little short of 16384 (the sine at v = 8192
// is just below 0, and the patterns' expected colours depend on it).
inline double cyclePhase(double v) { return v * (1.0 / 16384) * 3.1416 * 2; }

} // namespace qv
