#include "modules/metering/object.h"

namespace qvn::metering {

void Object::Declare(std::istream&) {
    struct ParamRow {
        float min, max, value;
        const char* name;
    };
    static constexpr ParamRow kRows[kParamCount] = {
        {0.0f, 5.0f, 0.0f, "Type"},          {20.0f, 4000.0f, 261.62558f, "Pitch"},
        {-2.5f, 0.0f, -1.0f, "Material"},    {0.05f, 0.5f, 0.25f, "Position"},
        {-1.0f, 1.0f, 0.0f, "Tone"},         {0.005f, 5.0f, 2.63438f, "Decay"},
        {-1.0f, 1.0f, 0.0f, "Mix"},
    };
    for (int i = 0; i < kParamCount; ++i) {
        params_[i].Init(i, kRows[i].min, kRows[i].max, kRows[i].value, kRows[i].name);
        RegisterParameter(&params_[i], 0);
    }
    wrapper_.Initialize(static_cast<float>(sample_rate_));
    // Initialize fills the stored values with the graph's own first values;
    // the knobs' values go in again so that the sound matches what they read.
    for (int i = 0; i < kParamCount; ++i) ParameterChanged(i, 0);
}

void Object::ParameterChanged(int param_id, int) {
    if (param_id < 0 || param_id >= kParamCount) return;
    // The graph's type is an integer parameter, stored one above its value.
    const float v = params_[param_id].value;
    wrapper_.StoredValues()[param_id] = param_id == kType ? v + 1.0f : v;
}

void Object::Process(uint32_t frames) {
    float* inputs[2] = {GetInput(1), GetInput(2)};
    float* outputs[2] = {GetOutput(1), GetOutput(2)};
    wrapper_.Run(inputs, outputs, frames, 2, nullptr);
}

}  // namespace qvn::metering

t_module* create_object(const char* construction) {
    return create_standard_module<qvn::metering::Object>(construction);
}
