/*
 * The library's textures, one row each, in ordinal order. Everything that
 * lists them derives from this table: the export files of the shared
 * library and the import library (written by CMake at configure time, which
 * reads the rows below), qvhost's table, and the tests'.
 *
 *   QV_TEXTURE(Name, Symbol, Ordinal, variant names...)
 *
 * Name is what users type; Symbol is the function of the entry point (its
 * Linux symbol and the name in qv001.h); the Windows DLL exports it as
 * "@Symbol$qipv" at Ordinal. Each variant 0, 1, ... has a name for people.
 * Each row starts on a line of its own: CMake reads the name, symbol and
 * ordinal with a regular expression.
 */
#ifndef QV001_CATALOG_H
#define QV001_CATALOG_H

#define QV_TEXTURES(QV_TEXTURE)                                                                                   \
    QV_TEXTURE(Tile, QVTile, 1, "blocks and joints", "sine band")                                                 \
    QV_TEXTURE(Simple, QvSimple, 2, "coordinates", "squared distance", "sine per axis", "threshold", "dot lattice", \
               "grey noise", "two-tone noise")                                                                    \
    QV_TEXTURE(Squares, QvSquares, 3, "checkerboard", "stripes across x", "stripes across y", "rings")            \
    QV_TEXTURE(Wood, QVWood, 4, "rings", "shaded")                                                                \
    QV_TEXTURE(Marble, QVMarble, 5, "bands")                                                                      \
    QV_TEXTURE(Image, QVImage, 6, "picture")                                                                      \
    QV_TEXTURE(Brick, QVBrick, 7, "running bond", "sine band")                                                    \
    QV_TEXTURE(Ripple, QVRipple, 8, "circular waves", "plane wave")                                               \
    QV_TEXTURE(ZigZag, QVZigZag, 9, "sine band", "tent band", "diamond")                                          \
    QV_TEXTURE(Degrade, QVDegrade, 10, "blend along y")

/* The Windows export name of an entry point: "@QVMarble$qipv". */
#define QV_EXPORT_NAME(Symbol) "@" #Symbol "$qipv"

#ifdef __cplusplus
#include <cstddef>
#include <initializer_list>

namespace qv::catalog {

inline constexpr int kMaxVariants = 8;

struct Entry {
    const char *name;       // "Marble"
    const char *symbol;     // "QVMarble"
    const char *exportName; // "@QVMarble$qipv"
    int ordinal;
    int variants;
    const char *variantNames[kMaxVariants];
};

constexpr int countOf(std::initializer_list<const char *> names) { return static_cast<int>(names.size()); }

#define QV_CATALOG_ENTRY(Name, Symbol, Ordinal, ...) \
    {#Name, #Symbol, QV_EXPORT_NAME(Symbol), Ordinal, ::qv::catalog::countOf({__VA_ARGS__}), {__VA_ARGS__}},
inline constexpr Entry kTextures[] = {QV_TEXTURES(QV_CATALOG_ENTRY)};
#undef QV_CATALOG_ENTRY

inline constexpr std::size_t kCount = sizeof kTextures / sizeof kTextures[0];

} // namespace qv::catalog
#endif

#endif
