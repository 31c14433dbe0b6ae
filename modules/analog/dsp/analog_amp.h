#pragma once
// The analog voice's amplifier and panner: a mono input times a level that
// follows an envelope, the key and an LFO, spread over two outputs with a
// constant-power pan law whose position follows them too. Gains are worked
// out every L + 1 frames and reach the outputs through linear ramps of L frames.
#include <cstdint>

#include "parameters/smooth_var.h"

namespace qvn::analog {

// The amounts of one block (an inverted switch already negates its amount).
struct AmpAmounts {
    float level_key = 0.0f, level_env = 1.0f, level_lfo = 0.0f;
    float pan_key = 0.0f, pan_env = 0.0f, pan_lfo = 0.0f;
};

// The modulation inputs (null: silent).
struct AmpInputs {
    const float* level_key = nullptr;
    const float* level_env = nullptr;
    const float* level_lfo = nullptr;
    const float* pan_key = nullptr;
    const float* pan_env = nullptr;
    const float* pan_lfo = nullptr;
};

class AnalogAmp {
public:
    static constexpr int32_t kTargetRamp = 40;  // control updates for a level or pan change

    // `control_length` L: frames between control updates, minus one.
    void Init(int32_t control_length, float level, float pan) noexcept;
    // Targets jump, gains restart from 0; the next frame runs a control update.
    void Reset(float level, float pan) noexcept;
    // New level and pan targets (a change glides over 40 control updates).
    void SetLevel(float v) noexcept;
    void SetPan(float n) noexcept;

    void Process(const float* in, const AmpInputs& mod, const AmpAmounts& a, float* left, float* right,
                 int32_t frames) noexcept;

    // left ~ cos(pi x / 2), right ~ sin(pi x / 2) over the polynomial sine.
    static void PanGains(float position, float& left, float& right) noexcept;

    int32_t control_length = 100;
    int32_t counter = 0;
    t_smooth_var level{}, pan{}, left_gain{}, right_gain{};
    float last_level = 0.0f, last_pan = 0.5f;

private:
    void ControlUpdate(const AmpInputs& mod, const AmpAmounts& a, int32_t i) noexcept;
};

}  // namespace qvn::analog
