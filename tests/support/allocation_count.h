// Counts a test program's heap allocations: a program that links qv_allocation_count has
// its operator new replaced by one that counts, so such a test is a program of its own.
#pragma once

#include <cstdint>

namespace qvtest {

// Counts every allocation of the process from Start to Stop, except those made on a thread
// while an AllocationsSetApart lives on it.
void StartCountingAllocations();
void StopCountingAllocations();
uint64_t CountedAllocations();

// What the test itself allocates (the frames it sends, what it awaits) is not counted.
class AllocationsSetApart {
public:
    AllocationsSetApart();
    ~AllocationsSetApart();
    AllocationsSetApart(const AllocationsSetApart&) = delete;
    AllocationsSetApart& operator=(const AllocationsSetApart&) = delete;
};

}  // namespace qvtest
