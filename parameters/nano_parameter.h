#pragma once
// NanoParameter: the named, bounded, smoothed control input of a small DSP
// block (the analog filter kernels, the blocks of the object graph). The
// owner pushes a target; the block calls Update once per run, so a change
// costs one coefficient update per run and never one per frame.
#include <cstdint>
#include <limits>

class NanoParameter {
public:
    // How Update moves the current value toward the target.
    enum Smoothing : int32_t {
        kJump = 0,         // current = target (also every unlisted kind)
        kFloor = 1,        // target and current become floor(target)
        kExponential = 4,  // multiply / divide by step per update
        kLinear = 5,       // add / subtract step per update
        kLinearTimed = 6,  // as kLinear, step = |current - target| / time on every new target
    };

    // Edge answers of UpdateTrigger.
    enum Trigger : int { kLow = 0, kHigh = 1, kRose = 2, kFell = 3 };

    NanoParameter() noexcept : input(&target) {}
    // The input pointer refers to the object's own target: a copy would read
    // the original's. CopySettingsFrom copies everything but the binding.
    NanoParameter(const NanoParameter&) = delete;
    NanoParameter& operator=(const NanoParameter&) = delete;

    // Key, range and first value; the input reads the own target again.
    void Setup(const char* parameter_key, float minimum, float maximum, float value,
               int32_t smoothing = kJump) noexcept {
        key = parameter_key;
        min = minimum;
        max = maximum;
        kind = smoothing;
        current = value;
        target = value;
        fresh = true;
        input = &target;
    }

    void CopySettingsFrom(const NanoParameter& other) noexcept {
        key = other.key;
        min = other.min;
        max = other.max;
        kind = other.kind;
        current = other.current;
        target = other.target;
        step = other.step;
        floor = other.floor;
        time = other.time;
        fresh = other.fresh;
        threshold = other.threshold;
        input = &target;
    }

    // The owner's write: clamped to the range; an unchanged value or a NaN
    // changes nothing. A timed glide restarts from the present value.
    void SetTarget(float value) noexcept {
        if (value == target || value != value || target != target) return;
        target = Clamp(value);
        if (kind == kLinearTimed && time > 0.0f) {
            step = (current > target ? current - target : target - current) / time;
        }
    }

    // Takes a new target from the input; true when the parameter must be
    // updated (target differs from current, or fresh).
    bool TakeInput() noexcept {
        SetTarget(*input);
        return target != current || fresh;
    }

    float Update() noexcept;

    // Update, then the edge against threshold: kRose / kFell on a crossing,
    // otherwise kHigh (at or above) or kLow.
    int UpdateTrigger() noexcept {
        const bool was_high = current >= threshold;
        const bool is_high = Update() >= threshold;
        if (is_high != was_high) return is_high ? kRose : kFell;
        return is_high ? kHigh : kLow;
    }

    // Jumps to the input's value and marks the parameter fresh (resets).
    void Snap() noexcept {
        SetTarget(*input);
        current = target;
        fresh = true;
    }

    float Clamp(float value) const noexcept {
        if (value < min) return min;
        if (value > max) return max;
        return value;
    }

    const char* key = nullptr;
    float min = std::numeric_limits<float>::lowest();
    float max = std::numeric_limits<float>::max();
    int32_t kind = kJump;
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;     // kinds 5 and 6: amount per update; kind 4: factor per update
    float floor = 0.0f;    // kind 4: where a glide up from 0 starts and a glide down to 0 ends
    float time = 1.0f;     // kind 6: updates per glide
    bool fresh = true;     // after construction and Snap; Update clears it
    float threshold = 0.5f;
    const float* input;
};
