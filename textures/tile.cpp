// Tile: blocks stacked in a plain grid.
#include "textures/blocks.h"

namespace qv {
namespace {

const blocks::Block kDefaults = {
    .brick = {8192, 8192, 16320},
    .mortar = {12800, 12800, 12800},
    .width = 2048,
    .height = 2048,
    .depth = 2048,
    .mortarWidth = 256,
    .mortarHeight = 256,
    .noise = 0,
};

// Each axis is reduced on its own, with no offset from row to row, so the joints line up through
// the whole stack.
void grid(SampleRecord &r, const unsigned char *bytes) {
    const blocks::Block b = blocks::load(bytes);
    const blocks::Point p = blocks::displaced(r, b);
    // The sizes are divisors and must not be zero; at width 2048, a p.x of 5000 becomes 904.
    blocks::writeCell(r, b, p.x % b.width, p.y % b.height, p.z % b.depth);
}

const VariantFn kVariants[] = {grid, blocks::sineBand};

constexpr Texture kTile = describedTexture(blocks::kDescriptors, kDefaults, kVariants, blocks::validate, nullptr);

} // namespace
} // namespace qv

QV_ENTRY_POINT(QVTile) { return qv::dispatch(qv::kTile, command, record); }
