#pragma once
// "flanger" and "stereo_chorus": message-style flanger (input 1 audio,
// input 2 modulation; output 1) and two-line stereo chorus (inputs 1 left,
// 2 right, 3 modulation; outputs 1 left, 2 right) over SweptDelay.
// Construction text "rate block delay(s) feedback depth mix name".
// Flanger messages: 1 delay ((v/127)³ × 4096 samples), 2 feedback (v/128),
// 3 depth ((v/128)³), 4 mix (v/127); 5 answers the delay in ms.
// Stereo chorus: 1/2 left/right delay, 3/4/5 left/right/cross feedback,
// 6 depth, 7 mix, 10 inverter; 8/9 answer the delays in ms.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class SweptDelay;
struct FlangerType {
    static constexpr const char* kTypeKey = "flanger";
    static constexpr int32_t kInputs = 2, kOutputs = 1;
};
struct StereoChorusType {
    static constexpr const char* kTypeKey = "stereo_chorus";
    static constexpr int32_t kInputs = 3, kOutputs = 2;
};
SweptDelay& SweptDelayOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_flanger(const char* construction);
t_module* create_stereo_chorus(const char* construction);
