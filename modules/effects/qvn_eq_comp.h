#pragma once
// "qvn_eq_comp" (extra type of the graph interface): a stereo channel strip
// over the EqComp kernel, a six-band equaliser and a compressor. Inputs
// 1 left, 2 right; outputs 1 left, 2 right; construction text "rate block
// name". The compressor detects its own input (no external side chain).
//
// Equaliser parameters (id): eq_lowpass_on (107), eq_lowpass_freq (108),
// eq_lowpass_Q (109), eq_low_gain (110), eq_low_freq (114), eq_low_Q (115),
// eq_high_gain (140), eq_high_freq (144), eq_high_Q (145), eq_mid1_gain
// (120), eq_mid1_freq (122), eq_mid1_Q (124), eq_mid2_gain (130),
// eq_mid2_freq (132), eq_mid2_Q (134), eq_highpass_on (160),
// eq_highpass_freq (161), eq_highpass_Q (162), eq_on_off (199), eq_gain (153).
// Compressor parameters: comp_side_chain_gain (210), comp_threshold (211),
// comp_ratio (212), comp_attack (213), comp_release (214), comp_output_gain
// (230), comp_rms_on (222), comp_soft_knee_on (224), comp_mix (232),
// comp_on_off (299). Routing: pre (10: compressor first), side_chain (11:
// the equaliser shapes only the detector signal).
// Posted meters: decibels under 240, 242, 244; LED steps under 215, 220, 231.
#include <cstdint>

struct t_module;

namespace qvn::effects {

constexpr int32_t kEqCompPreId = 10;
constexpr int32_t kEqCompSideChainId = 11;
constexpr int32_t kEqCompLowpassOnId = 107;
constexpr int32_t kEqCompHighpassOnId = 160;
constexpr int32_t kEqCompEqOnOffId = 199;
constexpr int32_t kEqCompCompOnOffId = 299;

struct EqCompType {
    static constexpr const char* kTypeKey = "qvn_eq_comp";
    static constexpr int32_t kInputs = 2, kOutputs = 2;
};

class EqComp;
EqComp& EqCompKernelOf(t_module* m) noexcept;

}  // namespace qvn::effects

t_module* create_qvn_eq_comp(const char* construction);
