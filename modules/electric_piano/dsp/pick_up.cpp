/*
 * Turns a vibration signal into a pick-up voltage by passing it through a rational curve of its
 * offset position over a distance, with two models to choose from. Parameters are frozen by Latch
 * when a note starts, so changes to them wait for the next note or model exchange. SetModel just
 * requests a model; Process makes the exchange once the switcher has faded to 0. Init must come
 * first, as it sets the filter coefficients and resets the state.
 */
#include "modules/electric_piano/dsp/pick_up.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/fast_exp2.h"

namespace qvn::electric_piano {

namespace {

// A distance of 0 would divide by zero; smaller distances than this only make
// the curve steeper, never non-finite.
constexpr float kMinDistance = 1e-3f;
// Memory below this counts as silence when a note changes the stage's form.
constexpr float kSwitchQuiet = 1e-6f;

// Keeps the sign: -0.0002 becomes -0.001, and 0 becomes 0.001. NaN fails both tests and also
// becomes 0.001.
float guarded_distance(float d) noexcept {
    if (std::fabs(d) >= kMinDistance) return d;
    return d < 0.0f ? -kMinDistance : kMinDistance;
}

}  // namespace

void PickUp::Init(float sample_rate, float model0_input_scale) noexcept {
    sample_rate_ = sample_rate;
    input_scale_ = model0_input_scale;
    const float k = 4398.226f / sample_rate;  // 700 Hz in rad/sample
    // Coefficients of a trapezoid-rule one-pole lowpass; at 44100 Hz a1_ is about 0.905.
    b0_ = (0.95f / sample_rate) / (k + 2.0f);
    a1_ = (2.0f - k) / (k + 2.0f);
    // Unrolls eight steps of z = b0 (u + u_prev) + a1 z into weights for the old z (zw), the old
    // input (uw[0]) and the eight new inputs. For j = 1: a1^2 z + b0 a1 u_prev + b0 (a1 + 1) u0 +
    // b0 u1.
    for (int j = 0; j < 8; ++j) {
        const double a1 = a1_, b0 = b0_;
        span_.zw[j] = static_cast<float>(std::pow(a1, j + 1));
        span_.uw[0][j] = static_cast<float>(b0 * std::pow(a1, j));
        for (int i = 0; i < 8; ++i)
            span_.uw[i + 1][j] =
                i > j ? 0.0f : static_cast<float>(b0 * (std::pow(a1, j - i) + (i < j ? std::pow(a1, j - i - 1) : 0.0)));
    }
    switcher_.Init(sample_rate);
    Reset();
}

// NaN is ignored, and values below 1 select model 0. Going back to the active model during the
// fade-out cancels the exchange and returns to full level.
void PickUp::SetModel(float value) noexcept {
    if (value != value) return;
    const int model = std::trunc(value) > 0.0f ? 1 : 0;
    if (model == requested_model_) return;
    requested_model_ = model;
    if (active_model_ != model)
        switcher_.Switch();
    else
        switcher_.Settle();
}

void PickUp::FixModel(int model) noexcept {
    requested_model_ = active_model_ = model > 0 ? 1 : 0;
    switcher_.Settle();
}

void PickUp::Reset() noexcept {
    latch_request_ = true;
    latch_after_switch_ = false;
    ClearMemory();
    switcher_.Settle();
    active_model_ = requested_model_;
}

// A raised-cosine bump: full octaves at the centre, half of them at half the width, 0 from the
// edge outwards. The negated comparisons also turn a NaN width or pitch into 0.
float PickUp::DriveKeyOctaves(float pitch) const noexcept {
    if (drive_key_octaves_ == 0.0f || !(drive_key_width_ > 0.0f)) return 0.0f;
    const float x = (pitch - drive_key_centre_) / drive_key_width_;
    if (!(std::fabs(x) < 1.0f)) return 0.0f;
    return drive_key_octaves_ * 0.5f * (1.0f + std::cos(3.14159265f * x));
}

void PickUp::Latch(float pitch) noexcept {
    offset_ = symmetry_;
    latched_distance_ = guarded_distance(distance_);
    latched_inv_distance_ = 1.0f / latched_distance_;
    const float drive = DriveKeyOctaves(pitch);
    latched_input_gain_ = drive == 0.0f ? input_gain_ : input_gain_ * std::exp2(drive);
    // Takes the drive's octaves off again, so extra drive adds distortion more than loudness.
    latched_output_gain_ = output_gain_ * fast_exp2(pitch * output_gain_kbd_ - drive);
    if (active_model_ == 0) latched_output_gain_ *= sample_rate_ * 0.00022675737f;  // f_s / 4410
    // A note takes the band-limited stage when driven hard, if the voice
    // asked for it. The stage changes only from silence: a sounding note
    // would jump by the delay.
    const bool hard = band_limited_drive_ && latched_input_gain_ > kPlainInputGain;
    if (hard != oversampled_ && Quiet(kSwitchQuiet)) {
        ClearMemory();
        oversampled_ = hard;
    }
    // Comes last because RestSlope reads the active model, offset and inverse distance.
    slope_ = RestSlope();
}

float PickUp::RestSlope() const noexcept {
    if (active_model_ == 0) return Run::Curve0(1.0f, 0.0f, offset_, latched_inv_distance_);
    return Run::Curve1(1.0f, 0.0f, offset_, latched_inv_distance_, 1.0f);
}

bool PickUp::Quiet(float limit) const noexcept {
    // Written as a negated "below", so a NaN in these memories counts as not quiet.
    if (!(std::fabs(u_prev_) < limit && std::fabs(z_) < limit && std::fabs(v_prev_) < limit)) return false;
    if (!oversampled_) return true;
    const Oversampled& o = oversampled_memory_;
    float m = std::max(std::fabs(o.u_prev), std::max(o.filters.HistoryPeak(), o.z_filter.HistoryPeak()));
    for (float v : o.linear) m = std::max(m, std::fabs(v));
    return m < limit;
}

float PickUp::Process(float y, float pitch, bool held) noexcept {
    if (held) {
        if (latch_request_) {
            Latch(pitch);
            latch_request_ = false;
        }
    } else {
        // Rearms the latch, so the next held sample starts a new note.
        latch_request_ = true;
    }
    if (latch_after_switch_) {
        Latch(pitch);
        latch_after_switch_ = false;
    }

    float out;
    if (oversampled_) {
        Run run = BeginRun();  // at this sample's switcher value
        switcher_.Tick();
        out = active_model_ == 0 ? run.Sample0(y) : run.Sample1(y);
        EndRun(run);
    } else if (const float sw = switcher_.Tick(); active_model_ == 0) {
        const float u = y * input_scale_ * latched_input_gain_;
        z_ = b0_ * (u + u_prev_) + a1_ * z_;
        const float q = (z_ + offset_) / latched_distance_;
        const float q2 = q * q;
        const float v = u * 7.142857e-05f * q * (0.8208554f + 0.0119986f * q2) / (1.0f + 0.1894016f * q2);
        // The output is the change of v, so a steady signal gives 0.
        out = (v - v_prev_) * sw * latched_output_gain_;
        v_prev_ = v;
        u_prev_ = u;
    } else {
        const float u = y * latched_input_gain_;
        const float q = (u + offset_) / latched_distance_;
        const float q2 = q * q;
        // Here the input is differentiated first and then weighted by the curve; the sample rate
        // turns the step into a rate of change.
        out = sample_rate_ * 0.00013888889f * latched_output_gain_ * sw * (u - u_prev_) * q *
              (1.0590756f + 0.032329477f * q2) / (1.0f + q2 * (1.8034482f + 0.31450027f * q2));
        u_prev_ = u;
    }

    // The switcher is at 0 here, so clearing the memory makes no click. The latch waits for the
    // next sample and happens even without a held note, because the output gain depends on the
    // model.
    if (requested_model_ != active_model_ && switcher_.FadedOut()) {
        active_model_ = requested_model_;
        switcher_.FadeIn();
        latch_after_switch_ = true;
        ClearMemory();
    }
    return out;
}

}  // namespace qvn::electric_piano
