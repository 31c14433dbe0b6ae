#pragma once
// Click-free on/off switch of an effect: a short linear crossfade between the
// dry input and the effect's output. The ramp's current value is the share of
// the effect's output.
#include <cstddef>
#include <cstdint>

#include "modular/taken_range.h"
#include "parameters/smooth_var.h"

struct t_onoff_fade {
    t_smooth_var fade;
    bool on;
    bool fading;
};

// The crossfade's seconds, as a class that reads them from its construction
// words (`fade`) takes them.
constexpr TakenRange kSwitchFadeWord{.what = "fade in seconds", .min = 0, .max = 1};

// The two flags as one word, the on flag in the low byte.
enum : uint16_t { kFadeOff = 0, kFadeOn = 1, kFadeFadingOut = 256, kFadeFadingIn = 257 };

inline uint16_t onoff_fade_state(const t_onoff_fade& f) noexcept {
    return static_cast<uint16_t>((f.on ? 1u : 0u) | (f.fading ? 256u : 0u));
}

// At rest on or off at once, no fade running.
inline void onoff_fade_set(t_onoff_fade& f, bool on) noexcept {
    const float v = on ? 1.0f : 0.0f;
    f.fade.current = v;
    f.fade.target = v;
    f.fade.remaining = 0;
    f.on = on;
    f.fading = false;
}

// Set-up: the crossfade length in samples and the initial state.
inline void onoff_fade_init(t_onoff_fade& f, int32_t length, bool on) noexcept {
    f.fade.step = 0.0f;
    f.fade.length = length;
    onoff_fade_set(f, on);
}

// Nothing when already off (or fading out); otherwise fades toward the dry input.
inline void onoff_fade_out(t_onoff_fade& f) noexcept {
    if (!f.on) return;
    f.fade.SetTarget(0.0f);
    f.on = false;
    f.fading = true;
}

// Nothing when already on (or fading in); otherwise fades toward the effect.
// Owners clear their effect and call onoff_fade_set(f, false) first.
inline void onoff_fade_in(t_onoff_fade& f) noexcept {
    if (f.on) return;
    f.fade.SetTarget(1.0f);
    f.on = true;
    f.fading = true;
}

// A switch from a loaded state jumps (nothing was heard yet); one by message
// fades.
inline void onoff_fade_switch(t_onoff_fade& f, bool on, bool fade) noexcept {
    if (!fade) {
        onoff_fade_set(f, on);
    } else if (on) {
        onoff_fade_in(f);
    } else {
        onoff_fade_out(f);
    }
}

// Whether the effect must run this block; when not, the owner copies its input.
inline bool onoff_fade_active(const t_onoff_fade& f) noexcept { return f.on || f.fading; }

// After the effect wrote `out` from `in`: mixes the two along the ramp while
// fading and ends the fade when the ramp has arrived.
void onoff_fade_mix(t_onoff_fade& f, const float* in, float* out, size_t n) noexcept;
