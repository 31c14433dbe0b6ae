#pragma once
// The tempo clock of the tempo-synchronised effects (tremolos, phaser): a
// t_sync_clock that remembers its speed and sync setting, so that a new
// sample rate can start the clock again without losing them.
#include <algorithm>
#include <cstdint>

#include "modular/sync/sync_clock.h"

namespace qvn::effects {

struct TempoClock {
    t_sync_clock clock{};
    float speed = 120.0f;     // cycles per minute while running free
    int32_t sync_index = 0;   // 1..24: locked to clock pulses

    void Init(float sample_rate, float default_speed) noexcept {
        speed = default_speed;
        sync_index = 0;
        sync_clock_init(&clock, sample_rate);
    }
    // The clock starts anew (reset pending) at the rate, with the kept settings.
    void SetSampleRate(float sample_rate) noexcept {
        sync_clock_init(&clock, sample_rate);
        if (Synced()) Lock();
        sync_clock_set_tempo(&clock, speed);
    }
    void SetSpeed(float cycles_per_minute) noexcept {
        speed = cycles_per_minute;
        if (clock.tempo != cycles_per_minute) sync_clock_set_tempo(&clock, cycles_per_minute);
    }
    // 1..24 locks to pulses with that sync value's cycle; 0 (or above 24)
    // returns to the speed.
    void SetSync(int32_t index) noexcept {
        sync_index = index;
        if (Synced()) {
            Lock();
        } else if (clock.external) {
            sync_clock_set_external(&clock, 0);
            sync_clock_set_tempo(&clock, speed);
        }
    }
    bool Synced() const noexcept { return sync_index >= 1 && sync_index <= 24; }
    float Step(const float* pulses, const float* reset, int32_t i, float rate_factor) noexcept {
        sync_clock_step(&clock, pulses ? pulses[i] : 0.0f, reset ? reset[i] : 0.0f, rate_factor);
        return clock.phase;
    }

    // Nothing but the advance moves the phase: no pulses counted, no reset
    // input listened to, no reset pending.
    bool RunsFree() const noexcept { return !clock.external && !clock.reset_input_on && !clock.reset_pending; }
    // n steps of a clock that RunsFree, as Step would take them: the advance
    // is worked out once, and a watcher that looks at the phase only now and
    // then is shown only the steps it looks at. watcher.Quiet(): how many of
    // the next steps it passes over (counted with watcher.Skip(k));
    // watcher.Look(phase): the step after them.
    template <class Watcher>
    void StepFree(const float* pulses, const float* reset, int32_t n, float rate_factor, Watcher& watcher) noexcept {
        if (n <= 0) return;
        const float advance = sync_clock_advance(&clock, rate_factor);
        float phase = clock.phase;
        for (int32_t i = 0; i < n;) {
            const int32_t quiet = std::min(n - i, watcher.Quiet());
#pragma GCC unroll 4
            for (int32_t k = 0; k < quiet; ++k) {
                phase += advance;
                if (phase > 1.0f) phase -= 1.0f;
            }
            watcher.Skip(quiet);
            i += quiet;
            if (i < n) {
                phase += advance;
                if (phase > 1.0f) phase -= 1.0f;
                watcher.Look(phase);
                ++i;
            }
        }
        clock.phase = phase;
        clock.last_clock_input = pulses ? pulses[n - 1] : 0.0f;
        clock.last_reset_input = reset ? reset[n - 1] : 0.0f;
    }

private:
    void Lock() noexcept {
        clock.length_bars = get_sync_value_beats()[sync_index] * 0.25f;
        sync_clock_set_external(&clock, 1);
    }
};

}  // namespace qvn::effects
