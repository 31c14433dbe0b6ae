#pragma once
// The stereo feed-forward compressor: the louder side-chain channel drives a
// gain computer (hard or soft knee, peak or RMS detection), an attack and
// release smoother and the output gain; meters of input level, gain
// reduction and output level are posted as decibel values and as LED steps.
// Levels are measured on the signal times 10: a threshold of 0 dB is a
// side-chain peak of 0.1. Controls glide at the control rate; the switch
// cross-fades to the dry input over 4000 frames.
#include <cstdint>

#include "modular/dsp/control_followers.h"
#include "modular/dsp/rms_follower.h"
#include "parameters/smooth_var.h"

namespace qvn::effects {

struct CompressorTargets {
    float side_chain_gain;  // dB
    float threshold;        // dB
    float ratio;
    float attack;
    float release;
    float output_gain;  // dB
    float on;           // 0 or 1
    int32_t rms_on;
    int32_t soft_knee_on;
};

// The event ids the meters are posted under.
struct CompressorEventIds {
    int32_t in_db, gr_db, out_db;
    int32_t in_led, gr_led, out_led;
};

class StereoCompressor {
public:
    static constexpr int32_t kMeterPeriod = 2000;
    // The decibel value of a silent meter.
    static constexpr float kSilentDb = -100000.0f;

    // `rms_output_meter`: with RMS detection the output meter shows the RMS
    // of the output too (else always its peak).
    void Init(float sample_rate, const CompressorEventIds& ids, float on, bool rms_output_meter = true) noexcept;
    // Later coefficient updates use the new rate; the detector keeps its own.
    void SetSampleRate(float sample_rate) noexcept { sample_rate_ = sample_rate; }
    // Clears the detector and the smoother; the next block jumps the followers.
    void Reset() noexcept;
    void MarkChanged(bool loaded) noexcept { clock_.MarkChanged(loaded); }

    // The compressor without its mix: L, R through, SL, SR detected. Mono:
    // right, sc_right and out_right null.
    void Process(const float* left, const float* right, const float* sc_left, const float* sc_right, float* out_left,
                 float* out_right, int32_t n, const CompressorTargets& targets, EffectEvents& events) noexcept;

    // Blends the dry input back in along the mix ramp (plus its modulation
    // ramp, when there is one); nothing to do at a resting mix of 1.
    static void Mix(const float* dry_left, const float* dry_right, float* out_left, float* out_right, int32_t n,
                    t_smooth_var& mix, t_smooth_var* mix_offset) noexcept;

    float SmoothedLevel() const noexcept { return env_y_; }
    float LastGain() const noexcept { return last_gain_; }
    float Bypass() const noexcept { return on_.Value(); }
    const ControlClock& Clock() const noexcept { return clock_; }

private:
    void Tick(EffectEvents& events) noexcept;
    void PublishMeters(EffectEvents& events) noexcept;

    float sample_rate_ = 44100.0f;
    CompressorEventIds ids_{};
    ControlClock clock_;
    ControlFollower side_chain_gain_, threshold_, ratio_, attack_, release_, output_gain_, on_;
    int32_t rms_on_read_ = 0, rms_on_ticked_ = 0;
    int32_t soft_knee_read_ = 0, soft_knee_ticked_ = 0;
    float sc_gain_ = 1.0f, threshold_inv_ = 1.0f, out_gain_ = 1.0f;
    float att_b0_ = 1.0f, att_a1_ = 0.0f, att_c_ = 1.0f;
    float rel_b0_ = 1.0f, rel_a1_ = 0.0f, rel_c_ = 1.0f;
    float rms_b0_ = 0.0f, rms_a1_ = 0.0f, rms_c_ = 0.0f, rms_w_ = 0.0f;
    float env_w_ = 0.0f, env_prev_a1_ = 0.0f, env_y_ = 1.0f;
    float last_gain_ = 1.0f;
    float in_peak_ = 0.0f, min_gain_ = 1.0f, out_peak_ = 0.0f;
    int32_t meter_countdown_ = kMeterPeriod;
    int32_t in_led_ = 0, gr_led_ = 0, out_led_ = 0;
    float in_db_ = 0.0f, gr_db_ = 0.0f, out_db_ = 0.0f;
    float posted_in_db_ = 0.0f, posted_gr_db_ = 0.0f, posted_out_db_ = 0.0f;
    RmsFollower out_meter_;
    bool rms_output_meter_ = true;
};

}  // namespace qvn::effects
