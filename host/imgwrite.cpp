// BMP and TGA output through the project's picture file writers.
#include "host/error.h"
#include "host/picture.h"

namespace qvhost {

bool imgfileWritersAvailable() { return false; }

void writeWithImgfile(const std::string &, const Picture &) {
    throw Failure("BMP and TGA output need the picture file writers, not yet in qvhost");
}

} // namespace qvhost
