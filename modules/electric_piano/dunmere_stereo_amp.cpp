#include "modules/electric_piano/dunmere_stereo_amp.h"

#include <algorithm>

#include "modular/dsp/simd.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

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

namespace {

// The channel gains a balance and a gain aim at.
void Aim(float balance, float gain, float* left, float* right) noexcept {
    const float p = std::clamp(balance, -1.0f, 1.0f);
    *left = p <= 0.0f ? gain : gain * (1.0f - p);
    *right = p >= 0.0f ? gain : gain * (1.0f + p);
}

}  // namespace

void DunmereStereoAmp::AimGains(float balance, float gain) noexcept {
    float left, right;
    Aim(balance, gain, &left, &right);
    left_.SetTarget(left);
    right_.SetTarget(right);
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
    uint32_t i = 0;
    while (i < frames) {
        if (left_.current == left_.target && right_.current == right_.target) {
            // Frames whose balance aims at the gains already reached change
            // nothing: while the balance input holds, they are plain products.
            const float m = in3[i];
            float left, right;
            Aim(m + pan, g, &left, &right);
            if (left == left_.current && right == right_.current) {
                // The same products (four frames at a time) for this frame
                // and every following one while the balance input holds.
                const float a = left_.current, b = right_.current;
                out1[i] = a * in1[i];
                out2[i] = b * in2[i];
                ++i;
                for (; i + 4 <= frames && dsp::AllEqual(dsp::Load4(in3 + i), m); i += 4) {
                    dsp::Store4(out1 + i, dsp::Load4(in1 + i) * a);
                    dsp::Store4(out2 + i, dsp::Load4(in2 + i) * b);
                }
                for (; i < frames && in3[i] == m; ++i) {
                    out1[i] = a * in1[i];
                    out2[i] = b * in2[i];
                }
                last_modulation_ = m;
                continue;
            }
        }
        last_modulation_ = in3[i];
        if (left_.current == left_.target && right_.current == right_.target) AimGains(in3[i] + pan, g);
        out1[i] = left_.current * in1[i];
        out2[i] = right_.current * in2[i];
        left_.Advance();
        right_.Advance();
        ++i;
    }
}

}  // namespace qvn::electric_piano

t_module* create_dunmere_stereo_amp(const char* construction) {
    return create_standard_module<qvn::electric_piano::DunmereStereoAmp>(construction);
}
