#pragma once
// "qvn_chorus" and "qvn_stereo_chorus": two or four chorus taps over the
// chorus family kernel, read from one mono line. Input 1 audio, input 2
// modulation; output 1 (mono), or outputs 1 left and 2 right (stereo).
// Parameters (display kind 1): 1 delay (7..30 ms), 2 two_four (0: two taps,
// 1: four), 3 depth (0..1, an absolute sweep), then for the stereo chorus 4
// spread (0: both sides alike, 1: odd taps left, even taps right), and mix
// (0..1, constant power; id 4 mono, 5 stereo; the stereo dry share is 0.7).
// Posts the delay in whole ms: id 5 (mono), id 10 (stereo).
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class ChorusFamily;
struct QvnChorusType {
    static constexpr const char* kTypeKey = "qvn_chorus";
    static constexpr int32_t kInputs = 2, kOutputs = 1;
};
struct QvnStereoChorusType {
    static constexpr const char* kTypeKey = "qvn_stereo_chorus";
    static constexpr int32_t kInputs = 2, kOutputs = 2;
};
ChorusFamily& QvnChorusKernelOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_qvn_chorus(const char* construction);
t_module* create_qvn_stereo_chorus(const char* construction);
