/*
 * Forwards the global operator new and delete to malloc and free, adding to a per-thread count
 * while counting is switched on.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool Counting = false;
thread_local uint64_t Count = 0;
} // namespace

namespace alloc_counter {
void Start() {
    Count = 0;
    Counting = true;
}
uint64_t Stop() {
    Counting = false;
    return Count;
}
} // namespace alloc_counter

void* operator new(std::size_t size) {
    if (Counting)
        ++Count;
    // malloc(0) may return null, which would be taken here for a failed allocation.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
