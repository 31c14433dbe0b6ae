/*
 * Modulates one voice's volume with a blend of triangle and square waves, steered by two
 * expression signals. For each sample Process derives volume, rate and depth, steps the clock,
 * lets a rising gate replace the phase, and then writes both outputs. The clock and routing ramps
 * keep moving while the tremolo is off, so it resumes in time. Init must come before Process.
 */
#include "modules/effects/dsp/mpe_tremolo.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace qvn::effects {

void MpeTremolo::Init(float sample_rate, float depth) noexcept {
    sample_rate_ = sample_rate;
    clock_.Init(sample_rate, 120.0f);
    square_ = TremoloSquare{};
    square_.Init(sample_rate);
    fade_ = TremoloDepthFade{};
    fade_.Jump(depth, sample_rate);
    depth_ = t_smooth_var{0.0f, 0.0f, 0.0f, 0, TremoloDepthFade::Length(sample_rate)};
    last_gate_ = 0.0f;
    snap_square_ = true;
    indicator_ = TremoloIndicator{};
}

void MpeTremolo::Reset(float depth) noexcept {
    square_.Reset();
    fade_.Jump(depth, sample_rate_);
    // A gate that is already high then counts as a rising edge on the next sample.
    last_gate_ = 0.0f;
}

void MpeTremolo::SetSampleRate(float sample_rate) noexcept {
    sample_rate_ = sample_rate;
    clock_.SetSampleRate(sample_rate);
    square_.Init(sample_rate);
    fade_.ramp.length = TremoloDepthFade::Length(sample_rate);
    depth_.length = TremoloDepthFade::Length(sample_rate);
}

int32_t MpeTremolo::Process(const float* const in[7], float* left, float* right, int32_t n,
                            const MpeTremoloRouting& r) noexcept {
    fade_.BeginBlock();
    int32_t posted = -1;
    // Caps speed times factor at kMaxSpeed: a speed of 120 allows a factor of about 9.58. The
    // floor avoids dividing by zero.
    const float max_factor = kMaxSpeed / std::max(clock_.speed, 1e-6f);
    for (int32_t i = 0; i < n; ++i) {
        const float e1 = in[3][i], e2 = in[4][i], x = in[2][i];
        float w = 1.0f;
        if (expression_on_) {
            // An e2 of 0.5 is neutral whatever the amount; with an amount of 1, e2 = 0 mutes and
            // e2 = 1 gives 2, squared to 4.
            const float touch = std::clamp((2.0f * e2 - 1.0f) * r.e2_to_volume->current + 1.0f, 0.0f, 2.0f);
            w = touch * touch;
        }
        const float a = r.e1_to_volume->current * e1;
        const float factor = std::exp2(r.e2_to_rate->current * e2 + r.e1_to_rate->current * e1 + speed_octaves_);
        const float d = std::clamp(e2 * r.e2_to_depth->current + e1 * r.e1_to_depth->current + fade_.ramp.current,
                                   0.0f, 1.0f);
        depth_.SetTarget(d);
        fade_.Control();
        depth_.Advance();

        float p = clock_.Step(in[0], in[1], i, std::min(factor, max_factor));
        const float gate = in[5][i];
        // The new phase goes to both the clock and p, so this very sample already uses it.
        if (last_gate_ < 0.5f && gate >= 0.5f) {
            clock_.clock.phase = p = in[6][i];
            snap_square_ = true;
        }
        last_gate_ = gate;

        const int32_t shown = indicator_.Look(p);
        if (shown >= 0) posted = shown;
        // Steps the caller's ramps through their pointers, so a ramp shared between voices would
        // advance once for each voice.
        for (t_smooth_var* ramp : {r.e1_to_depth, r.e2_to_depth, r.e1_to_rate, r.e2_to_rate, r.e1_to_volume,
                                   r.e2_to_volume})
            ramp->Advance();

        const float boost = std::clamp(a, 0.0f, 1.0f) + 1.0f;
        const float g = boost * boost * w;
        if (!fade_.Running(on_)) {
            left[i] = right[i] = x * g;
            continue;
        }
        square_.Step(p);
        // The request waits while the tremolo is off, because the branch above skips this step.
        if (snap_square_) {
            square_.Snap();
            snap_square_ = false;
        }
        const float s = square_.current;
        const float t = TremoloTriangle(p);
        // With t = 0.2, s = 1, mix_ = 0.25 and depth 0.5, m is 0.2: left gets 1.2 and, in stereo,
        // right 0.8.
        const float m = (t + mix_ * (s - t)) * depth_.current;
        left[i] = x * g * (1.0f + m);
        right[i] = x * g * (stereo_ ? 1.0f - m : 1.0f + m);
    }
    return posted;
}

}  // namespace qvn::effects
