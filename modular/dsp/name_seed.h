#pragma once
// A generator seed from a module's instance name: deterministic from run to
// run, and different for the voice copies of one module ("lfo", "lfo_2", ...),
// so that their random values do not move in step.
#include <cstdint>

inline uint32_t seed_from_name(const char* name) noexcept {
    uint32_t h = 2166136261u;  // FNV-1a
    for (const char* p = name ? name : ""; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
    return h;
}
