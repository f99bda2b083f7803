// The call protocol that every entry point shares. A texture describes
// itself once, in a static Texture record (descriptor table, default block,
// validation, variants, answer to other commands), and its entry point hands
// every call to dispatch().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "qv001.h"

namespace qv {

// Computes the colour of one sample into rec.red, rec.green, rec.blue. The
// block is the texture's parameter block (unaligned; see loadBlock).
using VariantFn = void (*)(SampleRecord &rec, const unsigned char *block);

struct Texture {
    const ParamDescriptor *descriptors; // parameter order; `count` entries
    int count;
    std::size_t blockSize;
    const void *defaults; // blockSize bytes copied by CmdCreate; null: left unset
    const VariantFn *variants;     // variants 0 .. variantCount - 1
    int variantCount;
    // CmdValidate: brings the block's values into range; returns 0 or -1.
    // Null for a texture without rules.
    int (*validate)(unsigned char *block, SampleRecord &rec);
    // Called after the defaults are copied, and before the block is freed.
    // Null when the texture keeps nothing of its own in the block.
    void (*prepare)(unsigned char *block);
    void (*release)(unsigned char *block);
    // The answer to every command the texture does not otherwise take; null
    // writes nothing.
    void (*other)(SampleRecord &rec);
};

// Every command but a sample: create, destroy, count, validate, describe and
// the texture's answer to the rest.
int dispatchCommand(const Texture &texture, int command, void *record);

// The body of every entry point. A sample goes straight to its variant, the
// first thing tested; a record without a block (before CmdCreate or after
// CmdDestroy) samples the texture's defaults.
inline int dispatch(const Texture &texture, int command, void *record) {
    if (static_cast<unsigned>(command) < static_cast<unsigned>(texture.variantCount)) {
        SampleRecord &rec = *static_cast<SampleRecord *>(record);
        const void *block = rec.params != nullptr ? rec.params : texture.defaults;
        texture.variants[command](rec, static_cast<const unsigned char *>(block));
        return 0;
    }
    return dispatchCommand(texture, command, record);
}

// ---- parameter blocks ------------------------------------------------------

// The values of a block sit at 2-byte granularity (floats at offsets 6 and
// 14 occur), so blocks are read and written through a packed copy.
template <class Block>
Block loadBlock(const unsigned char *bytes) {
    static_assert(std::is_trivially_copyable_v<Block>);
    Block b;
    std::memcpy(&b, bytes, sizeof b);
    return b;
}

template <class Block>
void storeBlock(unsigned char *bytes, const Block &b) {
    std::memcpy(bytes, &b, sizeof b);
}

#pragma pack(push, 1)
// A ParamColor value.
struct Color {
    std::int16_t red, green, blue;
};
#pragma pack(pop)
static_assert(sizeof(Color) == 6);

inline void writeColor(SampleRecord &rec, Color c) {
    rec.red = c.red;
    rec.green = c.green;
    rec.blue = c.blue;
}

inline void writeGrey(SampleRecord &rec, std::int16_t v) { writeColor(rec, Color{v, v, v}); }

// A texture whose block is the packed struct Block with the given defaults,
// described by `descriptors` and with nothing of its own to prepare or
// release. Usable in constant initialisation, so the records are complete
// before any call.
template <class Block, std::size_t N, std::size_t V>
constexpr Texture describedTexture(const ParamDescriptor (&descriptors)[N], const Block &defaults,
                                   const VariantFn (&variants)[V],
                                   int (*validate)(unsigned char *block, SampleRecord &rec),
                                   void (*other)(SampleRecord &rec)) {
    static_assert(std::is_trivially_copyable_v<Block>);
    return Texture{
        .descriptors = descriptors,
        .count = static_cast<int>(N),
        .blockSize = sizeof(Block),
        .defaults = &defaults,
        .variants = variants,
        .variantCount = static_cast<int>(V),
        .validate = validate,
        .prepare = nullptr,
        .release = nullptr,
        .other = other,
    };
}

// The lower bound that CmdValidate applies to an integer parameter (by value:
// fields of packed blocks do not bind to references).
constexpr std::int16_t atLeast(std::int16_t v, std::int16_t low) { return v < low ? low : v; }

} // namespace qv

// Defines an exported entry point. On 32-bit x86 the stack is realigned on
// entry: hosts of this kind call with 4-byte alignment, and the SSE code
// inside expects 16.
#if defined(__i386__)
#define QV_REALIGN __attribute__((force_align_arg_pointer))
#else
#define QV_REALIGN
#endif
#if defined(_WIN32)
#define QV_VISIBLE
#else
#define QV_VISIBLE __attribute__((visibility("default")))
#endif
#define QV_ENTRY_POINT(Name) extern "C" QV_VISIBLE QV_REALIGN int QV_CALL Name(int command, void *record)
