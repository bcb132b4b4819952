#pragma once

#include <cstdint>

// Counts the allocations (operator new) this thread makes between Start and Stop; the test
// program that links alloc_counter.cpp replaces the global operator new for it.
namespace alloc_counter {
void Start();
uint64_t Stop(); // the allocations since Start
} // namespace alloc_counter
