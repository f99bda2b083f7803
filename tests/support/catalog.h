// What a host knows of the library's entry points, one row per texture: the
// catalogue's symbols, export names, ordinals and variants, with what the
// tests expect of each texture's block.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

#include "frame/catalog.h"

namespace qvtest {

// What a texture writes for the commands it does not take.
enum class Other { Nothing, White, Coordinates, Red255 };

struct CatalogEntry {
    const char *name;       // the function name (the Linux symbol)
    const char *exportName; // the Windows export
    int ordinal;
    int paramCount;
    std::size_t blockSize; // in this build
    int variants;
    Other other;
};

// The tests' expectations of each texture, by symbol.
struct BlockExpectation {
    const char *symbol;
    int paramCount;
    std::size_t blockSize;
    Other other;
};

inline constexpr BlockExpectation kBlocks[] = {
    {"QVTile", 8, 24, Other::Nothing},
    {"QvSimple", 0, 4, Other::White},
    {"QvSquares", 5, 18, Other::Coordinates},
    {"QVWood", 7, 30, Other::Nothing},
    {"QVMarble", 5, 28, Other::Nothing},
    // The Image block ends with a pointer to its picture, wider on 64-bit builds.
    {"QVImage", 4, 266 + sizeof(void *), Other::Nothing},
    {"QVBrick", 8, 24, Other::Nothing},
    {"QVRipple", 6, 22, Other::Red255},
    {"QVZigZag", 5, 20, Other::Nothing},
    {"QVDegrade", 3, 14, Other::Nothing},
};
static_assert(std::size(kBlocks) == qv::catalog::kCount, "every texture of the catalogue needs its expectations");

constexpr bool sameText(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr std::array<CatalogEntry, qv::catalog::kCount> makeCatalog() {
    std::array<CatalogEntry, qv::catalog::kCount> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const qv::catalog::Entry &e = qv::catalog::kTextures[i];
        // By index, not pointer: g++ under the sanitizers takes no pointer
        // comparison as a constant expression.
        std::size_t b = std::size(kBlocks);
        for (std::size_t k = 0; k < std::size(kBlocks); ++k) {
            if (sameText(kBlocks[k].symbol, e.symbol)) b = k;
        }
        if (b == std::size(kBlocks)) throw "a texture of the catalogue has no expectations";
        const BlockExpectation &x = kBlocks[b];
        rows[i] = {e.symbol, e.exportName, e.ordinal, x.paramCount, x.blockSize, e.variants, x.other};
    }
    return rows;
}

inline constexpr std::array<CatalogEntry, qv::catalog::kCount> kCatalog = makeCatalog();

} // namespace qvtest
