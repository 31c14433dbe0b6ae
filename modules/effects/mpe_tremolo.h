#pragma once
// "mpe_tremolo" and "mpe_tremolo_phase_source" (extra types of the graph
// interface): a per-voice tremolo whose depth, rate and volume follow two
// expression signals, and the one shared clock whose phase every voice takes
// at its note start. Both write state blocks headed "tremolo".
//
//   mpe_tremolo_phase_source: inputs 1 clock pulses, 2 reset (3..7 unread);
//     output 1 the phase 0..1. Version 2.
//   mpe_tremolo: inputs 1 clock pulses, 2 reset, 3 audio, 4 expression e1,
//     5 expression e2, 6 gate, 7 start phase; outputs 1 left, 2 right.
//
// Beside the tremolo's parameters: mpe1_to_depth (13), mpe2_to_depth (14),
// mpe1_to_rate (15), mpe2_to_rate (16), then in the phase source
// mpe1_to_volume_unipolar_inv (17) and mpe2_to_volume_bipolar (18), in the
// tremolo mpe1_to_volume_aftertouch (17), mpe2_to_volume_initial_touch (18)
// and MPEOnOff (19).
#include <cstdint>

struct t_module;

namespace qvn::effects {

constexpr int32_t kMpeOnOffId = 19;

struct MpeTremoloType {
    static constexpr const char* kTypeKey = "mpe_tremolo";
    static constexpr int32_t kInputs = 7, kOutputs = 2;
};
struct MpeTremoloPhaseSourceType {
    static constexpr const char* kTypeKey = "mpe_tremolo_phase_source";
    static constexpr int32_t kInputs = 7, kOutputs = 1;
};

class MpeTremolo;
MpeTremolo& MpeTremoloKernelOf(t_module* m) noexcept;

}  // namespace qvn::effects

t_module* create_mpe_tremolo(const char* construction);
t_module* create_mpe_tremolo_phase_source(const char* construction);
