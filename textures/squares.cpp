// Squares: a two-colour checkerboard, stripes across x and across y, and
// rings around (8192, 8192). No noise.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/numeric.h"
#include "frame/protocol.h"

namespace qv {
namespace {

#pragma pack(push, 1)
struct Block {
    Color first;
    Color second;
    std::int16_t repeatX; // squares per 16384 units (rounded down to even); also the ring pattern
    std::int16_t repeatY;
    std::int16_t repeatZ;
};
#pragma pack(pop)
static_assert(sizeof(Block) == 18);
static_assert(offsetof(Block, second) == 6 && offsetof(Block, repeatX) == 12 && offsetof(Block, repeatZ) == 16);

const ParamDescriptor kDescriptors[] = {
    {ParamColor, "Color 1", offsetof(Block, first)},
    {ParamColor, "Color 2", offsetof(Block, second)},
    {ParamInt, "Rept. X", offsetof(Block, repeatX)},
    {ParamInt, "Rept. Y", offsetof(Block, repeatY)},
    {ParamInt, "Rept. Z", offsetof(Block, repeatZ)},
};

const Block kDefaults = {
    .first = {0, 0, 0},
    .second = {16383, 16383, 16383},
    .repeatX = 8,
    .repeatY = 8,
    .repeatZ = 8,
};

// Counts of 2 or more keep every checkerboard period at 1 or more.
Block withCountsAtLeastTwo(Block b) {
    b.repeatX = atLeast(b.repeatX, 2);
    b.repeatY = atLeast(b.repeatY, 2);
    b.repeatZ = atLeast(b.repeatZ, 2);
    return b;
}

int validate(unsigned char *bytes, SampleRecord &) {
    storeBlock(bytes, withCountsAtLeastTwo(loadBlock<Block>(bytes)));
    return 0;
}

// The y test compares the other way round from x and z. Negative
// coordinates have remainders of zero or below, so the board does not
// alternate along the negative side of an axis.
//
// A block never validated may hold counts below 2: they are read as 2, so
// no period is 0.
void checkerboard(SampleRecord &r, const unsigned char *bytes) {
    const Block b = withCountsAtLeastTwo(loadBlock<Block>(bytes));
    const std::int32_t sx = 16384 / (b.repeatX / 2), sy = 16384 / (b.repeatY / 2), sz = 16384 / (b.repeatZ / 2);
    const bool bx = r.x % sx > sx / 2;
    const bool by = r.y % sy < sy / 2;
    const bool bz = r.z % sz > sz / 2;
    writeColor(r, (bx != by) != bz ? b.second : b.first);
}

// Stripes 2048 units wide, even through zero: bit 11 of the coordinate.
void stripesX(SampleRecord &r, const unsigned char *bytes) {
    const Block b = loadBlock<Block>(bytes);
    writeColor(r, ((r.x >> 11) & 1) != 0 ? b.second : b.first);
}

void stripesY(SampleRecord &r, const unsigned char *bytes) {
    const Block b = loadBlock<Block>(bytes);
    writeColor(r, ((r.y >> 11) & 1) != 0 ? b.second : b.first);
}

// The ring number r grows by one every 128 units of distance; its bits
// masked with "Rept. X" pick the colour. The differences wrap in 16 bits and
// the ring number wraps to negative values (and then keeps no square root)
// beyond about 23170 units from the centre.
void rings(SampleRecord &r, const unsigned char *bytes) {
    const Block b = loadBlock<Block>(bytes);
    const std::int32_t u = toI16(r.x - 8192), v = toI16(r.y - 8192);
    const std::int32_t s = wrapAdd(u * u, v * v); // only u = v = -32768 wraps, to -2^31
    std::int16_t ring = toI16(s >> 14);
    if (ring > 0) ring = toI16(truncToI32(std::sqrt(static_cast<double>(ring)) + 0.5)); // rounds half up
    const std::int16_t m = static_cast<std::int16_t>(ring & b.repeatX);
    writeColor(r, m > (b.repeatX >> 1) ? b.second : b.first);
}

void coordinates(SampleRecord &r) { writeColor(r, Color{r.x, r.y, r.z}); }

const VariantFn kVariants[] = {checkerboard, stripesX, stripesY, rings};

constexpr Texture kSquares = describedTexture(kDescriptors, kDefaults, kVariants, validate, coordinates);

} // namespace
} // namespace qv

QV_ENTRY_POINT(QvSquares) { return qv::dispatch(qv::kSquares, command, record); }
