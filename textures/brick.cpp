// Brick: blocks in a running bond. Alternate courses (along y) and alternate
// layers (along z) are shifted by half a block along x.
#include "textures/blocks.h"

namespace qv {
namespace {

const blocks::Block kDefaults = {
    .brick = {11328, 2112, 2112},
    .mortar = {12800, 12800, 12800},
    .width = 4196, // 4196, not 4096
    .height = 2048,
    .depth = 2048,
    .mortarWidth = 300,
    .mortarHeight = 300,
    .noise = 0,
};

// The shift is applied once, whether the course, the layer or both are odd.
// Oddness is the low bit of the truncated quotient, so the band between -BH
// and BH is one even course 0, and course -1 is odd.
void runningBond(SampleRecord &r, const unsigned char *bytes) {
    const blocks::Block b = blocks::load(bytes);
    const blocks::Point p = blocks::displaced(r, b);
    const bool shifted = (((p.y / b.height) | (p.z / b.depth)) & 1) != 0;
    const std::int32_t rx = p.x % b.width;
    blocks::writeCell(r, b, shifted ? blocks::shiftedRemainder(p.x, rx, b.width, b.width >> 1) : rx, p.y % b.height,
                      p.z % b.depth);
}

const VariantFn kVariants[] = {runningBond, blocks::sineBand};

constexpr Texture kBrick = describedTexture(blocks::kDescriptors, kDefaults, kVariants, blocks::validate, nullptr);

} // namespace
} // namespace qv

QV_ENTRY_POINT(QVBrick) { return qv::dispatch(qv::kBrick, command, record); }
