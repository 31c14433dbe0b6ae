#pragma once
// "sync_lfo": a low-frequency wave whose cycle is locked to a clock signal
// (its own internal clock at a tempo, or the clock on input 1), spread over
// the pulses of a sync value. Inputs 1 clock, 2 reset trigger; outputs 1 the
// clock in use, 2 a one-sample pulse on every reset, 3 the wave (-1..1).
// Messages (integers): 1 clock source, 2 whole tempo - 1, 3 tenths of tempo,
// 4 sync value 0..24, 5 wave (0 triangle, 1 square, 2 sine, 3 sample and
// hold), 6 polarity, 7 pulse width 0..127, 9 reset (on a rise to 1).
#include <cstdint>

struct t_module;

namespace qvn::modulation {
struct SyncLfoType {
    static constexpr const char* kTypeKey = "sync_lfo";
    static constexpr int32_t kInputs = 2, kOutputs = 3;
};
// The sample-and-hold generator's seed (tests; each record starts from a
// seed of its instance name).
void sync_lfo_seed(t_module* m, uint32_t seed) noexcept;
// Samples between toggles of the internal clock (tests and displays).
float sync_lfo_half_period(t_module* m) noexcept;
}  // namespace qvn::modulation

t_module* create_sync_lfo(const char* construction);
