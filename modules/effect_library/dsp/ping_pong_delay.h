#pragma once
// The stereo feedback delay of "sync_ping_pong_delay": two lines whose
// feedback crosses channels, a one-pole low-pass in the loop, an input
// balance, dry/wet ramps, and a delay either in seconds or measured from
// clock pulses (60 edge intervals) times a tempo division. The lines belong
// to the caller (one pair may serve several delays that never run at once);
// every index is masked, and every delay is held inside the lines.
#include <cstdint>

#include "parameters/smooth_var.h"

namespace qvn::effect_library {

class PingPongDelay {
public:
    // `length` is a power of two, both lines hold that many floats.
    void Init(float sample_rate, float* left, float* right, int32_t length) noexcept;
    void SetSampleRate(float rate) noexcept { rate_ = rate; }

    void SetBalance(float angle, float pan_modulation) noexcept;
    void SetLoopCutoff(float hz, float octaves) noexcept;

    // The delay in samples: the measured period × division when synced,
    // otherwise rate × seconds; jumps with a one-sample glide.
    void ApplyDelay(float seconds) noexcept;
    void SetDivision(float beats) noexcept { division_ = beats; }
    void SetSync(bool on) noexcept { sync_ = on; }
    bool Sync() const noexcept { return sync_; }
    // Sync off: the delay returns to the seconds without a glide.
    void SyncOff(float seconds) noexcept;
    // Reset and switching on: cleared loop, the seconds, the next clock
    // measurement jumps.
    void Restart(float seconds) noexcept;
    void SetLevelRampLength(int32_t n) noexcept { dry_.length = wet_.length = n; }
    void JumpLevels(float dry, float wet) noexcept {
        dry_.Jump(dry);
        wet_.Jump(wet);
    }
    void SnapLevels() noexcept {
        dry_.Snap();
        wet_.Snap();
    }

    void Process(const float* sync, const float* in_l, const float* in_r, float* out_l, float* out_r, int32_t n,
                 float dry_target, float wet_target, float feedback) noexcept;
    // One sample of the plain path (no loop): returns whether the last
    // measured target fitted the maximum delay.
    bool Tick(float sync, float in_l, float in_r, float& out_l, float& out_r) noexcept;

    float CurrentDelay() const noexcept { return current_; }
    float TargetDelay() const noexcept { return target_; }
    int32_t Period() const noexcept { return period_; }
    float MaxDelay() const noexcept { return max_delay_; }
    float BalanceLeft() const noexcept { return ga_.target; }
    float BalanceRight() const noexcept { return gb_.target; }
    float LoopCoefficient() const noexcept { return g_; }
    bool Dirty() const noexcept { return dirty_; }
    // Zeroes the lines when this delay wrote into them (and forgets it did).
    void ClearLines() noexcept;

private:
    float Limit(float delay) const noexcept;
    void Measured(int32_t period, float glide_k) noexcept;

    float rate_ = 44100.0f;
    float* left_ = nullptr;
    float* right_ = nullptr;
    int32_t length_ = 0, mask_ = 0;
    float max_delay_ = 0.0f;
    int32_t write_ = 0, read_ = 0;
    float g_ = 1.0f;
    float state_l_ = 0.0f, state_r_ = 0.0f;
    bool sync_ = false;
    float division_ = 4.0f;
    int32_t period_ = 22050;
    int32_t gate_ = 0, edges_ = 0, counted_ = 0;
    int32_t tick_gate_ = 0, tick_edges_ = 0, tick_counted_ = 0;
    float current_ = 0.0f, target_ = 0.0f, k_minus_1_ = 0.0f, k_ = 0.0f;
    int32_t glide_left_ = 0;
    bool first_measurement_ = true;
    bool fits_ = true;
    t_smooth_var ga_{}, gb_{}, dry_{}, wet_{};
    bool dirty_ = false;
};

}  // namespace qvn::effect_library
