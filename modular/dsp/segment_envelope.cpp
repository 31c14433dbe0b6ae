#include "modular/dsp/segment_envelope.h"

#include <cmath>

#include "modular/dsp/fast_exp2.h"

namespace {

// An exponential ramp moves a fraction k = kExpSpan / N of its distance to the
// aim each sample; after N samples e^-kExpSpan (about 3%) of it is left, so an
// aim kExpOvershoot times as far as the target lands close to the target.
constexpr float kExpSpan = 3.4906588f;
constexpr float kExpOvershoot = 1.0313935f;

// A retrigger glide only runs from a value audibly above zero.
constexpr float kRetriggerThreshold = 0.0001f;

// Seconds times rate, truncated; NaN or negative gives 0, and a huge count
// stays within range instead of overflowing.
int32_t to_samples(float n) noexcept {
    if (!(n > 0.0f)) return 0;
    if (n >= 2147483520.0f) return 2147483520;
    return static_cast<int32_t>(n);
}

}  // namespace

void SegmentEnvelope::Segment::Start(SegmentEnvelope& env, float level_mod, float time_mod) const noexcept {
    const float L = level * fast_exp2(level_mod * level_sensitivity);
    const float T = time * fast_exp2(-time_mod * time_sensitivity);
    env.target_ = L;
    const float n = env.sample_rate * T;
    env.remaining_ = to_samples(n);
    env.linear_ = curve != kExponentialCurve;
    if (env.remaining_ > 0) {
        if (env.linear_)
            env.linear_step_ = (L - env.value_) / static_cast<float>(env.remaining_);
        else
            env.AimExponential(L, n);
        env.ramp_time_ = T;
    } else {
        env.remaining_ = 0;
        env.value_ = L;
        env.ramp_time_ = 0.0f;
    }
}

void SegmentEnvelope::AimExponential(float level, float samples) noexcept {
    exp_k_ = kExpSpan / samples;
    exp_k_minus_one_ = exp_k_ - 1.0f;
    exp_aim_ = (level - value_) * kExpOvershoot + value_;
}

bool SegmentEnvelope::AddSegment(float level, float time, int32_t curve, bool sustain) {
    if (!(time >= 0.0f)) return false;
    Segment s;
    s.curve = curve;
    s.level = level;
    s.time = time;
    if (sustain && sustain_index_ < 0) {
        s.sustain = true;
        sustain_index_ = static_cast<int32_t>(segments_.size());
    }
    segments_.push_back(s);
    return true;
}

void SegmentEnvelope::SetSegmentLevel(int32_t index, float level) noexcept {
    if (static_cast<uint32_t>(index) >= segments_.size()) return;
    Segment& s = segments_[static_cast<size_t>(index)];
    s.level = level;
    if (index != current_index_) return;
    const float L = level * fast_exp2(s.level_sensitivity * level_mod_);
    target_ = L;
    if (remaining_ <= 0) {
        value_ = L;
    } else if (linear_) {
        linear_step_ = (L - value_) / static_cast<float>(remaining_);
    } else {
        AimExponential(L, static_cast<float>(remaining_));
    }
}

void SegmentEnvelope::SetSegmentTime(int32_t index, float time) noexcept {
    if (static_cast<uint32_t>(index) >= segments_.size()) return;
    Segment& s = segments_[static_cast<size_t>(index)];
    s.time = time;
    if (index != current_index_) return;
    float T = time * fast_exp2(-time_mod_ * s.time_sensitivity);
    if (T < 0.0f) T = 0.0f;
    // Seconds still to go, lengthened or shortened by the change of the segment's length.
    const float r = static_cast<float>(remaining_) / sample_rate + (T - ramp_time_);
    if (r > 0.0f) {
        const float n = r * sample_rate;
        remaining_ = to_samples(n);
        if (remaining_ <= 0) {
            value_ = target_;
        } else if (linear_) {
            linear_step_ = (target_ - value_) / static_cast<float>(remaining_);
        } else {
            AimExponential(target_, n);
        }
    } else {
        remaining_ = 0;
        value_ = target_;
    }
    ramp_time_ = T;
}

void SegmentEnvelope::SetSegmentLevelSensitivity(int32_t index, float value) noexcept {
    if (static_cast<uint32_t>(index) < segments_.size()) segments_[static_cast<size_t>(index)].level_sensitivity = value;
}

void SegmentEnvelope::SetSegmentTimeSensitivity(int32_t index, float value) noexcept {
    if (static_cast<uint32_t>(index) < segments_.size()) segments_[static_cast<size_t>(index)].time_sensitivity = value;
}

void SegmentEnvelope::SetSegmentCurve(int32_t index, int32_t curve) noexcept {
    if (static_cast<uint32_t>(index) < segments_.size()) segments_[static_cast<size_t>(index)].curve = curve;
}

void SegmentEnvelope::SetSegmentEnabled(int32_t index, bool enabled) noexcept {
    if (index >= 0 && static_cast<size_t>(index) < segments_.size())
        segments_[static_cast<size_t>(index)].enabled = enabled;
}

void SegmentEnvelope::SetLoop(int32_t start, int32_t end) noexcept {
    // Other combinations (start past end, a negative end) are stored as they
    // are; a loop with a negative bound counts as not set.
    if ((start == -1 && end == -1) || start < 0 || end > segment_count()) {
        loop_start_ = -1;
        loop_end_ = -1;
    } else {
        loop_start_ = start;
        loop_end_ = end;
    }
}

void SegmentEnvelope::Stop(float at) noexcept {
    linear_ = true;
    target_ = at;
    remaining_ = 0;
    value_ = at;
    ramp_time_ = 0.0f;
}

