#pragma once
// "auto_wah" (catalog) and "auto_wah_minus_20_db" (extra type of the graph
// interface): one record over the AutoWah kernel; both write state blocks
// headed "auto_wah". Input 1 audio, output 1 audio; construction text
// "rate block name".
//
// Parameters (id): on_off (65535), cutoff (1, Hz), resonance (2), depth (3),
// env_follow_freq (4, Hz), filter_selector (5, types 0..6). Cutoff, depth and
// env_follow_freq are modulatable (companions at id + 2743).
#include <cstdint>

struct t_module;

namespace qvn::effects {

constexpr int32_t kAutoWahOnOffId = 65535;
constexpr int32_t kAutoWahCutoffId = 1;
constexpr int32_t kAutoWahResonanceId = 2;
constexpr int32_t kAutoWahDepthId = 3;
constexpr int32_t kAutoWahFollowId = 4;
constexpr int32_t kAutoWahTypeId = 5;

struct AutoWahType {
    static constexpr const char* kTypeKey = "auto_wah";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};
struct AutoWahMinus20DbType {
    static constexpr const char* kTypeKey = "auto_wah_minus_20_db";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};

class AutoWah;
AutoWah& AutoWahKernelOf(t_module* m) noexcept;

}  // namespace qvn::effects

// Both variants: cutoff range and default, and the quieter envelope mode.
t_module* create_auto_wah_record(const char* construction, float cutoff_min, float cutoff_max, float cutoff_default,
                                 bool minus_20_db);
t_module* create_auto_wah(const char* construction);
t_module* create_auto_wah_minus_20_db(const char* construction);
