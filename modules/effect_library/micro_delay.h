#pragma once
// "micro_delay": a delay line of up to 5 ms without feedback. Parameter
// "delay" (1, seconds, 0..0.005, default 0.002), read once per block and
// truncated to whole samples; a delay of 0 passes the input unchanged.
#include <cstdint>
#include <iosfwd>

#include "modular/standard_module.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {

class MicroDelay final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "micro_delay";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    static constexpr int32_t kRing = 4096;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

    // The delay in whole samples at the module's rate.
    int32_t DelaySamples() const noexcept;

private:
    Parameter_T<LinearDriver, ParameterFloatValue> delay_;
    float ring_[kRing] = {};
    int32_t write_ = 0;
};

}  // namespace qvn::effect_library

t_module* create_micro_delay(const char* construction);
