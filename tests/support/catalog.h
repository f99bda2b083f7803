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
    {"QvSimple", "@QvSimple$qipv", 2, 0, 4, 7, Other::White},
};

} // namespace qvtest
