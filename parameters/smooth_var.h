#pragma once
// A linear ramp that a module advances once per sample so that gains,
// cutoffs and coefficients glide instead of clicking. The record stays plain
// (five fields, this order) because ramped biquads and model switchers embed
// it directly and step it in their inner loops.
#include <cstdint>

struct t_smooth_var {
    float current;    // what the DSP reads
    float target;     // where the ramp ends
    float step;       // added per sample while the ramp runs
    int32_t remaining;  // samples left on the ramp; 0 = at rest
    int32_t length;     // ramp length for every new target; 0 = changes jump

    // Start gliding towards v. Reaching for the present value stops the ramp
    // where it is; a length of 0 (or less) jumps. NaN changes nothing, so a
    // bad value can never poison current.
    void SetTarget(float v) noexcept {
        if (v != v) return;
        if (v == current) {
            remaining = 0;
            target = v;
            return;
        }
        target = v;
        if (length <= 0) {
            // No ramp: jump, and leave step finite (it is never read at rest).
            step = 0.0f;
            remaining = 0;
            current = v;
            return;
        }
        // The only division of the ramp happens here, once per new target.
        step = (v - current) / static_cast<float>(length);
        remaining = length;
    }

    // One sample. The last step assigns the target so rounding never builds up.
    void Advance() noexcept {
        if (remaining <= 0) return;
        if (remaining == 1) {
            current = target;
            remaining = 0;
        } else {
            current += step;
            --remaining;
        }
    }

    // End the glide at its target at once (reset of the owning module).
    void Snap() noexcept {
        current = target;
        remaining = 0;
    }

    // Put the ramp at rest on v, without gliding (initial values).
    void Jump(float v) noexcept {
        if (v != v) return;
        current = v;
        target = v;
        remaining = 0;
    }

    bool IsRamping() const noexcept { return remaining > 0; }
};

static_assert(sizeof(t_smooth_var) == 20, "t_smooth_var is a plain five-field record");

// A ramp reachable through a virtual accessor: objects that own a ramp among
// other state (the electric-piano model switchers) derive from this, so the
// ramp's fields follow the table pointer.
class SmoothVar : public t_smooth_var {
public:
    SmoothVar() noexcept : t_smooth_var{0.0f, 0.0f, 0.0f, 0, 0} {}
    virtual ~SmoothVar() = default;
    virtual t_smooth_var* GetSmoothVar() noexcept { return this; }
};
