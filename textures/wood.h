// The shaded wood colour, apart from the entry point so that it can be
// checked at chosen noise values.
#pragma once

#include <cstdint>

#include "frame/protocol.h"

namespace qv {

// The colour of the shaded variant at (x, y, z) for a noise value brought to
// 0 .. 16383/16384.
Color woodShade(double noise, std::int16_t x, std::int16_t y, std::int16_t z);

} // namespace qv
