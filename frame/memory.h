// The library's one allocation path. Every block, buffer and object the
// library makes comes from memAlloc and goes back through memFree, so that a
// test build can substitute an allocator that fails on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace qv {

// Returns null when the memory is not available. A request of 0 bytes
// returns a valid, distinct pointer.
void *memAlloc(std::size_t bytes);
// Null is harmless.
void memFree(void *p);

// count * size, or false when the product does not fit in size_t (the DLL
// is 32-bit, so this matters for picture sizes read from files).
inline bool mulSize(std::size_t count, std::size_t size, std::size_t *out) {
    if (size != 0 && count > SIZE_MAX / size) return false;
    *out = count * size;
    return true;
}

// Allocates count elements of size bytes, or null on overflow or lack of memory.
inline void *memAllocArray(std::size_t count, std::size_t size) {
    std::size_t bytes;
    if (!mulSize(count, size, &bytes)) return nullptr;
    return memAlloc(bytes);
}

// Constructs a T in memory from memAlloc; null when there is none.
template <class T, class... Args>
T *memNew(Args &&...args) {
    void *p = memAlloc(sizeof(T));
    if (p == nullptr) return nullptr;
    return ::new (p) T(std::forward<Args>(args)...);
}

// Destroys an object made by memNew; null is harmless.
template <class T>
void memDelete(T *p) {
    if (p == nullptr) return;
    p->~T();
    memFree(p);
}

} // namespace qv
