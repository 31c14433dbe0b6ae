#pragma once
// "bowed_multi_mode": the bowed modal resonator engine
// (dsp/bowed_mode_resonator.h) as a record, and the bowed modal objects built
// on it: "bowed_string", "bowed_beam", "bowed_marimba", "bowed_membrane" and
// "bowed_plate" (modal_objects.h). Their records all carry the type key
// "bowed_multi_mode".
//
// Ports: input 1 bow velocity, 2 bow force, 3 pitch modulation (octaves);
// output 1 the sound at the listening point. The block path only: on the
// per-sample path the module does nothing.
//
// Construction text as "multi_mode" (multi_mode.h): the modal system arrives
// through a handle, and a script cannot create the type directly.
//
// Messages (v on the 0..127 scale): 1 amplitude, 3 damping, 4 damp_freq,
// 6 modulation as "multi_mode"; 7 force 4.6875 v; 8 velocity v/180; 9 noise
// 4.6875 v; 10 amp_freq and 32 freq_dev (kept and saved only). State keys:
// damping, damp_freq, amp_freq, amplitude, modulation, freq_dev, force,
// velocity, noise.
#include <cstdint>

#include "modular/module.h"

namespace qvn::modal {

struct BowedMultiModeType {
    static constexpr const char* kTypeKey = "bowed_multi_mode";
    static constexpr int32_t kInputs = 3, kOutputs = 1;
};

class BowedModeResonator;
// The kernel of a record create_bowed_multi_mode made (for tests and tools).
BowedModeResonator& bowed_multi_mode_kernel(t_module* m) noexcept;

}  // namespace qvn::modal

t_module* create_bowed_multi_mode(const char* construction);
t_module* create_bowed_string(const char* construction);
t_module* create_bowed_beam(const char* construction);
t_module* create_bowed_marimba(const char* construction);
t_module* create_bowed_membrane(const char* construction);
t_module* create_bowed_plate(const char* construction);
