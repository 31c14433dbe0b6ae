#pragma once
// Fixed 4x oversampler of the amplifier shapers: a 28-tap linear-phase
// interpolator and a 28-tap linear-phase decimator. A shaper upsamples each
// input sample into four sub-samples, bends them, and decimates them back, so
// the harmonics its curve creates above the input band are filtered out
// instead of folding down.
//
// Each filter delays by 13.5 high-rate samples; with the 3 high-rate samples
// by which an output follows its input the chain delays by 6 input samples,
// with a gain of about 1.01 at DC.
#include <cstdint>

class VantrelOversampler4x {
public:
    static constexpr int kFactor = 4;
    static constexpr int kInputHistory = 6;
    static constexpr int kOutputHistory = 24;

    // Four sub-samples of x in time order; x then joins the input history.
    void Upsample(float x, float out[kFactor]) noexcept;
    // One output sample from four shaped sub-samples (in[3] newest); they
    // then join the high-rate history.
    float Downsample(const float in[kFactor]) noexcept;
    // Zeroes the whole history (30 values).
    void Reset() noexcept;

private:
    float input_history_[kInputHistory] = {};    // previous inputs, newest first
    float output_history_[kOutputHistory] = {};  // previous shaped sub-samples, newest first
};

static_assert(sizeof(VantrelOversampler4x) == 30 * sizeof(float), "the oversampler is its 30 history values");
