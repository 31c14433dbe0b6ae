/*
 * Turns the side-chain level of a frame into a gain for the audio, using coefficients prepared at
 * control ticks. Process takes in the targets at the start of a block, Tick turns the gliding
 * values into linear gains and filter coefficients, and the frame loop runs detector, knee,
 * smoother and gain in that order. Peaks gathered there go through PublishMeters, whose decibel
 * values are posted when a later block starts. Init must come first; Mix runs after Process, on
 * its output.
 */
#include "modules/effects/dsp/stereo_compressor.h"

#include <cmath>

namespace qvn::effects {
namespace {

// A first-order low-pass at the cut-off whose warped tangent is t.
void OnePole(float t, float& b0, float& a1, float& c) noexcept {
    b0 = t / (t + 1.0f);
    a1 = (t - 1.0f) / (t + 1.0f);
    // Folds the delayed tap into one factor for the stored state: y = c * w + b0 * x, then w = x -
    // a1 * w. Settled, w is x / (1 + a1) and y equals x.
    c = b0 - a1 * b0;
}

float DbToGain(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

// 20 log10 of a level; a silent meter reads kSilentDb, never minus infinity.
float LevelDb(float level) noexcept {
    // The negated test sends NaN to the silent value too.
    if (!(level > 0.0f)) return StereoCompressor::kSilentDb;
    const float db = 20.0f * std::log10(level);
    return db > StereoCompressor::kSilentDb ? db : StereoCompressor::kSilentDb;
}

// An LED step 0 .. 11 from a meter value: below 1 dark, above 10 the top
// step. The value is bounded before it becomes an integer.
int32_t LedStep(float value) noexcept {
    // NaN fails this test and reads dark, so it never reaches the cast. From 1 up to 11 the value
    // truncates: 7.9 is step 7.
    if (!(value >= 1.0f)) return 0;
    if (value >= 11.0f) return 11;
    const int32_t step = static_cast<int32_t>(value);
    return step > 10 ? 11 : step;
}

}  // namespace

void StereoCompressor::Init(float sample_rate, const CompressorEventIds& ids, float on,
                            bool rms_output_meter) noexcept {
    sample_rate_ = sample_rate;
    rms_output_meter_ = rms_output_meter;
    ids_ = ids;
    // The constant is pi times 100, which puts the RMS averaging at 100 Hz.
    OnePole(std::tan(314.15927f / sample_rate), rms_b0_, rms_a1_, rms_c_);
    out_meter_.Init(sample_rate, 0.01f);
    // Process reads the switch before it starts the followers, so it needs a value here.
    on_.ramp.Jump(on);
    on_.last = on;
    meter_countdown_ = kMeterPeriod;
    Reset();
}

void StereoCompressor::Reset() noexcept {
    env_w_ = 0.0f;
    env_prev_a1_ = 0.0f;
    rms_w_ = 0.0f;
    // A smoothed level of 1 means no reduction. Peak holds, LED steps and the meter countdown
    // carry on through a reset.
    env_y_ = 1.0f;
    clock_.MarkChanged(true);
}

void StereoCompressor::Tick(EffectEvents& events) noexcept {
    const bool first = clock_.TakeFirstTick();
    // The follower's Tick stands left of the || so that it still steps on the first tick; the
    // other way round, short-circuiting would skip it.
    if (side_chain_gain_.Tick() || first) sc_gain_ = DbToGain(side_chain_gain_.Value());
    // The inverse is kept so the loop multiplies: 20 dB gives 0.1, and a level at the threshold
    // becomes 1.
    if (threshold_.Tick() || first) threshold_inv_ = DbToGain(-threshold_.Value());
    ratio_.Tick();
    // The cut-off is 45 / attack Hz, and 216 / release Hz below, so a doubled value halves the
    // speed. Neither may be zero.
    if (attack_.Tick() || first)
        OnePole(std::tan(141.37167f / (attack_.Value() * sample_rate_)), att_b0_, att_a1_, att_c_);
    if (release_.Tick() || first)
        OnePole(std::tan(678.58405f / (release_.Value() * sample_rate_)), rel_b0_, rel_a1_, rel_c_);
    if (output_gain_.Tick() || first) out_gain_ = DbToGain(output_gain_.Value());
    if (rms_on_read_ != rms_on_ticked_ || first) {
        rms_on_ticked_ = rms_on_read_;
        if (rms_on_ticked_ == 1) rms_w_ = 0.0f;
    }
    soft_knee_ticked_ = soft_knee_read_;
    // Runs when the switch's fade arrives at 0. Bypassed frames skip the filters and meters, so
    // stale state is cleared and silence posted here.
    if (on_.Tick() && on_.Value() == 0.0f) {
        env_w_ = 0.0f;
        env_prev_a1_ = 0.0f;
        rms_w_ = 0.0f;
        posted_in_db_ = kSilentDb;
        posted_gr_db_ = 0.0f;
        posted_out_db_ = kSilentDb;
        events.PostFloat(ids_.in_db, posted_in_db_);
        events.PostFloat(ids_.gr_db, posted_gr_db_);
        events.PostFloat(ids_.out_db, posted_out_db_);
    }
}

void StereoCompressor::PublishMeters(EffectEvents& events) noexcept {
    in_db_ = LevelDb(in_peak_);
    gr_db_ = -LevelDb(min_gain_);
    out_db_ = LevelDb(out_peak_);
    // One step per 3 dB: 0 dB shows 7, -9 dB shows 4, 12 dB the top.
    const int32_t in_led = LedStep(in_db_ * 0.33333334f + 7.0f);
    const int32_t out_led = LedStep(out_db_ * 0.33333334f + 7.0f);
    // One step per 2 dB of reduction, starting at 1: a gain of 0.5 gives about 4.01, step 4.
    const float reduction = min_gain_ > 0.0f ? -10.0f * std::log10(min_gain_) + 1.0f : 11.0f;
    int32_t gr_led = LedStep(reduction);
    // Unity gain already yields step 1, so below the threshold the lamp is put out.
    if (gr_led == 1 && in_db_ < threshold_.Value()) gr_led = 0;
    if (in_led != in_led_) events.PostInt(ids_.in_led, in_led_ = in_led);
    if (gr_led != gr_led_) events.PostInt(ids_.gr_led, gr_led_ = gr_led);
    if (out_led != out_led_) events.PostInt(ids_.out_led, out_led_ = out_led);
    in_peak_ = 0.0f;
    min_gain_ = 1.0f;
    out_peak_ = 0.0f;
}

void StereoCompressor::Process(const float* left, const float* right, const float* sc_left, const float* sc_right,
                               float* out_left, float* out_right, int32_t n, const CompressorTargets& t,
                               EffectEvents& events) noexcept {
    if (n <= 0) return;
    if (on_.Value() > 0.0f) {
        auto post = [&events](int32_t id, float value, float& posted) {
            if (std::fabs(value - posted) > 0.3f) events.PostFloat(id, posted = value);
        };
        post(ids_.in_db, in_db_, posted_in_db_);
        post(ids_.gr_db, gr_db_, posted_gr_db_);
        post(ids_.out_db, out_db_, posted_out_db_);
    }
    if (clock_.Changed()) {
        rms_on_read_ = t.rms_on;
        soft_knee_read_ = t.soft_knee_on;
    }
    const ControlClock::Start start = clock_.BeginBlock();
    StartFollower(start, side_chain_gain_, t.side_chain_gain);
    StartFollower(start, threshold_, t.threshold);
    StartFollower(start, ratio_, t.ratio);
    StartFollower(start, attack_, t.attack);
    StartFollower(start, release_, t.release);
    StartFollower(start, output_gain_, t.output_gain);
    StartFollower(start, on_, t.on);

    for (int32_t i = 0; i < n; ++i) {
        if (clock_.TickDue()) Tick(events);
        clock_.EndFrame();
        const float v = on_.Value();
        const bool stereo = right != nullptr;
        const float xl = left[i], xr = stereo ? right[i] : xl;
        if (v == 0.0f) {
            out_left[i] = xl;
            if (stereo) out_right[i] = xr;
            continue;
        }
        // The louder side-chain channel (the right one on a tie).
        const float sl = 10.0f * sc_left[i], sr = stereo ? 10.0f * sc_right[i] : sl;
        const float s = (std::fabs(sl) > std::fabs(sr) ? sl : sr) * sc_gain_;
        float e;
        if (rms_on_ticked_ == 1) {
            // The output needs the state from before this frame, so the update follows. With a1
            // negative the state stays at or above zero and the root is real.
            e = std::sqrt(rms_w_ * rms_c_ + s * s * rms_b0_);
            rms_w_ = s * s - rms_a1_ * rms_w_;
        } else {
            e = std::fabs(s);
        }
        const float x = e * threshold_inv_;
        float d;
        if (soft_knee_ticked_ == 1) {
            if (x <= 0.2f) {
                d = 1.0f;
            } else if (x < 1.8f) {
                // k runs from 0 at x = 0.2 to 1 at x = 1.8, where d is 1.8 with slope 1, joining
                // the straight line smoothly. At x = 1, k is 0.5 and d is 1.2.
                const float k = x * 0.62500006f - 0.125000015f;
                d = 1.0f + 0.79999995f * k * k;
            } else {
                d = x;
            }
        } else {
            d = x <= 1.0f ? 1.0f : x;
        }
        const bool release = d <= env_y_;
        const float b0 = release ? rel_b0_ : att_b0_;
        const float a1 = release ? rel_a1_ : att_a1_;
        const float c = release ? rel_c_ : att_c_;
        // The settled state is d / (1 + a1), so it is rescaled whenever attack and release swap or
        // glide; otherwise the smoothed level would jump.
        const float w = env_w_ * (1.0f + env_prev_a1_) / (1.0f + a1);
        env_y_ = c * w + b0 * d;
        env_w_ = d - a1 * w;
        env_prev_a1_ = a1;
        if (!std::isfinite(env_y_) || !std::isfinite(env_w_)) {
            // A non-finite side chain must not hold the gain for good.
            env_y_ = 1.0f;
            env_w_ = 0.0f;
            rms_w_ = 0.0f;
        }
        // With ratio 4, a level 4 times the threshold gets 4^(-0.75), about 0.354, and leaves at
        // 1.41 times it.
        const float g = env_y_ > 1.0f ? std::pow(env_y_, 1.0f / ratio_.Value() - 1.0f) : 1.0f;
        last_gain_ = g;
        const float pl = xl * g * out_gain_ * 10.0f;
        const float pr = xr * g * out_gain_ * 10.0f;
        float yl = pl * 0.1f, yr = pr * 0.1f;
        if (v != 1.0f) {
            yl = xl * (1.0f - v) + yl * v;
            yr = xr * (1.0f - v) + yr * v;
        }
        // The frame's inputs have all been read by now, so an output may share its input's buffer.
        out_left[i] = yl;
        if (stereo) out_right[i] = yr;
        if (e > in_peak_) in_peak_ = e;
        if (g < min_gain_) min_gain_ = g;
        float q = std::fabs(pl) > std::fabs(pr) ? std::fabs(pl) : std::fabs(pr);
        if (rms_on_ticked_ == 1 && rms_output_meter_) {
            float power = 0.0f, peak = 0.0f;
            out_meter_.Process(&q, 1, power, peak);
            q = std::sqrt(power);
        }
        if (q > out_peak_) out_peak_ = q;
        // 2000 frames count down and the next one publishes, so a window is 2001 active frames.
        if (meter_countdown_ > 0) {
            --meter_countdown_;
        } else {
            meter_countdown_ = kMeterPeriod;
            PublishMeters(events);
        }
    }
}

void StereoCompressor::Mix(const float* dry_left, const float* dry_right, float* out_left, float* out_right,
                           int32_t n, t_smooth_var& mix, t_smooth_var* offset) noexcept {
    auto amount = [&] {
        const float m = mix.current + (offset ? offset->current : 0.0f);
        return m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m);
    };
    const bool moving = mix.IsRamping() || (offset && offset->IsRamping());
    // A moving ramp must go through the loop even at 1, or it would not advance.
    if (!moving && amount() == 1.0f) return;
    for (int32_t i = 0; i < n; ++i) {
        const float m = amount();
        // The outputs hold the compressed signal on entry, so the dry buffers must be separate
        // ones. Both channels are required.
        out_left[i] = dry_left[i] * (1.0f - m) + out_left[i] * m;
        out_right[i] = dry_right[i] * (1.0f - m) + out_right[i] * m;
        mix.Advance();
        if (offset) offset->Advance();
    }
}

}  // namespace qvn::effects
