#include "modules/effects/dsp/tremolo.h"

#include <algorithm>

#include "modular/dsp/fast_exp2.h"

namespace qvn::effects {

void Tremolo::Init(float sample_rate, Wave wave, float depth) noexcept {
    sample_rate_ = sample_rate;
    wave_ = wave;
    square_ = TremoloSquare{};
    square_.Init(sample_rate);
    fade_ = TremoloDepthFade{};
    fade_.Jump(depth, sample_rate);
    gain_ = t_smooth_var{0.0f, 0.0f, 0.0f, 0, TremoloDepthFade::Length(sample_rate)};
    indicator_ = TremoloIndicator{};
    first_block_ = true;
    clock_.Init(sample_rate, kDefaultSpeed);
}

void Tremolo::Reset(float depth) noexcept {
    square_.Reset();
    fade_.Jump(depth, sample_rate_);
    first_block_ = true;
}

void Tremolo::SetSampleRate(float sample_rate) noexcept {
    sample_rate_ = sample_rate;
    square_.Init(sample_rate);
    fade_.ramp.length = TremoloDepthFade::Length(sample_rate);
    gain_.length = TremoloDepthFade::Length(sample_rate);
    clock_.SetSampleRate(sample_rate);
}

void Tremolo::SwitchOn(float depth) noexcept {
    if (first_block_) {
        fade_.Jump(depth, sample_rate_);
        fade_.fading_out = false;
        return;
    }
    if (!fade_.fading_out) {
        // From the bypass, which passes the audio at gain 1: the depth and
        // the gain that goes with it start there.
        gain_.current = gain_.target = GainFor(0.0f);
        gain_.remaining = 0;
    }
    fade_.SwitchOn(depth, sample_rate_);
}

void Tremolo::SwitchOff() noexcept {
    if (first_block_) {
        fade_.fading_out = false;
    } else {
        fade_.SwitchOff();
    }
}

float Tremolo::GainFor(float depth) noexcept {
    // The depth rests between fades: its gain is worked out once.
    return wave_ == Wave::kCentred ? depth_gain_(-0.5f * depth) : 1.0f;
}

int32_t Tremolo::Process(const float* clock_in, const float* reset, const float* left_in, const float* right_in,
                         float* left_out, float* right_out, int32_t n) noexcept {
    const float gain_target = GainFor(fade_.ramp.current);
    if (gain_target != gain_.target) gain_.SetTarget(gain_target);
    if (first_block_) {
        first_block_ = false;
        gain_.current = gain_.target = gain_target;
        gain_.remaining = 0;
        gain_.length = wave_ == Wave::kCentred ? TremoloDepthFade::Length(sample_rate_) : 1;
    }
    fade_.BeginBlock();
    if (!on_ && !fade_.fading_out && !fade_.moving && !gain_.IsRamping() && clock_.RunsFree()) {
        // Switched off and at rest: the audio passes, only the clock and the
        // lamp move on (the depth and gain steps of the loop below do nothing).
        std::copy(left_in, left_in + n, left_out);
        std::copy(right_in, right_in + n, right_out);
        struct Lamp {
            TremoloIndicator indicator;
            int32_t posted = -1;
            int32_t Quiet() const noexcept { return indicator.Quiet(); }
            void Skip(int32_t k) noexcept { indicator.Skip(k); }
            void Look(float p) noexcept {
                const int32_t shown = indicator.Look(p);
                if (shown >= 0) posted = shown;
            }
        } lamp{indicator_};
        clock_.StepFree(clock_in, reset, n, rate_factor_, lamp);
        indicator_ = lamp.indicator;
        return lamp.posted;
    }
    // The state the sample loop steps, in locals: the stores to the output
    // buffers would otherwise send every member through memory each sample.
    TremoloDepthFade fade = fade_;
    t_smooth_var gain = gain_;
    TempoClock clock = clock_;
    TremoloIndicator indicator = indicator_;
    TremoloSquare square = square_;
    int32_t posted = -1;
    const bool centred = wave_ == Wave::kCentred;
    for (int32_t i = 0; i < n; ++i) {
        if (fade.Control()) gain.SetTarget(GainFor(fade.ramp.current));
        gain.Advance();
        const float g = gain.current;
        const float p = clock.Step(clock_in, reset, i, rate_factor_);

        const int32_t shown = indicator.Look(p);
        if (shown >= 0) posted = shown;

        const float l = left_in[i], r = right_in[i];
        if (!fade.Running(on_)) {
            left_out[i] = l;
            right_out[i] = r;
            continue;
        }
        const float t = centred ? TremoloCentredTriangle(p) : TremoloTriangle(p);
        const float s = square.Step(p);
        const float m = (t + mix_ * (s - t)) * fade.ramp.current;
        left_out[i] = l * g * (1.0f + m);
        right_out[i] = r * g * (stereo_ ? 1.0f - m : 1.0f + m);
    }
    fade_ = fade;
    gain_ = gain;
    clock_ = clock;
    indicator_ = indicator;
    square_ = square;
    return posted;
}

}  // namespace qvn::effects
