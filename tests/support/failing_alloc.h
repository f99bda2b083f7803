// The test programs' replacement of the library allocator: it counts the
// blocks alive and can be told to fail one allocation.
#pragma once

#include <cstddef>

namespace qvtest {

// The n-th allocation from now on (1 = the next one) returns null; 0 turns
// failing off. Only that one allocation fails.
void failAllocation(long n);
// Allocations made so far and blocks not yet freed.
long allocationCount();
long liveBlocks();
// The size asked for by the latest allocation.
std::size_t lastAllocationSize();
// The largest size asked for since the last reset.
std::size_t largestAllocationSize();
void resetLargestAllocationSize();

// Runs op(0) once to count the allocations an operation makes, then op(n)
// once for each n of them with the n-th allocation failing. `op` performs the
// operation and checks its outcome (the failure code, nothing left alive).
// Returns the number of allocations of the undisturbed run.
template <class Op>
long forEachAllocationFailure(Op op) {
    const long before = allocationCount();
    op(0L);
    const long total = allocationCount() - before;
    for (long n = 1; n <= total; ++n) {
        failAllocation(n);
        op(n);
        failAllocation(0);
    }
    return total;
}

} // namespace qvtest
