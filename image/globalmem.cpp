/*
 * Provides lockable memory blocks under one interface. On Windows the functions forward to the
 * system; elsewhere one memAlloc allocation holds a GlobalBlock header followed by the caller's
 * bytes, and the handle points to the header. Locking there just counts, and the block does not
 * move.
 */
#include "image/globalmem.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdint>
#include <cstring>

#include "frame/memory.h"
#endif

namespace qv {

#if defined(_WIN32)

GlobalHandle globalAlloc(unsigned flags, std::size_t bytes) { return GlobalAlloc(flags, bytes); }
void *globalLock(GlobalHandle block) { return GlobalLock(block); }
bool globalUnlock(GlobalHandle block) { return GlobalUnlock(block) != 0; }
GlobalHandle globalFree(GlobalHandle block) { return GlobalFree(block); }
std::size_t globalSize(GlobalHandle block) { return GlobalSize(block); }

#else

// The block's bookkeeping sits in front of its bytes.
struct GlobalBlock {
    std::size_t size;
    unsigned locks;
};

namespace {
// Rounds the header up to a multiple of the strictest alignment, so that the bytes behind it keep
// the alignment of the allocation: 12 bytes at alignment 16 give 27 / 16 * 16 = 16.
constexpr std::size_t kHeader =
    (sizeof(GlobalBlock) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

unsigned char *bytesOf(GlobalBlock *block) { return reinterpret_cast<unsigned char *>(block) + kHeader; }
} // namespace

GlobalHandle globalAlloc(unsigned flags, std::size_t bytes) {
    // Otherwise the sum below could wrap round to a small allocation.
    if (bytes > SIZE_MAX - kHeader) return nullptr;
    void *p = memAlloc(kHeader + bytes);
    if (p == nullptr) return nullptr;
    auto *block = ::new (p) GlobalBlock;
    block->size = bytes;
    block->locks = 0;
    if ((flags & kGlobalZeroInit) != 0) std::memset(bytesOf(block), 0, bytes);
    return block;
}

void *globalLock(GlobalHandle block) {
    if (block == nullptr) return nullptr;
    ++block->locks;
    return bytesOf(block);
}

bool globalUnlock(GlobalHandle block) {
    // Stops the unsigned count from wrapping below zero.
    if (block == nullptr || block->locks == 0) return false;
    // After two locks the first call returns true, the second false.
    return --block->locks != 0;
}

// The handle is the allocation's own start, so it goes to memFree directly; the lock count is not
// consulted.
GlobalHandle globalFree(GlobalHandle block) {
    memFree(block);
    return nullptr;
}

std::size_t globalSize(GlobalHandle block) { return block == nullptr ? 0 : block->size; }

#endif

} // namespace qv
