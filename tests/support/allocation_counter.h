#pragma once
// Replaces the program's operator new/delete so that a test can count the heap
// allocations made while counting is switched on: the proof that audio-thread
// code does not allocate. Include it in exactly one source file of a test
// program. Every replacement pairs malloc with free, which the sanitizers check.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>

#include "allocation_counter_state.h"

namespace xj3test {

inline void* CountedAllocation(std::size_t size) noexcept {
    if (g_counting.load(std::memory_order_relaxed)) {
        const std::thread::id only = g_counted_thread.load(std::memory_order_relaxed);
        if (only == std::thread::id() || only == std::this_thread::get_id())
            g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return std::malloc(size ? size : 1);
}
}  // namespace xj3test

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (void* p = xj3test::CountedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = xj3test::CountedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return xj3test::CountedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return xj3test::CountedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
