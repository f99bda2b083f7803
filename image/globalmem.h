// Movable global memory, the kind of block a packed DIB is handed over in.
// On Windows these are the system's own calls; elsewhere a small layer with
// the same four operations and a handle type, so that the code using them is
// the same on every build.
#pragma once

#include <cstddef>

namespace qv {

#if defined(_WIN32)
using GlobalHandle = void *; // an HGLOBAL
#else
struct GlobalBlock;
using GlobalHandle = GlobalBlock *;
#endif

constexpr unsigned kGlobalMoveable = 0x0002;
constexpr unsigned kGlobalZeroInit = 0x0040;

// A block of `bytes` bytes (zero-filled with kGlobalZeroInit); null when
// there is no memory.
GlobalHandle globalAlloc(unsigned flags, std::size_t bytes);
// The block's address while it is locked; null for a null handle.
void *globalLock(GlobalHandle block);
// Ends one lock; returns whether the block is still locked.
bool globalUnlock(GlobalHandle block);
// Releases the block; returns null, as the system call does on success.
GlobalHandle globalFree(GlobalHandle block);
// The block's size in bytes.
std::size_t globalSize(GlobalHandle block);

} // namespace qv
