// PNG output of 8-bit RGB pictures, compressed on several threads with
// zlib. The picture is cut into strips of whole rows, fixed by its width
// alone; each strip is filtered and deflated on its own and ends with a full
// flush, so the strips join into one zlib stream (their Adler-32 sums
// combined) and each goes into an IDAT chunk of its own. The file is the same
// for any thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qvhost {

// Takes the next `size` bytes of the file; false when they could not be
// written, which ends the encoding.
using PngSink = std::function<bool(const std::uint8_t *bytes, std::size_t size)>;

// Writes the picture (`height` rows of `width` pixels, top row first, three
// bytes red, green, blue a pixel, rows packed) to `sink` as a PNG, on up to
// `threads` threads. Returns false when the sink failed; throws Failure when
// the encoder cannot work (memory, sizes beyond the format).
bool writePng(const PngSink &sink, const std::uint8_t *rgb, int width, int height, int threads);

} // namespace qvhost
