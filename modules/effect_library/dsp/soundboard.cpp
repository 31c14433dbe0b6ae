/*
 * Adds a short resonance to a mono input and spreads it over two outputs. Init allocates the lines
 * and must come before Rebuild, which sets the lengths, indices and gains that Process relies on.
 * In Process each line takes the input plus its own filtered output from the frame before,
 * diffuses it inside the line, and passes what it reads through a low cut and a damping filter.
 */
#include "modules/effect_library/dsp/soundboard.h"

#include <algorithm>
#include <cmath>

#include "modules/effect_library/dsp/reverberator.h"
#include "modules/effect_library/dsp/whole_samples.h"

namespace qvn::effect_library {
namespace {

// Line and diffuser lengths at 44.1 kHz and ratio 1, per preset.
constexpr int32_t kLong[Soundboard::kPresets][Soundboard::kLines] = {
    {239, 288, 334, 412}, {105, 126, 238, 441}, {55, 81, 107, 152}, {287, 345, 386, 507}};
constexpr int32_t kDiffuser[Soundboard::kLines] = {44, 48, 61, 71};
constexpr float kDenormal = 1e-22f;
constexpr float kMinRatio = 0.05f;
// The diffusers' all-pass coefficient (diffusion × √ratio) stays inside the
// unit circle, or the diffuser itself rings up without bound.
constexpr float kMaxAllPass = 0.99f;


}  // namespace

void Soundboard::Init(float rate) {
    rate_ = rate;
    for (auto& l : line_) l.assign(kLineSize, 0.0f);
    const int32_t fade = WholeSamples(0.01f * rate);
    on_ = {1.0f, 1.0f, 0.0f, 0, fade};
    JumpMix(0.7853982f);
}

void Soundboard::Rebuild(float ratio, int32_t preset, float decay, float cutoff, float low_cut_hz) noexcept {
    for (auto& l : line_) std::fill(l.begin(), l.end(), 0.0f);
    const int32_t row = preset >= 0 && preset < kPresets ? preset : (preset == 4 || preset == 5 ? 3 : 0);
    const float per_sample = 2.2675737e-5f * rate_;
    // The longest line of the row bounds the ratio; 0, negative or NaN count as the smallest.
    const int32_t longest = *std::max_element(kLong[row], kLong[row] + kLines);
    float max_ratio = per_sample > 0.0f ? static_cast<float>(kLineSize - 2) / (per_sample * longest) : 2.0f;
    float r = ratio > kMinRatio ? ratio : kMinRatio;
    if (r > max_ratio) r = max_ratio;
    used_ratio_ = r;
    for (int i = 0; i < kLines; ++i) {
        const float scale = r * 2.2675737e-5f * rate_;
        // Distinct primes share no factor, so the echoes of different lines seldom coincide. In
        // row 0 at 44.1 kHz and ratio 1, 288 becomes 283.
        length_[i] = std::min(Reverberator::LargestPrimeAtMost(WholeSamples(scale * static_cast<float>(kLong[row][i]))),
                              kLineSize - 1);
        diffuser_[i] =
            std::min(Reverberator::LargestPrimeAtMost(WholeSamples(scale * static_cast<float>(kDiffuser[i]))), length_[i]);
        // A value is written length_ slots ahead of read_ and meets the diffuser tap diffuser_
        // frames later: a length of 283 with a diffuser of 47 puts write at 283, tap at 236 and
        // read at 0.
        write_[i] = length_[i] & kLineMask;
        tap_[i] = (length_[i] - diffuser_[i]) & kLineMask;
        low_cut_out_[i] = last_out_[i] = damped_[i] = 0.0f;
    }
    read_ = 0;
    SetLowCut(low_cut_hz);
    UpdateGains(decay, cutoff);
}

void Soundboard::UpdateGains(float decay, float cutoff) noexcept {
    const float span = rate_ * decay;
    const float e = (1.0f - cutoff) / cutoff;
    const float rate_factor = 44100.0f / rate_;
    for (int i = 0; i < kLines; ++i) {
        // 9.965784 is log2(1000), so a line falls by 60 dB in decay seconds. A length of a tenth
        // of span gives g of about 0.501, and ten passes about 0.001.
        float g = span > 0.0f ? std::exp2(-9.965784f * static_cast<float>(length_[i]) / span) : 0.0f;
        if (!std::isfinite(g)) g = 0.0f;
        // A cutoff of 1 makes e 0 and t 1, so at 44.1 kHz m is 1 and nothing is damped; a cutoff
        // of 0.5 with g 0.5 gives m of about 0.667.
        const float t = std::pow(g, e);
        float m = rate_factor * 2.0f * t / (1.0f + t);
        // Below 44.1 kHz the rate factor would carry m past 1, where the
        // low-pass turns into a sign-flipping loop that rings up for ever.
        if (!(m >= 0.0f)) m = 0.0f;
        if (m > 1.0f) m = 1.0f;
        // Scaling the input by m keeps the low-pass gain at g for a constant signal, whatever m
        // above 0 is.
        damp_in_[i] = g * m;
        one_minus_m_[i] = 1.0f - m;
    }
}

void Soundboard::SetLowCut(float hz) noexcept { low_cut_ = Reverberator::LowCutCoefficient(hz, rate_); }

void Soundboard::SetMixTargets(float mix) noexcept {
    dry_.SetTarget(std::cos(mix));
    wet_.SetTarget(0.35f * std::sin(mix));
}

void Soundboard::JumpMix(float mix) noexcept {
    dry_ = {std::cos(mix), std::cos(mix), 0.0f, 0, 500};
    wet_ = {0.35f * std::sin(mix), 0.35f * std::sin(mix), 0.0f, 0, 500};
}

// Only notes the request; the next Process call that does not take the bypass copy applies it. A
// pending jump outlasts a later glide, and since stereo_jump_ starts true, the first amount jumps.
void Soundboard::SetStereo(float amount, bool jump) noexcept {
    stereo_value_ = amount;
    stereo_changed_ = true;
    stereo_jump_ = stereo_jump_ || jump;
}

void Soundboard::Process(const float* in, float* out_l, float* out_r, int32_t n) noexcept {
    // Waits for the on ramp to reach 0, so the fade finishes before the plain copy starts.
    if (bypassed_ && on_.current == 0.0f) {
        std::copy(in, in + n, out_l);
        std::copy(in, in + n, out_r);
        return;
    }
    if (stereo_changed_) {
        stereo_.length = 400;
        if (stereo_jump_) {
            stereo_.Jump(stereo_value_);
            counter_ = 0;
        } else {
            stereo_.SetTarget(stereo_value_);
        }
        stereo_changed_ = stereo_jump_ = false;
    }
    // The default -0.4 at ratio 4 gives -0.8; at ratio 9 it would be -1.2 and is held at -0.99.
    float k = diffusion_ * std::sqrt(used_ratio_);
    if (!(k >= -kMaxAllPass)) k = -kMaxAllPass;  // NaN too
    if (k > kMaxAllPass) k = kMaxAllPass;
    const float c = low_cut_;
    float* line[kLines] = {line_[0].data(), line_[1].data(), line_[2].data(), line_[3].data()};
    float* F = damped_;
    for (int32_t i = 0; i < n; ++i) {
        if (counter_ <= 0) {
            stereo_.Advance();
            counter_ = 10;
            if (stereo_.current != stereo_used_) {
                spread_ = std::sin(1.5707951f * stereo_.current);
                stereo_used_ = stereo_.current;
            }
        }
        const float x = std::isfinite(in[i]) ? in[i] : 0.0f;
        float t[kLines], u[kLines];
        for (int j = 0; j < kLines; ++j) t[j] = line[j][tap_[j]];
        // An all-pass inside the line: the old tap value feeds the write, and the tap slot is
        // overwritten with the diffused value that read_ meets later. The tiny bias keeps decaying
        // values out of the slow denormal range.
        for (int j = 0; j < kLines; ++j) u[j] = ((F[j] + kDenormal) + x) + k * t[j];
        for (int j = 0; j < kLines; ++j) {
            line[j][write_[j]] = u[j];
            line[j][tap_[j]] = t[j] - k * u[j];
        }
        for (int j = 0; j < kLines; ++j) {
            const float o = line[j][read_];
            low_cut_out_[j] = c * (low_cut_out_[j] + o - last_out_[j]);
            last_out_[j] = o;
            F[j] = damp_in_[j] * low_cut_out_[j] + one_minus_m_[j] * F[j];
        }
        const float sum = (F[3] + F[1]) + (F[2] + F[0]);
        const float diff = (F[2] + F[0]) - (F[3] + F[1]);
        const float dry = x * dry_.current, wet = wet_.current, on = on_.current;
        // With spread 1 the left wet part is 2(F0 + F2) and the right 2(F1 + F3); with 0 both get
        // the plain sum.
        out_l[i] = (dry + (diff * spread_ + sum) * wet) * on;
        out_r[i] = (dry + (sum - diff * spread_) * wet) * on;
        on_.Advance();
        dry_.Advance();
        wet_.Advance();
        for (int j = 0; j < kLines; ++j) {
            write_[j] = (write_[j] + 1) & kLineMask;
            tap_[j] = (tap_[j] + 1) & kLineMask;
        }
        read_ = (read_ + 1) & kLineMask;
        --counter_;
    }
    // At very low rates the damping recursion can run away: start it afresh.
    for (int j = 0; j < kLines; ++j)
        if (!std::isfinite(F[j]) || !std::isfinite(low_cut_out_[j])) F[j] = low_cut_out_[j] = last_out_[j] = 0.0f;
}

}  // namespace qvn::effect_library
