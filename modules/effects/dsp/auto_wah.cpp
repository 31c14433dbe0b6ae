/*
 * Sweeps a resonant filter with the level of the input. For each frame Process updates a chain of
 * smoothing stages, redesigns the filter from the envelope when a countdown runs out, filters the
 * sample, and at the end of the block blends wet against dry for the on/off fade. Cutoff and
 * resonance move only inside a redesign, so their glides count redesigns and not frames.
 */
#include "modules/effects/dsp/auto_wah.h"

#include <cmath>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/limit.h"

namespace qvn::effects {
namespace {

constexpr float kTwoPi = 6.2831855f;
// Keeps the decaying stages from sinking into denormal numbers, which are slow to compute, during
// silence.
constexpr float kFollowerAntiDenormal = 1e-23f;

using qvn::Limit;

}  // namespace

void AutoWah::Init(float sample_rate, float cutoff_hz, bool minus_20_db, int32_t filter_type) noexcept {
    sample_rate_ = sample_rate;
    minus_20_db_ = minus_20_db;
    ramped_biquad_init(filter_, 30);
    // The first design glides in from a filter that passes nothing.
    filter_.a0.current = filter_.a0.target = 0.1f;
    cutoff_.Jump(cutoff_hz);
    resonance_.Jump(5.0f);
    onoff_fade_init(fade_, static_cast<int32_t>(sample_rate * 0.05f), true);
    Reset(true, filter_type, 10.0f);
}

void AutoWah::SetFollowFrequency(float hz) noexcept {
    // 10 Hz at 44100 Hz gives about 0.00142. The two coefficients belong together: k * x - (k - 1)
    // * s equals k * x + (1 - k) * s, so a steady input settles at its own value.
    env_coeff_ = hz * kTwoPi / sample_rate_;
    env_coeff_minus_1_ = env_coeff_ - 1.0f;
}

void AutoWah::Reset(bool on, int32_t filter_type, float follow_hz) noexcept {
    // Zero makes the next processed frame redesign the filter.
    countdown_ = 0;
    history_.Clear();
    active_type_ = filter_type;
    SetFollowFrequency(follow_hz);
    for (float& s : stages_) s = 0.0f;
    onoff_fade_set(fade_, on);
}

void AutoWah::SwitchOn(bool fade) noexcept {
    if (!fade) {
        onoff_fade_set(fade_, true);
        return;
    }
    // Starts from the off position even if the switch was on or midway through a fade, so the fade
    // in runs its full length.
    onoff_fade_set(fade_, false);
    onoff_fade_in(fade_);
}

void AutoWah::SwitchOff(bool fade) noexcept {
    if (fade) {
        onoff_fade_out(fade_);
    } else {
        onoff_fade_set(fade_, false);
    }
}

void AutoWah::Design(int32_t type, float e, float depth) noexcept {
    // One step per redesign: ten steps of 401 frames take about 91 ms at 44100 Hz.
    cutoff_.Advance();
    resonance_.Advance();
    float z = cutoff_.current;
    if (minus_20_db_) z *= 0.5f;
    const float q = resonance_.current;
    const float octaves = e * depth;
    auto w_of = [this](float hz) { return hz * kTwoPi / sample_rate_; };
    switch (type) {
        case 0: {
            z *= fast_exp2(octaves);
            z = minus_20_db_ ? Limit(z, 430.0f, 2200.0f) : Limit(z, 20.0f, 5000.0f);
            // Q falls as the centre rises. At 976 Hz the Q is 5 and the gain 1; at 1952 Hz they
            // are 2.5 and about 2.25.
            designed_q_ = 4880.0005f / z;
            ramped_biquad_set_bandpass(filter_, w_of(z), 0.0f, designed_q_, 0.0f);
            filter_.gain.SetTarget(std::pow(z * 0.00102459011f, 1.173f));
            break;
        }
        case 1:
        case 2:
        case 3:
        case 4:
            designed_q_ = q;
            if (type == 1) ramped_biquad_set_lowpass(filter_, w_of(z), octaves, q, 0.0f);
            if (type == 2) ramped_biquad_set_bandpass(filter_, w_of(z), octaves, q, 0.0f);
            if (type == 3) ramped_biquad_set_highpass(filter_, w_of(z), octaves, q, 0.0f);
            if (type == 4) ramped_biquad_set_notch(filter_, w_of(z), octaves, q, 0.0f);
            filter_.gain.SetTarget(1.0f);
            // The designs above got the unshifted frequency and the octaves separately; this shift
            // only serves the reported centre.
            z *= fast_exp2(octaves);
            break;
        case 5:
        case 6: {
            // Type 5 moves by Hz, so an envelope of 0.5 at depth 1 adds 442.5 Hz; type 6 moves by
            // octaves.
            z = type == 5 ? z + e * 885.0f * depth : z * fast_exp2(octaves);
            if (minus_20_db_) z = Limit(z, 430.0f, 2200.0f);
            float line_q = z * -0.0067796614f + 17.9152546f;
            // Written as a negated comparison so that a NaN also ends up at the minimum. At 976 Hz
            // the line gives about 11.3, at 2600 Hz about 0.29, which is raised to 0.5.
            if (!(line_q >= kMinLineQ)) line_q = kMinLineQ;
            designed_q_ = line_q;
            ramped_biquad_set_simple_bandpass(filter_, w_of(z), 0.0f, line_q, 0.0f);
            filter_.gain.SetTarget(std::exp2(z * -9.38397789e-05f + 2.86398983f));
            break;
        }
        default:
            return;
    }
    designed_hz_ = z;
}

void AutoWah::Process(const float* in, float* out, int32_t n, int32_t type, float depth) noexcept {
    if (n <= 0) return;
    if (!onoff_fade_active(fade_)) {
        for (int32_t i = 0; i < n; ++i) out[i] = in[i];
        return;
    }
    const float k = env_coeff_, c = env_coeff_minus_1_;
    float e = envelope_;
    for (int32_t i = 0; i < n; ++i) {
        float x = minus_20_db_ ? in[i] * in[i] : std::fabs(in[i]);
        for (float& stage : stages_) {
            stage = k * x - c * stage + kFollowerAntiDenormal;
            x = stage;
        }
        // The root turns the smoothed power back into a magnitude: a steady 0.1 gives 0.01 in the
        // stages and about 1.41 here.
        e = minus_20_db_ ? std::sqrt(stages_[9]) * 14.1253757f : stages_[9];
        // The test passes at 0 and then fails for 400 down to 1, which makes the period 401
        // frames.
        if (countdown_-- <= 0) {
            countdown_ = kRedesignPeriod;
            Design(type, e, depth);
        }
        if (type != active_type_) {
            active_type_ = type;
            // The old filter's history would otherwise ring through the new type.
            history_.Clear();
        }
        const float gain = filter_.gain.current;
        out[i] = gain * ramped_biquad_tick(filter_, history_, in[i]);
    }
    envelope_ = e;
    // A non-finite input must not hold the envelope for good.
    if (!std::isfinite(stages_[9])) {
        for (float& s : stages_) s = 0.0f;
        envelope_ = 0.0f;
    }
    onoff_fade_mix(fade_, in, out, static_cast<size_t>(n));
}

}  // namespace qvn::effects
