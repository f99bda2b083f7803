/*
 * Backs the library's memAlloc and memFree with malloc and free, while atomic counters shared with
 * the qvtest functions record each request and pick the one to fail.
 */
#include "support/failing_alloc.h"

#include <atomic>
#include <cstdlib>

#include "frame/memory.h"

namespace {
std::atomic<long> allocations{0};
std::atomic<long> live{0};
std::atomic<long> failAt{0};
std::atomic<std::size_t> lastSize{0};
std::atomic<std::size_t> largestSize{0};
} // namespace

namespace qvtest {
// Kept as an absolute index: after 10 allocations, n = 3 fails number 13.
void failAllocation(long n) { failAt = n == 0 ? 0 : allocations + n; }
long allocationCount() { return allocations; }
long liveBlocks() { return live; }
std::size_t lastAllocationSize() { return lastSize; }
std::size_t largestAllocationSize() { return largestSize; }
void resetLargestAllocationSize() { largestSize = 0; }
} // namespace qvtest

namespace qv {

void *memAlloc(std::size_t bytes) {
    const long index = ++allocations;
    lastSize = bytes;
    std::size_t seen = largestSize;
    // A failed exchange reloads seen, so another thread's larger size survives.
    while (bytes > seen && !largestSize.compare_exchange_weak(seen, bytes)) {
    }
    if (index == failAt) return nullptr;
    // malloc(0) may return null, which would look like a failure.
    void *p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr) ++live;
    return p;
}

void memFree(void *p) {
    if (p == nullptr) return;
    --live;
    std::free(p);
}

} // namespace qv
