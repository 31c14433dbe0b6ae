#pragma once
// The switches and the count of allocation_counter.h, for the other source
// files of a test program whose one file includes that header.
#include <atomic>
#include <thread>

namespace xj3test {
inline std::atomic<bool> g_counting{false};
inline std::atomic<long> g_allocations{0};
// When set, only that thread's allocations count: a test whose code hands work
// to a helper thread (a file writer, say) lets that thread allocate freely.
inline std::atomic<std::thread::id> g_counted_thread{};
}  // namespace xj3test
