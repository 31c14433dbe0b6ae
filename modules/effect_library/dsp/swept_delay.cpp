/*
 * Runs one or two delay lines whose delay is swept by a modulation input. Init must come first: it
 * clears the lines and places the taps and the shared write index. In each frame the input is
 * stored, the line is read, and the delayed result is mixed into the output and added back at the
 * same slot before the index moves on.
 */
#include "modules/effect_library/dsp/swept_delay.h"

#include <cmath>

namespace qvn::effect_library {
namespace {

// What enters a line: never a non-finite value, which would stay in it.
float Finite(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

void SweptDelay::Init(float samples) noexcept {
    target_[0] = target_[1] = samples;
    for (effects::SlewedTap& t : taps_) {
        t = effects::SlewedTap{};
        // The first sample walks from here towards the held target.
        const float start = samples >= effects::SlewedTap::kMinDelay ? samples : effects::SlewedTap::kMinDelay;
        t.Start(start < effects::SlewedTap::kMaxDelay ? start : effects::SlewedTap::kMaxDelay);
        t.r = 0;
    }
    w_ = taps_[0].t & kLineMask;
    for (float* line : lines_)
        for (int32_t i = 0; i < kLineLength; ++i) line[i] = 0.0f;
}

void SweptDelay::ProcessMono(const float* in, const float* mod, float* out, int32_t n, const Settings& s) noexcept {
    float* line = lines_[0];
    effects::SlewedTap& tap = taps_[0];
    const float D = target_[0];
    for (int32_t i = 0; i < n; ++i) {
        const float x = in[i];
        line[w_] = Finite(x);
        const float m = mod ? mod[i] : 0.0f;
        // A null mod leaves the requested delay at D. With D 200, modulation 0.5 and a mod sample
        // of -0.4, the request is 160.
        const float y = tap.Read(line, (m * s.modulation + 1.0f) * D);
        out[i] = (y - x) * s.mix + x;
        line[w_] = Finite(line[w_] + y * s.feedback_l);
        w_ = (w_ + 1) & kLineMask;
    }
}

void SweptDelay::ProcessStereo(const float* in_l, const float* in_r, const float* mod, float* out_l, float* out_r,
                               int32_t n, const Settings& s) noexcept {
    float* left = lines_[0];
    float* right = lines_[1];
    const float dl = target_[0], dr = target_[1];
    for (int32_t i = 0; i < n; ++i) {
        const float xl = in_l[i], xr = in_r[i];
        left[w_] = Finite(xl);
        right[w_] = Finite(xr);
        const float sweep = (mod ? mod[i] : 0.0f) * s.modulation;
        const float yl = taps_[0].Read(left, (sweep + 1.0f) * dl);
        // With a sweep of 0.2 and both targets at 200, inverting asks for 240 on the left and 160
        // on the right.
        const float yr = taps_[1].Read(right, s.invert ? (1.0f - sweep) * dr : (sweep + 1.0f) * dr);
        out_l[i] = xl * (1.0f - s.mix) + yl * s.mix;
        out_r[i] = xr * (1.0f - s.mix) + yr * s.mix;
        // Both taps are read before either line takes feedback, so the cross terms use values of
        // the same frame.
        left[w_] = Finite(left[w_] + (yr * s.feedback_c + yl * s.feedback_l));
        right[w_] = Finite(right[w_] + (yl * s.feedback_c + yr * s.feedback_r));
        w_ = (w_ + 1) & kLineMask;
    }
}

}  // namespace qvn::effect_library
