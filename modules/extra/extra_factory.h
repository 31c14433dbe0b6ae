#pragma once
// The extra module types: module classes derived from StandardModule that the
// graph interface lists under "Lua Synth Custom Modules", and the table that
// joins each class to its type entry.
//
// Hosting a class in a record is StandardModule's adapter
// (create_standard_module<T>): one zero-filled block holds the record and the
// object, eight forwarding callbacks, the type key, the rate and instance
// name from the construction text. This header only adds the per-type
// helpers the family's classes share; the family's rows
// (extra_registration.cpp) read each type's ports from the same class
// constants (kTypeKey, kInputs, kOutputs) the factory reads, so a type's
// declared ports and its records' ports cannot drift apart.
#include <cstdint>

#include "modular/chunk.h"
#include "modular/dsp/fast_exp2.h"
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"

namespace qvn::extra {

// Modulation of a gain in octaves: 2^m through the cubic fit of fast_exp2
// (exact at whole numbers, p(0.5) = 1.4149585).
inline float ApproxExp2(float m) noexcept { return fast_exp2(m); }

constexpr float kQuarterPi = 0.7853982f;

// Ramp length of most gains: a hundredth of the rate (441 samples at 44100 Hz).
inline int32_t HundredthOfRate(int rate) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(rate) / 100u);
}

// Steps every ramp one sample, in the order of the list.
inline void AdvanceAll(t_smooth_var* const* ramps, int count) noexcept {
    for (int i = 0; i < count; ++i) ramps[i]->Advance();
}

inline bool AtRest(const t_smooth_var& v) noexcept { return v.remaining <= 0; }

// The longest piece a class with per-block scratch memory renders at once.
constexpr uint32_t kMaxChunk = static_cast<uint32_t>(kChunkFrames);

}  // namespace qvn::extra
