#pragma once
// What a module adapter needs to build an electric-piano voice's parameters:
// id, name, default and range of each (all plain float parameters, display
// kind 1, no smoothing). The voices clamp values to these ranges themselves.
#include <algorithm>

#include "parameters/parameter.h"

namespace qvn::electric_piano {

struct VoiceParameterInfo {
    int id;
    const char* name;
    float default_value;
    float min;
    float max;
    bool max_is_half_rate;  // the upper bound is half the construction sample rate, not max

    float Max(float sample_rate) const noexcept { return max_is_half_rate ? sample_rate * 0.5f : max; }
    float Clamp(float value, float sample_rate) const noexcept {
        return std::min(std::max(value, min), Max(sample_rate));
    }
};

}  // namespace qvn::electric_piano
