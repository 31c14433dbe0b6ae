#pragma once
// The fade that lets an electric-piano voice exchange its pick-up model while
// notes sound: fade out, exchange, fade back in, each over 1/100 s, so the
// exchange never clicks.
#include "parameters/smooth_var.h"

namespace qvn::electric_piano {

class SmoothModelSwitcher : public SmoothVar {
public:
    SmoothModelSwitcher() noexcept { Settle(); }

    // Switch length: the sample rate truncated, divided by 100 (441 at 44.1 kHz).
    void Init(float sample_rate) noexcept {
        length = static_cast<int>(sample_rate) / 100;
        Settle();
    }

    // Fade-out: jump to 1 and ramp to 0 over the switch length.
    void Switch() noexcept { StartRamp(1.0f, 0.0f); }

    // Fade-in after an exchange: from 0 up to 1.
    void FadeIn() noexcept { StartRamp(0.0f, 1.0f); }

    // Steady at full level, nothing remaining.
    void Settle() noexcept {
        current = 1.0f;
        target = 1.0f;
        step = 0.0f;
        remaining = 0;
    }

    // The value this sample uses, then one step of the ramp.
    float Tick() noexcept {
        const float value = current;
        Advance();
        return value;
    }

    bool FadedOut() const noexcept { return current == 0.0f && target == 0.0f; }

private:
    void StartRamp(float from, float to) noexcept {
        target = to;
        if (length <= 0) {
            current = to;
            step = 0.0f;
            remaining = 0;
            return;
        }
        current = from;
        step = (to - from) / static_cast<float>(length);
        remaining = length;
    }
};

}  // namespace qvn::electric_piano

