/*
 * Runs the bow and mode bank as a feedback loop, one frame at a time: the bank's last sum sets the
 * slip speed, the slip sets the friction force, and the force drives the bank.
 */
#include "modules/modal/dsp/bowed_mode_resonator.h"

#include <cmath>

#include "modular/dsp/fast_exp2.h"

namespace qvn::modal {

void BowedModeResonator::Init(float sample_rate, const ProjectedModes& modes) { bank_.Init(sample_rate, modes); }

void BowedModeResonator::Process(const float* velocity, const float* force, const float* pitch, float* out,
                                 int32_t n) noexcept {
    float check = 0.0f;
    for (int32_t k = 0; k < n; ++k) {
        const float m = (std::isfinite(pitch[k]) ? pitch[k] : 0.0f) * depth_;
        if (clock_.Due(m, request_ && k == 0)) {
            const float ratio = fast_exp2(m);
            // One division by the rate more than the struck bank: the
            // friction force is a velocity, not a displacement.
            bank_.DesignBilinear(ratio, 1.0f, 1.0f / bank_.sample_rate());
        }
        // The feedback is the sum before amplitude_, so the output level does not alter the
        // bowing.
        const float dv = velocity[k] * velocity_ - previous_sum_;
        const float u = static_cast<float>(random_.Next()) * 3.0518509e-05f;
        const float e = Friction(dv, force[k], u);
        // The bank is driven by the force's change over two frames, so a constant force adds no
        // drive.
        const float sum = bank_.active() > 0 ? bank_.StepBilinear(e - e2_) : 0.0f;
        const float y = sum * amplitude_;
        out[k] = y;
        // A NaN or infinity in the block stays in this sum, so one test afterwards suffices.
        check += y;
        previous_sum_ = sum;
        e2_ = e1_;
        e1_ = e;
    }
    request_ = false;
    if (!std::isfinite(check) || !std::isfinite(previous_sum_)) {
        for (int32_t k = 0; k < n; ++k) out[k] = 0.0f;
        bank_.ClearOutputs();
        previous_sum_ = e1_ = e2_ = 0.0f;
    }
}

}  // namespace qvn::modal
