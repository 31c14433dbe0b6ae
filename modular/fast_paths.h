#pragma once
// The engine-wide switch of the bit-exact fast paths (docs/architecture.md,
// "Fast paths"). On (the default), the voice kernels and the voice mix
// take their shortcuts: samples rendered ahead, unchanged inputs left
// unchecked, a voice placed as it stood. Off, every one takes its general route,
// which gives the same bytes: a test renders both ways and compares them,
// and a fault can be pinned on a shortcut or cleared of it. The CPU time
// savers (a voice that fell silent sleeps) are not on this switch.
//
// One value for the whole process, read by the audio thread every block:
// switch it only while no instance renders (between tests, or before the
// plug-in's instances are made).
#include <atomic>

namespace qvn {

inline std::atomic<bool> fast_paths_on{true};

inline bool FastPaths() noexcept { return fast_paths_on.load(std::memory_order_relaxed); }
inline void SetFastPaths(bool on) noexcept { fast_paths_on.store(on, std::memory_order_relaxed); }

// XJ3_GENERAL_ROUTE in the environment, set and not "0", switches the fast
// paths off; unset (or "0") switches them on. Read where an instance is made.
void FastPathsFromEnvironment() noexcept;

}  // namespace qvn
