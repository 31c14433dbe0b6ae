#pragma once
// The built-in state texts of the multi-effect: the tempo clock's and one per
// effect slot (the 3 Band Eq has none and starts at its defaults). Each is one
// module state block; the multi-effect reads them into its private graph right
// after building it, and the values they leave fix where its three macro
// knobs have their centres.
#include <cstdint>
#include <span>

namespace qvn::effect_library {

struct MultiEffectPreset {
    int32_t slot;      // effect slot, or kClockPreset
    const char* text;  // one state block
};

constexpr int32_t kClockPreset = -1;

// In loading order: the clock, then slots 0-14, 16, 15, 17, 19-24.
std::span<const MultiEffectPreset> multi_effect_presets() noexcept;

}  // namespace qvn::effect_library
