#pragma once
// NanoParameter: the named parameter of a small DSP kernel. The owner writes
// a target; the kernel calls Update once per run, so that a change costs one
// coefficient update per run and never one per frame.
#include <cstdint>

namespace qvn::analog {

class NanoParameter {
public:
    // How Update moves the current value toward the target.
    enum Smoothing : int32_t {
        kJump = 0,         // current = target
        kFloor = 1,        // current and target become floor(target)
        kExponential = 4,  // multiply / divide by step per update
        kLinear = 5,       // add / subtract step per update
        kLinearTimed = 6,  // as kLinear, step = |current - target| / time on every new target
    };

    NanoParameter() noexcept : input(&target) {}
    // The input pointer refers to the object's own target: a copy would read
    // the original's.
    NanoParameter(const NanoParameter&) = delete;
    NanoParameter& operator=(const NanoParameter&) = delete;

    // Name, range and value; the input reads the own target again.
    void Setup(const char* parameter_name, float minimum, float maximum, float value) noexcept {
        name = parameter_name;
        min = minimum;
        max = maximum;
        current = value;
        target = value;
        changed = true;
        input = &target;
    }

    // The owner's write. A NaN never changes a setting.
    void Set(float value) noexcept {
        if (value != value || value == target) return;
        SetTarget(Clamp(value));
    }

    // Takes a new value from the input pointer; true when the parameter must
    // be updated (new target, a glide under way, or the changed flag).
    bool TakeInput() noexcept {
        const float value = *input;
        if (value == value && value != target) SetTarget(Clamp(value));
        return target != current || changed;
    }

    float Update() noexcept;

    float Clamp(float value) const noexcept {
        if (value < min) return min;
        if (value > max) return max;
        return value;
    }

    const char* name = "";
    float min = 0.0f;
    float max = 0.0f;
    int32_t smoothing = kJump;
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    float floor_value = 0.0f;
    float time = 0.0f;
    bool changed = false;
    const float* input;

private:
    void SetTarget(float value) noexcept {
        target = value;
        if (smoothing == kLinearTimed && time > 0.0f) {
            step = (current > target ? current - target : target - current) / time;
        }
    }
};

}  // namespace qvn::analog
