#pragma once
// "zb_sync_lfo": the LFO of the analog voices. The clock of "sync_lfo" (an
// internal clock at a tempo while no sync value is chosen, else the clock on
// input 1 with a cycle of the sync value), plus a delay-and-fade amplitude
// envelope started by the gate on input 2, a phase offset applied on every
// gate (reset on gate) or drawn at random per voice, a one-shot mode, and
// exponential amplitude (input 3) and rate (input 4) modulation. Output 1.
#include <cstdint>

struct t_module;

namespace qvn::analog {
struct ZbSyncLfoType {
    static constexpr const char* kTypeKey = "zb_sync_lfo";
    static constexpr int32_t kInputs = 4, kOutputs = 1;
};
// The random generator's seed (tests; each record starts from a seed of its
// instance name, so voice copies differ).
void zb_sync_lfo_seed(t_module* m, uint32_t seed) noexcept;
// The running phase and the offset in use (tests and displays).
float zb_sync_lfo_phase(t_module* m) noexcept;
float zb_sync_lfo_phase_offset(t_module* m) noexcept;
}  // namespace qvn::analog

t_module* create_zb_sync_lfo(const char* construction);
