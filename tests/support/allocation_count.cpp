/*
 * Replaces the program's global operator new and delete with versions built on malloc and free. An
 * allocation adds one to a process-wide total while counting is on and its own thread is not set
 * apart.
 */
#include "tests/support/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
thread_local bool t_setApart = false;

void* Allocate(size_t size) {
    if (g_counting.load(std::memory_order_relaxed) && !t_setApart) g_allocations.fetch_add(1);
    // malloc(0) may return null, which would look like exhausted memory here, so a request for 0
    // bytes asks for 1.
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }

namespace qvtest {

// The total is not reset here: a second span adds to the first.
void StartCountingAllocations() { g_counting = true; }
void StopCountingAllocations() { g_counting = false; }
uint64_t CountedAllocations() { return g_allocations.load(); }

AllocationsSetApart::AllocationsSetApart() { t_setApart = true; }
AllocationsSetApart::~AllocationsSetApart() { t_setApart = false; }

}  // namespace qvtest
