#pragma once
// What a module adapter needs to build an electric-piano voice's parameters:
// id, name, default and range of each (all plain float parameters, display
// kind 1, no smoothing). The voices clamp values to these ranges themselves.
#include <algorithm>
#include <string>

#include "parameters/direct_parameter.h"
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

// A module's parameter made from a kernel parameter's description: the id
// and name given, the description's bounds at `rate` and its default
// (clamped), marked changed so the module's first pass takes the value.
inline void InitParameter(DirectParameter& p, const VoiceParameterInfo& info, float rate, int id, std::string name) {
    p.id = id;
    p.name = std::move(name);
    p.min = info.min;
    p.max = info.Max(rate);
    p.value = info.Clamp(info.default_value, rate);
    p.changed = true;
}

}  // namespace qvn::electric_piano
