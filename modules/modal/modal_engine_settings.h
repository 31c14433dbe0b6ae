#pragma once
// The messages the struck and the bowed modal engines ("multi_mode",
// "bowed_multi_mode") share: amplitude (1), damping (3), damping versus
// frequency (4) and pitch-modulation depth (6), each from a value v on the
// 0..127 scale and back to the integer get_parameter answers with, plus the
// depth law that freq_dev uses too. The maps back never take the log of a
// value that is not positive: such a value answers with the end of the
// scale it lies beyond.
#include <cmath>

namespace qvn::modal {

enum EngineMessage : int { kAmplitude = 1, kDamping = 3, kDampFreq = 4, kModulation = 6 };

// log(x), and a huge negative number for x <= 0 or NaN.
inline double log_or_floor(double x) noexcept { return x > 0.0 ? std::log(x) : -1e30; }

inline float amplitude_from_scale(float v) noexcept {
    const float a = v * 0.011111111f;
    return a * a;
}
inline double amplitude_to_scale(float a) noexcept { return std::sqrt(a > 0.0f ? a : 0.0f) * 90.0 + 0.5; }

inline float damping_from_scale(float v) noexcept { return 1024.0f * std::exp(-v / 14.0f); }
inline double damping_to_scale(float d) noexcept { return -14.0 * log_or_floor(d / 1024.0) + 0.5; }

inline float damp_freq_from_scale(float v) noexcept { return v / 32.0f - 1.0f; }
inline double damp_freq_to_scale(float x) noexcept { return (x + 1.0) * 32.0 + 0.5; }

inline float amp_freq_from_scale(float v) noexcept { return v / 64.0f - 1.0f; }
inline double amp_freq_to_scale(float x) noexcept { return (x + 1.0) * 64.0 + 0.5; }

inline float depth_from_scale(float v) noexcept {
    return static_cast<float>((std::exp(0.02166084939 * v) - 1.0) * 0.3333333333);
}
// Truncated, without the half added by the other maps.
inline double depth_to_scale(float d) noexcept { return log_or_floor(3.0000000003 * d + 1.0) * 46.16624131377149; }

// Sets one of the shared messages on a kernel (MultiModeResonator or
// BowedModeResonator); false for any other id. Damping and damp_freq ask for
// new coefficients.
template <class Kernel>
bool set_engine_message(Kernel& k, int id, float v) noexcept {
    switch (id) {
        case kAmplitude: k.SetAmplitude(amplitude_from_scale(v)); return true;
        case kDamping:
            k.SetDamping(damping_from_scale(v));
            k.RequestRecompute();
            return true;
        case kDampFreq:
            k.SetDampFreq(damp_freq_from_scale(v));
            k.RequestRecompute();
            return true;
        case kModulation: k.SetModulationDepth(depth_from_scale(v)); return true;
        default: return false;
    }
}

// The scale value of a shared message (before truncation); false for any other id.
template <class Kernel>
bool get_engine_message(const Kernel& k, int id, double& out) noexcept {
    switch (id) {
        case kAmplitude: out = amplitude_to_scale(k.amplitude()); return true;
        case kDamping: out = damping_to_scale(k.bank().first_damping()); return true;
        case kDampFreq: out = damp_freq_to_scale(k.bank().damp_freq()); return true;
        case kModulation: out = depth_to_scale(k.modulation_depth()); return true;
        default: return false;
    }
}

}  // namespace qvn::modal
