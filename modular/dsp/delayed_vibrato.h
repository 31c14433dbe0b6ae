#pragma once
// A sine vibrato in two parts for a control voltage: a constant depth, and an
// amount that each note brings in late. After a rising gate the amount waits
// for a delay, then fades in linearly; the vibrato's phase restarts where the
// fade begins. The owner passes the rate once per block and the gate, amount
// and depth once per sample.
//
// Two variants: by default the phase restarts where the fade begins and
// stands during the delay; with a free-running phase it runs on across notes
// and through the delay. Each note may also bring its own rate factor, taken
// where its fade begins (a detuned vibrato per note).
//
// Framework-free: shared by the module types that offer a delayed vibrato.
#include <cstdint>

#include "modular/dsp/lfo_wave.h"

class DelayedVibrato {
public:
    enum Stage : int32_t { kDelay = 0, kFade = 1, kFull = 2 };

    void Init(float sample_rate) noexcept {
        sample_rate_ = sample_rate;
        fade_gain_ = fade_target_ = 0.0f;
        Reset();
    }
    // Full stage with the fade where it was heading, the phase at 0.
    void Reset() noexcept {
        fade_gain_ = fade_target_;
        counter_ = 0;
        phase_ = 0.0f;
        stage_ = kFull;
        gate_was_high_ = false;
    }
    // Seconds; read at the next note start (delay) and fade start (fade).
    void SetTimes(float delay, float fade) noexcept {
        delay_ = delay;
        fade_ = fade;
    }
    // The phase runs on across notes and through the delay.
    void SetFreeRunningPhase(bool free) noexcept { free_phase_ = free; }
    // The rate factor the next fade start takes (1 until set).
    void SetNextRateFactor(float factor) noexcept {
        next_factor_ = factor;
        factor_pending_ = true;
    }
    // True once after a fade start took the pending factor.
    bool TakeFactorUsed() noexcept {
        const bool used = factor_used_;
        factor_used_ = false;
        return used;
    }
    float rate_factor() const noexcept { return factor_; }
    // The rate in Hz for this block (at least 0.1 Hz).
    void BeginBlock(double rate_hz) noexcept {
        rate_ = rate_hz < 0.1 ? 0.1f : static_cast<float>(rate_hz);
        increment_ = Increment();
    }
    // One sample: the vibrato to add for this gate level, amount and depth
    // (depth already holds its modulation; negative depth counts as 0).
    float Step(float gate, float amount, float depth) noexcept {
        bool fade_started = false;
        const bool high = gate >= 0.1f;
        if (high && !gate_was_high_) {
            fade_gain_ = fade_target_ = 0.0f;
            const int32_t n = Samples(delay_);
            if (n > 0) {
                fade_step_ = 0.0f;
                if (!free_phase_) {
                    phase_ = 0.0f;
                    increment_ = 0.0f;  // the phase stands until the next block
                }
                counter_ = n - 1;
                stage_ = kDelay;
            } else {
                FadeStart();
                fade_started = true;
            }
        } else if (stage_ == kDelay) {
            if (counter_ > 0) {
                --counter_;
            } else {
                FadeStart();
                fade_started = true;
            }
        } else if (stage_ == kFade) {
            increment_ = Increment();
        }
        phase_ += increment_;
        if (phase_ > 1.0f) phase_ -= 1.0f;
        phase_ -= static_cast<float>(static_cast<int32_t>(phase_));
        const float wave = lfo_poly_sine(phase_);
        float value;
        if (stage_ == kDelay || fade_started) {
            value = wave * (depth > 0.0f ? depth : 0.0f);
        } else {
            const float size = fade_gain_ * amount + depth;
            value = wave * (size > 0.0f ? size : 0.0f);
        }
        if (stage_ == kFade) {
            if (counter_ > 0) {
                fade_gain_ += fade_step_;
                --counter_;
            } else {
                stage_ = kFull;
            }
        }
        gate_was_high_ = high;
        return value;
    }

    int32_t stage() const noexcept { return stage_; }
    float fade_gain() const noexcept { return fade_gain_; }
    float phase() const noexcept { return phase_; }

private:
    int32_t Samples(float seconds) const noexcept {
        const double n = static_cast<double>(seconds) * sample_rate_;
        if (!(n > 0.0)) return 0;
        return n >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(n);
    }
    float Increment() const noexcept { return rate_ * factor_ / sample_rate_; }
    void FadeStart() noexcept {
        if (factor_pending_) {
            factor_ = next_factor_;
            factor_pending_ = false;
            factor_used_ = true;
        }
        if (!(fade_ > 0.0f)) {
            fade_gain_ = fade_target_ = 1.0f;
            counter_ = 0;
            stage_ = kFull;
        } else {
            counter_ = Samples(fade_);
            fade_target_ = 1.0f;
            if (counter_ > 0)
                fade_step_ = (1.0f - fade_gain_) / static_cast<float>(counter_);
            else
                fade_gain_ = 1.0f;
            stage_ = kFade;
        }
        increment_ = Increment();
        if (!free_phase_) phase_ = 0.0f;
    }

    float sample_rate_ = 44100.0f;
    float delay_ = 0.0f, fade_ = 0.0f;
    float rate_ = 0.25f;
    float increment_ = 0.0f;
    int32_t stage_ = kFull;
    float fade_gain_ = 0.0f, fade_target_ = 0.0f, fade_step_ = 0.0f;
    int32_t counter_ = 0;
    float phase_ = 0.0f;
    bool gate_was_high_ = false;
    bool free_phase_ = false;
    float factor_ = 1.0f, next_factor_ = 1.0f;
    bool factor_pending_ = false, factor_used_ = false;
};
