#pragma once
// "dunmere_pitch_module": pitch (octaves) + offset + transpose/fine tune, with a
// decaying pitch envelope at each gate-on whose sign gives the direction.
#include "modular/dsp/segment_envelope.h"
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include <cstdint>

namespace qvn::electric_piano {

class DunmerePitchModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "dunmere_pitch_module";
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

private:
    SegmentEnvelope envelope_;
    Parameter_T<LinearDriver, ParameterFloatValue> env_amount_, env_amount_mod_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> env_time_;
    Parameter_T<LinearDriver, ParameterFloatValue> fine_tune_;
    Parameter_T<LinearDriver, ParameterIntValue> transpose_;
};

}  // namespace qvn::electric_piano
