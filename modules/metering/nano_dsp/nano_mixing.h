#pragma once
// Small click-free audio blocks of the object graph: a two-way router that
// crossfades over one run, a gain that ramps over one run (or jumps on a
// reset edge) and a squared-law crossfade between two inputs.
#include <cstdint>

#include "modules/metering/nano_dsp/nano_block.h"
#include "parameters/nano_parameter.h"

namespace qvn::metering {

class NanoRouter {
public:
    NanoRouter() noexcept { kSelector.Setup("kSelector", 0.0f, 1.0f, 0.0f, NanoParameter::kFloor); }
    const float* input = kNanoSilence;
    float output[2][kNanoBlockFrames] = {};
    NanoParameter kSelector;
    int32_t previous_output = -1;  // an output still holding a fade-out

    void Process(uint32_t frames) noexcept;
    void Reset() noexcept { kSelector.Snap(); }
};

class NanoGain {
public:
    NanoGain() noexcept {
        kAmp.Setup("kAmp", kLowest, kLargest, 1.0f);
        kReset.Setup("kReset", kLowest, kLargest, 0.0f);
    }
    const float* input = kNanoSilence;
    float output[kNanoBlockFrames] = {};
    NanoParameter kAmp;
    NanoParameter kReset;

    void Process(uint32_t frames) noexcept;
    void Reset() noexcept {
        kAmp.Snap();
        kReset.Snap();
    }

private:
    static constexpr float kLargest = 3.40282347e38f;
    static constexpr float kLowest = -3.40282347e38f;
};

class NanoCrossfade {
public:
    NanoCrossfade() noexcept {
        kValue.Setup("kValue", -1.0f, 1.0f, 0.0f, NanoParameter::kLinear);
        kValue.step = 0.010000001f;
    }
    const float* input_a = kNanoSilence;
    const float* input_b = kNanoSilence;
    float output[kNanoBlockFrames] = {};
    NanoParameter kValue;

    void Process(uint32_t frames) noexcept;
    void Reset() noexcept { kValue.Snap(); }
};

// Gains of the crossfade at v in -1..1: A alone at -1, B alone at 1, both
// at unity in the middle.
inline float nano_crossfade_gain_a(float v) noexcept { return v > 0.0f ? (1.0f - v) * (1.0f - v) : 1.0f; }
inline float nano_crossfade_gain_b(float v) noexcept { return v < 0.0f ? (1.0f + v) * (1.0f + v) : 1.0f; }

}  // namespace qvn::metering
