// PNG files, read through the decoder of imgfile/decoded.h: every colour
// type and bit depth, interlaced or not; 16-bit channels keep their high
// byte, alpha goes to the fourth byte.
#pragma once

#include "imgfile/imgfile.h"

namespace qv {

imgfile *makePngfile(char *ownedPath);

} // namespace qv
