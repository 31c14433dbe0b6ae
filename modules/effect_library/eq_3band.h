#pragma once
// "eq_3band": a mono equaliser of a first-order low shelf, a peak (gain in
// the numerator) and a first-order high shelf, then an output amplitude.
// Registered parameters (default callbacks and state text): on_off (65535),
// low_cutoff (2), low_gain (3), peak_cutoff (4), peak_gain (5), peak_Q (6),
// high_cutoff (7), high_gain (8), amplitude (9). Coefficients glide over 30
// samples on every change; the amplitude glides over 4000 samples on a
// message and jumps on a state load. Off copies the input.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class ThreeBandEq;
struct Eq3BandType {
    static constexpr const char* kTypeKey = "eq_3band";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};
const ThreeBandEq& Eq3BandOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_eq_3band(const char* construction);
