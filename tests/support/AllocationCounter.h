#pragma once

#include <cstddef>

namespace tessaron::test {

// Counts heap allocations made through the global operator new (replaced in every test binary),
// so tests can show that the audio path allocates nothing, and those still live, so they can show
// that memory kept for readers on other threads stays bounded.
//
//   AllocationCounter counter;          // starts counting on this thread
//   runBlocks();
//   EXPECT_EQ(counter.threadCount(), 0u);
class AllocationCounter {
public:
    AllocationCounter();

    // Allocations made by the constructing thread since construction.
    std::size_t threadCount() const;
    // Allocations made by every thread since construction.
    std::size_t processCount() const;
    // Allocations made by every thread since construction less those freed since (negative when
    // more were freed).
    long processLiveCount() const;

    void reset();

private:
    std::size_t threadStart;
    std::size_t processStart;
    std::size_t processFreedStart;
};

} // namespace tessaron::test
