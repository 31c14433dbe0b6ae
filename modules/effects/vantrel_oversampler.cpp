/*
 * Each call answers from its history first and stores the new samples afterwards. Upsample keeps
 * the last 6 inputs and Downsample the last 24 shaped sub-samples, so a steady chain needs one
 * call of each per input sample, in that order. Reset clears both histories together.
 */
#include "modules/effects/vantrel_oversampler.h"

namespace {

constexpr int kTaps = 28;

// Full responses, symmetric about the middle (r[27 - i] == r[i]). The
// interpolator runs on the input with three zeros stuffed after each sample,
// hence its gain of 4; the decimator sums to about 1.02.
constexpr float kUp[kTaps] = {
    0.018858137f,  0.01988761f,   0.00850794f,   -0.017732484f, -0.054287862f, -0.088450692f, -0.101523592f,
    -0.07426718f,  0.0059052032f, 0.138559744f,  0.307367744f,  0.48237044f,   0.6272136f,    0.70926164f,
    0.70926164f,   0.6272136f,    0.48237044f,   0.307367744f,  0.138559744f,  0.0059052032f, -0.07426718f,
    -0.101523592f, -0.088450692f, -0.054287862f, -0.017732484f, 0.00850794f,   0.01988761f,   0.018858137f};

constexpr float kDown[kTaps] = {
    0.017751541f,   0.009610795f,   0.0059792236f,  -0.0025829927f, -0.014477533f,  -0.025783444f, -0.03102163f,
    -0.024771456f,  -0.0036704033f, 0.031916603f,   0.07725215f,    0.123992056f,   0.16225173f,   0.18336505f,
    0.18336505f,    0.16225173f,    0.123992056f,   0.07725215f,    0.031916603f,   -0.0036704033f, -0.024771456f,
    -0.03102163f,   -0.025783444f,  -0.014477533f,  -0.0025829927f, 0.0059792236f,  0.009610795f,  0.017751541f};

}  // namespace

void VantrelOversampler4x::Upsample(float x, float out[kFactor]) noexcept {
    for (int k = 0; k < kFactor; ++k) {
        // The stuffed zeros contribute nothing, so output k needs only taps k, k + 4, ... k + 24:
        // seven products instead of 28. For k = 1 these are taps 1, 5, 9 up to 25.
        float s = kUp[k] * x;
        for (int j = 1; j <= kInputHistory; ++j) s += kUp[4 * j + k] * input_history_[j - 1];
        out[k] = s;
    }
    // Runs from the oldest slot down, so no value is overwritten before it has moved.
    for (int j = kInputHistory - 1; j > 0; --j) input_history_[j] = input_history_[j - 1];
    input_history_[0] = x;
}

float VantrelOversampler4x::Downsample(const float in[kFactor]) noexcept {
    float y = kDown[0] * in[3] + kDown[1] * in[2] + kDown[2] * in[1] + kDown[3] * in[0];
    for (int m = 0; m < kOutputHistory; ++m) y += kDown[4 + m] * output_history_[m];
    // Slot 23 takes slot 19 and so on down to slot 4 taking slot 0, which frees slots 0 to 3 for
    // the new sub-samples.
    for (int m = kOutputHistory - 1; m >= kFactor; --m) output_history_[m] = output_history_[m - kFactor];
    output_history_[0] = in[3];
    output_history_[1] = in[2];
    output_history_[2] = in[1];
    output_history_[3] = in[0];
    return y;
}

void VantrelOversampler4x::Reset() noexcept {
    for (float& v : input_history_) v = 0.0f;
    for (float& v : output_history_) v = 0.0f;
}
