/*
 * Computes a four-line reverb whose filtered line outputs, damped_, are fed back into the lines on
 * the next sample. Rebuild turns rate and size into lengths, positions and coefficients, so it has
 * to run between Init, which allocates the rings, and the first Process; SwitchOn calls it when
 * coming out of bypass. Process moves all positions in step, so the distances set by Rebuild stay
 * the delays. dirty_ records that the rings were written, and bypassed_ together with fading_out_
 * decides between running the network and copying the input.
 */
#include "modules/effect_library/dsp/reverberator.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/fast_exp2.h"
#include "modules/effect_library/dsp/whole_samples.h"

namespace qvn::effect_library {
namespace {

// Lengths at 44.1 kHz, as rate factors (single precision, as the lengths
// have always been computed). The 338 factor is one unit below the nearest
// float of 338/44100, which makes it 337 at 44.1 kHz.
constexpr float kEarlyA = 1327.0f / 44100.0f;
constexpr float kEarlyB = 1867.0f / 44100.0f;
constexpr float kLong[Reverberator::kLines] = {2579.0f / 44100.0f, 3066.0f / 44100.0f, 3647.0f / 44100.0f,
                                               4337.0f / 44100.0f};
// Scaled by the rate but not by the size ratio, unlike the other lengths.
constexpr float kDiffuser[Reverberator::kLines] = {257.0f / 44100.0f, 0.0076643988f, 631.0f / 44100.0f,
                                                   883.0f / 44100.0f};
constexpr float kDenormal = 1e-22f;
constexpr float kMinRatio = 0.25f;


}  // namespace

// Walks down from n, testing odd divisors up to the square root: 3066 gives 3061. The final return
// of 3 is reached only for n = 4.
int32_t Reverberator::LargestPrimeAtMost(int32_t n) noexcept {
    if (n < 4) return n;
    for (int32_t k = n; k >= 4; --k) {
        bool prime = (k % 2) != 0;
        for (int32_t d = 3; prime && d * d <= k; d += 2)
            if (k % d == 0) prime = false;
        if (prime) return k;
    }
    return 3;
}

int32_t Reverberator::NewSizeZone(float before, float after, int32_t zones) noexcept {
    for (int32_t z = 0; z < zones; ++z) {
        const float lo = 0.25f * static_cast<float>(z), hi = lo + 0.25f;
        const bool has_new = after >= lo && after <= hi;
        const bool has_old = before >= lo && before <= hi;
        if (has_new && !has_old) return z;
    }
    return -1;
}

void Reverberator::Init(float sample_rate) {
    rate_ = sample_rate;
    // Fresh zeros: nothing to clear before the network first runs.
    ring_.Allocate(kRingSize);
    for (auto& l : line_) l.Allocate(kRingSize);
    dirty_ = false;
    const int32_t ramp = WholeSamples(0.1f * rate_);
    dry_ = {1.0f, 1.0f, 0.0f, 0, ramp};
    wet_ = {0.0f, 0.0f, 0.0f, 0, ramp};
}

void Reverberator::MakeResident() noexcept {
    ring_.MakeResident();
    for (auto& l : line_) l.MakeResident();
}

size_t Reverberator::ResidentBytes() const {
    size_t bytes = ring_.ResidentBytes();
    for (const auto& l : line_) bytes += l.ResidentBytes();
    return bytes;
}

void Reverberator::ClearIfDirty() noexcept {
    if (!dirty_) return;
    ring_.Clear();
    for (auto& l : line_) l.Clear();
    dirty_ = false;
}

void Reverberator::Rebuild(float ratio, float decay, float cutoff, float low_cut_hz) noexcept {
    ClearIfDirty();
    // The longest line and the later early tap bound the ratio: every delay
    // stays inside its ring whatever the rate, and a ratio of 0 or below (or
    // NaN) counts as the smallest size.
    const float per_ratio_long = kLong[3] * rate_;
    const float per_ratio_early = kEarlyB * rate_;
    float max_ratio = 2.0f;
    // At 352800 Hz the longest line takes 34696 samples per unit of ratio, so the limit drops from
    // 2 to 65534 / 34696, about 1.89.
    if (per_ratio_long > 0.0f) max_ratio = std::min(max_ratio, static_cast<float>(kRingSize - 2) / per_ratio_long);
    if (per_ratio_early > 0.0f)
        max_ratio = std::min(max_ratio, static_cast<float>(kRingSize / 2 - 2) / per_ratio_early);
    float r = ratio > kMinRatio ? ratio : kMinRatio;
    // Applied after the lower bound, so at extreme rates the ring size wins over kMinRatio.
    if (r > max_ratio) r = std::max(max_ratio, 0.0f);
    used_ratio_ = r;

    // Held to half the ring because left and right samples alternate in it, two floats per frame.
    early_b_ = std::min(LargestPrimeAtMost(WholeSamples(kEarlyB * r * rate_)), kRingSize / 2 - 1);
    // Must not exceed early_b_, or the first read position below would be negative. The diffuser
    // lengths are held to their line lengths for the same reason.
    early_a_ = std::min(LargestPrimeAtMost(WholeSamples(rate_ * r * kEarlyA)), early_b_);
    for (int i = 0; i < kLines; ++i) {
        length_[i] = std::min(LargestPrimeAtMost(WholeSamples(kLong[i] * r * rate_)), kRingSize - 1);
        diffuser_[i] = std::min(LargestPrimeAtMost(WholeSamples(rate_ * kDiffuser[i])), length_[i]);
    }
    // The write position starts early_b_ frames ahead of the second read and early_a_ frames ahead
    // of the first.
    ring_write_ = (2 * early_b_) & kRingMask;
    ring_read1_ = (2 * (early_b_ - early_a_)) & kRingMask;
    ring_read2_ = 0;
    for (int i = 0; i < kLines; ++i) {
        // All lines share read_, which starts at 0, so each length is expressed by how far its
        // write position starts ahead.
        write_[i] = length_[i] & kRingMask;
        tap_[i] = (length_[i] - diffuser_[i]) & kRingMask;
        low_cut_out_[i] = last_out_[i] = damped_[i] = 0.0f;
    }
    read_ = 0;
    SetLowCut(low_cut_hz);
    // Has to come after the lengths and used_ratio_, which it reads.
    UpdateGains(decay, cutoff);
}

void Reverberator::UpdateGains(float decay, float cutoff) noexcept {
    const float rho = used_ratio_;
    const float span = std::pow(rho, 1.5f) * rate_ * decay;
    const float e = (1.0f - cutoff) / cutoff;
    const float rate_power = 44100.0f / rate_;
    for (int i = 0; i < kLines; ++i) {
        // 2^-9.965784 is 0.001, so the loop falls by 60 dB over the decay time, stretched by
        // ratio^1.5. With ratio 1, 2 s at 44100 and a length of 4337, g is about 0.712, and some
        // 20 passes reach 0.001.
        float g = span > 0.0f ? fast_exp2(-9.965784f * static_cast<float>(length_[i]) / span) : 0.0f;
        if (!std::isfinite(g)) g = 0.0f;
        const float t = std::pow(g, e);
        // Sets the damping pole so that at 44100 Hz the gain at the top of the spectrum is g * t,
        // that is g^(1/cutoff), while it stays g at the bottom. With g 0.712 and cutoff 0.5, q is
        // 0.168 and the top gain 0.507, so the highs die in half the time.
        const float q = (1.0f - t) / (1.0f + t);
        // Rescales the pole to the actual rate so that it decays equally fast in seconds.
        float rc = std::pow(q, rate_power);
        if (!std::isfinite(rc)) rc = 0.0f;
        gain_[i] = g;
        damp_in_[i] = (1.0f - rc) * g;
        damp_[i] = rc;
    }
}

float Reverberator::LowCutCoefficient(float hz, float rate) noexcept {
    const float c = 1.0f / (1.0f + 6.2f * hz / rate);
    return std::isfinite(c) ? c : 1.0f;
}

void Reverberator::SetLowCut(float hz) noexcept { low_cut_ = LowCutCoefficient(hz, rate_); }

// An angle of 0 gives dry 1 and wet 0; a quarter turn gives dry about 0 and wet 0.25.
void Reverberator::SetMixTargets(float mix) noexcept {
    dry_.SetTarget(std::cos(mix));
    wet_.SetTarget(0.25f * std::sin(mix));
}

void Reverberator::JumpMix(float mix) noexcept {
    const int32_t ramp = WholeSamples(0.1f * rate_);
    dry_ = {std::cos(mix), std::cos(mix), 0.0f, 0, ramp};
    wet_ = {0.25f * std::sin(mix), 0.25f * std::sin(mix), 0.0f, 0, ramp};
}

// Retargets only on the change to bypass, so repeated calls do not restart the fade. Process keeps
// the network running while fading_out_ is set.
void Reverberator::SwitchOff() noexcept {
    if (!bypassed_) {
        dry_.SetTarget(1.0f);
        wet_.SetTarget(0.0f);
        fading_out_ = true;
    }
    bypassed_ = true;
}

// Does nothing to a reverb that is already on: the settings passed are then ignored. Coming from
// bypass, even in mid-fade, the old tail is cut and the gains start at dry 1, wet 0.
void Reverberator::SwitchOn(float mix, float ratio, float decay, float cutoff, float low_cut_hz) noexcept {
    if (bypassed_) {
        Rebuild(ratio, decay, cutoff, low_cut_hz);
        const int32_t ramp = WholeSamples(0.1f * rate_);
        dry_ = {1.0f, 1.0f, 0.0f, 0, ramp};
        wet_ = {0.0f, 0.0f, 0.0f, 0, ramp};
        SetMixTargets(mix);
    }
    bypassed_ = false;
}

void Reverberator::Process(const float* in_l, const float* in_r, float* out_l, float* out_r, int32_t n) noexcept {
    bool ramps = dry_.current != dry_.target || wet_.current != wet_.target;
    if (!ramps) fading_out_ = false;
    if (bypassed_ && !fading_out_) {
        if (out_l != in_l) std::copy(in_l, in_l + n, out_l);
        if (out_r != in_r) std::copy(in_r, in_r + n, out_r);
        return;
    }
    const float k = diffusion_ * std::sqrt(used_ratio_);
    const float c = low_cut_;
    float* ring = ring_.data();
    float* line[kLines] = {line_[0].data(), line_[1].data(), line_[2].data(), line_[3].data()};
    float* F = damped_;
    for (int32_t i = 0; i < n; ++i) {
        if (ramps) {
            // Taken before the Advance calls, so the ramps get one more step after both counts
            // reach 0 before ramping and the fade end.
            const bool any = dry_.remaining > 0 || wet_.remaining > 0;
            dry_.Advance();
            wet_.Advance();
            if (!any) {
                ramps = false;
                fading_out_ = false;
            }
        }
        // A non-finite input never enters the network (it would ring there for good).
        const float xl = std::isfinite(in_l[i]) ? in_l[i] : 0.0f;
        const float xr = std::isfinite(in_r[i]) ? in_r[i] : 0.0f;
        ring[ring_write_] = xl;
        ring[ring_write_ + 1] = xr;
        const float e1l = ring[ring_read1_], e1r = ring[ring_read1_ + 1];
        const float e2l = ring[ring_read2_], e2r = ring[ring_read2_ + 1];
        const float s = xl + xr;
        // Together with the rotated F terms below this mixes the lines without loss: F = (1, 0, 0,
        // 0) gives h = -0.5 and line inputs of -0.5, -0.5, -0.5 and 0.5, whose squares again sum
        // to 1. Decay therefore comes from the gains and filters alone.
        const float h = -0.5f * ((F[0] + F[1]) + (F[2] + F[3]));

        float t[kLines], u[kLines];
        for (int j = 0; j < kLines; ++j) t[j] = line[j][tap_[j]];
        u[0] = F[1] + kDenormal + s + e1l + h + k * t[0];
        u[1] = F[2] + kDenormal + s + h - e1r + k * t[1];
        u[2] = F[3] + kDenormal + s + e2l + h + k * t[2];
        u[3] = F[0] + kDenormal + s + h - e2r + k * t[3];
        for (int j = 0; j < kLines; ++j) {
            line[j][write_[j]] = u[j];
            // Second half of the all-pass: the slot written diffuser_ samples ago is replaced in
            // place, before read_ gets to it. This needs the t values fetched before any write.
            line[j][tap_[j]] = t[j] - k * u[j];
        }
        for (int j = 0; j < kLines; ++j) {
            const float o = line[j][read_];
            // A one-pole high-pass: with c at 1 the differences add up to the input again and
            // nothing is cut.
            low_cut_out_[j] = c * (low_cut_out_[j] + o - last_out_[j]);
            last_out_[j] = o;
            F[j] = damp_in_[j] * low_cut_out_[j] + damp_[j] * F[j];
        }
        // The two sign patterns for F are orthogonal, so left and right carry different mixes of
        // the same four lines, and a part equal in all four cancels in both.
        const float yl = ((0.2f * e2l + e1l) + F[0] + F[2]) - (F[1] + F[3]);
        const float yr = ((0.2f * e1r + e2r) + F[0] + F[1]) - (F[3] + F[2]);
        const float dry = dry_.current, wet = wet_.current;
        out_l[i] = xl * dry + yl * (0.88f * wet);
        out_r[i] = xr * dry + yr * wet;

        // Steps by a whole frame; the position stays even, so the + 1 for the right channel never
        // leaves the ring.
        ring_write_ = (ring_write_ + 2) & kRingMask;
        ring_read1_ = (ring_read1_ + 2) & kRingMask;
        ring_read2_ = (ring_read2_ + 2) & kRingMask;
        for (int j = 0; j < kLines; ++j) {
            write_[j] = (write_[j] + 1) & kRingMask;
            tap_[j] = (tap_[j] + 1) & kRingMask;
        }
        read_ = (read_ + 1) & kRingMask;
    }
    dirty_ = true;
}

}  // namespace qvn::effect_library
