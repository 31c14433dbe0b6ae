/*
 * Runs a mode bank from an excitation, either by the block (Process) or by the sample (Tick), and
 * redesigns its coefficients when the gate, a request or the pitch modulation calls for it. Both
 * paths share the gate, the request flag, the clock and the last ratio, but use different bank
 * designs and steps. Only Process adds the high-passed copy.
 */
#include "modules/modal/dsp/multi_mode_resonator.h"

#include <cmath>

#include "modular/dsp/fast_exp2.h"

namespace qvn::modal {

namespace {

constexpr int32_t kHighPassRamp = 30;

// A modulation that is not a number holds the pitch where it is.
float Finite(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

void MultiModeResonator::Init(float sample_rate, const ProjectedModes& modes) {
    bank_.Init(sample_rate, modes);
    ramped_biquad_init(hp_, kHighPassRamp);
    // Before any design the copy divides by 0.1 and passes nothing.
    hp_.a0.current = hp_.a0.target = 0.1f;
    if (bank_.kept() > 0) ramped_biquad_set_highpass(hp_, bank_.omega(bank_.kept() - 1), 0.0f, 1.0f, 0.0f);
}

void MultiModeResonator::Design(float modulation) noexcept {
    const float ratio = fast_exp2(modulation);
    last_ratio_ = ratio;
    bank_.DesignBilinear(ratio, Gain(), 1.0f);
    if (bank_.active() > 0) ramped_biquad_set_highpass(hp_, bank_.omega(bank_.active() - 1), 0.0f, 1.0f, 0.0f);
}

void MultiModeResonator::Silence(float* out, int32_t n) noexcept {
    for (int32_t k = 0; k < n; ++k) out[k] = 0.0f;
    bank_.ClearOutputs();
    // The filter memories go too: a NaN left in h1_ or x1_ would come back in the next block.
    x1_ = x2_ = h1_ = h2_ = 0.0f;
}

void MultiModeResonator::Process(const float* damper, const float* force, const float* pitch, float* out,
                                 int32_t n) noexcept {
    bool requested = request_;
    float check = 0.0f;
    for (int32_t k = 0; k < n; ++k) {
        const bool g = static_cast<double>(damper[k]) > static_cast<double>(kGateThreshold);
        bool forced = requested;
        requested = false;
        if (g != gate_) {
            gate_ = g;
            // Both edges need a design, since Gain() switches the damping factor between 1 and
            // 500.
            forced = true;
        }
        const float m = Finite(pitch[k]) * depth_;
        if (clock_.Due(m, forced)) Design(m);
        const float x = force[k];
        // x - x2_ is the bilinear band-pass numerator, with zeros at 0 Hz and half the sample
        // rate.
        float sum = bank_.StepBilinear(x - x2_);
        if (high_pass_on_) {
            const float h = (hp_.b0.current * x + hp_.b1.current * x1_ + hp_.b2.current * x2_ -
                             (hp_.a1.current * h1_ + hp_.a2.current * h2_)) /
                            hp_.a0.current;
            ramped_biquad_step(hp_);
            sum += h * high_pass_weight_;
            h2_ = h1_;
            h1_ = h;
        }
        const float y = sum * amplitude_;
        out[k] = y;
        // A NaN or infinity survives in the sum, so one test after the loop covers the block.
        check += y;
        // Kept up with the high-pass off too, because the bank's input needs x2_.
        x2_ = x1_;
        x1_ = x;
    }
    request_ = false;
    if (!std::isfinite(check)) Silence(out, n);
}

float MultiModeResonator::Tick(float damper, float force, float pitch) noexcept {
    const bool g = static_cast<double>(damper) > static_cast<double>(kGateThreshold);
    if (g != gate_) {
        gate_ = g;
        request_ = true;
    }
    if (clock_.Tick(request_)) {
        const float ratio = fast_exp2(Finite(pitch) * depth_);
        // A request designs even at an unchanged ratio, because the gate's damping factor may have
        // changed.
        if (ratio != last_ratio_ || request_) {
            last_ratio_ = ratio;
            bank_.DesignImpulseInvariant(ratio, Gain());
        }
        request_ = false;
    }
    const float y = bank_.StepImpulseInvariant(force) * amplitude_;
    if (!std::isfinite(y)) {
        bank_.ClearOutputs();
        return 0.0f;
    }
    return y;
}

}  // namespace qvn::modal
