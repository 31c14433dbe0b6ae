#pragma once
// "fork": the tuning-fork resonator of an electric-piano voice
// (dsp/fork_resonator.h) as a record. Construction text "rate block name".
//
// Ports: input 1 damper gate (above 0.1 = key held), 2 excitation, 3 pitch
// (octaves, 0 = tone at 261.62 Hz); output 1 the sum of the sections.
//
// Messages (v on the 0..127 scale): 0 sample rate (v is the rate);
// 1/11/21 tone, tine and noise amplitude; 3/13/23 their dampings; 14/24 the
// tine's and noise's damping versus pitch; 17 tine balance; 20 noise pitch;
// 37 release time; 40 old_new (retunes the tine). They take effect at the
// next recompute. State keys: release_time, damping_tone, amplitude_tone,
// damping_tine, damp_freq_tine, amplitude_tine, tine_balance, noise_pitch,
// damping_noise, damp_freq_noise, amplitude_noise, old_new.
#include <cstdint>

#include "modular/module.h"

namespace qvn::modal {

struct ForkType {
    static constexpr const char* kTypeKey = "fork";
    static constexpr int32_t kInputs = 3, kOutputs = 1;
};

class ForkResonator;
// The kernel of a record create_fork made (for tests and tools).
ForkResonator& fork_kernel(t_module* m) noexcept;

}  // namespace qvn::modal

t_module* create_fork(const char* construction);
