/*
 * Replaces every form of global operator new and delete with counting versions over malloc,
 * aligned_alloc and free. An AllocationCounter reads the counts as differences from snapshots
 * taken at construction or reset. Allocations are counted both process-wide and per thread, frees
 * only process-wide.
 */
#include "support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> processAllocations{0};
std::atomic<std::size_t> processFrees{0};
// Declared thread_local, so threadCount sees only allocations made by the thread that calls it.
thread_local std::size_t threadAllocations = 0;

// Counts before allocating, so a failed request is still counted. Size 0 becomes 1 so that a
// distinct non-null pointer can be returned. aligned_alloc needs a size that is a multiple of the
// alignment, so it is rounded up: size 100 at alignment 64 gives (100 + 63) / 64 * 64 = 128. Plain
// new passes alignment 0 and takes malloc.
void* countedAllocate(std::size_t size, std::size_t alignment) {
    processAllocations.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocations;
    if (size == 0) {
        size = 1;
    }
    void* memory = alignment > alignof(std::max_align_t)
                       ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                       : std::malloc(size);
    return memory;
}

// Null is not counted, so deleting a null pointer leaves processLiveCount unchanged.
void countedFree(void* memory) {
    if (memory != nullptr) {
        processFrees.fetch_add(1, std::memory_order_relaxed);
        std::free(memory);
    }
}

} // namespace

namespace tessaron::test {

AllocationCounter::AllocationCounter() { reset(); }

void AllocationCounter::reset() {
    threadStart = threadAllocations;
    processStart = processAllocations.load(std::memory_order_relaxed);
    processFreedStart = processFrees.load(std::memory_order_relaxed);
}

std::size_t AllocationCounter::threadCount() const { return threadAllocations - threadStart; }

std::size_t AllocationCounter::processCount() const {
    return processAllocations.load(std::memory_order_relaxed) - processStart;
}

// Each side is cast to long before subtracting, so more frees than allocations gives a negative
// number rather than a wrapped unsigned one.
long AllocationCounter::processLiveCount() const {
    const std::size_t freed = processFrees.load(std::memory_order_relaxed) - processFreedStart;
    return static_cast<long>(processCount()) - static_cast<long>(freed);
}

} // namespace tessaron::test

// A null allocation becomes bad_alloc for the throwing forms; the nothrow forms return null
// instead.
void* operator new(std::size_t size) {
    if (void* memory = countedAllocate(size, 0)) {
        return memory;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* memory = countedAllocate(size, static_cast<std::size_t>(alignment))) {
        return memory;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }

// Every delete form goes to free, ignoring size and alignment, since memory from both malloc and
// aligned_alloc is released with free.
void operator delete(void* memory) noexcept { countedFree(memory); }
void operator delete[](void* memory) noexcept { countedFree(memory); }
void operator delete(void* memory, std::size_t) noexcept { countedFree(memory); }
void operator delete[](void* memory, std::size_t) noexcept { countedFree(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { countedFree(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { countedFree(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { countedFree(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { countedFree(memory); }
