/*
 * Mixes two stereo pairs, each with its own gain and pan, under a common master. All five controls
 * are smoothed parameters, and Process works from their ramps, recomputing the pan weights per
 * sample only in blocks that begin with a ramp still moving.
 */
#include "modules/extra/stereo_mixer_with_gain_2.h"

#include <cmath>

namespace qvn::extra {

namespace {

// Weights of one pan: left cos, right sin of (P + 1) * pi/4.
void PanWeights(float pan, float& left, float& right) {
    // Pan -1 gives angle 0 and weights 1 and 0; pan 0 gives 0.707 on both sides. The squares of
    // the two weights add up to 1 at every position.
    const double theta = static_cast<double>(pan * kQuarterPi + kQuarterPi);
    left = static_cast<float>(std::cos(theta));
    right = static_cast<float>(std::sin(theta));
}

}  // namespace

void StereoMixerWithGain2::Declare(std::istream&) {
    const int32_t r10 = HundredthOfRate(sample_rate_);
    // The slot is the id minus 1, which Param relies on, and Process reads the slots by fixed
    // index, so the order must not change.
    params_[0].InitSmooth(1, 0.0f, kUnboundedParameter, 1.0f, r10, "Gain1");
    params_[1].InitSmooth(2, 0.0f, kUnboundedParameter, 1.0f, r10, "Gain2");
    params_[2].InitSmooth(3, -1.0f, 1.0f, 0.0f, r10, "Pan1");
    params_[3].InitSmooth(4, -1.0f, 1.0f, 0.0f, r10, "Pan2");
    params_[4].InitSmooth(5, 0.0f, kUnboundedParameter, 1.0f, r10, "Master");
    for (DirectSmoothParameter& p : params_) RegisterParameter(&p, 0);
}

void StereoMixerWithGain2::Process(uint32_t frames) {
    const float* in[4];
    for (int i = 0; i < 4; ++i) {
        in[i] = GetInput(i + 1);
        if (!in[i]) return;
    }
    float* left = GetOutput(1);
    float* right = GetOutput(2);
    if (!left || !right) return;
    bool resting = true;
    // Decided once per block: a ramp that arrives midway still takes the per-sample path until the
    // block ends.
    for (DirectSmoothParameter& p : params_) resting = resting && AtRest(p.ramp);
    // w[0..1]: left and right weight of pair 1, w[2..3] of pair 2, master included.
    auto weights = [this](float* w) {
        const float g1 = params_[0].ramp.current, g2 = params_[1].ramp.current, m = params_[4].ramp.current;
        float c1, s1, c2, s2;
        PanWeights(params_[2].ramp.current, c1, s1);
        PanWeights(params_[3].ramp.current, c2, s2);
        w[0] = g1 * c1;
        w[1] = g1 * s1;
        w[2] = g2 * c2;
        w[3] = g2 * s2;
        // The master comes back separately and is multiplied in after the two pairs are summed.
        return m;
    };
    float w[4];
    float m = weights(w);
    for (uint32_t j = 0; j < frames; ++j) {
        // Sample 0 uses the weights computed before the loop. At rest they serve the whole block,
        // which saves four sine and cosine calls per sample.
        if (!resting && j > 0) m = weights(w);
        // Pan acts as a balance: a pair's left input feeds only the left output, and its right
        // input only the right.
        left[j] = (in[0][j] * w[0] + in[2][j] * w[2]) * m;
        right[j] = (in[1][j] * w[1] + in[3][j] * w[3]) * m;
        if (!resting) {
            for (DirectSmoothParameter& p : params_) p.ramp.Advance();
        }
    }
}

}  // namespace qvn::extra

t_module* create_stereo_mixer_with_gain_2(const char* construction) {
    return create_standard_module<qvn::extra::StereoMixerWithGain2>(construction);
}
