#include "modules/electric_piano/dunmere_stereo_amp.h"

#include <algorithm>

#include "modules/electric_piano/mallet_helpers.h"

namespace xj {

void DunmereStereoAmp::Declare(std::istream&) {
    const int32_t len = sample_rate_ / 500;
    for (SmoothVar* r : {&left_, &right_}) {
        r->current = 1.0f;
        r->target = 1.0f;
        r->step = 0.0f;
        r->remaining = 0;
        r->length = len;
    }
    last_modulation_ = 0.0f;
    gain_.Init(1, 0.0f, 2.0f, 1.0f, "gain", 10);
    pan_.Init(2, -1.0f, 1.0f, 0.0f, "pan", 22);
    RegisterParameter(&gain_, 0);
    RegisterParameter(&pan_, 0);
}

void DunmereStereoAmp::AimGains(float balance, float gain) noexcept {
    const float p = std::clamp(balance, -1.0f, 1.0f);
    left_.SetTarget(p <= 0.0f ? gain : gain * (1.0f - p));
    right_.SetTarget(p >= 0.0f ? gain : gain * (1.0f + p));
}

void DunmereStereoAmp::ParameterChanged(int, int cause) {
    if (cause == PARAM_CHANGED_REGISTERED) return;
    AimGains(last_modulation_ + pan_.InternalValue(), gain_.InternalValue());
    if (cause != PARAM_CHANGED_MESSAGE) Reset();
}

void DunmereStereoAmp::Reset() {
    left_.Snap();
    right_.Snap();
}

void DunmereStereoAmp::Process(uint32_t frames) {
    const float* in1 = GetInput(1);
    const float* in2 = GetInput(2);
    const float* in3 = GetInput(3);
    float* out1 = GetOutput(1);
    float* out2 = GetOutput(2);
    if (!in1 || !in2 || !in3 || !out1 || !out2) return;
    const float g = gain_.InternalValue();
    const float pan = pan_.InternalValue();
    for (uint32_t i = 0; i < frames; ++i) {
        last_modulation_ = in3[i];
        if (left_.current == left_.target && right_.current == right_.target) AimGains(in3[i] + pan, g);
        out1[i] = left_.current * in1[i];
        out2[i] = right_.current * in2[i];
        left_.Advance();
        right_.Advance();
    }
}

}  // namespace xj

t_module* create_dunmere_stereo_amp(const char* construction) {
    return create_standard_module<xj::DunmereStereoAmp>(construction);
}
