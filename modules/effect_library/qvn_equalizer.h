#pragma once
// "qvn_equalizer": the mono six-section equaliser (switchable low-pass, low
// shelf, two peaks, high shelf, switchable high-pass), output gain and an
// on/off cross-fade, on the six-band kernel of the channel strip. Every
// frequency, Q and gain is modulatable (octaves, decibels); settings glide
// over 4000 frames, state loads jump. Registered parameters (default
// callbacks and state text): lowpass_on (7), lowpass_freq (8), lowpass_Q (9),
// low_gain (10), low_freq (14), low_Q (15), high_gain (40), high_freq (44),
// high_Q (45), mid1_gain (20), mid1_freq (22), mid1_Q (24), mid2_gain (30),
// mid2_freq (32), mid2_Q (34), highpass_on (60), highpass_freq (61),
// highpass_Q (62), rms_on (50) and soft_knee_on (52) (kept, unused),
// on_off (65535), gain (53). Two inputs, only the first is read.
#include <cstdint>

struct t_module;

namespace qvn::effects {
class SixBandEqualizer;
}

namespace qvn::effect_library {
struct QvnEqualizerType {
    static constexpr const char* kTypeKey = "qvn_equalizer";
    static constexpr int32_t kInputs = 2, kOutputs = 1;
};
const effects::SixBandEqualizer& QvnEqualizerOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_qvn_equalizer(const char* construction);
