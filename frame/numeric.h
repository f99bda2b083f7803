// Integer and floating helpers with the library's fixed semantics: values
// taken as int16 keep their low 16 bits; 32-bit sums and products wrap modulo
// 2^32; float-to-integer conversions truncate toward zero and are defined for
// every input (no undefined behaviour, whatever a block holds).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qv {

// The low 16 bits of v, read as signed.
constexpr std::int16_t toI16(std::int64_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(v)));
}

// 32-bit two's complement arithmetic that wraps instead of overflowing.
constexpr std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapMul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// v rounded to single precision: the roundings that belong to the results.
// Values that round beyond the largest float become infinity, as IEEE
// rounding has it (the language leaves that conversion undefined).
inline double single(double v) {
    const double overflow = 0x1.ffffffp127; // halfway between the largest float and 2^128
    if (v >= overflow) return std::numeric_limits<double>::infinity();
    if (v <= -overflow) return -std::numeric_limits<double>::infinity();
    return static_cast<double>(static_cast<float>(v));
}

// Truncation toward zero into int32, saturating at the ends of the range;
// a value that is not a number gives 0.
inline std::int32_t truncToI32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// The same into int64.
inline std::int64_t truncToI64(double v) {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

} // namespace qv
