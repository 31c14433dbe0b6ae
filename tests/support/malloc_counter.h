#pragma once
// Replaces the C library's allocation entry points of a test program so that
// a test can count the heap allocations one thread makes while counting is
// switched on, below operator new: what C code, libraries such as Lua (whose
// allocator calls realloc) and the C++ runtime ask of malloc. Only the thread
// that switched counting on is counted: the plug-in's own threads (the
// controller thread runs scripts with a live collector) may allocate.
// Include it in exactly one source file of a program that exports its
// symbols (so that loaded libraries reach it too). Under AddressSanitizer or
// ThreadSanitizer the sanitizer owns malloc: nothing is replaced and
// kMallocCounted is false.
#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace xj3test {
inline std::atomic<bool> g_malloc_counting{false};
inline std::atomic<pthread_t> g_malloc_thread{};
inline std::atomic<long> g_malloc_calls{0};

// Counts the calling thread's allocations from now on, or stops counting.
inline void CountMallocOnThisThread(bool on) {
    if (on) g_malloc_thread.store(pthread_self());
    g_malloc_counting.store(on);
}
}  // namespace xj3test

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define XJ3_MALLOC_COUNTED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define XJ3_MALLOC_COUNTED 0
#endif
#endif
#ifndef XJ3_MALLOC_COUNTED
#define XJ3_MALLOC_COUNTED 1
#endif

namespace xj3test {
inline constexpr bool kMallocCounted = XJ3_MALLOC_COUNTED != 0;
}  // namespace xj3test

#if XJ3_MALLOC_COUNTED
extern "C" {
void* __libc_malloc(std::size_t) noexcept;
void* __libc_calloc(std::size_t, std::size_t) noexcept;
void* __libc_realloc(void*, std::size_t) noexcept;
void __libc_free(void*) noexcept;

inline void xj3_count_malloc() noexcept {
    if (xj3test::g_malloc_counting.load(std::memory_order_relaxed) &&
        pthread_equal(pthread_self(), xj3test::g_malloc_thread.load(std::memory_order_relaxed)))
        xj3test::g_malloc_calls.fetch_add(1, std::memory_order_relaxed);
}

void* malloc(std::size_t size) noexcept {
    xj3_count_malloc();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    xj3_count_malloc();
    return __libc_calloc(count, size);
}
// A shrink to 0 is how Lua frees: not counted.
void* realloc(void* p, std::size_t size) noexcept {
    if (size != 0) xj3_count_malloc();
    return __libc_realloc(p, size);
}
void free(void* p) noexcept { __libc_free(p); }
}
#endif
