#pragma once
// "qvn_big_eq": six equaliser bands and a main gain, with type buttons per
// band (ids 20N..20N+4 select types 1..5 of band N) and memory buttons (140
// the manual slot, 141..145 five presets) whose lamps it posts. The six
// memory slots are shared by every instance in the process; leaving the
// manual slot stores the present settings into it. Registered parameters
// (default state text): flt<N>_gain (20N-10), flt<N>_freq (20N-9),
// flt<N>_Q (20N-8), flt<N>_type (20N-4), flt<N>_on (20N-6) for N = 1..6,
// main_gain (130), main_mem (150), on_off (65535; it never bypasses).
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class BigEqualizer;
struct QvnBigEqType {
    static constexpr const char* kTypeKey = "qvn_big_eq";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};
const BigEqualizer& QvnBigEqOf(t_module* m) noexcept;

// One setting of a memory slot (0..5) as it stands: band 0..5 and field
// 0 on, 1 type, 2 gain, 3 freq, 4 Q; band 6 field 0 is the main gain.
float QvnBigEqMemoryValue(int slot, int band, int field) noexcept;
}  // namespace qvn::effect_library

t_module* create_qvn_big_eq(const char* construction);
