#include "modules/effects/guitar_spring_reverb.h"

#include <cstring>

namespace qvn::effects {

void GuitarSpringReverbModule::Declare(std::istream& /*in*/) {
    reverb_.Init(GetSampleRate());
    on_off_.Init(kOnOffId, 1, "on_off", "Off", "On", static_cast<const char*>(nullptr));
    // At most an even mix: the springs never replace the dry signal.
    mix_.Init(kMixId, 0.0f, 0.5f, GetSampleRate() / 1000, "mix");
    RegisterParameter(&on_off_, 0);
    RegisterParameter(&mix_, 0);
}

void GuitarSpringReverbModule::ParameterChanged(int param_id, int /*cause*/) {
    if (param_id == kOnOffId && on_off_.Index() == 0) Reset();
}

void GuitarSpringReverbModule::Reset() {
    reverb_.Reset();
    mix_.FirstGain().Snap();
    mix_.SecondGain().Snap();
}

void GuitarSpringReverbModule::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    t_smooth_var& dry = mix_.FirstGain();
    t_smooth_var& wet = mix_.SecondGain();
    // Off, or no reverb and the dry gain settled: a plain copy, springs at rest.
    if (on_off_.Index() == 0 || (mix_.GetOldSchoolValue() < 1.0f && dry.remaining <= 0)) {
        if (out != in) std::memmove(out, in, sizeof(float) * frames);
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        out[i] = reverb_.Tick(x) * wet.current + x * dry.current;
        dry.Advance();
        wet.Advance();
    }
}

}  // namespace qvn::effects

t_module* create_guitar_spring_reverb(const char* construction) {
    return create_standard_module<qvn::effects::GuitarSpringReverbModule>(construction);
}
