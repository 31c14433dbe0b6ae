#pragma once
// The stereo peak limiter: one envelope follower on 1.4 times the louder
// channel (at least 1), rising through a 225 Hz one-pole and falling through
// a 0.54 Hz one, gives the gain envelope^-0.984375 that both channels take
// one sample late; outputs beyond +-1 are clipped. Every 2001 samples the
// limit lamp (gain below 0.98 during the period) and the clip lamp are
// posted when they change.
#include <cstdint>

#include "modular/dsp/control_followers.h"

namespace qvn::effect_library {

class Limiter {
public:
    enum EventId : int32_t { kLimitLamp = 10, kClipLamp = 20 };

    void Init(float sample_rate) noexcept;
    // Clears the detector and the one-sample delay; the lamps' period runs on.
    void Reset() noexcept;
    void Process(const float* in_l, const float* in_r, float* out_l, float* out_r, int32_t n,
                 qvn::EffectEvents& events) noexcept;

    float Envelope() const noexcept { return envelope_; }

private:
    struct Pole {
        float a, b, c;
    };
    static Pole Design(float radians, float rate) noexcept;

    Pole attack_{}, release_{};
    float s_ = 0.0f, pole_ = 0.0f, envelope_ = 1.0f;
    float prev_l_ = 0.0f, prev_r_ = 0.0f;
    float min_gain_ = 1.0f;
    int32_t clip_seen_ = 0, countdown_ = 2000, posted_limit_ = 0, posted_clip_ = 0;
};

}  // namespace qvn::effect_library
