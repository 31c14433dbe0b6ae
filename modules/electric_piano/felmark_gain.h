/*
 * Scales one input into one output by a single parameter, gain_.
 */
#pragma once
// "felmark_gain": a smoothed gain of -15 to +15 dB.
#include "modular/standard_module.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include <cstdint>

namespace qvn::electric_piano {

class FelmarkGain : public StandardModule {
public:
    static constexpr const char* kTypeKey = "felmark_gain";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    // Its ramp lives across blocks, so a glide longer than one block goes on where it stopped.
    SmoothParameter_T<ExponentialDriver> gain_;
};

}  // namespace qvn::electric_piano
