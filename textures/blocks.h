// What Tile and Brick share: blocks of one colour separated by mortar joints,
// the same parameter layout and validation, and the sine band variant. They
// differ in their defaults and in Brick's half-block offset of alternate
// courses and layers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/protocol.h"

namespace qv::blocks {

#pragma pack(push, 1)
struct Block {
    Color brick;               // the blocks
    Color mortar;              // the joints
    std::int16_t width;        // block sizes along x, y, z (at least 1 once validated)
    std::int16_t height;
    std::int16_t depth;
    std::int16_t mortarWidth;  // joint thickness across x and across z
    std::int16_t mortarHeight; // joint thickness across y
    std::int16_t noise;        // NoiseDisplacement amount
};
#pragma pack(pop)
static_assert(sizeof(Block) == 24);
static_assert(offsetof(Block, mortar) == 6 && offsetof(Block, width) == 12 && offsetof(Block, depth) == 16);
static_assert(offsetof(Block, mortarWidth) == 18 && offsetof(Block, noise) == 22);

extern const ParamDescriptor kDescriptors[8];

int validate(unsigned char *bytes, SampleRecord &rec);

// The block as the variants read it: block sizes below 1, which only a block
// never validated holds, are taken as 1 (they are divisors).
Block load(const unsigned char *bytes);

// The sample point moved by the noise displacement, in 32 bits (not cut back
// to 16).
struct Point {
    std::int32_t x, y, z;
};
Point displaced(const SampleRecord &r, const Block &b);

// Block or joint at a point whose coordinates, displaced (and for Brick
// shifted), leave these remainders by the block sizes.
void writeCell(SampleRecord &r, const Block &b, std::int32_t rx, std::int32_t ry, std::int32_t rz);

// (x + s) % w from r0 = x % w, for 1 <= w and 0 <= s <= w / 2: the
// remainder of a shifted coordinate without a second division, so that it
// need not wait for the division that decides the shift.
std::int32_t shiftedRemainder(std::int32_t x, std::int32_t r0, std::int32_t w, std::int32_t s);

// Variant 1 of both textures: a mortar-coloured wavy band on block colour.
void sineBand(SampleRecord &r, const unsigned char *bytes);

} // namespace qv::blocks
