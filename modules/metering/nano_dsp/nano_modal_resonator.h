#pragma once
// The object graph's sound source: up to 71 two-pole resonators, one per
// vibration mode of a struck string, bar, membrane or plate, driven by a
// force signal. Mode ratios and shapes come from the modal family's tables,
// built once per type and shared; every coefficient glides linearly over a
// run, the input gain geometrically with the pitch.
#include <cstdint>

#include "modules/metering/nano_dsp/nano_block.h"
#include "parameters/nano_parameter.h"

namespace qvn::modal {
struct ModeTable;
}

namespace qvn::metering {

constexpr int kNanoModes = 71;

// The ratio list of an object type (0..5; others as 0), kNanoModes long.
const double* nano_mode_ratios(int type) noexcept;

// Approximate power: exact for integer exponents, linear between them.
float nano_fast_pow(float a, float b) noexcept;

class NanoModalResonator {
public:
    static constexpr int kParameterCount = 10;
    explicit NanoModalResonator(float sample_rate) noexcept;

    const float* input = kNanoSilence;
    const char* input_key = "kForceInput";
    float output[kNanoBlockFrames] = {};
    const char* output_key = "kAudioOutput";
    NanoParameter kPitch, kDecay0, kGamma, kImpFreq, kExciX, kQuality, kLowCutMode, kType, kInharmonicity, kReset;

    NanoParameter& Parameter(int i) noexcept;
    // Excitation gains of modes 0 .. count - 1 at strike position (x, y).
    void ComputeModeGains(float x, float y, float scale, int count, float low_cut) noexcept;
    float ModeGain(int k) const noexcept { return gain_[k]; }
    void Process(uint32_t frames) noexcept;
    void ClearState() noexcept;
    void ResetCore() noexcept;

private:
    float sample_rate_;
    int type_ = 0;
    float gain_[kNanoModes];
    float a1_[kNanoModes] = {}, a2_[kNanoModes] = {}, b1_[kNanoModes] = {}, b2_[kNanoModes] = {};
    float b0_[kNanoModes] = {};
    float s1_[kNanoModes] = {}, s2_[kNanoModes] = {};
    int modes_at_last_reset_ = 0;
    bool initialised_ = false;
    float previous_pitch_ = 0.0f;
};

}  // namespace qvn::metering
