#pragma once
// The kernel of "qvn_flanger", "qvn_chorus" and "qvn_stereo_chorus": one
// mono line of 8192 samples read by slewed three-point taps whose delay is
// swept by an external modulation signal. The flanger has one tap whose
// sweep is relative to its delay and feeds back into the line; the choruses
// have two or four taps at 1, 1.3, 1.7 and 2.2 times the delay with an
// absolute sweep, no feedback, and (stereo) a spread of the taps between the
// sides. Delay, feedback, depth, spread and mix glide at the control rate
// (a step every 10 frames, 400 steps); dry and wet are constant-power gains.
#include <cstdint>

#include "modular/dsp/control_followers.h"
#include "modules/effects/dsp/slewed_tap.h"

namespace qvn::effect_library {

class ChorusFamily {
public:
    enum class Kind { kFlanger, kChorus, kStereoChorus };
    static constexpr int32_t kLineLength = effects::SlewedTap::kLineLength;
    static constexpr int32_t kLineMask = effects::SlewedTap::kLineMask;

    // The effective settings of a block (delay in milliseconds).
    struct Settings {
        float delay_ms, feedback, depth, spread, mix;
        int32_t two_four;
    };

    void Init(float rate, Kind kind) noexcept;
    // Clears the line and the taps' windows; the next block jumps the ramps.
    void Reset() noexcept;
    void MarkChanged(bool loaded) noexcept { clock_.MarkChanged(loaded); }
    bool Changed() const noexcept { return clock_.Changed(); }

    // `settings` is read only when a parameter changed; `out_r` is the
    // stereo chorus's right output (null otherwise). Posts the delay (id 5,
    // in tenths of ms for the flanger and ms for the chorus; id 10 for the
    // stereo chorus) whenever its shown value changes.
    void Process(const float* in, const float* modulation, float* out_l, float* out_r, int32_t n,
                 const Settings& settings, qvn::EffectEvents& events) noexcept;

    float TargetDelay() const noexcept { return target_; }
    int32_t Voices() const noexcept { return voices_; }
    const effects::SlewedTap& Tap(int k) const noexcept { return taps_[k]; }
    float Dry() const noexcept { return dry_; }
    float Wet() const noexcept { return wet_; }

private:
    void ControlUpdate(qvn::EffectEvents& events) noexcept;

    Kind kind_ = Kind::kFlanger;
    float rate_ = 44100.0f;
    float line_[kLineLength] = {};
    int32_t w_ = 0;
    effects::SlewedTap taps_[4];
    float target_ = 0.0f;  // D: samples, lowered by 0.5 to centre the taps
    qvn::ControlClock clock_;
    qvn::ControlFollower delay_, feedback_, depth_, spread_, mix_;
    int32_t two_four_read_ = 0, two_four_ = 0;
    int32_t voices_ = 1;
    float dry_ = 1.0f, wet_ = 0.0f, sin_ = 0.0f, cos_ = 0.0f;
    int32_t posted_ = 0;
};

}  // namespace qvn::effect_library
