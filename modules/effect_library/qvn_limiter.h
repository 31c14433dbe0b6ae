#pragma once
// "qvn_limiter": the stereo peak limiter with fixed settings and no
// parameters; lamps "Limit" (id 10) and "Clip" (id 20). Inputs and outputs
// left and right.
#include <cstdint>

struct t_module;

namespace qvn::effect_library {
class Limiter;
struct QvnLimiterType {
    static constexpr const char* kTypeKey = "qvn_limiter";
    static constexpr int32_t kInputs = 2, kOutputs = 2;
};
const Limiter& QvnLimiterOf(t_module* m) noexcept;
}  // namespace qvn::effect_library

t_module* create_qvn_limiter(const char* construction);