void SegmentEnvelope::Reset() noexcept {
    current_index_ = -1;
    Stop(0.0f);
    previous_gate_ = false;
    release_armed_ = false;
    // A retrigger glide cut short must not start the first segment afterwards.
    start_pending_ = false;
}

void SegmentEnvelope::Sample(bool gate, float level_mod, float time_mod) noexcept {
    if (remaining_ <= 0) {
        value_ = target_;
        if (current_index_ >= 0 || start_pending_) {
            // Hold on the sustain segment while the gate is on, unless a loop or
            // free run keeps the envelope moving. Only a running segment holds:
            // a retrigger glide always goes on to the first segment.
            const bool hold = !LoopSet() && !free_run && gate && current_index_ >= 0 &&
                              current_index_ == sustain_index_;
            if (!hold) NextSegment(gate, level_mod, time_mod);
        }
        return;
    }
    if (linear_)
        value_ += linear_step_;
    else
        value_ = exp_aim_ * exp_k_ - value_ * exp_k_minus_one_;
    --remaining_;
}

void SegmentEnvelope::RisingGate(float level_mod, float time_mod) noexcept {
    if (retrigger && retrigger_time > 0.0f && value_ > kRetriggerThreshold) {
        // Glide to the start level first; the first segment starts when it ends.
        current_index_ = -1;
        linear_ = true;
        target_ = start_level;
        remaining_ = to_samples(sample_rate * retrigger_time);
        if (remaining_ > 0) {
            linear_step_ = (start_level - value_) / static_cast<float>(remaining_);
            ramp_time_ = retrigger_time;
        } else {
            value_ = start_level;
            ramp_time_ = 0.0f;
        }
        start_pending_ = true;
        return;
    }
    // Without retrigger a running envelope continues from where it is (legato).
    if (retrigger || current_index_ == -1) Stop(start_level);
    start_pending_ = false;
    const int32_t n = segment_count();
    int32_t first = 0;
    while (first < n && !LongEnough(segments_[static_cast<size_t>(first)])) {
        value_ = segments_[static_cast<size_t>(first)].level;
        ++first;
    }
    if (first == n) first = 0;
    current_index_ = first;
    segments_[static_cast<size_t>(first)].Start(*this, level_mod, time_mod);
}

void SegmentEnvelope::FallingGate(float level_mod, float time_mod) noexcept {
    // A release consumes a pending retrigger start: the attack must not begin
    // after the key is up.
    start_pending_ = false;
    const int32_t n = segment_count();
    if (n == 0) {
        if (hold_at_end) Stop(value_);
        current_index_ = -1;
        return;
    }
    int32_t d;
    if (LoopSet()) {
        d = loop_end_ < n ? loop_end_ : n - 1;
    } else if (sustain_index_ < 0) {
        d = n - 1;
    } else {
        d = sustain_index_ + 1;
        if (d > n - 1) {
            // Nothing to release to: freeze, or take the last level at once.
            if (hold_at_end) {
                Stop(value_);
            } else {
                segments_[static_cast<size_t>(n - 1)].Start(*this, level_mod, time_mod);
                Stop(target_);
            }
            current_index_ = -1;
            return;
        }
    }
    if (!LongEnough(segments_[static_cast<size_t>(d)])) {
        int32_t found = -1;
        for (int32_t j = d + 1; j < n && found < 0; ++j)
            if (LongEnough(segments_[static_cast<size_t>(j)])) found = j;
        for (int32_t j = d - 1; found < 0 && j > sustain_index_ && j >= 0; --j)
            if (LongEnough(segments_[static_cast<size_t>(j)])) found = j;
        if (found >= 0) d = found;
    }
    if (d != current_index_) {
        current_index_ = d;
        segments_[static_cast<size_t>(d)].Start(*this, level_mod, time_mod);
    }
}

float SegmentEnvelope::SetGate(bool gate, float level_mod, float time_mod, uint32_t count) noexcept {
    if (!previous_gate_ && gate) {
        if (!segments_.empty()) RisingGate(level_mod, time_mod);
    } else if (!gate && release_armed_ && !free_run) {
        FallingGate(level_mod, time_mod);
    }
    const float out = value_;
    for (uint32_t i = 0; i < count; ++i) Sample(gate, level_mod, time_mod);
    previous_gate_ = gate;
    release_armed_ = gate ? true : free_run;
    return out;
}

void SegmentEnvelope::NextSegment(bool gate, float level_mod, float time_mod) noexcept {
    const int32_t i = current_index_;
    const int32_t n = segment_count();
    // While the gate is on, skipping stops at the loop end, or without a loop
    // (and without free run) at the sustain point.
    int32_t stop = -1;
    if (gate) {
        if (LoopSet())
            stop = loop_end_;
        else if (!free_run)
            stop = sustain_index_;
    }
    int32_t d = i + 1;
    while (d < n && !LongEnough(segments_[static_cast<size_t>(d)])) {
        if (stop >= 0 && d == stop) break;
        // The target follows, so that an envelope finishing right here ends on
        // the skipped level instead of falling back to the previous one.
        if (segments_[static_cast<size_t>(d)].enabled) value_ = target_ = segments_[static_cast<size_t>(d)].level;
        ++d;
    }
    current_index_ = d;
    if (LoopSet() && i < loop_end_ && d >= loop_end_ && (gate || free_run)) {
        d = loop_start_;
        current_index_ = d;
    }
    if (d < n) {
        segments_[static_cast<size_t>(d)].Start(*this, level_mod, time_mod);
        level_mod_ = level_mod;
        time_mod_ = time_mod;
    } else {
        current_index_ = -1;
        Stop(target_);
    }
    start_pending_ = false;
}
