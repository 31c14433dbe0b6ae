/*
 * Runs a mono block through the cabinet kernel, or copies it straight through when the switch is
 * off. ParameterChanged sets the fade state and Process reads it, so the kernel goes on running
 * for as long as that state counts as active. Declare has to come first, as it gives both kernel
 * and fade the sample rate.
 */
#include "modules/effects/guitar_cabinet_2.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <stdexcept>

#include "modular/taken_range.h"

namespace qvn::effects {

void GuitarCabinet2Module::Declare(std::istream& in) {
    float fade_seconds = 0.0f;
    if (fade_factory_ && !read_taken_number(in, fade_factory_, kSwitchFadeWord, fade_seconds))
        throw std::invalid_argument("switch fade");
    cabinet_.Init(GetSampleRate());
    // Seconds become whole samples, cut down: 0.5 s at 48000 Hz is 24000. Without a factory name
    // the length is 0, and ParameterChanged then never asks for a fade.
    onoff_fade_init(fade_, static_cast<int32_t>(fade_seconds * static_cast<float>(GetSampleRate())), true);
    on_off_.Init(kOnOffId, 1, "OnOff", "Off", "On", static_cast<const char*>(nullptr));
    open_closed_.Init(kOpenClosedId, kOpen, "OpenClosed", "Closed", "Open", static_cast<const char*>(nullptr));
    RegisterParameter(&on_off_, 0);
    RegisterParameter(&open_closed_, 0);
}

void GuitarCabinet2Module::ParameterChanged(int param_id, int cause) {
    if (param_id != kOnOffId) return;
    const bool on = on_off_.Index() != 0;
    const bool fade = cause == PARAM_CHANGED_MESSAGE && started_ && fade_.fade.length > 0;
    // Switching back on in mid-fade skips the reset, because the cabinet is still sounding and
    // clearing it would click.
    if (fade && on && !onoff_fade_active(fade_)) cabinet_.Reset();  // from rest, not from where it stopped
    onoff_fade_switch(fade_, on, fade);
}

void GuitarCabinet2Module::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    started_ = true;
    if (!onoff_fade_active(fade_)) {
        if (out != in) std::memmove(out, in, sizeof(float) * frames);
        return;
    }
    const bool open = open_closed_.Index() == kOpen;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min<uint32_t>(frames - done, kChunkFrames);
        const bool fading = fade_.fading;
        // Saved before the loop, since out may be the same buffer as in.
        if (fading) std::memcpy(dry_, in + done, sizeof(float) * n);
        for (uint32_t i = done; i < done + n; ++i) out[i] = cabinet_.Tick(in[i], open);
        if (fading) onoff_fade_mix(fade_, dry_, out + done, n);
        done += n;
    }
}

}  // namespace qvn::effects

t_module* create_guitar_cabinet_2(const char* construction) {
    return create_standard_module<qvn::effects::GuitarCabinet2Module>(construction);
}
