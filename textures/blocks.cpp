#include "textures/blocks.h"

#include <cstdlib>

#include "frame/fmath.h"
#include "frame/noise.h"
#include "frame/numeric.h"

namespace qv::blocks {

const ParamDescriptor kDescriptors[8] = {
    {ParamColor, "Brick", offsetof(Block, brick)},
    {ParamColor, "Mortar", offsetof(Block, mortar)},
    {ParamInt, "B. Width", offsetof(Block, width)},
    {ParamInt, "B. Height", offsetof(Block, height)},
    {ParamInt, "B. Depth", offsetof(Block, depth)},
    {ParamInt, "M. Width", offsetof(Block, mortarWidth)},
    {ParamInt, "M. Height", offsetof(Block, mortarHeight)},
    {ParamInt, "Noise", offsetof(Block, noise)},
};

namespace {

Block withBlockSizesAtLeastOne(Block b) {
    b.width = atLeast(b.width, 1);
    b.height = atLeast(b.height, 1);
    b.depth = atLeast(b.depth, 1);
    return b;
}

} // namespace

// Joints as thick as the block or thicker are accepted: that axis is then
// all joint.
int validate(unsigned char *bytes, SampleRecord &) {
    storeBlock(bytes, withBlockSizesAtLeastOne(loadBlock<Block>(bytes)));
    return 0;
}

Block load(const unsigned char *bytes) { return withBlockSizesAtLeastOne(loadBlock<Block>(bytes)); }

Point displaced(const SampleRecord &r, const Block &b) {
    const std::int32_t d = NoiseDisplacement(r.x, r.y, r.z, b.noise);
    return {r.x + d, r.y + d, r.z + d};
}

// Each cell starts with its block and ends with its joint. Remainders of
// negative values are zero or negative, so the negative side of an axis has
// no joints across it (while the joint is thinner than the block).
void writeCell(SampleRecord &r, const Block &b, std::int32_t rx, std::int32_t ry, std::int32_t rz) {
    const bool inBlock = rx < b.width - b.mortarWidth && ry < b.height - b.mortarHeight && rz < b.depth - b.mortarWidth;
    writeColor(r, inBlock ? b.brick : b.mortar);
}

// t = x + s with 0 <= s <= w / 2: for x >= 0, t lies within 0 .. x + w / 2,
// so its remainder is r0 + s less one w at most; for x < 0 it is t itself
// while t >= 0 (t < s < w), and otherwise minus the remainder of -t = -x - s,
// which is -r0 - s taken up by w when negative.
std::int32_t shiftedRemainder(std::int32_t x, std::int32_t r0, std::int32_t w, std::int32_t s) {
    if (x >= 0) {
        const std::int32_t r = r0 + s;
        return r >= w ? r - w : r;
    }
    if (x + s >= 0) return x + s;
    const std::int32_t m = -r0 - s;
    return m < 0 ? -(m + w) : -m;
}

// The band follows a sine of X about height 8192, 2000 units either side of
// it, ends included.
void sineBand(SampleRecord &r, const unsigned char *bytes) {
    const Block b = loadBlock<Block>(bytes); // reads no block size
    const Point p = displaced(r, b);
    const std::int32_t w = truncToI32((sine(cyclePhase(p.x)) + 1) * 0.5 * 16384);
    writeColor(r, std::abs(w - p.y) > 2000 ? b.brick : b.mortar);
}

} // namespace qv::blocks
