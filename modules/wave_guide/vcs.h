#pragma once
// `vcs`: a table sine at 2^(input 1 x pitch amount + log2 base) Hz plus a
// linear deviation of input 2 x FM amount / 1000 Hz, the base being coarse x
// fine x a harmonic multiplier ("range", 0.5 and 1 to 25), held at 16384 Hz.
// The exponential part is re-evaluated every 201 samples, the linear part
// every sample; a negative frequency runs the table backwards.
//
// Construction text "rate block name"; two inputs, one output. Messages
// (0..127): 1 coarse and 2 fine (the `vco`'s and the `tone_wheel`'s
// mappings), 3 range, 5 pitch amount, 6 FM amount; 9 reads the base
// frequency in Hz without the multiplier, 10 the multiplier.
#include <cstdint>

struct t_module;

t_module* create_vcs(const char* construction);

namespace qvn::wave_guide {

enum VcsParameter : int32_t {
    VCS_COARSE = 1,
    VCS_FINE = 2,
    VCS_RANGE = 3,
    VCS_PITCH_MOD = 5,
    VCS_FM = 6,
    VCS_FREQUENCY = 9,  // read only
    VCS_MULTIPLIER = 10,  // read only
};

constexpr int32_t kVcsTableSize = 4096;
// One cycle of sin, built on first use and read-only afterwards.
const float* vcs_sine_table() noexcept;

struct VcsState {
    float sample_rate;
    float coarse;     // log2 of Hz
    float fine;       // octaves
    float log2_base;  // min(coarse + fine + log2 range, 14)
    float range;      // harmonic multiplier
    float pitch_mod;  // octaves per unit of input 1
    float fm;         // amount / 1000 Hz per unit of input 2
    float phase;      // table entries, 0..4096
};

VcsState& vcs_state(t_module* vcs) noexcept;

}  // namespace qvn::wave_guide
