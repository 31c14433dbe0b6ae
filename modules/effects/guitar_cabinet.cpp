/*
 * Turns a mono input into a stereo cabinet signal with an adjustable share of reflections. While
 * switched off it copies the input to both outputs, and neither the cabinet nor the mix gains
 * advance.
 */
#include "modules/effects/guitar_cabinet.h"

#include <cstring>

namespace qvn::effects {

void GuitarCabinetModule::Declare(std::istream& /*in*/) {
    cabinet_.Init(GetSampleRate());
    on_off_.Init(kOnOffId, 1, "OnOff", "Off", "On", static_cast<const char*>(nullptr));
    air_mix_.Init(kAirMixId, 0.0f, 1.0f, GetSampleRate() / 1000, "AirMix");
    RegisterParameter(&on_off_, 0);
    RegisterParameter(&air_mix_, 0);
}

void GuitarCabinetModule::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* left = GetOutput(1);
    float* right = GetOutput(2);
    if (!in || !left || !right) return;
    if (on_off_.Index() == 0) {
        if (left != in) std::memmove(left, in, sizeof(float) * frames);
        if (right != in) std::memmove(right, in, sizeof(float) * frames);
        return;
    }
    t_smooth_var& dry = air_mix_.FirstGain();
    // A mix of 0 is not enough: both gains must also have finished gliding, or the air would cut
    // off abruptly.
    t_smooth_var& wet = air_mix_.SecondGain();
    // Without air the reflections are not read at all.
    const bool no_air = air_mix_.Mix() == 0.0f && dry.remaining <= 0 && wet.remaining <= 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const float c = cabinet_.Tick(in[i]);
        if (no_air) {
            left[i] = c;
            right[i] = c;
        } else {
            // With c = 0.4, air 0.2, wet 0.25 and dry 0.75 this gives (0.1 + 0.4) * 0.25 + 0.75 *
            // 0.4 = 0.425.
            left[i] = (0.5f * cabinet_.AirLeft() + c) * wet.current + dry.current * c;
            right[i] = (0.5f * cabinet_.AirRight() + c) * wet.current + dry.current * c;
        }
        dry.Advance();
        wet.Advance();
    }
}

}  // namespace qvn::effects

t_module* create_guitar_cabinet(const char* construction) {
    return create_standard_module<qvn::effects::GuitarCabinetModule>(construction);
}
