#pragma once

// Counts heap allocations made on the calling thread while a counter is alive:
// every global operator new (replaced in AllocationCounter.cpp) and every
// malloc / calloc / realloc of code linked statically into the test executable
// (our code and the JUCE modules; the link wraps those three).

#include <cstdint>

class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    // Allocations on this thread since construction (nested counters included).
    int64_t allocations() const noexcept;

private:
    int64_t start = 0;
    bool wasArmed = false;
};
