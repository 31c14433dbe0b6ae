#pragma once
// "tone_stack" and "gtr_amp": the guitar preamp tone stack on its own, and
// followed by a loudspeaker model and an output gain. Registered parameters
// (default callbacks and state text): on_off (65535), frequency_int (1, Hz;
// old-school 0 is 2000 Hz, 127 is 1.25 Hz), highpass_amp (12), dry_amp (24);
// gtr_amp adds tone_on_off (46), spkr_low_freq (40), spkr_high_freq (42),
// spkr_high_Q (44), spkr_on_off (48) and amp_amp_dB (30). A message glides
// over 4000 frames; a state load jumps at the next block. Off copies the
// input.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class ToneStack;
class GtrAmp;
struct ToneStackType {
    static constexpr const char* kTypeKey = "tone_stack";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};
struct GtrAmpType {
    static constexpr const char* kTypeKey = "gtr_amp";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};
const ToneStack& ToneStackOf(t_module* m) noexcept;
const GtrAmp& GtrAmpOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_tone_stack(const char* construction);
t_module* create_gtr_amp(const char* construction);
