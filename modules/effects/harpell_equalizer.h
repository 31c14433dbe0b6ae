#pragma once
// "harpell_equalizer" (extra type of the graph interface): a mono four-band
// equaliser over the HarpellEqualizer kernel. Input 1 audio, output 1 audio;
// construction text "rate block name".
//
// Parameters (id): low_gain (10), low_freq (14), high_gain (40), high_freq
// (44), mid1_gain (20), mid1_freq (22), mid1_Q (24), mid2_gain (30),
// mid2_freq (32), mid2_Q (34), rms_on (50), soft_knee_on (52), on_off
// (65535), wk1_compat (1010: the older ramped-biquad path). Gains in dB,
// frequencies in Hz. rms_on and soft_knee_on are kept for stored texts and
// change nothing in the sound.
#include <cstdint>

struct t_module;

namespace qvn::effects {

constexpr int32_t kEqLowGainId = 10;
constexpr int32_t kEqLowFreqId = 14;
constexpr int32_t kEqHighGainId = 40;
constexpr int32_t kEqHighFreqId = 44;
constexpr int32_t kEqMid1GainId = 20;
constexpr int32_t kEqMid1FreqId = 22;
constexpr int32_t kEqMid1QId = 24;
constexpr int32_t kEqMid2GainId = 30;
constexpr int32_t kEqMid2FreqId = 32;
constexpr int32_t kEqMid2QId = 34;
constexpr int32_t kEqRmsOnId = 50;
constexpr int32_t kEqSoftKneeOnId = 52;
constexpr int32_t kEqOnOffId = 65535;
constexpr int32_t kEqCompatId = 1010;

struct HarpellEqualizerType {
    static constexpr const char* kTypeKey = "harpell_equalizer";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};

class HarpellEqualizer;
HarpellEqualizer& HarpellEqualizerKernelOf(t_module* m) noexcept;

}  // namespace qvn::effects

t_module* create_harpell_equalizer(const char* construction);
