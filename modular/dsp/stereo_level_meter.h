#pragma once
// Two-channel level meter: per side a one-pole mean square of the signal
// (levels in dB above an offset, capped) and a peak envelope whose reaching
// of 1 raises the over (clip) flag. The synth controller meters its input
// and output with it, mixer strips their channels.
#include <cstddef>

struct StereoLevelMeter {
    static constexpr float kDefaultOffset = -20.0f;  // dB
    struct Channel {
        float offset = kDefaultOffset;
        float meanSquareCoefficient = 0.0f;
        float meanSquare = 0.0f;
        float attackCoefficient = 0.0f;
        float releaseCoefficient = 0.0f;
        float integrator = 0.0f;
        float peak = 0.0f;
        // The level last worked out and the mean square and offset it came
        // from: a settled meter does not take the logarithm again.
        bool levelKnown = false;
        float levelMeanSquare = 0.0f;
        float levelOffset = 0.0f;
        float levelValue = 0.0f;
    };
    Channel channel[2];
    float level[2] = {-100.0f, -100.0f};
    bool over[2] = {false, false};

    // The controller's meter at this rate: mean square over 0.7 / (2 pi) s.
    void Init(float samplingRate);
    // The VU meters' ballistics at this rate, with w = 2 pi / rate: mean
    // square over 0.7 / (2 pi) s, a fast attack (100 w) and a slow release
    // (0.1 w) of the clip envelope.
    void InitVu(int samplingRate);
    // Both sides with these coefficients, offset -20 dB, states 0, levels
    // -100 dB, no over.
    void SetUp(float meanSquareCoefficient, float attackCoefficient, float releaseCoefficient);
    // Meters `frames` samples of side c (0 left, 1 right) and updates its level and over flag.
    void Process(int c, const float* x, size_t frames);
    // Process(0, left, frames) then Process(1, right, frames), with the same
    // results bit for bit, in one pass: the two sides' recursions run in the
    // lanes of the same registers. Without `levels` the levels are left as
    // they were: a caller that reads them seldom works them out from the
    // mean squares when it does (LevelOf).
    void ProcessBoth(const float* left, const float* right, size_t frames, bool levels = true);
    // The level in dB of a side with this mean square and offset.
    static float LevelOf(float meanSquare, float offset);
};

namespace StereoVuMeterState {
// Lets both sides of the meter fall as over `frames` samples of silence,
// without running the samples: the mean square decays geometrically (no
// anti-denormal floor, so it reaches 0), the peak envelope releases, and
// levels and over flags follow.
void Decay(StereoLevelMeter& meter, size_t frames);
}  // namespace StereoVuMeterState
