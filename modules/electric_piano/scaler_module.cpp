/*
 * Applies a fixed offset and scale to a signal; both numbers are read from the construction text,
 * offset first.
 */
#include "modules/electric_piano/scaler_module.h"

#include <istream>
#include <stdexcept>

#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void ScalerModule::Declare(std::istream& in) {
    float offset = 0.0f, scale = 0.0f;
    // The instance name follows the two numbers, so a missing number fails here.
    if (!(in >> offset >> scale)) throw std::invalid_argument("ScalerModule::Declare: expected offset and scale");
    // Stored only once both numbers have parsed.
    offset_ = offset;
    scale_ = scale;
}

void ScalerModule::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    // The offset is added before scaling, so it is scaled too: input 1, offset 1 and scale 0.5
    // give 1.
    for (uint32_t t = 0; t < frames; ++t) out[t] = (in[t] + offset_) * scale_;
}

}  // namespace qvn::electric_piano

t_module* create_scaler_module(const char* construction) {
    return create_standard_module<qvn::electric_piano::ScalerModule>(construction);
}
