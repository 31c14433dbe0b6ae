#pragma once
// "hp3_voltage_vibrato": adds a sine vibrato to the control voltage on input
// 2 (output 1). "depth" sounds all the time; "amount" comes in with each note
// (a rise of input 1 through 0.1) after "delay" seconds, fading in over
// "fade" seconds. "amount" and "depth" are in the voltage's units (1/6 is two
// semitones at one unit per octave); "rate" in Hz. "rate" and "depth" take
// modulators.
#include <cstdint>
#include <iosfwd>

#include "modular/dsp/delayed_vibrato.h"
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::modulation {

class VoltageVibrato : public StandardModule {
public:
    static constexpr const char* kTypeKey = "hp3_voltage_vibrato";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void Reset() override;

    const DelayedVibrato& Kernel() const noexcept { return vibrato_; }

private:
    DirectParameter delay_;
    DirectParameter fade_;
    ModulatableParameter<DirectSmoothParameter> rate_;
    DirectSmoothParameter amount_;
    ModulatableParameter<DirectSmoothParameter> depth_;
    DelayedVibrato vibrato_;
    bool snap_request_ = false;
};

t_module* create_hp3_voltage_vibrato(const char* construction);

}  // namespace qvn::modulation
