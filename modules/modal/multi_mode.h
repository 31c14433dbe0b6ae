#pragma once
// "multi_mode": the struck modal resonator engine (dsp/multi_mode_resonator.h)
// as a record, and the struck modal objects built on it: "string", "beam",
// "marimba", "membrane" and "plate" (modal_objects.h). Their records all
// carry the type key "multi_mode".
//
// Ports: input 1 damper gate (dampers off above 0.1), 2 excitation, 3 pitch
// modulation (octaves); output 1 the sound at the listening point.
//
// Construction text "rate block modes handle excitation listening flag name
// caller": the modal system arrives through a handle a modal object
// deposited (modal_system_handle.h), never as an address; a script cannot
// create the type directly (the catalog refuses it).
//
// Messages (v on the 0..127 scale): 1 amplitude (v/90)^2; 3 damping
// 1024 e^(-v/14) per second, every mode; 4 damp_freq v/32 - 1; 6 modulation
// depth; 7 freq_dev and 8 amp_freq (kept and saved only); 9 amp_highpass,
// the weight of the high-passed excitation (square law, 64 gives 1, below 1
// off). State keys: damping, damp_freq, amp_freq, amplitude, modulation,
// freq_dev; after a load every mode has the saved damping.
#include <cstdint>

#include "modular/module.h"

namespace qvn::modal {

struct MultiModeType {
    static constexpr const char* kTypeKey = "multi_mode";
    static constexpr int32_t kInputs = 3, kOutputs = 1;
};

class MultiModeResonator;
// The kernel of a record create_multi_mode made (for tests and tools).
MultiModeResonator& multi_mode_kernel(t_module* m) noexcept;

}  // namespace qvn::modal

t_module* create_multi_mode(const char* construction);
t_module* create_string(const char* construction);
t_module* create_beam(const char* construction);
t_module* create_marimba(const char* construction);
t_module* create_membrane(const char* construction);
t_module* create_plate(const char* construction);
