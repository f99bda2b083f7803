// The allocator of the shipped library: plain malloc and free. Tests link a
// replacement of this file (tests/support/failing_alloc.cpp) instead.
#include "frame/memory.h"

#include <cstdlib>

namespace qv {

void *memAlloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void memFree(void *p) { std::free(p); }

} // namespace qv
