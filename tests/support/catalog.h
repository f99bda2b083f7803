// What a host knows of the library's entry points: one row per texture.
#pragma once

#include <cstddef>

namespace qvtest {

// What a texture writes for the commands it does not take.
enum class Other { Nothing, White, Coordinates, Red255 };

struct CatalogEntry {
    const char *name;       // the function name (the Linux symbol)
    const char *exportName; // the Windows export
    int ordinal;
    int paramCount;
    std::size_t blockSize; // on the 32-bit layout
    int variants;
    Other other;
};

inline constexpr CatalogEntry kCatalog[] = {
    {"QVTile", "@QVTile$qipv", 1, 8, 24, 2, Other::Nothing},
    {"QvSimple", "@QvSimple$qipv", 2, 0, 4, 7, Other::White},
    {"QvSquares", "@QvSquares$qipv", 3, 5, 18, 4, Other::Coordinates},
    {"QVWood", "@QVWood$qipv", 4, 7, 30, 2, Other::Nothing},
    {"QVMarble", "@QVMarble$qipv", 5, 5, 28, 1, Other::Nothing},
    {"QVBrick", "@QVBrick$qipv", 7, 8, 24, 2, Other::Nothing},
    {"QVRipple", "@QVRipple$qipv", 8, 6, 22, 2, Other::Red255},
    {"QVZigZag", "@QVZigZag$qipv", 9, 5, 20, 3, Other::Nothing},
    {"QVDegrade", "@QVDegrade$qipv", 10, 3, 14, 1, Other::Nothing},
};

} // namespace qvtest
