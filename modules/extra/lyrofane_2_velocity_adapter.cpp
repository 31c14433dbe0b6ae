/*
 * Doubles each input sample and subtracts 1, with no state and no clamping: 0.25 gives -0.5, and
 * an input of 1.5 gives 2.
 */
#include "modules/extra/lyrofane_2_velocity_adapter.h"

namespace qvn::extra {

void Lyrofane2VelocityAdapter::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    for (uint32_t j = 0; j < frames; ++j) out[j] = (in[j] + in[j]) - 1.0f;
}

}  // namespace qvn::extra

t_module* create_lyrofane_2_velocity_adapter(const char* construction) {
    return create_standard_module<qvn::extra::Lyrofane2VelocityAdapter>(construction);
}
