// JPEG files, read through the decoder of imgfile/decoded.h: baseline and
// progressive, grey and colour; the fourth byte is 255.
#pragma once

#include "imgfile/imgfile.h"

namespace qv {

imgfile *makeJpegfile(char *ownedPath);

} // namespace qv
