#pragma once
// "qvn_stst_chorus" (catalog) and "qvn_stst_chorus_unity_gain" (extra type
// of the graph interface): one record over the StereoChorus kernel; both
// write state blocks headed "qvn_stereo_chorus". Inputs 1 left, 2 right,
// 3 modulation; outputs 1 left, 2 right; construction text "rate block name".
// The plain type scales its output by 0.7, the unity-gain type does not.
//
// Parameters (id): delay (1, ms), two_four (2: two or four taps), depth (3),
// spread (4), mix (5, dry .. wet); depth, spread and mix are modulatable.
// Id 10 is posted: the delay in whole milliseconds, when that changes.
#include <cstdint>

struct t_module;

namespace qvn::effects {

constexpr int32_t kChorusDelayId = 1;
constexpr int32_t kChorusTwoFourId = 2;
constexpr int32_t kChorusDepthId = 3;
constexpr int32_t kChorusSpreadId = 4;
constexpr int32_t kChorusMixId = 5;

struct StereoChorusType {
    static constexpr const char* kTypeKey = "qvn_stst_chorus";
    static constexpr int32_t kInputs = 3, kOutputs = 2;
};
struct StereoChorusUnityGainType {
    static constexpr const char* kTypeKey = "qvn_stst_chorus_unity_gain";
    static constexpr int32_t kInputs = 3, kOutputs = 2;
};

class StereoChorus;
StereoChorus& StereoChorusKernelOf(t_module* m) noexcept;

}  // namespace qvn::effects

t_module* create_qvn_stst_chorus(const char* construction);
t_module* create_qvn_stst_chorus_unity_gain(const char* construction);
